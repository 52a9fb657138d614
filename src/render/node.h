// Retained nodes: the rendered output of one layer (an encoded image with its resource, or lettering's
// glyph runs and fonts), kept with the content it was rendered from so that a later pass can take it
// over unchanged, and the node cache that keeps them across frames within a count and a byte bound.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "raster/prepared.h"
#include "record/ids.h"
#include "render/error.h"
#include "render/surface.h"
#include "render/text_layer.h"

namespace lurafe::render {

struct ImageNode {
  raster::PreparedEncodedRaster raster;  // its id computed once, when the node was made
};

struct RetainedNode {
  LayerContent content;  // what it was rendered from
  std::variant<ImageNode, RenderedText> output;
  // For lettering: the font system's change count it was drawn at. A face arriving later (a download,
  // a computer family copied in) may draw what fallback faces drew, so such a node is not reused.
  std::uint64_t font_changes = 0;
  std::uint64_t size = 0;  // what it counts against the node cache's budget

  bool is_text() const noexcept { return std::holds_alternative<RenderedText>(output); }
  // The content rectangle in the layer's own coordinates: the image's pixels, or the lettering's ink.
  RectF content_rect() const;
  const std::vector<FrameNotice>& notices() const;
};
using SharedNode = std::shared_ptr<const RetainedNode>;

// The bytes a lettering node holds: its font subsets and its runs.
std::uint64_t text_node_size(const RenderedText& text);

// Page id then layer id.
using NodeKey = std::array<std::uint8_t, 32>;
NodeKey node_key(const record::EntityId& page, const record::EntityId& layer);

inline constexpr std::size_t kNodeCacheEntries = 2048;
inline constexpr std::uint64_t kNodeCacheBudget = 268'435'456;

class NodeCache {
 public:
  explicit NodeCache(std::size_t max_entries = kNodeCacheEntries, std::uint64_t budget = kNodeCacheBudget)
      : max_entries_(max_entries), budget_(budget) {}

  // Every operation below takes the lock's guard as proof that the caller holds it.
  using Guard = std::unique_lock<std::mutex>;
  Guard lock() const { return Guard(mu_); }

  // Raises the pass tick and returns the new pass.
  std::uint64_t begin_pass(const Guard&);
  // The entry's node when its content equals `content` (and, for lettering, it was drawn at the font
  // system's current change count); the entry is then stamped with the pass.
  SharedNode reuse_node(const Guard&, const NodeKey& key, const LayerContent& content, std::uint64_t pass,
                        std::uint64_t font_changes);
  // Stores the node, then evicts nodes of other passes (map order) while over a bound.
  void insert_node(const Guard&, const NodeKey& key, SharedNode node, std::uint64_t pass);
  // Drops every node; the pass tick stays.
  void clear(const Guard&);

  struct Stats {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t pass = 0;
  };
  Stats stats(const Guard&) const;

 private:
  struct Entry {
    SharedNode node;
    std::uint64_t stamp = 0;
  };
  mutable std::mutex mu_;
  std::map<NodeKey, Entry> entries_;
  std::size_t max_entries_;
  std::uint64_t budget_;
  std::uint64_t bytes_ = 0;
  std::uint64_t tick_ = 0;
};

// What one layer job renders: the image checked against its sizes with its resource made, or the
// lettering drawn.
struct EncodedImage;
using ImageMap = std::map<record::BlobId, std::shared_ptr<const EncodedImage>>;
RendererResult<RetainedNode> render_layer_job(const LayerContent& content, const fonts::FontSystem& fonts,
                                              const ImageMap& images);

// One per distinct font a pass needs (family as first written, weight, style; 3 for none).
struct FontRequest {
  std::string family;
  float weight = 400;
  std::uint8_t style = 3;
  bool operator==(const FontRequest&) const = default;
};
std::vector<FontRequest> collect_font_requests(const std::vector<const LayerContent*>& contents);

}  // namespace lurafe::render
