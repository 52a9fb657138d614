// The reader's canvas edits as patch builders, and the small rules they share: a page's size in whole
// pixels, the name of a new paint layer, a text box's outline from its frame, what goes with a line
// when it is deleted, and which of a page's entities a fresh start of the page drops. Builders only
// build: each is one reader's edit of the given snapshot, ended at its first scene error; committing,
// undo steps, the canvas and jobs are their callers'.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "scene/stored/layers.h"
#include "scene/stored/page_components.h"
#include "scene/stored/records.h"
#include "scene/state/edit.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"
#include "wire/records/canvas.h"

namespace lurafe::page {

// A page side in whole pixels: rounded half away from zero and saturated to 0 … 4294967295 (NaN and
// negative sides give 0).
std::uint32_t pixel_side(double side) noexcept;

// `start` plus the number of `children` whose raster layer is a paint layer; a child without a raster
// layer, or whose raster layer cannot be read, counts 0.
std::uint64_t count_paint_layers(std::span<const scene::EntityId> children, std::uint64_t start,
                                 const scene::SceneSnapshot& snapshot);

}  // namespace lurafe::page

namespace lurafe::frame {

// The frame's box turned by its angle about its centre: the top-left, top-right, bottom-right and
// bottom-left corners (the centre in 32-bit floats, the rest in 64-bit), no stamp. Refused, whichever
// value is wrong, with "frame must contain finite coordinates and positive dimensions".
Result<scene::Geometry, Error> to_polygon(const wire::Frame& frame);

}  // namespace lurafe::frame

namespace lurafe::line {

// The text content the text layer presents: the scene's errors for an entity without a text layout,
// a layer presenting nothing, or a target without text content.
scene::SceneResult<scene::EntityId> content_of(const scene::SceneSnapshot& snapshot, const scene::EntityId& layer);

// What goes with a region when its lines are deleted: the region first; for a text region the reader
// drew, the regions it lies inside; then every text recognized from it, each followed by the layers
// presenting it. May hold repeats.
scene::SceneResult<std::vector<scene::EntityId>> linked_entities(const scene::SceneSnapshot& snapshot,
                                                                 const scene::EntityId& region);

// What deleting the lines takes: each layer with its content and what goes with the regions the
// content was recognized from (`removal`), and the pages of lines that came from a region, whose
// segmented mark goes (`pages`). Both sorted by the ids' bytes, each id once.
struct Deletion {
  std::vector<scene::EntityId> removal;
  std::vector<scene::EntityId> pages;
};
scene::SceneResult<Deletion> collect_deletion(const scene::SceneSnapshot& snapshot,
                                              std::span<const scene::EntityId> layers);

}  // namespace lurafe::line

namespace lurafe::retranslate {

// The page's loose lines: the text layers of its text groups, each followed by its content, whose
// content was recognized from no region and is not a text box the reader made (an empty source text
// without stamp). A page the snapshot does not hold is the entity-not-found error.
scene::SceneResult<std::vector<scene::EntityId>> read_lines(const scene::SceneSnapshot& snapshot,
                                                            const scene::EntityId& page);

// Everything a fresh start of the page drops: its loose lines, its cleanup and pipeline-made raster
// layers, and the reader's text regions and pipeline-made regions with what goes with them. Sorted by
// the ids' bytes, each id once.
scene::SceneResult<std::vector<scene::EntityId>> reset_set(const scene::SceneSnapshot& snapshot,
                                                           const scene::EntityId& page);

}  // namespace lurafe::retranslate

namespace lurafe::patch {

// A stroke's layer image as the page's raster layer: into `target` when given (claimed for the reader
// first when `claim`, its raster record written again without its stamp), else into a new paint layer
// named `name` placed before the page's first text group (last when there is none). Either way the
// PNG becomes the layer's "source" asset, with the page's pixel size as its metadata.
struct RasterWrite {
  std::string name;
  Bytes png;
  std::optional<scene::EntityId> target;
  bool claim = false;
  std::optional<scene::RasterLayer> current;
  scene::EntityId page;
  std::string role = "source";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct WrittenRaster {
  scene::ScenePatch patch;
  scene::EntityId layer;
};
scene::SceneResult<WrittenRaster> write_raster_layer(const scene::SceneSnapshot& snapshot, RasterWrite write);

// The new outline and layout of one transformed text layer; `content` is the text it presents.
struct ElementUpdate {
  scene::EntityId layer;
  scene::EntityId content;
  scene::Geometry geometry;
  scene::TextLayout layout;
};
// For each update in order: the layer and its content claimed, the outline written without stamp,
// then the layout.
scene::SceneResult<scene::ScenePatch> transform_elements(const scene::SceneSnapshot& snapshot,
                                                         std::span<const ElementUpdate> updates);

// A reader's text box: an empty source text after the page's last child, and a paragraph text layer
// at `angle` presenting it, last in the page's text group for `language` (made when missing), with the
// outline and the text box typography in `font`.
struct TextBox {
  scene::EntityId page;
  scene::LanguageTag language;
  float angle = 0;
  scene::Geometry outline;
  std::string font;
};
struct AddedTextBox {
  scene::ScenePatch patch;
  scene::EntityId layer;
};
scene::SceneResult<AddedTextBox> add_text_box(const scene::SceneSnapshot& snapshot, TextBox box);
// The typography of a new text box: the font, fitted to the box, bold (700), opaque black with an
// opaque white outline, centred, horizontal.
scene::Typography text_box_typography(std::string font);

// Removes the listed layers' translations (those without one are passed over); nothing else changes.
scene::SceneResult<scene::ScenePatch> clear_translations(const scene::SceneSnapshot& snapshot,
                                                         std::span<const scene::EntityId> layers);

// Removes each listed entity with its subtree (one that an earlier removal of this edit already took
// is passed over), then the segmented mark of each listed page that has one.
scene::SceneResult<scene::ScenePatch> delete_lines(const scene::SceneSnapshot& snapshot,
                                                   std::span<const scene::EntityId> removal,
                                                   std::span<const scene::EntityId> pages);

// One side of a swap: the line, its content, and its translation and visibility as they are.
struct SwapSide {
  scene::EntityId layer;
  scene::EntityId content;
  std::optional<scene::TextRecord> translation;
  std::optional<scene::Visibility> visibility;
};
// Both lines and their contents claimed; each line takes the other's translation (keeping its own
// language tag when it has one) and visible flag (keeping its opacity).
scene::SceneResult<scene::ScenePatch> swap_translations(const scene::SceneSnapshot& snapshot, const SwapSide& a,
                                                        const SwapSide& b);

// A line not placed yet dropped on a box: the box's line claimed, `lettered` (already in the edition's
// case) as its translation with the box's old language tag, the box shown, and the page's list of
// lines not placed replaced by `left` (removed when empty).
struct Placement {
  scene::EntityId page;
  scene::EntityId layer;
  scene::EntityId content;
  std::optional<scene::LanguageTag> language;
  std::optional<scene::Visibility> visibility;
  std::string lettered;
  std::vector<scene::NotPlacedLine> left;
};
scene::SceneResult<scene::ScenePatch> place_line(const scene::SceneSnapshot& snapshot, const Placement& placement);

// The page's check-order mark removed when it has one; an empty patch otherwise.
scene::SceneResult<scene::ScenePatch> clear_check_order(const scene::SceneSnapshot& snapshot,
                                                        const scene::EntityId& page);

// The fresh start of a page: each entity of `reset` with its subtree (one an earlier removal of this
// edit already took is passed over), the blocked and segmented marks when flagged, then the page's
// "text-mask" and "bubble-mask" assets.
scene::SceneResult<scene::ScenePatch> reset_page(const scene::SceneSnapshot& snapshot,
                                                 std::span<const scene::EntityId> reset, const scene::EntityId& page,
                                                 bool blocked, bool segmented);

}  // namespace lurafe::patch
