// Candidate text boxes, their refinement against the ink inside bubbles, and the search for lettering in
// bubbles that no box reached.
#include <algorithm>
#include <cmath>

#include "page/layout.h"
#include "page/layout_internal.h"
#include "page/morphology.h"

namespace lurafe::page::layout {
namespace {

// Lettering under a bubble: light strokes on dark paper, dark strokes otherwise.
inline bool is_ink(std::uint8_t g, bool dark) noexcept { return dark ? g >= 96 : g < 160; }

// A flags list shorter than the bubble list reads as "not dark" for each missing entry.
bool flag_at(std::span<const bool> flags, std::size_t i) { return i < flags.size() && flags[i]; }

// Ascending by area and stable, so rects of equal area keep their input order; lists of zero or
// one rect are left untouched.
void sort_by_area(std::vector<PageRect>& rects) {
  if (rects.size() < 2) return;
  std::stable_sort(rects.begin(), rects.end(),
                   [](const PageRect& a, const PageRect& b) { return total_less(rect_area(a), rect_area(b)); });
}

std::uint32_t floor_u32(float v) noexcept { return saturate_u32(std::floor(v)); }

}  // namespace

std::vector<PageRect> collect_text_boxes(std::span<const PageRect> boxes, std::span<const Polygon> glyphs,
                                         float page_area) {
  // Detector boxes are all taken as they are; only glyph boxes pass the size and coverage tests
  // below.
  std::vector<PageRect> c(boxes.begin(), boxes.end());
  for (const Polygon& g : glyphs) {
    const PageRect b = polygon_box(g);
    const float a = rect_area(b);
    // Written as a negated range so a NaN area fails too. Example: on a 1000×1000 page a glyph box
    // must have an area from 500 to 50000.
    if (!(0.0005f * page_area <= a && a <= 0.05f * page_area)) continue;
    float overlap = 0;
    for (const PageRect& r : c) overlap += intersection_area(b, r);
    // Overlaps with several candidates are summed, so doubly covered area counts twice. Example: a
    // 40×30 glyph box (1200) with 300 already covered passes, because 360 > 300.
    if (0.3f * a > overlap) c.push_back(b);
  }
  sort_by_area(c);

  // Smaller boxes enter first, so a large box that swallows a smaller one loses the part on one side.
  std::vector<PageRect> kept;
  for (PageRect b : c) {
    for (const PageRect& k : kept) {
      // When b covers more than 70 % of an already kept k, b keeps only the side of k where it
      // reaches farther. Example: k x 100..200 and b x 50..220 give 50 > 20, so b becomes x
      // 50..100. Only x is cut, and each kept box cuts the already trimmed b.
      if (intersection_area(b, k) > 0.7f * rect_area(k)) {
        if (k.x0 - b.x0 > b.x1 - k.x1)
          b.x1 = k.x0;
        else
          b.x0 = k.x1;
      }
    }
    // Drops slivers: the width must exceed 2 % of the height plus 8. Example: a box 500 high needs
    // a width above 18; a box cut to zero width with non-negative height fails.
    if (b.x1 - b.x0 > 0.02f * (b.y1 - b.y0) + 8.0f) kept.push_back(b);
  }
  return kept;
}

std::vector<PageRect> refine_text_boxes(std::span<const PageRect> boxes, std::span<const Polygon> bubbles,
                                        std::span<const bool> dark, const Gray8& page) {
  // The bubble bounding boxes are computed once and reused for every box.
  const float fw = static_cast<float>(page.width()), fh = static_cast<float>(page.height());
  std::vector<PageRect> bubble_boxes;
  bubble_boxes.reserve(bubbles.size());
  for (const Polygon& p : bubbles) bubble_boxes.push_back(polygon_box(p));

  struct Record {
    PageRect rect;
    float share;
    bool dark;
  };
  std::vector<PageRect> list;
  std::vector<Record> records;
  for (const PageRect& b : boxes) {
    const std::uint32_t px0 = floor_u32(std::fmax(b.x0, 0.0f)), py0 = floor_u32(std::fmax(b.y0, 0.0f));
    // Never beyond the raster, even where the float limit rounds above a huge size.
    const std::uint32_t px1 = std::min(floor_u32(std::fmin(b.x1, fw)), page.width());
    const std::uint32_t py1 = std::min(floor_u32(std::fmin(b.y1, fh)), page.height());
    // Negated so that boxes that are empty or wholly off the page after clipping are skipped.
    if (!(px1 > px0 && py1 > py0)) continue;
    // Keeps bw + 8 and bh + 8 for the mask below from wrapping.
    if (px1 - px0 > UINT32_MAX - 8 || py1 - py0 > UINT32_MAX - 8) continue;
    const std::uint32_t bw = px1 - px0, bh = py1 - py0;
    // The product is taken in 64 bits before it becomes float, so large boxes don't overflow it.
    const float area = static_cast<float>(static_cast<std::uint64_t>(bw) * bh);

    records.clear();
    for (std::size_t i = 0; i < bubbles.size(); ++i) {
      const float s = intersection_area(b, bubble_boxes[i]);
      // s is the overlap with the bubble's bounding box, not with its polygon.
      if (!(s > 0)) continue;
      const bool d = flag_at(dark, i);
      // The mask reaches 4 pixels beyond the box on each side, so erosion at the box border still
      // sees the polygon outside it. Eroding by 3 keeps pixels next to the polygon's edge out of
      // the count.
      Mask m(bw + 8, bh + 8);
      detail::fill_polygon_mask_at(bubbles[i], m, static_cast<std::int64_t>(px0) - 4,
                                   static_cast<std::int64_t>(py0) - 4);
      m = erode(m, 3);
      std::uint64_t covered = 0, ink = 0;
      std::uint32_t cmin = UINT32_MAX, cmax = 0, rmin = UINT32_MAX, rmax = 0;
      for (std::uint32_t r = 0; r < bh; ++r) {
        const std::uint8_t* mrow = m.row(r + 4) + 4;
        const std::uint8_t* g = page.row(py0 + r) + px0;
        for (std::uint32_t c = 0; c < bw; ++c) {
          if (!mrow[c]) continue;
          ++covered;
          if (!is_ink(g[c], d)) continue;
          ++ink;
          cmin = std::min(cmin, c);
          cmax = std::max(cmax, c);
          rmin = std::min(rmin, r);
          rmax = std::max(rmax, r);
        }
      }
      // A bubble counts only if its mask covers at least 5 % of the box and ink exceeds 2 % of
      // that. Example: a 200×100 box needs 1000 covered pixels; with 5000 covered, more than 100
      // ink pixels.
      if (!(static_cast<float>(covered) >= 0.05f * area && static_cast<float>(ink) > 0.02f * static_cast<float>(covered)))
        continue;
      const float x0 = static_cast<float>(px0), y0 = static_cast<float>(py0);
      // The ink bounds padded by 10 pixels and clipped to the pixel box; share is the bubble-box
      // overlap over the box's pixel area.
      records.push_back({{std::fmax(x0, x0 + static_cast<float>(cmin) - 10.0f),
                          std::fmax(y0, y0 + static_cast<float>(rmin) - 10.0f),
                          std::fmin(static_cast<float>(px1), x0 + static_cast<float>(cmax) + 10.0f),
                          std::fmin(static_cast<float>(py1), y0 + static_cast<float>(rmax) + 10.0f)},
                         s / area, d});
    }

    // Without inked bubbles the box stays. With one, it stays if that bubble's box covers at least
    // 80 % of it, or if both the bubble and the box are dark; otherwise the ink rectangle replaces
    // it. With several bubbles, each gives its own rectangle and the box is dropped.
    if (records.empty()) {
      list.push_back(b);
    } else if (records.size() == 1) {
      const Record& rec = records.front();
      if (rec.share >= 0.8f || (rec.dark && rect_is_dark(b, page)))
        list.push_back(b);
      else
        list.push_back(rec.rect);
    } else {
      for (const Record& rec : records) list.push_back(rec.rect);
    }
  }

  // Smaller rects come first, so a rect is dropped when it overlaps an already kept one by more
  // than half of the smaller area. Example: areas 100 and 400 overlapping by 60 give 60 > 50, so
  // the later one is dropped.
  sort_by_area(list);
  std::vector<PageRect> out;
  for (const PageRect& r : list) {
    const float ar = rect_area(r);
    const bool repeats = std::any_of(out.begin(), out.end(), [&](const PageRect& k) {
      return intersection_area(r, k) > 0.5f * std::fmin(ar, rect_area(k));
    });
    if (!repeats) out.push_back(r);
  }
  return out;
}

std::vector<PageRect> find_text_in_empty_bubbles(std::span<const Polygon> bubbles, std::span<const bool> dark,
                                                 const Gray8& page, std::span<const PageRect> known) {
  const std::uint32_t w = page.width(), h = page.height();
  // 0.1 % of the page's pixels, with the product taken in 64 bits.
  const float min_covered = 0.001f * static_cast<float>(static_cast<std::uint64_t>(w) * h);
  std::vector<PageRect> found;
  const auto holds_centre = [](const Polygon& p, const PageRect& r) {
    return contains_point(p, (r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f);
  };
  for (std::size_t i = 0; i < bubbles.size(); ++i) {
    const Polygon& bubble = bubbles[i];
    // Rectangles found earlier in this loop count as known too, so the same lettering is not found
    // again in a later bubble that holds its centre.
    if (std::any_of(known.begin(), known.end(), [&](const PageRect& r) { return holds_centre(bubble, r); }) ||
        std::any_of(found.begin(), found.end(), [&](const PageRect& r) { return holds_centre(bubble, r); }))
      continue;
    const bool d = flag_at(dark, i);
    // Erodes by 7; the area off the page counts as inside, so the bubble is not eroded away at the
    // page edge.
    const OffsetMask m = eroded_polygon_mask(bubble, w, h, 7);
    std::uint64_t covered = 0, ink = 0;
    std::int64_t xmin = INT64_MAX, ymin = INT64_MAX, xmax = INT64_MIN, ymax = INT64_MIN;
    // Only the part of the mask that lies on the page.
    const std::int64_t c0 = std::max<std::int64_t>(0, -m.ox), r0 = std::max<std::int64_t>(0, -m.oy);
    const std::int64_t c1 = std::min<std::int64_t>(m.mask.width(), static_cast<std::int64_t>(w) - m.ox);
    const std::int64_t r1 = std::min<std::int64_t>(m.mask.height(), static_cast<std::int64_t>(h) - m.oy);
    for (std::int64_t r = r0; r < r1; ++r) {
      const std::uint8_t* mrow = m.mask.row(static_cast<std::uint32_t>(r));
      const std::int64_t py = m.oy + r;
      const std::uint8_t* g = page.row(static_cast<std::uint32_t>(py));
      for (std::int64_t c = c0; c < c1; ++c) {
        if (!mrow[c]) continue;
        ++covered;
        const std::int64_t px = m.ox + c;
        if (!is_ink(g[px], d)) continue;
        ++ink;
        xmin = std::min(xmin, px);
        xmax = std::max(xmax, px);
        ymin = std::min(ymin, py);
        ymax = std::max(ymax, py);
      }
    }
    const float fc = static_cast<float>(covered), fi = static_cast<float>(ink);
    // Needs enough covered area and ink strictly between 1 % and 35 % of it. Example: 4000 covered
    // pixels need 41 to 1399 ink pixels. Because of the strict lower bound, at least one ink pixel
    // exists, so the bounds below are set.
    if (!(fc >= min_covered && fi > 0.01f * fc && fi < 0.35f * fc)) continue;
    // The ink bounds padded by 10 pixels and clipped to 0..w and 0..h.
    found.push_back({static_cast<float>(std::max<std::int64_t>(xmin - 10, 0)),
                     static_cast<float>(std::max<std::int64_t>(ymin - 10, 0)),
                     static_cast<float>(std::min<std::int64_t>(xmax + 10, w)),
                     static_cast<float>(std::min<std::int64_t>(ymax + 10, h))});
  }
  return found;
}

}  // namespace lurafe::page::layout
