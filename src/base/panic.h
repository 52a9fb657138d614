// A broken invariant ends the process through the installed panic hook (exit code 1).
#pragma once

#include <string_view>

#include "base/source_location.h"

namespace lurafe {

struct PanicInfo {
  std::string_view message;
  SourceLocation location;
};

using PanicHook = void (*)(const PanicInfo&);

// Installs a hook and returns the previous one (nullptr: the built-in report on stderr).
PanicHook set_panic_hook(PanicHook hook) noexcept;
PanicHook panic_hook() noexcept;

// Runs the hook, then ends the process with exit code 1. Safe from any thread; a panic raised while a
// panic is being reported on the same thread ends the process at once.
[[noreturn]] void panic(std::string_view message,
                        SourceLocation location = SourceLocation::current()) noexcept;

}  // namespace lurafe
