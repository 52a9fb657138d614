// The reader's known folders on Linux: Documents from the XDG user dirs, the roaming application data in
// $XDG_CONFIG_HOME/<identifier>, the local application data (logs, browser profile) in
// $XDG_DATA_HOME/<identifier>.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

Result<std::filesystem::path, Error> documents_folder();
Result<std::filesystem::path, Error> roaming_app_data_folder(std::string_view identifier);
Result<std::filesystem::path, Error> local_app_data_folder(std::string_view identifier);
// $XDG_RUNTIME_DIR, when set to an absolute path.
std::optional<std::filesystem::path> runtime_folder();

}  // namespace lurafe::shell
