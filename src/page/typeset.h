// Where translated lettering may go on a page and how it looks by default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "page/layout.h"
#include "page/raster.h"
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

}  // namespace lurafe::page::typeset
