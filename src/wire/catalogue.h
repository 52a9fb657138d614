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

#include "wire/types/registry.h"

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
  Named,     // a registered payload type, `named`
  Channel,   // a channel of the page; `inner` is the type of the messages sent on it
};

// The static form of a declared argument or result type; `declare` turns it into the registry's form.
struct TypeRef {
  TypeKind kind;
  const types::Descriptor* named;  // Named only
  const TypeRef* inner;            // List, Nullable, Channel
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

// The registry's form of `t`: named types are registered on first reference, lists refer to the generic
// list type, channels to the shell's channel type with the message type filled in.
types::Declared declare(const TypeRef& t, types::Registry& registry);

// The catalogue entry of one command as the bindings see it: wire arguments only.
struct CatalogueArgument {
  std::string_view name;
  std::string_view key;  // the camelCase member of the argument object
  bool channel;
  types::Declared type;  // for a channel, `Channel<TSend>`
};

struct CatalogueEntry {
  bool asynchronous;
  std::string_view name;
  std::vector<CatalogueArgument> arguments;
  // The success type T, and the result reference `Result<T, Error>`; both absent only for a command
  // declared without a result (`report_timing`). A command that returns nothing has T = unit.
  std::optional<types::Declared> success;
  std::optional<types::Declared> result;
  std::string_view description;
  std::optional<std::string_view> deprecation;
};

// Builds the 96 entries in catalogue order and registers every named type they refer to, the command
// error and the generic result and channel forms. Called once, before the shell's event loop starts.
std::vector<CatalogueEntry> command_list(types::Registry& registry);

}  // namespace lurafe::wire
