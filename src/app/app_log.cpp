#include "app/app_log.h"

#include <cstdio>

#include <fmt/format.h>

namespace lurafe::app {

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void app_log(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields) {
  std::string line = fmt::format("{} {}: {}", level == LogLevel::Info ? "INFO" : level == LogLevel::Warn ? "WARN" : "ERROR",
                                 target, escape_control(message));
  for (const auto& [key, value] : fields) line += fmt::format(" {}={}", key, escape_control(value));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace lurafe::app
