// Rendered frames: a page's layers with their retained nodes, placed on the page (an image scaled to its
// rectangle, lettering turned about its box's centre), the facts the interface and the PSD export read
// of lettering, the notices of every layer, an index from element to layer, and the prepared frame the
// rasterizer and the canvas draw. Frames are immutable and shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "raster/prepared.h"
#include "record/ids.h"
#include "render/error.h"
#include "render/keys.h"
#include "render/node.h"
#include "render/surface.h"
#include "runtime/task.h"

namespace lurafe::render {

struct TextDescriptor {
  std::string text;
  std::vector<std::string> face_names;
  std::optional<std::string> language;
  RectF text_rect;  // page space
  RectF area_rect;  // page space
  RectF area_local;  // the layout area in the layer's own, unturned space
  float font_size = 0;
  Color color{0, 0, 0, 255};
  float angle = 0;
  bool vertical = false;
  std::uint8_t alignment = 0;
  bool operator==(const TextDescriptor&) const = default;
};

struct RenderCounts {
  std::uint64_t changed = 0;
  std::uint64_t reused = 0;
  std::uint64_t rendered = 0;
  bool operator==(const RenderCounts&) const = default;
};

struct RenderedLayer {
  scene::Geometry geometry;
  std::variant<ImageSource, TextDescriptor> content;
  float opacity = 1;
  bool visible = true;
  GroupPath path;
  SharedNode node;
  DepKeys deps;
  record::EntityId entity;
  RectF bounds;               // page space
  raster::Affine transform;  // content space → page space
};
using SharedLayer = std::shared_ptr<const RenderedLayer>;

struct RenderedFrame;
using SharedFrame = std::shared_ptr<const RenderedFrame>;

struct RenderedFrame {
  std::string language;
  std::shared_ptr<const std::vector<SharedLayer>> layers;
  std::shared_ptr<const std::map<record::EntityId, std::size_t>> element_index;
  DepKeys deps;
  std::shared_ptr<const std::vector<FrameNotice>> notices;
  std::shared_ptr<const raster::PreparedFrame> prepared;
  std::uint64_t revision = 0;
  record::EntityId page;
  raster::Origin origin;
  raster::Affine transform;  // page space → frame space
  RenderCounts counts;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // The page's layers with one retained node each (pairs beyond the shorter list are dropped).
  static RendererResult<SharedFrame> assemble(PageSurface surface, const std::vector<SharedNode>& nodes,
                                              RenderCounts counts);

  SharedLayer layer_of(const record::EntityId& element) const;
  // A frame of that one layer alone, visible at full opacity, cut at its whole-pixel bounds; none when
  // the element drew no layer.
  RendererResult<SharedFrame> visual_layer_frame(const record::EntityId& element) const;
  // The same content at another revision with other counts (the layers shared, the prepared frame's
  // serial changed).
  SharedFrame restamp(std::uint64_t revision, RenderCounts counts) const;
};

// The transform of a layer's content onto the page.
raster::Affine image_transform(const LayerRect& rect, float content_width, float content_height);
raster::Affine text_transform(const LayerRect& rect);
// The axis-aligned box of a rectangle under a transform.
RectF transformed_bounds(const raster::Affine& transform, const RectF& rect);

// The element frame of a layer for the canvas's gestures: lettering only.
std::optional<raster::ElementFrame> element_bounds(const RenderedLayer& layer);
inline std::optional<raster::ElementFrame> frame_of_layer(const RenderedLayer& layer) { return element_bounds(layer); }

// The prepared frame of layers: each encoded raster and font resource once, rasters on the canonical
// tile grid, opacity limited to 0 to 1.
raster::PreparedFrame build_prepared_frame(std::uint64_t revision, const record::EntityId& page, std::uint32_t width,
                                           std::uint32_t height, raster::Origin origin,
                                           const raster::Affine& transform, const std::vector<SharedLayer>& layers);

// The decoded pixels of every encoded raster a frame shows, keyed by its resource: RGBA8, rows top to
// bottom without padding, exactly width × height × 4 bytes.
using NativeRasterMap = std::unordered_map<raster::ResourceId, raster::SharedBytes, raster::ResourceIdHash>;

// Decodes the frame's images in parallel (within the calling compute-pool job): "failed to decode image
// blob {}" for bytes that do not decode, "blob {} decoded as {}x{}, expected {}" for pixels of another
// size than the layer's.
RendererResult<NativeRasterMap> decode_frame_rasters(const RenderedFrame& frame);
// The same from an asynchronous task, on the process's compute pool.
runtime::Task<RendererResult<NativeRasterMap>> decode_frame_rasters_async(SharedFrame frame);

}  // namespace lurafe::render
