// Decoded page images: the image of an entity's asset of one role (a page's "source", a stored
// "text-mask", the "text-free" page), read from the project's blobs on the blocking pool, decoded on the
// compute pool and kept in a `SourceImageCache`, so that every lookup through one cache decodes each
// blob at most once. A stage run shares one cache per page and run (`StageContext::image_cache`); a
// command makes its own for the call.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "record/ids.h"
#include "runtime/once_cell.h"
#include "runtime/task.h"
#include "scene/state/snapshot.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"
#include "storage/storage_error.h"

namespace lurafe::page_images {

// A decoded image in the layout its file holds (nothing converted), shared and never copied.
using SharedImage = std::shared_ptr<const page::DecodedImage>;

// How a cache gets at the pixels: the project's blobs and the image codec, or a test's fakes.
struct SourceLoader {
  // The blob's bytes as the snapshot's storage holds them: "blob {} was not found" for a blob outside its
  // set, pending bytes at once, files read on the blocking pool.
  std::function<runtime::Task<storage::StorageResult<Bytes>>(session::SnapshotPtr, record::BlobId)> read;
  // Runs on the compute pool. The format is recognised from the bytes; the codec's budget applies.
  std::function<Result<page::DecodedImage, Error>(const Bytes&)> decode;

  static SourceLoader standard();
};

// A map from blob id to a once-cell behind a short lock. Cells are added on first lookup and stay until
// the cache goes; a failed or cancelled load leaves its cell empty for the next caller.
class SourceImageCache {
 public:
  using Cell = runtime::OnceCell<SharedImage>;

  SourceImageCache();  // the project's blobs and the image codec
  explicit SourceImageCache(SourceLoader loader);
  SourceImageCache(const SourceImageCache&) = delete;
  SourceImageCache& operator=(const SourceImageCache&) = delete;

  // The blob's cell, inserted empty when there is none (under the lock, never held across a wait).
  std::shared_ptr<Cell> cell(const record::BlobId& blob);
  // How many blobs were asked for.
  std::size_t size() const;
  const SourceLoader& loader() const noexcept { return loader_; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<record::BlobId, std::shared_ptr<Cell>> cells_;
  SourceLoader loader_;
};
using SourceImageCachePtr = std::shared_ptr<SourceImageCache>;

// The decoded image of the entity's asset of `role`, through `cache` (which must outlive the call).
//   - "asset role is invalid" for a role that is not 1 to 127 ASCII letters, digits, '-', '.', '_'
//     (checked before any lookup);
//   - the scene's error when the entity's assets cannot be read (an entity not in the scene);
//   - none when the entity has no asset of that role (nothing read, the cache untouched);
//   - the storage error of the read ("blob {} was not found", an I/O error);
//   - "failed to decode {role} image for entity {id}" with the codec's error as cause.
// Lookups of one blob through one cache share one read and one decode, also when they run at once.
runtime::Task<Result<std::optional<SharedImage>, Error>> load_source(SourceImageCache& cache,
                                                                     session::SnapshotPtr snapshot,
                                                                     std::string role, record::EntityId entity);

}  // namespace lurafe::page_images
