/*
 * Looks up commands by name and turns the static command specs into catalogue entries with
 * declared types. Lookup sorts the indices of command_specs() once by length, then bytes, and
 * binary-searches them with the same ordering. command_list walks the specs in order, skips
 * injected arguments, and declares each argument and result type in the registry, recursing
 * through lists, nullables and channels.
 */
#include "wire/catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace lurafe::wire {

namespace {

// Index of every command name, sorted by length then bytes, built once at first use; a lookup is a
// binary search over string_views and never allocates.
struct NameIndex {
  // Each index is stored in a byte, so the indices stay correct only while kCommandCount is at
  // most 256.
  std::array<std::uint8_t, kCommandCount> order{};
  NameIndex() {
    auto specs = command_specs();
    for (std::size_t i = 0; i < kCommandCount; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
      return less(specs[a].name, specs[b].name);
    });
  }
  // Length comes first, so "zz" sorts before "abc"; bytes only break ties between equal lengths.
  static bool less(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};

// Built once, on the first lookup.
const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) noexcept {
  // Names are 4 to 26 bytes long; anything else can be refused before the search.
  if (name.size() < 4 || name.size() > 26) return std::nullopt;
  const auto& index = name_index();
  auto specs = command_specs();
  // Uses the same ordering as the sort; lower_bound only finds the first name not less than
  // `name`, so equality is checked next.
  auto it = std::lower_bound(index.order.begin(), index.order.end(), name,
                             [&](std::uint8_t i, std::string_view n) { return NameIndex::less(specs[i].name, n); });
  if (it == index.order.end() || specs[*it].name != name) return std::nullopt;
  return *it;
}

// Each lowercase letter after an underscore is uppercased and the underscores are dropped:
// "on_progress" gives "onProgress", "a__b" gives "aB", and "x_1" gives "x1".
std::string camel_case_key(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Recursive: list, nullable and channel types declare their inner type first, and named types
// become registry references.
types::Declared declare(const TypeRef& t, types::Registry& registry) {
  using types::Primitive;
  switch (t.kind) {
    case TypeKind::Bool: return types::primitive(Primitive::Bool);
    case TypeKind::U32: return types::primitive(Primitive::U32);
    case TypeKind::F32: return types::primitive(Primitive::F32);
    case TypeKind::F64: return types::primitive(Primitive::F64);
    case TypeKind::String: return types::string_type();
    case TypeKind::Unit: return types::unit();
    case TypeKind::List: return registry.list_of(declare(*t.inner, registry));
    case TypeKind::Nullable: return types::nullable(declare(*t.inner, registry));
    case TypeKind::Named: return registry.reference(*t.named);
    case TypeKind::Channel: return registry.channel_of(declare(*t.inner, registry));
  }
  // Reached only for a kind value outside the listed cases.
  return types::unit();
}

std::vector<CatalogueEntry> command_list(types::Registry& registry) {
  registry.reserve(128);
  std::vector<CatalogueEntry> entries;
  entries.reserve(kCommandCount);
  for (const CommandSpec& spec : command_specs()) {
    CatalogueEntry entry{spec.asynchronous, spec.name, {}, std::nullopt, std::nullopt, spec.description, std::nullopt};
    std::size_t wire_arguments = 0;
    // Counted first so the argument vector is reserved at its exact size.
    for (const ArgumentSpec& arg : spec.arguments) wire_arguments += arg.injected ? 0 : 1;
    entry.arguments.reserve(wire_arguments);
    for (const ArgumentSpec& arg : spec.arguments) {
      if (arg.injected) continue;  // supplied by the shell; its name is used up all the same
      // An argument is marked as a channel only when its top-level kind is Channel.
      entry.arguments.push_back({arg.name, arg.key, arg.type->kind == TypeKind::Channel, declare(*arg.type, registry)});
    }
    if (spec.result != nullptr) {
      // A spec without a result type leaves both success and result empty.
      entry.success = declare(*spec.result, registry);
      entry.result = registry.result_of(*entry.success);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace lurafe::wire
