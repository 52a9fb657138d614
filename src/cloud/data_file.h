// One of the reader's application-data files (`settings.json`, `glossaries.json`): read once at start,
// then rewritten whole after every change. Writes replace the file atomically and one at a time. A file
// that existed but could not be read or understood is kept beside it as "<name>.damaged" (with a
// warning) before it is first overwritten, so the reader's old data is never lost silently.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::cloud {

class DataFile {
 public:
  // The largest file read unless the owner sets its own limit; a longer one counts as damaged.
  static constexpr std::uintmax_t kMaxSize = 256u << 20;

  DataFile() = default;
  explicit DataFile(std::filesystem::path path, std::uintmax_t max_size = kMaxSize)
      : path_(std::move(path)), max_size_(max_size) {}
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // None: nothing is read and writes succeed without writing.
  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

  // The whole file; none when there is no path, no file, or it cannot be read (then it is marked
  // damaged).
  std::optional<std::string> read();
  // The content read was not valid: keep it aside before the first write.
  void mark_damaged();
  bool damaged() const;

  // Creates the folder (with missing parents) and replaces the file with `bytes`. Writers are
  // serialised. A failure leaves the old file and is returned as the file system's error.
  Result<void, Error> write(std::string_view bytes);

 private:
  Result<void, Error> keep_damaged_locked();

  std::optional<std::filesystem::path> path_;
  std::uintmax_t max_size_ = kMaxSize;
  mutable std::mutex mutex_;
  bool damaged_ = false;
};

}  // namespace lurafe::cloud
