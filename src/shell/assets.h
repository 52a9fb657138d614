// The interface files the server answers from: the compiled-in table (every file one Brotli stream) or a
// table of plain files built by hand. A compressed file is decompressed once and kept in a bounded cache
// of recently served files, or sent as stored to a client that accepts Brotli.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shell/asset_index.h"

namespace lurafe::shell {

// One file of the embedded interface. `path` begins with "/" ("/index.html"); an empty `content_type`
// is derived from the file name. `data` is the file's bytes, or one Brotli stream of them when `brotli`.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  std::span<const std::uint8_t> data;
  bool brotli = false;
};

// The bytes of a file as served; `owner` keeps a decompressed copy alive while it is sent, even after the
// cache let it go.
struct AssetBody {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const std::vector<std::uint8_t>> owner;
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// Decompresses one whole Brotli stream.
Result<std::vector<std::uint8_t>, Error> brotli_decompress(std::span<const std::uint8_t> stream);

// Whether an Accept-Encoding header value admits "br" (named or through "*", with a weight above 0).
bool accepts_brotli(std::string_view accept_encoding);

// Exact lookup from path to asset over a table that lives for the whole process, and the cache of the
// decompressed files.
class AssetTable {
 public:
  // Decompressed files kept at most, in bytes (the file being served is kept even when larger).
  static constexpr std::size_t kDefaultCacheBytes = std::size_t{64} << 20;

  AssetTable();
  // Plain files, as given.
  explicit AssetTable(std::span<const EmbeddedAsset> assets);
  // The compiled-in form; its entries and index live for the whole process.
  explicit AssetTable(const StoredAssets& stored);
  AssetTable(AssetTable&&) noexcept;
  AssetTable& operator=(AssetTable&&) noexcept;
  ~AssetTable();

  const EmbeddedAsset* find(std::string_view path) const;
  std::size_t size() const { return assets_.size(); }
  std::span<const EmbeddedAsset> assets() const { return assets_; }

  // The file's bytes, decompressed (once, then from the cache) where it is stored compressed. Thread-safe.
  Result<AssetBody, Error> body(const EmbeddedAsset& asset) const;

  void set_cache_limit(std::size_t bytes);
  // How many streams were decompressed so far (a second request for a kept file adds none).
  std::uint64_t decompressions() const;

 private:
  struct Cache;
  std::vector<EmbeddedAsset> assets_;
  std::unordered_map<std::string_view, const EmbeddedAsset*> by_path_;  // plain tables
  StoredAssets stored_;                                                 // the compiled-in index
  std::unique_ptr<Cache> cache_;
};

}  // namespace lurafe::shell
