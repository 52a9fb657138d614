// The compiled-in form of the interface files: a table of fixed 32-byte entries (path and stored data,
// each as address and length), every file stored as one Brotli stream, and a perfect-hash index over
// the paths (displacement pairs and a 64-bit key) made when the table is built. Shared by the build
// tool that writes the table and the shell that reads it, so it depends on nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lurafe::shell {

// One entry: four 64-bit words, in this order, on a little-endian target.
struct StoredAsset {
  const char* path_data;
  std::uint64_t path_size;
  const std::uint8_t* stored_data;
  std::uint64_t stored_size;

  std::string_view path() const { return {path_data, static_cast<std::size_t>(path_size)}; }
  std::span<const std::uint8_t> stored() const { return {stored_data, static_cast<std::size_t>(stored_size)}; }
};
static_assert(sizeof(StoredAsset) == 32, "an asset entry is four 64-bit words");

// The descriptor of the table: entries in the order the index gives them, one displacement pair per
// bucket (two words each), the key the path hash was made with.
struct StoredAssets {
  std::span<const StoredAsset> entries;
  std::span<const std::uint32_t> displacements;  // 2 per bucket
  std::uint64_t key = 0;
};

namespace asset_index {

// Entries per bucket the index is built for.
inline constexpr std::size_t kBucketLoad = 5;

struct PathHash {
  std::uint32_t bucket;  // the bucket, modulo the number of buckets
  std::uint32_t f1, f2;  // displaced into a slot by the bucket's pair
};

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Two independent keyed FNV-1a streams over the path, each finished with a 64-bit mixer.
inline PathHash hash_path(std::string_view path, std::uint64_t key) {
  std::uint64_t a = 0xcbf29ce484222325ULL ^ key;
  std::uint64_t b = 0x84222325cbf29ce4ULL ^ mix64(key + 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : path) {
    a = (a ^ c) * 0x100000001b3ULL;
    b = (b ^ c) * 0x100000001b3ULL;
  }
  a = mix64(a ^ path.size());
  b = mix64(b + path.size());
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b >> 32)};
}

// The slot of a path whose bucket carries the pair (d1, d2), in a table of `n` entries.
inline std::size_t slot(const PathHash& h, std::uint32_t d1, std::uint32_t d2, std::size_t n) {
  const std::uint32_t v = d2 + h.f1 * d1 + h.f2;  // wraps by design
  return static_cast<std::size_t>(v % static_cast<std::uint32_t>(n));
}

inline std::size_t bucket_count(std::size_t entries) {
  return entries == 0 ? 0 : (entries + kBucketLoad - 1) / kBucketLoad;
}

// The entry whose path is exactly `path`, or null.
inline const StoredAsset* find(const StoredAssets& table, std::string_view path) {
  const std::size_t n = table.entries.size();
  const std::size_t buckets = table.displacements.size() / 2;
  if (n == 0 || buckets == 0) return nullptr;
  const PathHash h = hash_path(path, table.key);
  const std::size_t b = h.bucket % buckets;
  const StoredAsset& e = table.entries[slot(h, table.displacements[2 * b], table.displacements[2 * b + 1], n)];
  return e.path() == path ? &e : nullptr;
}

}  // namespace asset_index
}  // namespace lurafe::shell
