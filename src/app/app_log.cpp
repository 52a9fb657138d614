#include "app/app_log.h"

#include "log/log.h"

namespace lurafe::app {

void app_log(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields) {
  const log::Level l = level == LogLevel::Info ? log::Level::Info : level == LogLevel::Warn ? log::Level::Warn
                                                                                           : log::Level::Error;
  // Built only when the filter lets the event through.
  if (!log::enabled(l, target)) return;
  // Display form: written plain, not quoted; the log escapes control characters itself.
  std::vector<log::Field> out;
  out.reserve(fields.size());
  for (const auto& [name, value] : fields) out.push_back({name, log::display(value)});
  log::event(l, target, message, log::FieldSpan(out.data(), out.size()));
}

}  // namespace lurafe::app
