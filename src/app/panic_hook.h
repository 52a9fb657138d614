// The panic hook: keeps the previous panic report, logs the panic as an error event, shows the fatal
// message box and ends the process with exit code 1, from whichever thread panicked. Uncaught
// exceptions (std::terminate) take the same path.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/message_box.h"
#include "base/panic.h"

namespace lurafe::app {

inline constexpr std::string_view kPanicTitle = "Lurafe has stopped";
inline constexpr std::string_view kPanicTarget = "lurafe::panic";

struct PanicHookOptions {
  std::shared_ptr<MessageBox> box;  // nullptr: default_message_box()
  // Ends the process (std::_Exit in production; tests record the code and unwind instead).
  void (*exit)(int) = nullptr;
};

// Installs the hook (and the terminate handler), holding the previously installed panic hook.
void install_panic_hook(PanicHookOptions options = {});

// "Something went wrong and Lurafe needs to close.\n\n<message>\n\nat <location>".
std::string panic_box_text(std::string_view message, std::string_view location);
// "file:line" (the file alone when the line is unknown).
std::string location_text(const SourceLocation& location);
// The message of the exception being handled: what() of a std::exception, the text of a thrown string,
// otherwise "unknown panic".
std::string current_exception_message();

}  // namespace lurafe::app
