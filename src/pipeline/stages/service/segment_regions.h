// The page's regions from the layout analysis: one bubble region per bubble that holds a segment, one
// text region per segment, one panel region per panel box, in that order, each with the exact pixel
// mask of the rectangle it covers.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "page/layout.h"
#include "page/raster.h"
#include "pipeline/stages/cloud_steps.h"

namespace lurafe::pipeline::stages::service {

// A grey value below this is ink.
inline constexpr std::uint8_t kInkBelow = 160;

// The box clamped to the page (each x to 0..W, each y to 0..H; NaN gives 0).
std::array<float, 4> clamp_bounds(std::array<float, 4> box, std::uint32_t width, std::uint32_t height);
// The rectangle a clamped box covers: floor of the near edges, ceil of the far ones, never empty (a
// collapsed side keeps one pixel).
RegionRect rect_of(const std::array<float, 4>& bounds);
// Smallest and largest x and y of the points (coordinates that are not numbers skipped), starting from
// the largest finite float and its negative.
std::array<float, 4> outline_box(const page::Polygon& outline);

// `glyphs` are the service's glyph outlines in page pixels; `panels` the local panel boxes x0, y0, x1,
// y1. Every mask covers its region's rectangle only, and the page is read only inside it.
PageDetection segment_regions(const page::Gray8& gray, const page::layout::PageLayout& layout,
                              std::span<const page::Polygon> glyphs, std::span<const page::PageRect> panels);

}  // namespace lurafe::pipeline::stages::service
