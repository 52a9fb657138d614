// Tests of a page rectangle by its ink and paper: is it plain background, does thick art reach into it,
// and repainting a block with its paper colour while keeping strokes that continue beyond it.
#pragma once

#include <cstdint>
#include <vector>

#include "page/painted.h"
#include "page/raster.h"

namespace lurafe::page {

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};

// r + g + b < 480.
inline bool is_ink(const std::uint8_t* p) noexcept { return int(p[0]) + int(p[1]) + int(p[2]) < 480; }

// The rect widened by `by` pixels on each side, clamped to a width × height raster.
PixelRect widen(PixelRect r, std::uint32_t by, std::uint32_t width, std::uint32_t height);

namespace outline {

// Most frequent exact colour inside the fullest colour bin (top three bits per channel); among equally
// full bins the lowest bin index, among equally frequent colours the greatest. White for no pixels.
// `take(x, y)` says which pixels of `rect` belong to the set.
template <class Take>
Rgb dominant_colour(const Rgb8& page, PixelRect rect, Take take);
Rgb dominant_colour(const Rgb8& page, PixelRect rect);
// The same over the pixels of `rect` whose pixel in `mask` (of the rect's size) is set.
Rgb dominant_colour(const Rgb8& page, PixelRect rect, const Mask& mask);

bool is_plain_background(const Rgb8& page, PageRect rect, std::uint32_t tol, float share);
inline bool is_plain_background_default(const Rgb8& page, PageRect rect) {
  return is_plain_background(page, rect, 24, 0.95f);
}

// Does thick ink that continues beyond the surroundings `a` reach into the block `b`?
bool is_crossed_by_art(const Rgb8& page, PageRect a, PageRect b);

// Paints the block with its dominant colour, keeping ink strokes that continue outside it; returns the
// painted pixels in row-major order.
PaintedPixels analyze_block(Rgb8& page, PageRect rect);

}  // namespace outline
}  // namespace lurafe::page
