/*
 * Keeps shared encoded images under a byte budget, evicting by least recent use, and hands out one
 * shared load cell per blob id. Each class guards its map with its own mutex. The cache stamps an
 * entry with a tick that rises on every get and insert, so the smallest stamp marks the least
 * recently used entry.
 */
#include "render/image_cache.h"

#include <limits>

namespace lurafe::render {

namespace {

// An image with no byte buffer counts as zero bytes.
std::uint64_t size_of(const EncodedImage& image) { return image.bytes ? image.bytes->size() : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

}  // namespace

// The tick rises even on a miss, so a miss ages every entry without stamping any.
SharedImage ImageCache::get(const record::BlobId& key) {
  std::lock_guard lock(mu_);
  ++tick_;
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  it->second.stamp = tick_;
  return it->second.image;
}

void ImageCache::insert(const record::BlobId& key, SharedImage image) {
  if (!image) return;
  std::lock_guard lock(mu_);
  ++tick_;
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ = saturating_sub(bytes_, size_of(*it->second.image));
    entries_.erase(it);
  }
  const std::uint64_t size = size_of(*image);
  // The key's old entry was already erased above, so an oversized image leaves the key absent.
  if (size > budget_) return;
  bytes_ = saturating_add(bytes_, size);
  entries_.emplace(key, Entry{std::move(image), tick_});
  // Each eviction scans every entry for the smallest stamp: with budget 100 holding 30 (newer) and
  // 40, adding 50 gives 120, so the 40 goes and 80 remains.
  while (bytes_ > budget_ && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    bytes_ = saturating_sub(bytes_, size_of(*oldest->second.image));
    entries_.erase(oldest);
  }
}

ImageCache::Stats ImageCache::stats() const {
  std::lock_guard lock(mu_);
  return {entries_.size(), bytes_};
}

std::shared_ptr<LoadCell> LoadCells::cell(const record::BlobId& key) {
  std::lock_guard lock(mu_);
  // operator[] adds an empty weak slot for an unknown key; locking an empty or expired slot yields
  // null, so a fresh cell is made and stored.
  std::weak_ptr<LoadCell>& slot = cells_[key];
  if (auto live = slot.lock()) return live;
  auto fresh = std::make_shared<LoadCell>();
  slot = fresh;
  return fresh;
}

void LoadCells::evict_dead(const record::BlobId& key, const std::shared_ptr<LoadCell>& cell) {
  if (!cell || cell.use_count() != 1) return;
  std::lock_guard lock(mu_);
  auto it = cells_.find(key);
  if (it == cells_.end()) return;
  // The entry's weak reference must point at this very cell (a newer cell may have replaced it).
  const std::weak_ptr<LoadCell>& held = it->second;
  // owner_before false in both directions means both share one control block, so the entry is
  // erased only for this very cell.
  if (!held.owner_before(cell) && !cell.owner_before(held)) cells_.erase(it);
}

std::size_t LoadCells::size() const {
  std::lock_guard lock(mu_);
  return cells_.size();
}

}  // namespace lurafe::render
