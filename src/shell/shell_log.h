// The shell's few log events, in one place so they go through the application's logging once it is
// wired in (target "lurafe_shell").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lurafe::shell {

enum class LogLevel { Info, Warn, Error };
using LogFields = std::vector<std::pair<std::string, std::string>>;

void shell_log(LogLevel level, std::string_view message, const LogFields& fields);

}  // namespace lurafe::shell
