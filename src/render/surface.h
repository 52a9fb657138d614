// Page surfaces: one page of a snapshot, in one lettering language, as the ordered list of layers the
// renderer draws (the page image, raster layers, image elements and text layers, each with its effective
// opacity, visibility, enclosing groups and the scene facts it was read from), the notices of missing
// pieces and the page's own dependency keys. Text that flows into a bubble gets its box here, a bubble
// shared by several texts being divided among them. Nothing here touches a cache or a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "record/ids.h"
#include "render/error.h"
#include "render/keys.h"
#include "render/text_layer.h"
#include "scene/state/snapshot.h"

namespace lurafe::render {

// What an image-like layer draws: the asset's blob with the sizes it must decode to.
struct ImageSource {
  std::string media_type;
  record::BlobId blob;
  std::optional<std::array<std::uint32_t, 2>> stored_size;   // from the asset's metadata (both sides)
  std::optional<std::array<std::uint32_t, 2>> display_size;  // the page size, for the page image only
  bool operator==(const ImageSource&) const = default;
};

ImageSource image_source_of_asset(const scene::Asset& asset, std::optional<std::array<std::uint32_t, 2>> display);

using SharedTextElement = std::shared_ptr<const TextElement>;
using LayerContent = std::variant<ImageSource, SharedTextElement>;

// Equal kind and every field equal; floats compare as numbers (a NaN never equal, 0 equal to -0).
bool same_content(const LayerContent& a, const LayerContent& b);

struct TextSummary {
  std::string text;
  std::optional<std::string> language;
  float angle = 0;
  bool vertical = false;
  std::uint8_t alignment = 0;
  bool operator==(const TextSummary&) const = default;
};

using GroupPath = std::shared_ptr<const std::vector<record::EntityId>>;

struct LayerRect {
  float x = 0, y = 0, width = 0, height = 0, angle = 0;
  bool operator==(const LayerRect&) const = default;
};

struct PageLayer {
  scene::Geometry geometry;
  LayerContent content;
  std::optional<TextSummary> text;
  float opacity = 1;
  bool visible = true;
  GroupPath path;
  DepKeys deps;
  record::EntityId entity;
  LayerRect rect;
};

// The box of a text layer taken from a region (or, for flowed text, from its share of the bubble).
struct TextBox {
  scene::Geometry geometry;
  std::optional<std::vector<layout::PointF>> outline;  // in the box's unrotated space, top-left at 0, 0
  DepKeys deps;                                         // the flow group's keys; empty for region boxes
  LayerRect rect;                                       // x, y, width, height and angle
};

using Placements = std::map<record::EntityId, TextBox>;

struct PageSurface {
  std::string language;
  std::vector<PageLayer> layers;  // drawing order, the page image first
  std::vector<FrameNotice> notices;
  DepKeys deps;
  std::uint64_t revision = 0;
  record::EntityId page;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kMaxPageSide = 32768;
inline constexpr std::uint64_t kMaxPagePixels = 268'435'456;

// The page's pixel size from its stored size: finite and positive, rounded up, within u32, then within
// the renderer's limits.
RendererResult<std::pair<std::uint32_t, std::uint32_t>> page_pixel_size(double width, double height);

RendererResult<PageSurface> render_page_surface(const std::vector<std::string>& families,
                                                const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                                const std::string& language);

// The state of one walk over one page.
struct LayerWalkContext {
  std::vector<PageLayer> layers;
  std::vector<FrameNotice> notices;
  const scene::SceneSnapshot* snapshot = nullptr;
  std::string role = "source";
  const std::vector<std::string>* families = nullptr;
  std::string language;
  const Placements* placements = nullptr;
  record::EntityId page;
  KeyList page_deps;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

RendererResult<void> walk_layer_tree(LayerWalkContext& context, const record::EntityId& parent, float opacity,
                                     bool visible, const std::vector<record::EntityId>& path);

// A layer of an image on a polygon: its bounding box is the layer's rectangle; the image's blob joins
// the keys ("invalid image geometry for entity {}" for a polygon without a usable box).
RendererResult<PageLayer> image_layer_placement(const record::EntityId& entity, scene::Geometry geometry,
                                                ImageSource source, std::optional<TextSummary> text, float opacity,
                                                bool visible, GroupPath path, KeyList keys);

// One text layer as the text renderer's element; none when it draws nothing.
RendererResult<std::optional<PageLayer>> compose_text_layer(LayerWalkContext& context, const record::EntityId& layer,
                                                            const scene::TextLayout& layout, float opacity,
                                                            bool visible, GroupPath path, KeyList& keys);

RendererResult<std::optional<TextBox>> flows_in_box(const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                                    const record::EntityId& layer, KeyList& keys);
RendererResult<std::optional<TextBox>> fits_to_box(const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                                   const record::EntityId& layer, KeyList& keys);

// The alignment resolved for the writing direction (0 start/left, 1 centre, 2 end/right, 3 justify).
std::uint8_t resolve_alignment(std::optional<scene::TextAlignment> alignment, bool vertical, bool right_to_left);

// A box-space outline of one box carried into another box's space.
std::vector<layout::PointF> reexpress_outline(const std::vector<layout::PointF>& outline, const LayerRect& from,
                                              const LayerRect& to);

}  // namespace lurafe::render
