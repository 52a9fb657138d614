/*
 * Builds and checks blob views: a sorted id set shared between copies, plus pending bytes not yet
 * on disk. A new revision is staged from the previous snapshot's pending blobs, and a save writes
 * the missing files from them. Reads serve pending bytes first; otherwise they read the file on
 * the blocking pool and recheck its hash.
 */
#include "storage/blob_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>

#include "runtime/pool.h"

namespace lurafe::storage {
namespace fs = std::filesystem;

namespace {

// Existence test that tells "missing" apart from a failing test.
StorageResult<bool> file_exists(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links; ENOENT and ENOTDIR mean missing, and any other errno is an I/O
  // error.
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return unexpected(StorageError::io(record::IoError::from_errno(errno)));
}

}  // namespace

// One shared empty vector serves every default-built set, so an empty BlobSet allocates nothing.
const std::shared_ptr<const std::vector<BlobId>>& BlobSet::no_ids() {
  static const auto e = std::make_shared<const std::vector<BlobId>>();
  return e;
}

BlobSet BlobSet::from_ids(std::vector<BlobId> ids) {
  // A commit passes its list already ascending: one pass instead of a sort.
  const bool ascending = std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
  if (!ascending) {
    std::stable_sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return BlobSet(std::make_shared<const std::vector<BlobId>>(std::move(ids)));
}

bool BlobSet::contains(const BlobId& id) const noexcept {
  // binary_search relies on the ascending order that from_ids establishes.
  return std::binary_search(ids_->begin(), ids_->end(), id);
}

StorageResult<BlobViewPtr> stage_blobs(const ProjectHandle& handle, BlobSet set, PendingBlobs pending) {
  // Membership of all pending blobs is checked before any hashing, so an unreferenced blob is
  // reported without hashing anything.
  for (const auto& [id, bytes] : pending) {
    if (!set.contains(id))
      return unexpected(StorageError::invalid(fmt::format("available blob {} is not referenced by the state", id)));
  }
  for (const auto& [id, bytes] : pending) {
    if (BlobId::digest_of(bytes.span()) != id)
      return unexpected(StorageError::invalid(fmt::format("blob {} has mismatched bytes", id)));
  }
  return BlobViewPtr(new BlobView(handle, std::move(set), std::make_shared<const PendingBlobs>(std::move(pending))));
}

StorageResult<void> check_blobs_exist(const fs::path& folder, const BlobSet& set) {
  for (const BlobId& id : set.ids()) {
    auto exists = file_exists(blob_path(folder, id));
    if (!exists) return unexpected(std::move(exists).error());
    if (!*exists) return unexpected(StorageError::blob_not_found(id));
  }
  return {};
}

StorageResult<BlobViewPtr> attach_blobs(const ProjectHandle& handle, BlobSet set) {
  if (auto ok = check_blobs_exist(handle.folder(), set); !ok) return unexpected(std::move(ok).error());
  return stage_blobs(handle, std::move(set), {});
}

StorageResult<BlobSnapshot> stage_blob_ids(const BlobSnapshot& previous, Revision revision, Bytes scene,
                                           std::vector<BlobId> referenced,
                                           std::vector<std::pair<BlobId, Bytes>> added) {
  BlobSet set = BlobSet::from_ids(std::move(referenced));
  // The pending map starts as a copy of the previous one, and stage_blobs refuses any pending blob
  // the new ids no longer reference.
  PendingBlobs pending = previous.view->pending();
  for (auto& [id, bytes] : added) pending.insert_or_assign(id, std::move(bytes));
  auto view = stage_blobs(previous.view->handle(), std::move(set), std::move(pending));
  if (!view) return unexpected(std::move(view).error());
  // The document id is carried over from the previous snapshot; only scene, view and revision
  // change.
  return BlobSnapshot{std::move(scene), std::move(view).value(), previous.document, revision};
}

StorageResult<void> write_missing_blobs(const fs::path& folder, const BlobSet& set, const PendingBlobs& pending) {
  return write_missing_blobs(folder, set, pending, {});
}

StorageResult<void> write_missing_blobs(const fs::path& folder, const BlobSet& set, const PendingBlobs& pending,
                                        std::span<const BlobId> present) {
  auto known = present.begin();
  // Walks set and present together, both ascending: for present {2, 7} and set {2, 5, 7}, only 5
  // is tested on disk.
  for (const BlobId& id : set.ids()) {
    while (known != present.end() && *known < id) ++known;
    if (known != present.end() && *known == id) continue;
    const fs::path path = blob_path(folder, id);
    auto exists = file_exists(path);
    if (!exists) return unexpected(std::move(exists).error());
    if (*exists) continue;  // blob files are never rewritten
    const auto it = pending.find(id);
    // A blob that is neither on disk nor pending cannot be written, so the save fails with
    // BlobNotFound.
    if (it == pending.end()) return unexpected(StorageError::blob_not_found(id));
    if (auto ok = publish_file(path, it->second.span()); !ok) return unexpected(std::move(ok).error());
  }
  return {};
}

runtime::Task<StorageResult<Bytes>> read_blob(BlobViewPtr view, BlobId id) {
  if (!view->contains(id)) co_return unexpected(StorageError::blob_not_found(id));
  // Pending bytes are returned without I/O and without a hash check, since stage_blobs already
  // checked them.
  if (const auto it = view->pending().find(id); it != view->pending().end()) co_return it->second;
  const fs::path path = blob_path(view->handle().folder(), id);
  // Starts as an error and is overwritten by the awaited result; path, captured by reference,
  // lives until that await ends.
  StorageResult<Bytes> result = unexpected(StorageError());
  // The job is a named local: g++ 12 destroys lambda temporaries inside a co_await expression twice.
  auto job = [&path] { return read_blob_file(path); };
  try {
    result = co_await runtime::blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return unexpected(StorageError::task(Error("blob read task failed", Error(e.what()))));
  }
  // A file changed behind our back must not pass for the blob.
  if (result && BlobId::digest_of(result->span()) != id)
    co_return unexpected(StorageError::invalid(fmt::format("blob {} has mismatched bytes", id)));
  co_return result;
}

}  // namespace lurafe::storage
