/*
 * Serves the interface files. AssetTable finds a file through the perfect-hash index of the
 * compiled-in form, or through a hash map over a plain table. body() returns plain bytes as they
 * are, or decompresses a Brotli stream once into a cache shared by every caller. The cache is
 * keyed by stream address, guarded by one mutex, ordered from most to least recently served, and
 * trimmed to a byte limit after each insert and each limit change. accepts_brotli reads an
 * Accept-Encoding value with its q weights.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace lurafe::shell {

namespace {

// Our own streams are far smaller; a stream that claims more is broken.
constexpr std::size_t kMaxPlainBytes = std::size_t{1} << 30;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case folding is ASCII only: just 'A' to 'Z' are lowered by adding 32, so all other bytes must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// The weight of one list member: 1 without a "q" parameter; 0 for "q=0", "q=0.0"..., and for a weight
// that is not a valid qvalue (sending nothing unusual is the safe reading).
bool weight_above_zero(std::string_view params) {
  // Walks the ';'-separated parameters. One without '=', or not named q in any case, is skipped,
  // and the first q parameter decides.
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    auto eq = p.find('=');
    if (eq == std::string_view::npos || !iequals(trim(p.substr(0, eq)), "q")) continue;
    std::string_view v = trim(p.substr(eq + 1));
    // A qvalue is 0 or 1, optionally followed by '.' and at most three digits; a size above 5
    // means more decimals, so "0.0001" is refused.
    if (v.empty() || (v[0] != '0' && v[0] != '1')) return false;
    if (v.size() > 1) {
      if (v[1] != '.' || v.size() > 5) return false;
      // After a leading 1 only zeros may follow, so "1.000" passes and "1.5" fails.
      for (char c : v.substr(2))
        if (c < '0' || c > '9' || (v[0] == '1' && c != '0')) return false;
    }
    if (v[0] == '1') return true;
    // A leading 0 is above zero only when some decimal is nonzero: "0.001" gives true, while "0"
    // and "0.000" give false.
    return v.find_first_of("123456789") != std::string_view::npos;
  }
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return unexpected(Error("out of memory for the Brotli decoder"));
  // The buffer starts at four times the stream, clamped to [4096, 1 GiB]: a 100-byte stream gets
  // 4096 bytes, and a 1 MiB stream gets 4 MiB.
  std::vector<std::uint8_t> out(std::clamp<std::size_t>(stream.size() * 4, 4096, kMaxPlainBytes));
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t total = 0;
  for (;;) {
    std::size_t avail_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    const auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = static_cast<std::size_t>(next_out - out.data());
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return unexpected(Error("bytes follow the end of the Brotli stream"));
      break;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The buffer doubles up to the cap; a stream that still wants room at 1 GiB is refused.
      if (out.size() >= kMaxPlainBytes) return unexpected(Error("the Brotli stream holds more than 1 GiB"));
      out.resize(std::min(out.size() * 2, kMaxPlainBytes));
      continue;
    }
    // All input was handed over at once, so a request for more means the stream ends early; an
    // empty stream lands here too.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return unexpected(Error("the Brotli stream is cut short"));
    return unexpected(Error(fmt::format("the Brotli stream is broken: {}",
                                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())))));
  }
  out.resize(total);
  out.shrink_to_fit();
  return out;
}

bool accepts_brotli(std::string_view accept_encoding) {
  // Each stays empty until a member names that coding; a later member of the same coding
  // overwrites the earlier answer.
  std::optional<bool> br, any;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    std::string_view member = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    auto semi = member.find(';');
    std::string_view coding = trim(member.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : member.substr(semi + 1);
    // The coding must match whole, ignoring case: "BR" counts, but "brotli" and "br2" do not. The
    // wildcard below is compared as it is.
    if (iequals(coding, "br")) {
      br = weight_above_zero(params);
    } else if (coding == "*") {
      any = weight_above_zero(params);
    }
  }
  // A named br decides even when a wildcard is present, so "br;q=0, *" is false. With neither
  // present, including an empty header, the answer is false.
  if (br) return *br;
  return any.value_or(false);
}

// Decompressed files by the address of their stream (paths that share a stream share the entry), the
// most recently served first.
struct AssetTable::Cache {
  // position points at this key's node in `recent`, so a hit moves it to the front without
  // searching the list.
  struct Entry {
    std::shared_ptr<const std::vector<std::uint8_t>> body;
    std::list<const std::uint8_t*>::iterator position;
  };
  std::mutex mu;
  std::size_t limit = kDefaultCacheBytes;
  std::size_t used = 0;
  // Stream addresses, most recently served at the front; it holds exactly the keys of `entries`.
  std::list<const std::uint8_t*> recent;
  std::unordered_map<const std::uint8_t*, Entry> entries;
  std::atomic<std::uint64_t> decompressions{0};

  // Drops the least recently served files until the rest fit, but never `keep`. Called with `mu` held.
  void trim_to_limit(const std::uint8_t* keep) {
    // `keep` is pushed to the front before this runs, so finding it at the back means it is the
    // only file left. A single file over the limit therefore stays.
    while (used > limit && !recent.empty()) {
      const std::uint8_t* oldest = recent.back();
      if (oldest == keep) break;
      auto it = entries.find(oldest);
      used -= it->second.body->size();
      entries.erase(it);
      recent.pop_back();
    }
  }
};

AssetTable::AssetTable() : cache_(std::make_unique<Cache>()) {}

// by_path_ points into assets_, whose elements keep their addresses when the table is moved. For a
// repeated path, emplace keeps the first entry.
AssetTable::AssetTable(std::span<const EmbeddedAsset> assets)
    : assets_(assets.begin(), assets.end()), cache_(std::make_unique<Cache>()) {
  by_path_.reserve(assets_.size());
  for (const auto& a : assets_) by_path_.emplace(a.path, &a);
}

AssetTable::AssetTable(const StoredAssets& stored) : stored_(stored), cache_(std::make_unique<Cache>()) {
  assets_.reserve(stored.entries.size());
  // Built in entry order, so the i-th stored entry and assets_[i] describe the same file; by_path_
  // stays empty.
  for (const auto& e : stored.entries) assets_.push_back({e.path(), "", e.stored(), true});
}

AssetTable::AssetTable(AssetTable&&) noexcept = default;
AssetTable& AssetTable::operator=(AssetTable&&) noexcept = default;
AssetTable::~AssetTable() = default;

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (!stored_.entries.empty()) {
    const StoredAsset* e = asset_index::find(stored_, path);
    return e == nullptr ? nullptr : &assets_[static_cast<std::size_t>(e - stored_.entries.data())];
  }
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

Result<AssetBody, Error> AssetTable::body(const EmbeddedAsset& asset) const {
  if (!asset.brotli) return AssetBody{asset.data, nullptr};
  const std::uint8_t* key = asset.data.data();
  {
    std::lock_guard lock(cache_->mu);
    auto it = cache_->entries.find(key);
    if (it != cache_->entries.end()) {
      cache_->recent.splice(cache_->recent.begin(), cache_->recent, it->second.position);
      return AssetBody{*it->second.body, it->second.body};
    }
  }
  // Decompressed outside the lock; two first requests at once may both do it, and the first kept wins.
  auto plain = brotli_decompress(asset.data);
  if (!plain) return unexpected(Error(fmt::format("the interface file {} cannot be read", asset.path),
                                      std::move(plain).error()));
  // Counted even when another caller's copy wins below, since the work was done.
  cache_->decompressions.fetch_add(1, std::memory_order_relaxed);
  auto body = std::make_shared<const std::vector<std::uint8_t>>(std::move(*plain));
  std::lock_guard lock(cache_->mu);
  // Checked again under the lock. If another caller stored this stream meanwhile, its copy is
  // returned and this one is freed.
  auto it = cache_->entries.find(key);
  if (it != cache_->entries.end()) {
    cache_->recent.splice(cache_->recent.begin(), cache_->recent, it->second.position);
    return AssetBody{*it->second.body, it->second.body};
  }
  cache_->recent.push_front(key);
  cache_->entries.emplace(key, Cache::Entry{body, cache_->recent.begin()});
  cache_->used += body->size();
  cache_->trim_to_limit(key);
  return AssetBody{*body, body};
}

void AssetTable::set_cache_limit(std::size_t bytes) {
  std::lock_guard lock(cache_->mu);
  // Lowering the limit evicts at once; a limit of 0 drops every kept file.
  cache_->limit = bytes;
  cache_->trim_to_limit(nullptr);
}

std::uint64_t AssetTable::decompressions() const { return cache_->decompressions.load(std::memory_order_relaxed); }

}  // namespace lurafe::shell
