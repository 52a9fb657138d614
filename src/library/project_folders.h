// Project folders found, deleted and renamed by project name, and the language pairs a project may have.
// Every name goes through `validate_name` first, so a refused name never reaches the file system.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "session/languages.h"
#include "session/project_name.h"

namespace lurafe::project {

// Refused while another session (here or in another process) holds the project's lock.
inline constexpr std::string_view kOpenForWriting = "project is already open for writing";

// What delete says of a folder that holds neither state file.
inline constexpr std::string_view kNotAProject = "not a Lurafe project";

// The folder of an existing project: a folder, or a link to one, that the name leads to (`find_folder`:
// "<name>.lurafe", else its one case variant).
Result<std::filesystem::path, Error> existing_folder(const std::filesystem::path& library_root,
                                                     std::string_view name);

// Removes the project's folder with everything in it, holding the project's lock while it does, so a
// project that is open elsewhere is never deleted from under its session. A folder that holds neither
// state file is no project and is left as it is ("not a Lurafe project").
Result<void, Error> delete_folder(const std::filesystem::path& library_root, std::string_view name);

// Whether anything (folder, file, link) exists at the name's folder path or at one of its case variants.
Result<bool, Error> name_taken(const std::filesystem::path& library_root, std::string_view name);

// What a rename will do, decided before anything is closed or moved.
struct RenamePlan {
  ValidatedName from;
  ValidatedName to;
  // The two names lead to one folder (a case-only change on a file system that ignores case, or the
  // same name): the move may replace "itself".
  bool same_folder = false;
};

// Checks both names, that the old project exists and that the new name is free (or names the same
// folder). Looks at the disk but changes nothing.
Result<RenamePlan, Error> check_rename(const std::filesystem::path& library_root, std::string_view old_name,
                                       std::string_view new_name);

// Checks as `check_rename`, then moves the folder while holding its lock; never replaces another
// project's folder, even one that appears between the check and the move. Returns the new accepted name.
Result<std::string, Error> rename_folder(const std::filesystem::path& library_root, std::string_view old_name,
                                         std::string_view new_name);

// Source first, then target, then that they differ.
Result<void, Error> check_language_pair(std::string_view source, std::string_view target);

}  // namespace lurafe::project
