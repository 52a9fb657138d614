// Scene building: a prepared frame turned into a `PreparedScene` that can be drawn any number of times at
// any supersampling factor. Vector layers become vector scenes (one font blob per distinct font per build),
// raster layers their keyed tiles and a shared handle on the decoded pixels (never a copy); the layers are
// indexed by id. Flattening a scene for one factor gives the compositor's layers: raster draws, and one
// vector overlay per run of consecutive vector layers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "raster/prepared.h"
#include "raster/vector_scene.h"
#include "rasterizer/compositor.h"

namespace lurafe::rasterizer {

using raster::PreparedFrame;
using raster::PreparedFrameError;

// Decoded images of the frame's encoded rasters: straight RGBA8 rows, no padding.
using NativeRasters = std::unordered_map<ResourceId, raster::SharedBytes, raster::ResourceIdHash>;

struct VectorSource {
  std::vector<raster::VectorItem> items;
  std::unordered_map<ResourceId, raster::SharedBytes, raster::ResourceIdHash> fonts;
};

struct SceneLayer {
  std::optional<raster::ElementFrame> element_frame;
  float opacity = 1;
  bool visible = true;
  std::shared_ptr<const std::vector<raster::Point>> geometry;
  std::shared_ptr<const raster::VectorScene> scene;  // empty for raster layers
  Uuid id{};
  raster::RectF bounds;
  raster::RectF local_bounds;
  raster::Affine placement;
  // Raster part.
  std::shared_ptr<const std::vector<KeyedTile>> tiles;  // none for vector layers
  ResourceId source;
  raster::SharedBytes pixels;
  std::uint32_t raster_width = 0;
  std::uint32_t raster_height = 0;
  std::shared_ptr<const VectorSource> vector_source;  // none for raster layers
  raster::LayerKind kind = raster::LayerKind::Vector;
};

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::size_t h = 0;
    for (int i = 0; i < 8; ++i) h |= static_cast<std::size_t>(id[8 + i]) << (8 * i);
    return h;
  }
};

struct PreparedScene {
  std::shared_ptr<const std::vector<std::shared_ptr<const SceneLayer>>> layers;
  std::unordered_map<Uuid, std::size_t, UuidHash> layer_index;
  std::uint64_t serial = 0;
  Uuid page{};
  raster::Origin origin;
  raster::Affine normalization;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using ResourcesById = std::unordered_map<ResourceId, const raster::PreparedResource*, raster::ResourceIdHash>;

// Validates the frame (its error returned unchanged), indexes its resources and builds the scene; the
// frame's resource list is released afterwards (bytes stay alive through the scene's handles).
PreparedResult<std::shared_ptr<const PreparedScene>> scene_for_prepared_frame(PreparedFrame frame,
                                                                               const NativeRasters* native_rasters);

// The build alone, for a frame whose checks have run (or not: its own checks have their own texts).
PreparedResult<std::shared_ptr<const PreparedScene>> build_prepared_scene(const PreparedFrame& frame,
                                                                          const ResourcesById& resources,
                                                                          const NativeRasters* native_rasters);

// The compositor's layers for a factor (0 counts as 1): transforms scaled exactly by the factor.
std::vector<CompositeLayer> composite_layers_for_scene(const PreparedScene& scene, std::uint32_t factor);

}  // namespace lurafe::rasterizer
