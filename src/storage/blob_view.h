// Which blobs one project state references, and where their bytes are: files in the project folder, or
// still in memory (pending) until the state is saved. Views and snapshots are immutable and shared.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "runtime/task.h"
#include "storage/blobs.h"

namespace lurafe::storage {

// Ascending, unique blob ids.
class BlobSet {
 public:
  BlobSet() : ids_(no_ids()) {}
  // Sorts and removes duplicates.
  static BlobSet from_ids(std::vector<BlobId> ids);

  bool contains(const BlobId& id) const noexcept;
  const std::vector<BlobId>& ids() const noexcept { return *ids_; }
  std::size_t size() const noexcept { return ids_->size(); }
  bool empty() const noexcept { return ids_->empty(); }

 private:
  explicit BlobSet(std::shared_ptr<const std::vector<BlobId>> ids) : ids_(std::move(ids)) {}
  static const std::shared_ptr<const std::vector<BlobId>>& no_ids();
  std::shared_ptr<const std::vector<BlobId>> ids_;
};

using PendingBlobs = std::map<BlobId, Bytes>;

class BlobView {
 public:
  const ProjectHandle& handle() const noexcept { return handle_; }
  const BlobSet& set() const noexcept { return set_; }
  const PendingBlobs& pending() const noexcept { return *pending_; }
  bool contains(const BlobId& id) const noexcept { return set_.contains(id); }

 private:
  friend StorageResult<std::shared_ptr<const BlobView>> stage_blobs(const ProjectHandle&, BlobSet,
                                                                    PendingBlobs);
  BlobView(ProjectHandle h, BlobSet s, std::shared_ptr<const PendingBlobs> p)
      : handle_(std::move(h)), set_(std::move(s)), pending_(std::move(p)) {}
  ProjectHandle handle_;
  BlobSet set_;
  std::shared_ptr<const PendingBlobs> pending_;
};

using BlobViewPtr = std::shared_ptr<const BlobView>;

// The storage half of a scene snapshot: the encoded scene of one revision with its blobs.
struct BlobSnapshot {
  Bytes scene;
  BlobViewPtr view;
  DocumentId document;
  Revision revision;
};

// Every pending blob must be in the set (checked for all first), then hash to its id.
StorageResult<BlobViewPtr> stage_blobs(const ProjectHandle& handle, BlobSet set, PendingBlobs pending);
// Blocking: one existence test per blob, ascending; the first missing one is BlobNotFound.
StorageResult<void> check_blobs_exist(const std::filesystem::path& folder, const BlobSet& set);
// Blocking: checks that every file exists, then stages the set without pending blobs.
StorageResult<BlobViewPtr> attach_blobs(const ProjectHandle& handle, BlobSet set);
// The snapshot of the next revision: the referenced ids (any order, duplicates allowed) become the set;
// the pending blobs are the previous ones plus `added` (a later entry replaces an earlier one).
StorageResult<BlobSnapshot> stage_blob_ids(const BlobSnapshot& previous, Revision revision, Bytes scene,
                                           std::vector<BlobId> referenced,
                                           std::vector<std::pair<BlobId, Bytes>> added);
// Blocking: writes every blob of the set whose file is missing, from the pending blobs, ascending.
StorageResult<void> write_missing_blobs(const std::filesystem::path& folder, const BlobSet& set,
                                        const PendingBlobs& pending);
// The same, trusting `present` (ascending ids whose files this session has checked or written, the
// blobs of the persisted state): only the others are tested, so a save costs what it adds.
StorageResult<void> write_missing_blobs(const std::filesystem::path& folder, const BlobSet& set,
                                        const PendingBlobs& pending, std::span<const BlobId> present);

// A blob's bytes: pending ones at once, files read on the blocking pool.
runtime::Task<StorageResult<Bytes>> read_blob(BlobViewPtr view, BlobId id);

}  // namespace lurafe::storage
