// The shell logs under one target.
#pragma once

#include <string_view>

#include "log/log.h"

namespace lurafe::shell {

inline constexpr std::string_view kShellLogTarget = "lurafe_shell";

}  // namespace lurafe::shell
