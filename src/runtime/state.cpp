/*
 * Out-of-line helpers for the state registry: a readable name for a type, the panic for a missing
 * state() lookup, and the error get() returns.
 */
#include "runtime/state.h"

#include <cxxabi.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/panic.h"

namespace lurafe::runtime {

std::string detail::demangled_type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // On failure status is non-zero and name may be null, so the raw mangled name is used; free of a
  // null pointer does nothing.
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

void detail::state_not_registered(std::string_view type_name) {
  panic(fmt::format("state() called before manage() for {}", type_name));
}

Error state_not_managed(std::string_view field, std::string_view command) {
  return Error(fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
      "command",
      field, command));
}

}  // namespace lurafe::runtime
