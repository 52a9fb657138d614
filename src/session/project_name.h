// The one rule that turns a project name into its folder in the library, so that every accepted name is
// a folder name that every common file system (Windows' included) accepts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Entries of the library folder (of any type, links not followed) named "<name>.<ext>" where the
// extension is "lurafe" in another letter case: on a case-sensitive file system these are other
// folders than the name's own. In the order the folder lists them.
std::vector<std::filesystem::path> case_variants(const std::filesystem::path& library_root, std::string_view name);

// The one folder a project name leads to: "<name>.lurafe" when anything exists there, else the only
// case variant that is a folder (or a link to one), else the name's own folder path (which does not
// exist: the caller reports the project missing). Two or more such case variants and no exact folder
// are refused, naming them, since neither can be told from the other by the name.
Result<ValidatedName, Error> find_folder(const std::filesystem::path& library_root, std::string_view name);

}  // namespace lurafe::project
