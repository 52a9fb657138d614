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
  std::array<std::uint8_t, kCommandCount> order{};
  NameIndex() {
    auto specs = command_specs();
    for (std::size_t i = 0; i < kCommandCount; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
      return less(specs[a].name, specs[b].name);
    });
  }
  static bool less(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};

const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

void register_type(const TypeRef* t, TypeCollection& types) {
  for (; t != nullptr; t = t->inner) {
    if (t->kind == TypeKind::Named) types.add(t->name);
  }
}

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) noexcept {
  // Names are 4 to 26 bytes long; anything else can be refused before the search.
  if (name.size() < 4 || name.size() > 26) return std::nullopt;
  const auto& index = name_index();
  auto specs = command_specs();
  auto it = std::lower_bound(index.order.begin(), index.order.end(), name,
                             [&](std::uint8_t i, std::string_view n) { return NameIndex::less(specs[i].name, n); });
  if (it == index.order.end() || specs[*it].name != name) return std::nullopt;
  return *it;
}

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

bool TypeCollection::add(std::string_view name) {
  if (contains(name)) return false;
  names_.push_back(name);
  return true;
}

bool TypeCollection::contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::vector<CatalogueEntry> command_list(TypeCollection& types) {
  std::vector<CatalogueEntry> entries;
  entries.reserve(kCommandCount);
  for (const CommandSpec& spec : command_specs()) {
    CatalogueEntry entry{spec.asynchronous, spec.name, {}, std::nullopt, spec.description, std::nullopt};
    for (const ArgumentSpec& arg : spec.arguments) {
      if (arg.injected) continue;  // supplied by the shell; its name is used up all the same
      register_type(arg.type, types);
      entry.arguments.push_back({arg.name, arg.type});
    }
    if (spec.result != nullptr) {
      register_type(spec.result, types);
      types.add("Error");
      entry.result = spec.result;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace lurafe::wire
