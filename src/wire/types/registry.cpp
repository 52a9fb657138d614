/*
 * Builds declared types and fills a registry of named types keyed by "module::name". `reference`
 * stores a placeholder entry before running the descriptor's build and writes the definition back
 * afterwards. Because of this, a type that refers to itself during its own build stops at the
 * placeholder instead of recursing. The generic containers all go through `reference`. Result and
 * channel forms also keep one substituted definition per distinct argument list. `substitute`
 * replaces open parameters by position, `describe` renders a declared type as short text, and
 * `to_snake_case` applies the rename rule.
 */
#include "wire/types/registry.h"

#include <utility>

#include "wire/types/descriptors.h"

namespace lurafe::wire::types {

Declared primitive(Primitive p) {
  Declared d;
  d.kind = Declared::Kind::Primitive;
  d.primitive = p;
  return d;
}

Declared string_type() {
  Declared d;
  d.kind = Declared::Kind::String;
  return d;
}

// Relies on the defaults of `Declared`: kind Unit, with no id, args or length.
Declared unit() { return Declared{}; }

Declared nullable(Declared inner) {
  Declared d;
  d.kind = Declared::Kind::Nullable;
  d.args.push_back(std::move(inner));
  return d;
}

Declared fixed(Declared element, std::size_t length) {
  Declared d;
  d.kind = Declared::Kind::Fixed;
  d.args.push_back(std::move(element));
  d.length = length;
  return d;
}

Declared ordered_map(Declared key, Declared value) {
  Declared d;
  d.kind = Declared::Kind::Map;
  d.args.push_back(std::move(key));
  d.args.push_back(std::move(value));
  return d;
}

Declared generic_parameter(std::string_view name) {
  Declared d;
  d.kind = Declared::Kind::Generic;
  d.id = std::string(name);
  return d;
}

void Registry::reserve(std::size_t n) {
  entries_.reserve(n);
  index_.reserve(n);
}

// The view is copied into a `std::string` because `index_` is keyed by `std::string`. The returned
// pointer points into `entries_`, so it is invalidated by any later registration that grows the
// vector.
const Entry* Registry::find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

Declared Registry::reference(const Descriptor& d, std::vector<Declared> args) {
  std::string id;
  // The id is module + "::" + name; for example, module "test" and name "Node" give "test::Node".
  id.reserve(d.module.size() + 2 + d.name.size());
  id.append(d.module).append("::").append(d.name);

  Declared ref;
  ref.kind = Declared::Kind::Named;
  ref.args = std::move(args);

  // `entries_.size()` is the slot the placeholder will take at the `push_back` below. The index is
  // inserted only when the id is new.
  auto [it, fresh] = index_.try_emplace(id, entries_.size());
  if (!fresh) {
    // Never stored over: the first registration holds and the clash is reported.
    if (entries_[it->second].descriptor != &d) conflicts_.push_back(id);
    ref.id = std::move(id);
    return ref;
  }
  // An index is kept rather than a reference into `entries_`, because the build below may register
  // more types and reallocate the vector.
  const std::size_t at = it->second;
  Entry placeholder;
  placeholder.id = id;
  placeholder.name = std::string(d.name);
  placeholder.module = std::string(d.module);
  placeholder.description = std::string(d.description);
  placeholder.generics.assign(d.generics.begin(), d.generics.end());
  placeholder.descriptor = &d;
  entries_.push_back(std::move(placeholder));
  // References met while building find the placeholder; `entries_` may grow meanwhile.
  Definition def = d.build != nullptr ? d.build(*this) : Definition{};
  // With a null `build`, the entry gets a default `Definition` of kind None, yet it still stops
  // being a placeholder.
  entries_[at].definition = std::move(def);
  entries_[at].placeholder = false;
  ref.id = std::move(id);
  return ref;
}

Declared Registry::list_of(Declared element) {
  std::vector<Declared> args;
  args.push_back(std::move(element));
  return reference(kVec, std::move(args));
}

Declared Registry::box_of(Declared inner) {
  std::vector<Declared> args;
  args.push_back(std::move(inner));
  return reference(kBox, std::move(args));
}

// The forms are searched linearly for an equal reference, args included, so one form is kept per
// distinct argument list. `entry` is looked up after `reference` returns, so nothing has grown
// `entries_` in between. Its own generics supply the parameter names for the substitution.
Declared Registry::form(const Descriptor& generic, std::vector<Declared> args, std::vector<Form>& forms) {
  Declared ref = reference(generic, std::move(args));
  for (const Form& f : forms)
    if (f.reference == ref) return ref;
  const Entry* entry = find(ref.id);
  forms.push_back(Form{ref, substitute(entry->definition, entry->generics, ref.args)});
  return ref;
}

Declared Registry::result_of(Declared success) {
  std::vector<Declared> args;
  args.push_back(std::move(success));
  // The command error is referenced on every call; after the first call this only returns the
  // existing reference.
  args.push_back(reference(kError));
  return form(kResult, std::move(args), results_);
}

Declared Registry::channel_of(Declared message) {
  std::vector<Declared> args;
  args.push_back(std::move(message));
  return form(kChannel, std::move(args), channels_);
}

namespace {

// A Generic is replaced by the argument at the same position as its matching parameter name. For
// example, params {"T","E"} with args {Unit, Error} turns T into Unit. A name that matches no
// parameter, or whose position has no argument, is returned unchanged. Every other kind is copied
// with its args substituted recursively.
Declared substitute_type(const Declared& t, std::span<const std::string> params, std::span<const Declared> args) {
  if (t.kind == Declared::Kind::Generic) {
    for (std::size_t i = 0; i < params.size() && i < args.size(); ++i)
      if (params[i] == t.id) return args[i];
    return t;
  }
  Declared out = t;
  for (Declared& a : out.args) a = substitute_type(a, params, args);
  return out;
}

void substitute_fields(std::vector<Field>& fields, std::span<const std::string> params, std::span<const Declared> args) {
  for (Field& f : fields) f.type = substitute_type(f.type, params, args);
}

}  // namespace

// Only types change: record fields, variant fields and the direct `type`. Attributes and
// descriptions are copied as they are.
Definition substitute(const Definition& generic, std::span<const std::string> params, std::span<const Declared> args) {
  Definition out = generic;
  substitute_fields(out.fields, params, args);
  for (Variant& v : out.variants) substitute_fields(v.fields, params, args);
  out.type = substitute_type(out.type, params, args);
  return out;
}

// `at()` throws `std::out_of_range` if a kind is given fewer args than it renders. A Sequence over
// T renders as "[T]", and Vec over u32 renders as "Vec<u32>".
std::string describe(const Declared& t) {
  switch (t.kind) {
    case Declared::Kind::Primitive:
      switch (t.primitive) {
        case Primitive::Bool: return "bool";
        case Primitive::U8: return "u8";
        case Primitive::U16: return "u16";
        case Primitive::U32: return "u32";
        case Primitive::F32: return "f32";
        case Primitive::F64: return "f64";
      }
      return "?";
    case Declared::Kind::String: return "String";
    case Declared::Kind::Unit: return "()";
    case Declared::Kind::Nullable: return "Option<" + describe(t.args.at(0)) + ">";
    case Declared::Kind::Fixed: return "[" + describe(t.args.at(0)) + "; " + std::to_string(t.length) + "]";
    case Declared::Kind::Map: return "Map<" + describe(t.args.at(0)) + ", " + describe(t.args.at(1)) + ">";
    case Declared::Kind::Sequence: return "[" + describe(t.args.at(0)) + "]";
    case Declared::Kind::Generic: return t.id;
    case Declared::Kind::Named: {
      // Keeps only the text after the last "::"; an id without "::" is kept whole.
      std::string out = t.id.substr(t.id.rfind("::") == std::string::npos ? 0 : t.id.rfind("::") + 2);
      if (!t.args.empty()) {
        out += '<';
        for (std::size_t i = 0; i < t.args.size(); ++i) {
          if (i != 0) out += ", ";
          out += describe(t.args[i]);
        }
        out += '>';
      }
      return out;
    }
  }
  return "?";
}

// ASCII only. An underscore goes before every capital except the first character, so consecutive
// capitals split: "ABC" gives "a_b_c".
std::string to_snake_case(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i != 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace lurafe::wire::types
