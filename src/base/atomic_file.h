// Atomic file replacement: write a temporary file in the target's folder, fsync it, rename it over the
// target, fsync the folder. A failed write leaves the old file as it was and no temporary behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe {

struct AtomicWriteOptions {
  // Name of the temporary file; "{}" is replaced by a random suffix so two writers never share one.
  // Empty: the target's file name + ".{}.tmp".
  std::string temp_pattern;
  // Permission bits of the new file (e.g. 0600 for secrets).
  unsigned mode = 0644;
};

Result<void, Error> write_file_atomically(const std::filesystem::path& target,
                                          std::span<const std::uint8_t> data,
                                          const AtomicWriteOptions& options = {});
Result<void, Error> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                          const AtomicWriteOptions& options = {});

// A file written as a stream and published whole. The data goes to an unnamed file in the target's folder
// (O_TMPFILE), so a killed process leaves nothing behind; on a file system without unnamed files it goes to
// ".tmp" + 6 random letters and digits, removed on failure. Commit flushes it, gives it the target's name
// (replacing what was there) and flushes the folder. Dropped without commit, the file vanishes and the old
// target stays as it was.
class AtomicFileWriter {
 public:
  // prefer_unnamed false takes the named temporary even where unnamed files exist.
  static Result<AtomicFileWriter, Error> create(const std::filesystem::path& target, unsigned mode = 0644,
                                                bool prefer_unnamed = true);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // Buffered; large spans go to the file directly.
  Result<void, Error> write(std::span<const std::uint8_t> data);
  // Puts what was written so far on the disk (commit does it too); many files synced beforehand, each on
  // its own thread, publish together quickly.
  Result<void, Error> sync();
  // sync_folder false leaves the folder's flush to the caller (one flush for many files of a folder).
  Result<void, Error> commit(bool sync_folder = true);

  const std::filesystem::path& target() const noexcept { return target_; }
  std::uint64_t size() const noexcept { return size_; }
  // Whether the data sits in an unnamed file (false: in a named temporary beside the target).
  bool unnamed() const noexcept { return temp_.empty(); }

 private:
  AtomicFileWriter() = default;
  Result<void, Error> flush_buffer();
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty for an unnamed file
  int fd_ = -1;
  unsigned mode_ = 0644;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The fallback temporary's name: ".tmp" + 6 random letters and digits.
std::string random_temp_name();

// fsync of a folder, so that a rename in it is durable.
Result<void, Error> sync_directory(const std::filesystem::path& dir);

}  // namespace lurafe
