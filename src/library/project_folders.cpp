#include "library/project_folders.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "storage/blobs.h"
#include "storage/state_file.h"

namespace lurafe::project {
namespace fs = std::filesystem;

namespace {

Error missing(std::string_view name) {
  return Error(fmt::format("project {} does not exist", utf8::quoted(name)));
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links: a link to a folder is a project folder
}

// Takes the project's lock without waiting; held elsewhere means open for writing.
Result<storage::ProjectHandle, Error> lock_for(const fs::path& folder, std::string_view failure) {
  auto handle = storage::ProjectHandle::acquire(folder);
  if (handle) return std::move(handle).value();
  if (handle.error().kind() == storage::StorageError::Kind::Locked)
    return unexpected(Error(std::string(kOpenForWriting)));
  return unexpected(Error(std::string(failure), Error(handle.error().message())));
}

bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<fs::path, Error> existing_folder(const fs::path& library_root, std::string_view name) {
  ValidatedName v = LURAFE_TRY(find_folder(library_root, name));
  if (!is_folder(v.folder)) return unexpected(missing(name));
  return std::move(v.folder);
}

Result<void, Error> delete_folder(const fs::path& library_root, std::string_view name) {
  const fs::path folder = LURAFE_TRY(existing_folder(library_root, name));
  const std::string failure = fmt::format("failed to delete {}", folder.string());
  // Only a project is removed with everything in it; the shelf never shows any other folder, so the
  // reader cannot have meant one. Checked before the lock, which would add its file to the folder.
  if (!exists_no_follow(folder / storage::slot_file_name(storage::StateSlot::A)) &&
      !exists_no_follow(folder / storage::slot_file_name(storage::StateSlot::B)))
    return unexpected(Error(failure, Error(std::string(kNotAProject))));
  std::error_code ec;
  if (is_link(folder)) {
    // A link to a project elsewhere: only the link is the library's to remove.
    fs::remove(folder, ec);
    if (ec) return unexpected(Error(failure, Error(ec.message())));
    return {};
  }
  // On Linux a folder can be removed while another session has files open in it; the lock keeps that
  // session's project from vanishing under it.
  storage::ProjectHandle lock = LURAFE_TRY(lock_for(folder, failure));
  fs::remove_all(folder, ec);
  if (ec) return unexpected(Error(failure, Error(ec.message())));
  return {};
}

Result<bool, Error> name_taken(const fs::path& library_root, std::string_view name) {
  const ValidatedName v = LURAFE_TRY(validate_name(library_root, name));
  return exists_no_follow(v.folder) || !case_variants(library_root, v.name).empty();
}

Result<RenamePlan, Error> check_rename(const fs::path& library_root, std::string_view old_name,
                                       std::string_view new_name) {
  RenamePlan plan;
  plan.from = LURAFE_TRY(find_folder(library_root, old_name));
  plan.to = LURAFE_TRY(validate_name(library_root, new_name));
  if (!is_folder(plan.from.folder)) return unexpected(missing(old_name));
  // Another folder that gives the new name in another letter case would share the name with the moved
  // project; the project's own folder is no obstacle ("Real.LURAFE" renamed to "Real").
  for (const fs::path& variant : case_variants(library_root, plan.to.name)) {
    if (variant != plan.from.folder)
      return unexpected(Error(fmt::format("a project named {} already exists", utf8::quoted(plan.to.name))));
  }
  if (!exists_no_follow(plan.to.folder)) return plan;
  std::error_code e1, e2;
  const fs::path a = fs::canonical(plan.from.folder, e1);
  const fs::path b = fs::canonical(plan.to.folder, e2);
  // A link at the new path is something else that merely points at this folder; moving onto it would
  // replace the link.
  if (e1 || e2 || a != b || is_link(plan.to.folder))
    return unexpected(Error(fmt::format("a project named {} already exists", utf8::quoted(plan.to.name))));
  plan.same_folder = true;
  return plan;
}

Result<std::string, Error> rename_folder(const fs::path& library_root, std::string_view old_name,
                                         std::string_view new_name) {
  const RenamePlan plan = LURAFE_TRY(check_rename(library_root, old_name, new_name));
  const std::string failure = fmt::format("failed to rename {}", plan.from.folder.string());
  const std::string taken = fmt::format("a project named {} already exists", utf8::quoted(plan.to.name));
  storage::ProjectHandle lock = LURAFE_TRY(lock_for(plan.from.folder, failure));
  if (plan.same_folder) {
    // Only the letter case changes (or nothing): the file system sees one folder, so NOREPLACE would
    // refuse a move onto itself.
    if (::rename(plan.from.folder.c_str(), plan.to.folder.c_str()) != 0)
      return unexpected(os_error(failure, errno));
    return plan.to.name;
  }
  if (::renameat2(AT_FDCWD, plan.from.folder.c_str(), AT_FDCWD, plan.to.folder.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) return unexpected(Error(taken));
    if (err != EINVAL && err != ENOSYS) return unexpected(os_error(failure, err));
    // A file system without RENAME_NOREPLACE: check once more right before the plain move, which would
    // otherwise silently replace an empty folder at the new path.
    if (exists_no_follow(plan.to.folder)) return unexpected(Error(taken));
    if (::rename(plan.from.folder.c_str(), plan.to.folder.c_str()) != 0)
      return unexpected(os_error(failure, errno));
  }
  return plan.to.name;
}

Result<void, Error> check_language_pair(std::string_view source, std::string_view target) {
  if (!is_source_language(source)) return unexpected(Error(fmt::format("Lurafe doesn't read {}", source)));
  if (!is_target_language(target))
    return unexpected(Error(fmt::format("Lurafe doesn't translate into {}", target)));
  if (source == target) return unexpected(Error("a volume is translated into another language than its own"));
  return {};
}

}  // namespace lurafe::project
