// Atomic file replacement: write a temporary file in the target's folder, fsync it, rename it over the
// target, fsync the folder. A failed write leaves the old file as it was and no temporary behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

// fsync of a folder, so that a rename in it is durable.
Result<void, Error> sync_directory(const std::filesystem::path& dir);

}  // namespace lurafe
