// The project folder's lowest layer: content-addressed blob files, atomic publishing of a file, and the
// project lock.
//
//   <folder>/project.lock          lock file, created empty, never written
//   <folder>/blobs/<2 hex>/<64 hex> blob bytes; the name is the BLAKE3 digest of the bytes
//   <folder>/state-a.luf, state-b.luf
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "storage/storage_error.h"

namespace lurafe::storage {

template <class T>
using StorageResult = Result<T, StorageError>;

// Files of this size and larger are memory-mapped instead of read.
inline constexpr std::size_t kMmapThreshold = 262'144;

inline constexpr std::string_view kLockFileName = "project.lock";
inline constexpr std::string_view kBlobsFolderName = "blobs";

std::filesystem::path blob_path(const std::filesystem::path& folder, const BlobId& id);

// Reads one blob file: empty bytes for an empty file, a heap copy below kMmapThreshold, a read-only
// mapping from there on. Only blob files are mapped: they are never rewritten once published.
StorageResult<Bytes> read_blob_file(const std::filesystem::path& path);

// Replaces `path` with exactly `data`, never in place: a temporary ".tmpXXXXXX" beside it is written,
// flushed to disk, renamed over the target, and the folder is flushed. On failure the temporary is
// removed and the target is as it was.
StorageResult<void> publish_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// An I/O error of the system, its text followed by " at path " and the quoted path.
StorageError io_error_at(int err, const std::filesystem::path& path);
// The refusal of anything but a regular file (a pipe, a device, a folder) where a file is read.
StorageError not_a_regular_file(const std::filesystem::path& path);

// Whether a file name is one of the temporaries that writers into a project folder leave behind when
// they die mid-write: the publisher's ".tmpXXXXXX" and the shelf's "summary.<hex>.tmp" and
// "cover-<page>.<hex>.tmp".
bool is_leftover_temporary(std::string_view name) noexcept;
// Removes the regular files of those names from the project folder and its blob folders, nothing else;
// only the holder of the project lock calls it. Failures are skipped. Returns how many were removed.
std::size_t remove_leftover_temporaries(const std::filesystem::path& folder);

// The open, exclusively locked project.lock of a folder, shared by the session and its blob views; the
// lock is released when the last holder goes away.
class ProjectHandle {
 public:
  // Opens (creating when missing, never truncating) and locks <folder>/project.lock without waiting.
  // Held elsewhere, in this process or another: Locked.
  static StorageResult<ProjectHandle> acquire(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const noexcept;
  // Whether both name the same open lock (the same acquisition).
  bool same_as(const ProjectHandle& other) const noexcept { return state_ == other.state_; }

 private:
  struct State;
  explicit ProjectHandle(std::shared_ptr<const State> s) : state_(std::move(s)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace lurafe::storage
