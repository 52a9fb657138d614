// The type registry: every named payload type that crosses between the interface and the core, with
// its module path, description and shape, filled on first reference while the command catalogue is
// assembled. The interface's TypeScript bindings are generated from it at build time
// (tools/gen_bindings); the running program only fills it once at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lurafe::wire::types {

enum class Primitive : std::uint8_t { Bool, U8, U16, U32, F32, F64 };

// A declared type: what a field, a variant, an argument or a result is declared as.
struct Declared {
  enum class Kind : std::uint8_t {
    Primitive,
    String,    // the catalogue's own string type (paths are described as strings too)
    Unit,      // the empty tuple: nothing, JSON null
    Nullable,  // args[0] or null; the key always travels
    Fixed,     // a list of args[0] of exactly `length` elements
    Map,       // an ordered map from args[0] to args[1]
    Sequence,  // the definition of the generic list type: a list of args[0]
    Named,     // a reference to the entry `id`, with `args` for its generic parameters (by position)
    Generic,   // an open generic parameter, `id` holds its name (inside generic definitions only)
  };
  Kind kind = Kind::Unit;
  Primitive primitive = Primitive::Bool;
  std::string id;
  std::vector<Declared> args;
  std::size_t length = 0;

  friend bool operator==(const Declared&, const Declared&) = default;
};

// Declared types built in place.
Declared primitive(Primitive p);
Declared string_type();
Declared unit();
Declared nullable(Declared inner);
Declared fixed(Declared element, std::size_t length);
Declared ordered_map(Declared key, Declared value);
Declared generic_parameter(std::string_view name);

// Container attributes of a record, a record with one unnamed field, a union or a type definition.
struct ContainerAttributes {
  std::optional<std::string> rename_serialize;    // "snake_case"
  std::optional<std::string> rename_deserialize;  // "snake_case"
  std::optional<std::string> tag;                 // internal tagging when alone, adjacent with `content`
  std::optional<std::string> content;
  bool transparent = false;  // travels as its one field
  bool defaults = false;     // a key missing on reading takes the field's default
  bool type_override = false;  // the definition is a substitute chosen by the program (the command error)
  friend bool operator==(const ContainerAttributes&, const ContainerAttributes&) = default;
};

struct Field {
  std::string key;  // empty for the unnamed field of a record or a variant
  Declared type;    // for an overridden field, the overriding type; its own type is not consulted
  std::string description;
  bool optional = false;       // may the key be left out: never, in this catalogue
  bool type_override = false;  // the field attribute
  friend bool operator==(const Field&, const Field&) = default;
};

struct Variant {
  enum class Shape : std::uint8_t { Unit, Fields, Unnamed };
  std::string name;  // as declared: `Code`, `SignedIn`
  std::string description;
  Shape shape = Shape::Unit;
  std::vector<Field> fields;  // Fields: the named fields; Unnamed: exactly one field with an empty key
  friend bool operator==(const Variant&, const Variant&) = default;
};

struct Definition {
  enum class Kind : std::uint8_t {
    None,     // registered without a definition (the channel type) or still a placeholder
    Record,   // `fields`
    Newtype,  // a record with one unnamed field: fields[0]
    Union,    // `variants`
    Type,     // a declared type directly: `type` (the generic containers, the command error)
  };
  Kind kind = Kind::None;
  std::vector<Field> fields;
  std::vector<Variant> variants;
  Declared type;
  ContainerAttributes attributes;
  friend bool operator==(const Definition&, const Definition&) = default;
};

class Registry;

// What a named type supplies: where it lives, what it says of itself, and how its shape is built. One
// static descriptor per type; `build` declares fields of named types through `Registry::reference`.
struct Descriptor {
  std::string_view module;
  std::string_view name;
  std::string_view description;  // stored lines each begin with one blank, joined by "\n"; or empty
  Definition (*build)(Registry&);
  std::span<const std::string_view> generics = {};
};

struct Entry {
  std::string id;  // module + "::" + name
  std::string name;
  std::string module;
  std::string description;
  std::vector<std::string> generics;
  Definition definition;
  const Descriptor* descriptor = nullptr;
  bool placeholder = true;  // until the definition is stored
};

// A generic form with every parameter filled: `Result<T, Error>` of one success type, or the channel
// of one message type, with its filled-in definition.
struct Form {
  Declared reference;
  Definition definition;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  Registry(Registry&&) = default;
  Registry& operator=(Registry&&) = default;

  // Registers the type on first reference (a placeholder first, so a reference met while its own
  // definition is built ends there) and returns a reference with `args` as its generic arguments.
  // A second descriptor under an id already taken is recorded as a conflict, never stored over it.
  Declared reference(const Descriptor& d, std::vector<Declared> args = {});

  // The catalogue's generic containers.
  Declared list_of(Declared element);
  Declared box_of(Declared inner);
  // `Result<T, Error>`, with the command error registered; one form per distinct T.
  Declared result_of(Declared success);
  // The shell's channel with `TSend` set to `message`; one form per distinct message type.
  Declared channel_of(Declared message);

  const Entry* find(std::string_view id) const;
  // In the order the types were first met.
  std::span<const Entry> entries() const { return entries_; }
  std::span<const Form> result_forms() const { return results_; }
  std::span<const Form> channel_forms() const { return channels_; }
  // Ids that two different descriptors claimed.
  std::span<const std::string> conflicts() const { return conflicts_; }

  // Reserves room for about `n` entries (the catalogue knows its size).
  void reserve(std::size_t n);

 private:
  Declared form(const Descriptor& generic, std::vector<Declared> args, std::vector<Form>& forms);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Form> results_;
  std::vector<Form> channels_;
  std::vector<std::string> conflicts_;
};

// The definition of a generic entry with its parameters replaced by `args` (by position).
Definition substitute(const Definition& generic, std::span<const std::string> params, std::span<const Declared> args);

// A short text of a declared type for messages and tests: "Vec<u32>", "Option<EntityId>".
std::string describe(const Declared& t);

// The "snake_case" rename rule: "SignedIn" -> "signed_in", "LongImage" -> "long_image".
std::string to_snake_case(std::string_view name);

}  // namespace lurafe::wire::types
