// The raster compositor: draws a frame's layers bottom to top onto a premultiplied RGBA8 target. Raster
// layers are drawn as textured quads from cached tile buffers (cut from the decoded source with their
// apron and premultiplied once), vector layers by drawing their scene into an overlay and blending that
// over the target. An optional erase scene fades the erasable raster layers.
//
// Per pixel it does what a GPU quad pass does: a pixel is drawn when its centre maps (inverse affine) into
// the quad; whole-number translations copy texels exactly, anything else samples bilinearly on texel centres,
// clamped to the tile texture (whose apron holds the neighbours' pixels at seams); the colour is scaled by
// opacity · (1 − erase · strength) and blended source-over, rounded once; the clip rectangle is a scissor.
//
// Tiles stay resident across calls under a byte budget, evicted by last use (then by key) and never while
// the call that needs them runs. Tile buffers are shared and immutable, so concurrent calls draw from the
// same tiles; the cache itself is guarded by the lock the owner hands in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "raster/prepared.h"
#include "raster/vector_scene.h"

namespace lurafe::rasterizer {

using raster::PreparedResult;
using raster::ResourceId;

// The largest texture side (the device limit every render is bounded by).
inline constexpr std::uint32_t kDeviceLimit = 8192;

struct KeyedTile {
  ResourceId key;
  raster::RasterTile tile;
};

struct CompositeRaster {
  std::shared_ptr<const std::vector<KeyedTile>> tiles;
  ResourceId source;          // for messages
  raster::SharedBytes pixels;  // straight RGBA8 of width × height, or none when the tiles are resident
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  raster::Affine transform;  // source pixels → target pixels
  float opacity = 1;
  bool erasable = false;
};

struct CompositeVector {
  std::shared_ptr<const raster::VectorScene> scene;  // in target pixels
};

using CompositeLayer = std::variant<CompositeRaster, CompositeVector>;

struct ClipRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A premultiplied RGBA8 target: rows of `stride` bytes.
struct Target {
  std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

// A tile's texture: (left + width + right) × (top + height + bottom) premultiplied pixels, either its own
// copy or (for a fully opaque crop) rows borrowed from the source image it keeps alive.
struct TileTexture {
  raster::SharedBytes storage;
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  bool opaque = false;  // every texel has alpha 255
  const std::uint8_t* texel(std::uint32_t x, std::uint32_t y) const { return data + y * stride + 4 * std::size_t{x}; }
};

class RasterCompositor {
 public:
  // `lock` guards the cache; null gives the compositor a lock of its own.
  explicit RasterCompositor(std::uint64_t budget, std::mutex* lock = nullptr);

  // Background: RGBA bytes from the least significant. The native rasterizer passes no erase scene,
  // background 0 and the whole target.
  PreparedResult<void> compose_layers(const Target& target, std::span<const CompositeLayer> layers,
                                      const raster::VectorScene* erase, std::uint32_t background, ClipRect clip);

  std::uint64_t used() const;
  std::uint64_t budget() const noexcept { return budget_; }
  std::uint64_t tick() const;
  std::size_t resident_count() const;
  bool is_resident(const ResourceId& key) const;

 private:
  struct Resident {
    std::shared_ptr<const TileTexture> texture;
    std::uint64_t bytes = 0;
    std::uint64_t last_use = 0;
    ResourceId source;
  };

  // Under the lock: marks the keys' use, then yields the textures of `layers` (missing ones uploaded).
  PreparedResult<std::vector<std::vector<std::shared_ptr<const TileTexture>>>> resident_tiles(
      std::span<const CompositeLayer> layers);
  void evict_locked(const std::vector<ResourceId>& needed);

  std::mutex own_lock_;
  std::mutex& lock_;
  std::map<ResourceId, Resident> cache_;
  std::uint64_t used_ = 0;
  std::uint64_t budget_;
  std::uint64_t tick_ = 0;
};

// Cuts a tile's texture out of a straight RGBA8 image and premultiplies it ((c · a + 127) div 255); a fully
// opaque crop shares the image's rows. The compositor's upload checks come first, with their texts.
PreparedResult<std::shared_ptr<const TileTexture>> upload_tile(const KeyedTile& tile, const CompositeRaster& layer);

}  // namespace lurafe::rasterizer
