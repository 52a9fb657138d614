// The one rule that turns a project name into its folder in the library, so that every accepted name is
// a folder name that every common file system (Windows' included) accepts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::project {

struct ValidatedName {
  std::string name;               // trimmed
  std::filesystem::path folder;   // <library root>/<name>.lurafe
};

inline constexpr std::string_view kFolderSuffix = ".lurafe";

// Checks a name and gives its folder under `library_root`; looks at nothing on disk.
Result<ValidatedName, Error> validate_name(const std::filesystem::path& library_root,
                                           std::string_view name);

}  // namespace lurafe::project
