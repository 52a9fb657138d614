// The small vocabulary the descriptors are written in: fields, variants, records and unions, and the
// declared types built in place. Only the descriptor files include it.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/types/descriptors.h"
#include "wire/types/registry.h"

namespace lurafe::wire::types::build {

inline Declared boolean() { return primitive(Primitive::Bool); }
inline Declared u8() { return primitive(Primitive::U8); }
inline Declared u16() { return primitive(Primitive::U16); }
inline Declared u32() { return primitive(Primitive::U32); }
inline Declared f32() { return primitive(Primitive::F32); }
inline Declared f64() { return primitive(Primitive::F64); }
inline Declared text() { return string_type(); }
inline Declared opt(Declared inner) { return nullable(std::move(inner)); }

// A field; `description` as stored (each line beginning with one blank).
inline Field field(std::string_view key, Declared type, std::string_view description = {}) {
  Field f;
  f.key = std::string(key);
  f.description = std::string(description);
  f.type = std::move(type);
  return f;
}
// A field whose own type (a 64-bit count, bytes) is described by `as` instead.
inline Field overridden(std::string_view key, Declared as, std::string_view description = {}) {
  Field f = field(key, std::move(as), description);
  f.type_override = true;
  return f;
}

inline Definition record(std::vector<Field> fields, ContainerAttributes attributes = {}) {
  Definition d;
  d.kind = Definition::Kind::Record;
  d.fields = std::move(fields);
  d.attributes = std::move(attributes);
  return d;
}
// A record with one unnamed field.
inline Definition newtype(Field inner, ContainerAttributes attributes = {}) {
  Definition d;
  d.kind = Definition::Kind::Newtype;
  inner.key.clear();
  d.fields.push_back(std::move(inner));
  d.attributes = std::move(attributes);
  return d;
}
inline Definition type_definition(Declared type, ContainerAttributes attributes = {}) {
  Definition d;
  d.kind = Definition::Kind::Type;
  d.type = std::move(type);
  d.attributes = std::move(attributes);
  return d;
}

inline Variant unit_variant(std::string_view name, std::string_view description = {}) {
  Variant v;
  v.name = std::string(name);
  v.description = std::string(description);
  return v;
}
inline Variant fields_variant(std::string_view name, std::vector<Field> fields, std::string_view description = {}) {
  Variant v = unit_variant(name, description);
  v.shape = Variant::Shape::Fields;
  v.fields = std::move(fields);
  return v;
}
inline Variant unnamed_variant(std::string_view name, Declared type, std::string_view description = {}) {
  Variant v = unit_variant(name, description);
  v.shape = Variant::Shape::Unnamed;
  v.fields.push_back(field("", std::move(type)));
  return v;
}
inline Definition union_of(std::vector<Variant> variants, ContainerAttributes attributes = {}) {
  Definition d;
  d.kind = Definition::Kind::Union;
  d.variants = std::move(variants);
  d.attributes = std::move(attributes);
  return d;
}
// An enumeration of names: unit variants only.
inline Definition names(std::initializer_list<std::string_view> variants, ContainerAttributes attributes = {}) {
  std::vector<Variant> vs;
  for (std::string_view v : variants) vs.push_back(unit_variant(v));
  return union_of(std::move(vs), std::move(attributes));
}

// Variant names (or keys) in snake case both ways, optionally with a tag and a content key.
inline ContainerAttributes snake_case(std::optional<std::string> tag = {}, std::optional<std::string> content = {}) {
  ContainerAttributes a;
  a.rename_serialize = "snake_case";
  a.rename_deserialize = "snake_case";
  a.tag = std::move(tag);
  a.content = std::move(content);
  return a;
}
inline ContainerAttributes transparent() {
  ContainerAttributes a;
  a.transparent = true;
  return a;
}
inline ContainerAttributes with_defaults() {
  ContainerAttributes a;
  a.defaults = true;
  return a;
}

}  // namespace lurafe::wire::types::build

namespace lurafe::wire::types {
// The one definition of the three byte replies: the bytes, described as a list of u8.
Definition byte_wrapper(Registry& r);
}  // namespace lurafe::wire::types
