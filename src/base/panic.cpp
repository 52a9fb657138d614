/*
 * Keeps the process-wide panic hook in an atomic so any thread may swap or read it, then ends the
 * process after the report.
 */
#include "base/panic.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace lurafe {
namespace {
std::atomic<PanicHook> g_hook{nullptr};
// This flag is per thread, so a panic on another thread is not treated as nested.
thread_local bool t_panicking = false;
}  // namespace

PanicHook set_panic_hook(PanicHook hook) noexcept { return g_hook.exchange(hook); }
PanicHook panic_hook() noexcept { return g_hook.load(); }

void panic(std::string_view message, SourceLocation location) noexcept {
  if (t_panicking) {
    // A panic inside the panic report: report nothing more.
    _exit(1);
  }
  t_panicking = true;
  if (PanicHook hook = g_hook.load()) {
    hook(PanicInfo{message, location});
  } else {
    std::fprintf(stderr, "panicked at %s:%u: %.*s\n", location.file, location.line,
                 static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }
  // _Exit skips atexit handlers and static destructors, even when a hook returns normally.
  std::_Exit(1);
}

}  // namespace lurafe
