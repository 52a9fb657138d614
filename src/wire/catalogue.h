// The catalogue of the interface commands: their names in catalogue order, their declared arguments
// (the wire ones under their camelCase keys, and the ones the shell injects), their result types and
// their descriptions. The interface's typed bindings are written against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lurafe::wire {

inline constexpr std::size_t kCommandCount = 96;

enum class TypeKind : std::uint8_t {
  Bool,
  U32,
  F32,
  F64,
  String,
  List,      // `inner` is the element type
  Nullable,  // `inner` is the value type
  Unit,      // the empty tuple
  Named,     // a registered payload type, `name`
  Channel,   // a channel of the page; `inner` is the type of the messages sent on it
};

struct TypeRef {
  TypeKind kind;
  std::string_view name;  // Named only
  const TypeRef* inner;   // List, Nullable, Channel
};

// One declared argument. Injected arguments (application handle, window, state objects) are supplied
// by the shell and never travel; their key is only used to name them in failure messages.
struct ArgumentSpec {
  std::string_view name;  // snake_case, as declared
  std::string_view key;   // lower camelCase, the member of the call's argument object
  bool injected;
  const TypeRef* type;    // nullptr for injected arguments
};

struct CommandSpec {
  std::string_view name;
  bool asynchronous;
  std::span<const ArgumentSpec> arguments;  // declared order, injected ones included
  const TypeRef* result;                    // success type; nullptr when declared without a result
  std::string_view description;             // lines each begin with one blank, joined by "\n"
};

// All commands in catalogue order.
std::span<const CommandSpec, kCommandCount> command_specs() noexcept;

// Position of `name` in the catalogue: exact byte comparison, allocates nothing.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

// "new_name" -> "newName": underscores dropped, the letter after each one upper-cased.
std::string camel_case_key(std::string_view snake);

// The registry of named types that catalogue entries refer to, in the order they were first met.
class TypeCollection {
 public:
  // True when the name was new.
  bool add(std::string_view name);
  bool contains(std::string_view name) const;
  std::span<const std::string_view> names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
};

// The catalogue entry of one command as the bindings see it: wire arguments only.
struct CatalogueArgument {
  std::string_view name;
  const TypeRef* type;
};

struct CatalogueEntry {
  bool asynchronous;
  std::string_view name;
  std::vector<CatalogueArgument> arguments;
  // The result reference `Result<T, Error>`: its `T`; absent only for a command declared without
  // a result. A command that returns nothing has T = Unit.
  std::optional<const TypeRef*> result;
  std::string_view description;
  std::optional<std::string_view> deprecation;
};

// Builds the 96 entries in catalogue order and registers every named type they refer to (plus the
// command error type "Error" once any result is built).
std::vector<CatalogueEntry> command_list(TypeCollection& types);

}  // namespace lurafe::wire
