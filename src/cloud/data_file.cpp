/*
 * Reads and rewrites one data file through a DataFile object. read returns nothing for a missing
 * file and marks the object damaged when an existing file cannot be read. write holds the mutex
 * while it creates the folder, moves a damaged file aside once, and then replaces the file
 * atomically. The damaged flag is the state shared between read, mark_damaged and write.
 */
#include "cloud/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/bytes.h"
#include "log/log.h"

namespace lurafe::cloud {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "lurafe_cloud";
}

std::optional<std::string> DataFile::read() {
  if (!path_) return std::nullopt;
  std::error_code ec;
  // A file that is not there is no damage; one that cannot be read (a folder, a pipe, too large,
  // unreadable) is kept aside before it is first replaced.
  if (fs::status(*path_, ec).type() == fs::file_type::not_found) return std::nullopt;
  // Files larger than max_size_ fail here and are treated like any other unreadable file.
  auto text = read_regular_text_file(*path_, max_size_);
  if (!text) {
    mark_damaged();
    return std::nullopt;
  }
  return std::move(text).value();
}

void DataFile::mark_damaged() {
  std::lock_guard lock(mutex_);
  damaged_ = true;
}

bool DataFile::damaged() const {
  std::lock_guard lock(mutex_);
  return damaged_;
}

// Called only from write, with mutex_ already held. rename replaces any earlier ".damaged" file.
// ENOENT, meaning the file has vanished, counts as success, so the warning is still logged and the
// flag is still cleared.
Result<void, Error> DataFile::keep_damaged_locked() {
  const fs::path kept = fs::path(path_->string() + ".damaged");
  if (::rename(path_->c_str(), kept.c_str()) != 0 && errno != ENOENT)
    return unexpected(os_error(fmt::format("cannot keep the unreadable {} as {}", path_->string(), kept.string()), errno));
  log::warn(kTarget, "an unreadable file was kept aside before it was replaced",
            {{"path", path_->string()}, {"kept_as", kept.string()}});
  // Clearing the flag means only the first write after damage moves the file aside.
  damaged_ = false;
  return {};
}

Result<void, Error> DataFile::write(std::string_view bytes) {
  // With no path, writes report success and touch nothing.
  if (!path_) return {};
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const fs::path dir = path_->parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return unexpected(Error(fmt::format("cannot create {}: {}", dir.string(), ec.message())));
  }
  if (damaged_) {
    // If the file cannot be moved aside, nothing is written and the flag stays set, so the next
    // write tries again.
    if (auto kept = keep_damaged_locked(); !kept) return kept;
  }
  return write_file_atomically(*path_, bytes);
}

}  // namespace lurafe::cloud
