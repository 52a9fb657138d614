/*
 * Builds one log line (level, the shell's target, the message, then each field as " key=value")
 * and writes it to stderr.
 */
#include "shell/shell_log.h"

#include <cstdio>

#include <fmt/format.h>

namespace lurafe::shell {

void shell_log(LogLevel level, std::string_view message, const LogFields& fields) {
  // Any level other than Info or Warn prints as ERROR.
  const char* name = level == LogLevel::Info ? "INFO" : level == LogLevel::Warn ? "WARN" : "ERROR";
  std::string line = fmt::format("{} lurafe_shell: {}", name, message);
  for (const auto& [k, v] : fields) line += fmt::format(" {}={}", k, v);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace lurafe::shell
