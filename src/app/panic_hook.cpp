/*
 * Installs a process-wide panic handler and a terminate handler that report a panic once and end
 * the process. Under a mutex, handler calls the previous hook or prints a default line to stderr.
 * It then logs an error event, shows the message box and exits with code 1 through the configured
 * exit function or std::_Exit. on_terminate turns an uncaught exception into a panic at an unknown
 * location, so it reaches handler too. The hook's settings live in a leaked singleton that
 * install_panic_hook writes and handler reads.
 */
#include "app/panic_hook.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "log/log.h"

namespace lurafe::app {
namespace {

struct HookState {
  PanicHook previous = nullptr;
  std::shared_ptr<MessageBox> box;
  void (*exit)(int) = nullptr;
  std::mutex reporting;  // one report at a time; the first ends the process
};

HookState& state() {
  static HookState* s = new HookState();  // never destroyed: panics may come during static destruction
  return *s;
}

void default_report(const PanicInfo& info) {
  std::fprintf(stderr, "panicked at %s: %.*s\n", location_text(info.location).c_str(),
               static_cast<int>(info.message.size()), info.message.data());
  std::fflush(stderr);
}

void handler(const PanicInfo& info) {
  HookState& s = state();
  // With std::_Exit the lock is never released, so a panic on a second thread waits here and never
  // reports.
  std::lock_guard lock(s.reporting);
  if (s.previous != nullptr) {
    s.previous(info);
  } else {
    default_report(info);
  }
  const std::string message(info.message);
  const std::string location = location_text(info.location);
  log::error(kPanicTarget, "Lurafe panicked", {{"msg", log::display(message)}, {"location", log::display(location)}});
  if (s.box) s.box->show_error(kPanicTitle, panic_box_text(message, location));
  (s.exit ? s.exit : std::_Exit)(1);
}

[[noreturn]] void on_terminate() {
  std::string message = "unknown panic";
  // Without an active exception, as when std::terminate is called directly, the message stays
  // "unknown panic".
  if (std::current_exception()) message = current_exception_message();
  panic(message, SourceLocation{"<unknown>", 0});
}

}  // namespace

std::string location_text(const SourceLocation& location) {
  if (location.line == 0) return location.file;
  return fmt::format("{}:{}", location.file, location.line);
}

std::string panic_box_text(std::string_view message, std::string_view location) {
  return fmt::format("Something went wrong and Lurafe needs to close.\n\n{}\n\nat {}", message, location);
}

std::string current_exception_message() {
  try {
    // Rethrows the active exception to learn its type, so this may only be called while an
    // exception is being handled.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    // A thrown null pointer maps to "unknown panic" rather than building a string from null.
    return s != nullptr ? s : "unknown panic";
  } catch (...) {
    return "unknown panic";
  }
}

void install_panic_hook(PanicHookOptions options) {
  HookState& s = state();
  s.box = options.box ? std::move(options.box) : std::shared_ptr<MessageBox>(default_message_box());
  s.exit = options.exit;
  PanicHook previous = set_panic_hook(&handler);
  // A second install gets handler itself back; keeping that as previous would make handler call
  // itself without end.
  if (previous != &handler) s.previous = previous;
  std::set_terminate(&on_terminate);
}

}  // namespace lurafe::app
