// The application layer's log events, in one place: the page's timing reports (target "ui") and the
// start-up task's warnings (target "lurafe_app::app").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lurafe::app {

enum class LogLevel { Info, Warn, Error };
using LogFields = std::vector<std::pair<std::string_view, std::string>>;

void app_log(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields);

}  // namespace lurafe::app
