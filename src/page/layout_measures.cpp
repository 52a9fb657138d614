/*
 * Measures and geometry that the layout steps share: float-to-integer conversions that saturate,
 * polygons drawn into masks placed on the page, 8-bin grey histograms with the dark rule, and
 * plain rectangle and polygon arithmetic. fill_polygon_mask_at does all the polygon drawing.
 * inner_polygon_mask and eroded_polygon_mask draw into a mask larger than the area they report and
 * then erode it, so pixels at the edge of the reported area still see the polygon beyond it.
 * polygon_is_dark chains polygon_pixel_box, inner_polygon_mask, histogram_under and
 * histogram_is_dark, while rect_is_dark builds its histogram from the rectangle directly.
 * Coordinates pass through saturating conversions and clamps before they index a raster.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "page/layout.h"
#include "page/layout_internal.h"
#include "page/morphology.h"

namespace lurafe::page::layout {
namespace detail {

// -2^31 is exact in float, so the tests are exact. Example: 3.7 gives 3, −3.7 gives −3, 1e10 gives
// INT32_MAX.
std::int64_t trunc_i32(float v) noexcept {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// 2^63 is exact in float; anything at or beyond it saturates before the cast.
std::int64_t trunc_i64(float v) noexcept {
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
  if (v >= 9223372036854775808.0f) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

void fill_polygon_mask_at(const Polygon& polygon, Mask& mask, std::int64_t ox, std::int64_t oy) {
  if (polygon.empty()) return;
  std::vector<IntPoint> v;
  v.reserve(polygon.size());
  for (const Point& p : polygon) {
    // 64-bit differences: saturated vertices minus any offset stay exact.
    const IntPoint q{trunc_i32(p.x) - ox, trunc_i32(p.y) - oy};
    // Example: (1.2, 5) and (1.9, 5) both truncate to (1, 5) and count once.
    if (!v.empty() && v.back() == q) continue;
    v.push_back(q);
  }
  // A closing vertex equal to the first one is dropped, so it does not form a zero-length edge.
  if (v.size() >= 2 && v.back() == v.front()) v.pop_back();
  if (v.size() > 2) fill_polygon(mask, v, 255);
}

// Bin b holds shades 32·b to 32·b + 31 (g >> 5); the mask must be at least as large as the box.
std::uint64_t histogram_under(const Mask& mask, const Gray8& page, PixelRect box, std::uint64_t (&bins)[8]) {
  // Four partial histograms taken in turn and no branch on the mask: neighbouring samples of one shade
  // would otherwise wait on each other's increment of the same counter.
  std::uint32_t part[4][8] = {};
  std::uint64_t sums[8] = {};
  const std::uint32_t w = box.width();
  for (std::uint32_t l = 0; l < box.height(); ++l) {
    const std::uint8_t* m = mask.row(l);
    const std::uint8_t* g = page.row(box.y0 + l) + box.x0;
    std::uint32_t c = 0;
    for (; c + 4 <= w; c += 4)
      for (unsigned k = 0; k < 4; ++k) part[k][g[c + k] >> 5] += m[c + k] != 0;
    // Columns left over when the width is not a multiple of 4 go to partial 0.
    for (; c < w; ++c) part[0][g[c] >> 5] += m[c] != 0;
    // Emptied once a row, so the 32-bit counters cannot overflow.
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned b = 0; b < 8; ++b) {
        sums[b] += part[k][b];
        part[k][b] = 0;
      }
  }
  std::uint64_t n = 0;
  for (unsigned b = 0; b < 8; ++b) {
    bins[b] = sums[b];
    n += sums[b];
  }
  return n;
}

}  // namespace detail

using detail::trunc_i32;

// Float offsets are truncated toward zero, then take the integer path.
void fill_polygon_mask(const Polygon& polygon, Mask& mask, float ox, float oy) {
  detail::fill_polygon_mask_at(polygon, mask, trunc_i32(ox), trunc_i32(oy));
}

Mask inner_polygon_mask(const Polygon& polygon, PixelRect box) {
  const std::uint32_t w = box.width(), h = box.height();
  // An empty box gives an empty mask and nothing is drawn.
  if (w == 0 || h == 0) return Mask(w, h);
  // The margin of 6 exceeds the erosion radius of 4, so box pixels at the border are eroded
  // against the polygon beyond the box.
  constexpr std::uint32_t kMargin = 6;
  if (w > UINT32_MAX - 2 * kMargin || h > UINT32_MAX - 2 * kMargin) throw std::bad_alloc();
  Mask m(w + 2 * kMargin, h + 2 * kMargin);
  detail::fill_polygon_mask_at(polygon, m, static_cast<std::int64_t>(box.x0) - kMargin,
                               static_cast<std::int64_t>(box.y0) - kMargin);
  const Mask e = erode(m, 4);
  Mask out(w, h);
  // Only the central box-sized part of the eroded mask is returned.
  for (std::uint32_t l = 0; l < h; ++l) std::copy_n(e.row(l + kMargin) + kMargin, w, out.row(l));
  return out;
}

OffsetMask eroded_polygon_mask(const Polygon& polygon, std::uint32_t width, std::uint32_t height,
                               std::uint8_t radius) {
  using i128 = __int128;
  const PageRect b = polygon_box(polygon);
  const i128 r = radius;
  const i128 minx = detail::trunc_i64(b.x0), miny = detail::trunc_i64(b.y0);
  const i128 maxx = detail::trunc_i64(b.x1), maxy = detail::trunc_i64(b.y1);
  // The bounding box with r + 2 pixels to spare, clipped to the page plus the same margin: in-page pixels
  // see exactly what they would see on the unclipped mask, and a far-off polygon costs nothing.
  const i128 margin = r + 2;
  // Example: polygon x 10..50 with radius 7 gives a margin of 9, so x0 = 1 and x1 = 60; on a page
  // 40 wide, x1 is clamped to 49.
  i128 x0 = std::max<i128>(minx - margin, -margin), y0 = std::max<i128>(miny - margin, -margin);
  i128 x1 = std::min<i128>(maxx + r + 3, static_cast<i128>(width) + margin);
  i128 y1 = std::min<i128>(maxy + r + 3, static_cast<i128>(height) + margin);
  // A polygon past the right or bottom edge, or with inverted bounds, still gets a 1×1 mask inside
  // the page plus margin.
  if (x0 > static_cast<i128>(width) + margin - 1) x0 = static_cast<i128>(width) + margin - 1;
  if (y0 > static_cast<i128>(height) + margin - 1) y0 = static_cast<i128>(height) + margin - 1;
  if (x1 < x0 + 1) x1 = x0 + 1;
  if (y1 < y0 + 1) y1 = y0 + 1;
  OffsetMask out;
  out.ox = static_cast<std::int64_t>(x0);
  out.oy = static_cast<std::int64_t>(y0);
  const auto mw = static_cast<std::uint32_t>(x1 - x0), mh = static_cast<std::uint32_t>(y1 - y0);
  Mask m(mw, mh);
  detail::fill_polygon_mask_at(polygon, m, out.ox, out.oy);
  // Beyond the page counts as inside, so a polygon running off the page keeps its extent there.
  for (std::uint32_t l = 0; l < mh; ++l) {
    const std::int64_t py = out.oy + l;
    std::uint8_t* row = m.row(l);
    // Rows above or below the page are set whole.
    if (py < 0 || py >= static_cast<std::int64_t>(height)) {
      std::fill_n(row, mw, 255);
      continue;
    }
    for (std::uint32_t c = 0; c < mw; ++c) {
      const std::int64_t px = out.ox + c;
      if (px < 0 || px >= static_cast<std::int64_t>(width)) row[c] = 255;
    }
  }
  // Erosion comes after the off-page pixels are set.
  out.mask = erode(m, radius);
  return out;
}

bool histogram_is_dark(const std::uint64_t (&bins)[8]) {
  // Ties go to light. Example: a fullest dark bin of 30 against a fullest light bin of 30 is not
  // dark.
  const std::uint64_t dark = *std::max_element(bins, bins + 4);
  const std::uint64_t light = *std::max_element(bins + 4, bins + 8);
  return light < dark;
}

bool polygon_is_dark(const Polygon& polygon, const Gray8& page) {
  const PixelRect box = polygon_pixel_box(polygon, page.width(), page.height());
  // A polygon without usable bounds, or one wholly off the page, is not dark.
  if (box.empty()) return false;
  const Mask m = inner_polygon_mask(polygon, box);
  std::uint64_t bins[8];
  detail::histogram_under(m, page, box, bins);
  return histogram_is_dark(bins);
}

bool rect_is_dark(PageRect rect, const Gray8& page) {
  const float w = static_cast<float>(page.width()), h = static_cast<float>(page.height());
  // Clamped to 0..size, then truncated.
  const auto cx = [w](float v) { return saturate_u32(std::trunc(std::fmin(std::fmax(v, 0.0f), w))); };
  const auto cy = [h](float v) { return saturate_u32(std::trunc(std::fmin(std::fmax(v, 0.0f), h))); };
  PixelRect p{cx(rect.x0), cy(rect.y0), cx(rect.x1), cy(rect.y1)};
  // The float limit can round above the size for huge rasters; never read beyond the raster.
  p.x1 = std::min(p.x1, page.width());
  p.y1 = std::min(p.y1, page.height());
  if (p.empty()) return false;
  std::uint64_t bins[8] = {};
  for (std::uint32_t y = p.y0; y < p.y1; ++y) {
    const std::uint8_t* g = page.row(y);
    // The same 8 bins as histogram_under, counting every pixel of the rectangle.
    for (std::uint32_t x = p.x0; x < p.x1; ++x) ++bins[g[x] >> 5];
  }
  return histogram_is_dark(bins);
}

float row_tolerance(std::span<const PageRect> rects) {
  // Example: heights 10, 20, 30, 40 have a median of 25, giving 12.5; a single height of 1 gives
  // 0.5, raised to 1.
  if (rects.empty()) return 1.0f;
  std::vector<float> hs;
  hs.reserve(rects.size());
  for (const PageRect& r : rects) hs.push_back(r.y1 - r.y0);
  std::stable_sort(hs.begin(), hs.end(), total_less);
  const std::size_t n = hs.size();
  const float median = n % 2 ? hs[n / 2] : (hs[n / 2 - 1] + hs[n / 2]) * 0.5f;
  return std::fmax(median * 0.5f, 1.0f);
}

bool is_sfx_block(const LayoutBlock& block, std::span<const Polygon> bubbles, std::optional<std::string_view> role) {
  // The block counts as tight when its rect area times 1.6 exceeds the polygon's area, that is,
  // when it covers more than 62.5 % of it. Example: rect 100 against polygon 150 gives 160 > 150.
  // A missing polygon has area 0, so any rect of positive area is tight.
  const auto tight = [&] {
    float poly_area = 0;
    if (block.placement.index < bubbles.size()) poly_area = polygon_area(bubbles[block.placement.index]);
    return 1.6f * rect_area(block.rect) > poly_area;
  };
  // A non-empty role decides: only "sfx" can count, free blocks always do, and bubble blocks must
  // be tight. Without a role, free blocks follow in_sfx.
  if (role && !role->empty()) {
    if (*role != "sfx") return false;
    return block.placement.is_free() || tight();
  }
  return block.placement.is_free() ? block.in_sfx : tight();
}

std::optional<Bounds> polygon_bounds(const Polygon& polygon) {
  // x and y are tracked apart, so NaN x in every point gives nullopt even with valid y; infinite
  // values are kept.
  bool any_x = false, any_y = false;
  Bounds b{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (const Point& p : polygon) {
    if (!std::isnan(p.x)) {
      b.minx = std::min(b.minx, p.x);
      b.maxx = std::max(b.maxx, p.x);
      any_x = true;
    }
    if (!std::isnan(p.y)) {
      b.miny = std::min(b.miny, p.y);
      b.maxy = std::max(b.maxy, p.y);
      any_y = true;
    }
  }
  if (!any_x || !any_y) return std::nullopt;
  return b;
}

PageRect polygon_box(const Polygon& polygon) {
  const auto b = polygon_bounds(polygon);
  if (!b) return {};
  return {b->minx, b->miny, b->maxx, b->maxy};
}

float polygon_area(const Polygon& polygon) {
  const std::size_t n = polygon.size();
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = polygon[i];
    // The last point wraps to the first, closing the ring; with no points the loop does not run
    // and the area is 0.
    const Point& b = polygon[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::fabs(sum * 0.5f);
}

bool contains_point(const Polygon& polygon, float cx, float cy) {
  const std::size_t n = polygon.size();
  bool inside = false;
  // With n = 0, j wraps, but the loop never runs.
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& pi = polygon[i];
    const Point& pj = polygon[j];
    // Half-open crossing test: a vertex exactly at cy counts on one side only, and pi.y differs
    // from pj.y here, so the division is defined.
    if ((cy < pi.y) != (cy < pj.y)) {
      const float x = (cy - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x;
      if (x > cx) inside = !inside;
    }
  }
  return inside;
}

// fmax turns NaN or negative sides into 0, so such rectangles have area 0.
float rect_area(PageRect r) { return std::fmax(r.x1 - r.x0, 0.0f) * std::fmax(r.y1 - r.y0, 0.0f); }

// Rectangles that are disjoint or only touch give 0.
float intersection_area(PageRect a, PageRect b) {
  const float w = std::fmin(a.x1, b.x1) - std::fmax(a.x0, b.x0);
  const float h = std::fmin(a.y1, b.y1) - std::fmax(a.y0, b.y0);
  return std::fmax(w, 0.0f) * std::fmax(h, 0.0f);
}

PixelRect polygon_pixel_box(const Polygon& polygon, std::uint32_t width, std::uint32_t height) {
  const auto b = polygon_bounds(polygon);
  if (!b) return {};
  const auto lo = [](float v) { return saturate_u32(std::trunc(std::fmax(v, 0.0f))); };
  const auto hi = [](float v, std::uint32_t limit) {
    // Truncated plus one, so the right or bottom edge is exclusive. Example: bounds 10.7..49.5 on
    // a width of 40 give x 10..40.
    const std::uint64_t e = static_cast<std::uint64_t>(saturate_u32(std::trunc(std::fmax(v, 0.0f)))) + 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(e, limit));
  };
  PixelRect p{lo(b->minx), lo(b->miny), hi(b->maxx, width), hi(b->maxy, height)};
  // A polygon whose minimum lies beyond the page gives an empty box. Example: minx 60 on a width
  // of 40 gives x0 60 > x1 40.
  if (p.empty()) return {};
  return p;
}

}  // namespace lurafe::page::layout
