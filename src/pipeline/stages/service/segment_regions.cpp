/*
 * Builds the page's detected regions from a layout analysis: bubble regions for the outlines that
 * segments refer to, then one text region per layout segment, then one panel region per panel box.
 * Each region's float bounds are clamped to the page and turned into an integer rectangle by
 * rect_of. Each region gets a byte mask of exactly that rectangle. A text mask is ink near the
 * bubble outline for a bubble segment, or the overlapping glyph outlines for a free one, with the
 * page's dark pixels as a fallback and a full mask when too little ink remains. A text region's
 * bubble field holds the output index of its bubble region, which is why bubbles are emitted
 * first.
 */
#include "pipeline/stages/service/segment_regions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/saturate.h"
#include "page/morphology.h"

namespace lurafe::pipeline::stages::service {

namespace {

// Chebyshev radius of the bubble outline's growth before the ink test: a 7 x 7 square.
constexpr std::uint32_t kBubbleGrowth = 3;
// These are shares of a text region's clamped area. A count at or below area × kLowInk is too
// little ink, and for a free segment a count at or above area × kHighInk is too much; a 10 × 10
// box gives the limits 2 and 60.
constexpr float kLowInk = 0.02f;
constexpr float kHighInk = 0.6f;

// The mask is sized to the rectangle only, so every mask here is indexed relative to rect.x,
// rect.y.
page::Mask zero_mask(const RegionRect& rect) { return page::Mask(rect.width, rect.height); }

// Outlines are in page pixels, so the rectangle's corner is passed as the offset that places them
// in the mask.
void draw(const page::Polygon& outline, page::Mask& mask, const RegionRect& rect) {
  page::layout::fill_polygon_mask(outline, mask, static_cast<float>(rect.x), static_cast<float>(rect.y));
}

// Any nonzero sample counts, so masks holding 1 or 255 count alike.
std::uint64_t count_set(const page::Mask& mask) {
  std::uint64_t n = 0;
  for (std::uint8_t v : mask.samples()) n += v != 0;
  return n;
}

// Whether mask pixel (x, y) of the rectangle lies on the page and is ink there.
bool ink_at(const page::Gray8& gray, const RegionRect& rect, std::uint32_t x, std::uint32_t y) {
  // The sum is widened to 64 bits so rect.x + x cannot wrap. Pixels past the page's right or
  // bottom edge are never ink, which matters for rectangles that rect_of places on the far edge.
  const std::uint64_t px = std::uint64_t{rect.x} + x, py = std::uint64_t{rect.y} + y;
  return px < gray.width() && py < gray.height() &&
         gray.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)) < kInkBelow;
}

// The rectangle's dark page pixels.
page::Mask dark_pixels(const page::Gray8& gray, const RegionRect& rect) {
  // Every pixel is written explicitly, 255 for ink and 0 otherwise, so the result does not depend
  // on the mask's initial contents.
  page::Mask m = zero_mask(rect);
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    std::uint8_t* row = m.row(y);
    for (std::uint32_t x = 0; x < rect.width; ++x) row[x] = ink_at(gray, rect, x, y) ? 255 : 0;
  }
  return m;
}

// It is used for overlap widths and box sides, so an inverted or negative span counts as zero.
float positive(float v) { return v > 0.0f ? v : 0.0f; }  // NaN gives 0

DetectedRegion region(std::string kind, const std::array<float, 4>& bounds) {
  DetectedRegion r;
  r.kind = std::move(kind);
  r.bounds = bounds;
  r.rect = rect_of(bounds);
  // Every region built here carries the fixed score 1.0.
  r.score = 1.0f;
  return r;
}

}  // namespace

std::array<float, 4> clamp_bounds(std::array<float, 4> box, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Even indices are x and are capped at the width, odd ones at the height; {-3, 16, 50, 28} on a
  // 40 × 30 page gives {0, 16, 40, 28}.
  for (std::size_t i = 0; i < 4; ++i) box[i] = std::fmin(std::fmax(box[i], 0.0f), i % 2 == 0 ? w : h);
  return box;
}

RegionRect rect_of(const std::array<float, 4>& bounds) {
  const std::uint32_t x = saturating_cast<std::uint32_t>(std::floor(bounds[0]));
  const std::uint32_t y = saturating_cast<std::uint32_t>(std::floor(bounds[1]));
  const std::uint32_t right = saturating_cast<std::uint32_t>(std::ceil(bounds[2]));
  const std::uint32_t bottom = saturating_cast<std::uint32_t>(std::ceil(bounds[3]));
  // Bounds {40, 5, 40, 9} give x = 40 and right = 40, so a width of 1, and a height of 9 − 5 = 4,
  // which makes the rectangle {40, 5, 1, 4}.
  return RegionRect{x, y, std::max<std::uint32_t>(right > x ? right - x : 0, 1),
                    std::max<std::uint32_t>(bottom > y ? bottom - y : 0, 1)};
}

std::array<float, 4> outline_box(const page::Polygon& outline) {
  constexpr float big = std::numeric_limits<float>::max();
  // An outline with no numeric coordinate keeps these starting values, which clamp_bounds turns
  // into {W, H, 0, 0}, a one-pixel rectangle at the page's far corner.
  std::array<float, 4> b{big, big, -big, -big};
  for (const page::Point& p : outline) {
    if (!std::isnan(p.x)) {
      b[0] = std::min(b[0], p.x);
      b[2] = std::max(b[2], p.x);
    }
    if (!std::isnan(p.y)) {
      b[1] = std::min(b[1], p.y);
      b[3] = std::max(b[3], p.y);
    }
  }
  return b;
}

PageDetection segment_regions(const page::Gray8& gray, const page::layout::PageLayout& layout,
                              std::span<const page::Polygon> glyphs, std::span<const page::PageRect> panels) {
  const std::uint32_t W = gray.width(), H = gray.height();
  PageDetection out;
  out.width = W;
  out.height = H;

  // Bubbles that some segment refers to, in the layout's order.
  const std::size_t bubble_count = layout.bubbles.size();
  // Only bubbles named by a segment with an in-range index get a region. An out-of-range index is
  // treated as not in a bubble, both here and in the segment loop.
  std::vector<bool> referred(bubble_count, false);
  for (const page::layout::LayoutBlock& b : layout.blocks)
    if (b.placement.is_bubble() && b.placement.index < bubble_count) referred[b.placement.index] = true;
  // This maps a layout bubble index to its index in out.regions; if only bubble 2 is referred to,
  // it maps to region 0.
  std::vector<std::optional<std::size_t>> position(bubble_count);
  for (std::size_t i = 0; i < bubble_count; ++i) {
    if (!referred[i]) continue;
    const page::Polygon& outline = layout.bubbles[i];
    DetectedRegion r = region("bubble", clamp_bounds(outline_box(outline), W, H));
    page::Mask mask = zero_mask(r.rect);
    draw(outline, mask, r.rect);
    // The bubble mask is the outline filled inside its clamped rectangle, while the stored outline
    // keeps the original, unclamped points.
    r.mask = std::move(mask.vector());
    r.outline.reserve(outline.size());
    for (const page::Point& p : outline) r.outline.push_back({p.x, p.y});
    position[i] = out.regions.size();
    out.regions.push_back(std::move(r));
  }

  // The glyphs' boxes, once.
  std::vector<std::array<float, 4>> glyph_boxes;
  // Each glyph's box is computed once here rather than once per segment in the loop below.
  glyph_boxes.reserve(glyphs.size());
  for (const page::Polygon& g : glyphs) glyph_boxes.push_back(outline_box(g));

  for (const page::layout::LayoutBlock& segment : layout.blocks) {
    const page::PageRect& s = segment.rect;
    DetectedRegion r = region("text", clamp_bounds({s.x0, s.y0, s.x1, s.y1}, W, H));
    r.sfx = segment.in_sfx;
    const auto& b = r.bounds;
    const bool in_bubble = segment.placement.is_bubble() && segment.placement.index < bubble_count;
    page::Mask mask = zero_mask(r.rect);
    if (in_bubble) {
      r.bubble = position[segment.placement.index];
      draw(layout.bubbles[segment.placement.index], mask, r.rect);
      // The bubble fill is grown by kBubbleGrowth pixels in each direction and then intersected
      // with ink, so lettering that touches or slightly crosses the outline is kept.
      const page::Mask grown = page::dilate(mask, kBubbleGrowth);
      for (std::uint32_t y = 0; y < r.rect.height; ++y) {
        const std::uint8_t* g = grown.row(y);
        std::uint8_t* m = mask.row(y);
        for (std::uint32_t x = 0; x < r.rect.width; ++x) m[x] = g[x] != 0 && ink_at(gray, r.rect, x, y) ? 255 : 0;
      }
    } else {
      for (std::size_t k = 0; k < glyphs.size(); ++k) {
        const auto& gb = glyph_boxes[k];
        // This is the overlap of the glyph box and the segment bounds. A glyph that only touches
        // an edge gets zero width here and is skipped: glyph x 10..12 against segment x 0..10
        // gives 10 − 10 = 0.
        const float ow = positive(std::min(gb[2], b[2]) - std::max(gb[0], b[0]));
        const float oh = positive(std::min(gb[3], b[3]) - std::max(gb[1], b[1]));
        if (ow * oh > 0.0f) draw(glyphs[k], mask, r.rect);
      }
    }
    std::uint64_t count = count_set(mask);
    // The area comes from the float bounds, not the integer rectangle, so a segment collapsed onto
    // the page edge has area 0 and both limits 0.
    const float area = positive(b[2] - b[0]) * positive(b[3] - b[1]);
    const float low = area * kLowInk, high = area * kHighInk;
    // Only free segments fall back to the page's dark pixels. A 10 × 4 box (area 40, high limit
    // 24) whose glyph fill covers 24 pixels switches to its dark pixels.
    if (!in_bubble && (low >= static_cast<float>(count) || static_cast<float>(count) >= high)) {
      mask = dark_pixels(gray, r.rect);
      count = count_set(mask);
    }
    // This applies to bubble segments too: a mask with at most the low share of ink becomes the
    // whole rectangle. With area 0 even an empty mask qualifies, since 0 ≥ 0.
    if (low >= static_cast<float>(count)) std::fill(mask.vector().begin(), mask.vector().end(), 255);
    r.mask = std::move(mask.vector());
    out.regions.push_back(std::move(r));
  }

  for (const page::PageRect& p : panels) {
    DetectedRegion r = region("panel", clamp_bounds({p.x0, p.y0, p.x1, p.y1}, W, H));
    // Panels take no ink test; their mask is the whole clamped rectangle.
    r.mask.assign(std::size_t{r.rect.width} * r.rect.height, 255);
    out.regions.push_back(std::move(r));
  }
  return out;
}

}  // namespace lurafe::pipeline::stages::service
