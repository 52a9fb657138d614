// The renderer's image caches: encoded image blobs kept by blob id within a byte budget (least recently
// used first out), and the map of loads in flight, which never keeps a load alive by itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "raster/prepared.h"
#include "record/ids.h"
#include "runtime/sync.h"

namespace lurafe::render {

// An image blob as the renderer keeps it: its bytes and the size read from its header, not decoded.
struct EncodedImage {
  raster::SharedBytes bytes;  // shared with the frames that show it
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SharedImage = std::shared_ptr<const EncodedImage>;

inline constexpr std::uint64_t kImageCacheBudget = 268'435'456;

class ImageCache {
 public:
  explicit ImageCache(std::uint64_t budget = kImageCacheBudget) : budget_(budget) {}

  // Every look-up counts as a use, a miss too.
  SharedImage get(const record::BlobId& key);
  // Replaces the key's entry; an image larger than the whole budget is not kept (its key's old entry
  // goes all the same); then the least recently used entries go until the budget holds.
  void insert(const record::BlobId& key, SharedImage image);

  struct Stats {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
  };
  Stats stats() const;

 private:
  struct Entry {
    SharedImage image;
    std::uint64_t stamp = 0;
  };
  mutable std::mutex mu_;
  std::map<record::BlobId, Entry> entries_;
  std::uint64_t budget_;
  std::uint64_t bytes_ = 0;
  std::uint64_t tick_ = 0;
};

// One per blob while somebody loads it or waits for it: the first holder loads, the others wait on
// `loading` and then find the image it left in `last`.
struct LoadCell {
  runtime::AsyncMutex loading;
  std::mutex last_mu;
  std::weak_ptr<const EncodedImage> last;
};

class LoadCells {
 public:
  // The key's live cell, or a new one registered for it.
  std::shared_ptr<LoadCell> cell(const record::BlobId& key);
  // Forgets the key's entry when the caller holds the only reference to this very cell; a cell another
  // holder still uses stays.
  void evict_dead(const record::BlobId& key, const std::shared_ptr<LoadCell>& cell);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<record::BlobId, std::weak_ptr<LoadCell>> cells_;
};

}  // namespace lurafe::render
