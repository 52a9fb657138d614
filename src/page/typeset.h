// Where translated lettering may go on a page and how it looks by default.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/drawn.h"
#include "page/layout.h"
#include "page/raster.h"
#include "record/ids.h"
#include "scene/stored/layers.h"

namespace lurafe::page::typeset {

// Bounds placement for one page: the rects of all its layout blocks and the bounds handed out so far.
struct TypesetState {
  std::vector<PageRect> rects;
  std::vector<PageRect> placed;
};

TypesetState collect_rects(std::span<const layout::LayoutBlock> blocks);

// The block's rect, grown towards the inside of its bubble, cut back so it does not run into other blocks
// or into earlier bounds. Appended to `state.placed`. A bubble index outside `bubbles`, or a bubble without
// usable points, leaves the block's own rect as the candidate.
PageRect text_bounds(TypesetState& state, const layout::LayoutBlock& block, std::span<const Polygon> bubbles);

// The largest part of `candidate` beside `obstacle` that still holds `core`; the candidate itself when
// the two do not overlap; none when no part holds the core.
std::optional<PageRect> avoid_overlap(PageRect candidate, PageRect obstacle, PageRect core);

// Default lettering for bounds on the grey page: half the bounds' height as size (14 to 90), white text with
// a black stroke on dark ground, else black text, with a white stroke outside bubbles; centred, horizontal,
// line height 1.15, fitted automatically. No ownership stamp and no extensions are set.
scene::Typography default_typography(const Gray8& page, PageRect bounds, bool in_bubble, std::string font,
                                     std::uint16_t weight);

// --- the lettering of a cleaned page ---------------------------------------------------------------

// The layout of one translated line measured from the lettering it replaces: its style (led by a
// producer stamp), the box to set it in, and a rewritten translation where the layout needs one.
struct LineLayout {
  scene::Typography typography;
  std::optional<std::string> replacement;
  PageRect box;
};

// One text layer's translated line (trimmed, never empty).
struct LayerLine {
  std::string text;
  record::EntityId layer;
};

struct TypesetRecord {
  scene::Typography typography;  // without a stamp
  record::EntityId layer;
  PageRect box;
};

struct TypesetResult {
  std::vector<TypesetRecord> records;
  std::vector<std::pair<record::EntityId, std::string>> reflows;  // replacement translations by layer
  std::vector<record::EntityId> unplaced;                         // layers whose block matched no area
};

// What the driver asks about a block it letters: the block's facts, the grey page, the block's lines
// and the boxes of the other blocks; none lets the default style stand.
using ColumnAnalysis = std::function<Result<std::optional<LineLayout>, Error>(
    const drawn::CleanBlock& block, const Gray8& gray, std::span<const LayerLine> lines,
    std::span<const PageRect> others)>;

// Whether two boxes overlap by an intersection over union of at least 0.9 (32-bit floats; a NaN
// coordinate of one box gives way to the other's; a union of 0 or a NaN ratio never matches).
bool boxes_match(PageRect a, PageRect b);

struct TypesetInputs {
  const Rgb8& cleaned;                           // the page after the bubble cleaner
  const layout::PageLayout& areas;               // the page's text areas (one block each) and bubbles
  std::span<const drawn::CleanBlock> blocks;     // one per text region; `key` is its index
  std::span<const std::vector<LayerLine>> lines; // one list per text region
  const std::set<std::size_t>& retouched;        // text-region indexes restored from the text-free raster
  bool clean_sound_effects = true;
  std::string font;
  std::uint16_t weight = 700;
};

// Decides, area by area, which text areas get lettering, in which box and style: each area takes the
// first block whose box matches its own; a block the reader drew is lettered, and so is one on a plain
// background or restored from the text-free raster while sound effects are cleaned; otherwise drawn
// sound effects keep their lettering. Blocks left alone still keep later lettering out of their box.
// Afterwards the layers of every block (not left alone) that no area matched are listed as unplaced.
// The callback's first error ends the pass.
Result<TypesetResult, Error> typeset_areas(const TypesetInputs& inputs, const ColumnAnalysis& analyse);

}  // namespace lurafe::page::typeset
