/*
 * Decides things about a page rectangle from its ink (pixels whose channels sum below 480) and its
 * paper. Each public test cuts an ink mask from the page and then reasons about something: the
 * sizes of the mask's connected components, the paper left after dilating the ink away, or whether
 * a component reaches beyond the rectangle. dominant_colour picks the paper colour with a
 * two-level histogram. is_crossed_by_art and analyze_block label a rectangle widened by 6 pixels,
 * so a component counts as leaving the block when it has a pixel in that margin.
 */
#include "page/outline.h"

#include <algorithm>
#include <cstdlib>

#include "page/labels.h"
#include "page/morphology.h"

namespace lurafe::page {

// Low edges clamp at 0 by comparison. High edges are added in 64 bits and clamped to the raster,
// so x1 + by cannot wrap. With by = 6 on a 50-wide raster, x0 = 4 gives 0 and x1 = 48 gives 50.
PixelRect widen(PixelRect r, std::uint32_t by, std::uint32_t width, std::uint32_t height) {
  PixelRect o;
  o.x0 = r.x0 > by ? r.x0 - by : 0;
  o.y0 = r.y0 > by ? r.y0 - by : 0;
  o.x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.x1} + by, width));
  o.y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.y1} + by, height));
  return o;
}

namespace outline {
namespace {

// The top three bits of r, g and b make a 9-bit bin index (0..511), and the low five bits make a
// 15-bit colour within the bin (0..32767). Grey 200 falls in bin 6 << 6 | 6 << 3 | 6 = 438, with 8
// in each 5-bit field.
inline unsigned bin_of(const std::uint8_t* p) { return (p[0] >> 5) << 6 | (p[1] >> 5) << 3 | (p[2] >> 5); }
inline unsigned colour_in_bin(const std::uint8_t* p) { return (p[0] & 31u) << 10 | (p[1] & 31u) << 5 | (p[2] & 31u); }

// The ink mask of a rect of the page, at the rect's size.
Gray8 ink_mask(const Rgb8& page, PixelRect r) {
  Gray8 m(r.width(), r.height(), 0);
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* p = page.pixel(r.x0, y);
    std::uint8_t* d = m.row(y - r.y0);
    for (std::uint32_t i = 0; i < r.width(); ++i, p += 3) d[i] = is_ink(p) ? 255 : 0;
  }
  return m;
}

// Labels (of a labelling over `outer`) that have a pixel in `outer` outside `inner`.
std::vector<char> outside_labels(const Labelling& l, PixelRect outer, PixelRect inner) {
  std::vector<char> out(static_cast<std::size_t>(l.count) + 1, 0);
  for (std::uint32_t j = 0; j < outer.height(); ++j) {
    const std::uint32_t y = outer.y0 + j;
    const bool row_in = y >= inner.y0 && y < inner.y1;
    const std::uint32_t* lab = l.labels.row(j);
    for (std::uint32_t i = 0; i < outer.width(); ++i) {
      const std::uint32_t x = outer.x0 + i;
      if (row_in && x >= inner.x0 && x < inner.x1) continue;
      out[lab[i]] = 1;
    }
  }
  // Label 0 is the background: clearing it means paper never counts as a component that leaves,
  // however much of it lies outside inner.
  out[0] = 0;
  return out;
}

}  // namespace

template <class Take>
Rgb dominant_colour(const Rgb8& page, PixelRect rect, Take take) {
  std::vector<std::uint32_t> bins(512, 0);
  std::uint64_t total = 0;
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
    const std::uint8_t* p = page.pixel(rect.x0, y);
    for (std::uint32_t x = rect.x0; x < rect.x1; ++x, p += 3)
      if (take(x, y)) {
        ++bins[bin_of(p)];
        ++total;
      }
  }
  // An empty rect, or a take that rejects every pixel, yields the white of Rgb{}.
  if (total == 0) return Rgb{};
  // First fullest bin wins, so equal counts go to the lowest bin index.
  const unsigned bin = static_cast<unsigned>(std::max_element(bins.begin(), bins.end()) - bins.begin());
  // Second pass: only pixels of the winning bin, counted by their exact low bits.
  std::vector<std::uint32_t> colours(32768, 0);
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
    const std::uint8_t* p = page.pixel(rect.x0, y);
    for (std::uint32_t x = rect.x0; x < rect.x1; ++x, p += 3)
      if (bin_of(p) == bin && take(x, y)) ++colours[colour_in_bin(p)];
  }
  // Index order within a bin is (r, g, b) order: the last of the most frequent is the greatest colour.
  unsigned best = 0;
  for (unsigned i = 0; i < colours.size(); ++i)
    if (colours[i] >= colours[best]) best = i;
  // Each channel is rebuilt from the bin's three high bits and best's five low bits. For example,
  // bin 438 with best 8 << 10 | 8 << 5 | 8 gives (200, 200, 200).
  return Rgb{static_cast<std::uint8_t>((bin >> 6) << 5 | (best >> 10)),
             static_cast<std::uint8_t>(((bin >> 3) & 7) << 5 | ((best >> 5) & 31)),
             static_cast<std::uint8_t>((bin & 7) << 5 | (best & 31))};
}

Rgb dominant_colour(const Rgb8& page, PixelRect rect) {
  return dominant_colour(page, rect, [](std::uint32_t, std::uint32_t) { return true; });
}

Rgb dominant_colour(const Rgb8& page, PixelRect rect, const Mask& mask) {
  return dominant_colour(page, rect,
                         [&](std::uint32_t x, std::uint32_t y) { return mask.at(x - rect.x0, y - rect.y0) != 0; });
}

bool is_plain_background(const Rgb8& page, PageRect rect, std::uint32_t tol, float share) {
  const PixelRect r = rect_to_pixels(rect, page.width(), page.height());
  if (r.empty()) return false;
  const std::uint32_t w = r.width(), h = r.height();
  Gray8 ink = ink_mask(page, r);

  // Specks: small 4-connected bits of ink (screentone, dirt). Many of them mean a textured area.
  Labelling l = label_components(ink, Connectivity::Four);
  // sizes[0] counts the background pixels, so components are counted from index 1.
  std::vector<std::uint32_t> sizes(static_cast<std::size_t>(l.count) + 1, 0);
  for (std::uint32_t v : l.labels.vector()) ++sizes[v];
  std::uint32_t specks = 0;
  for (std::uint32_t i = 1; i <= l.count; ++i) specks += sizes[i] < 12;
  if (specks > 25) return false;

  // Paper at least 3 pixels away from any ink.
  Gray8 near = dilate(ink, 2);
  std::uint64_t bg = 0;
  for (std::uint8_t v : near.vector()) bg += v == 0;
  const float area = static_cast<float>(static_cast<std::uint32_t>(w * h));
  // At least a fifth of the rect must be such paper: 2000 pixels of a 100 × 100 rect.
  if (static_cast<float>(bg) < 0.2f * area) return false;

  const Rgb d = dominant_colour(page, r, [&](std::uint32_t x, std::uint32_t y) {
    return near.at(x - r.x0, y - r.y0) == 0;
  });
  std::uint64_t close = 0;
  // The clamp keeps the tolerance within int. A channel difference never exceeds 255, so any tol
  // of 255 or more accepts every pixel.
  const int t = static_cast<int>(std::min<std::uint32_t>(tol, 1024));
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* p = page.pixel(r.x0, y);
    const std::uint8_t* n = near.row(y - r.y0);
    for (std::uint32_t i = 0; i < w; ++i, p += 3) {
      if (n[i] != 0) continue;
      close += std::abs(p[0] - d.r) <= t && std::abs(p[1] - d.g) <= t && std::abs(p[2] - d.b) <= t;
    }
  }
  // For example, 10 000 paper pixels with share 0.95 need 9500 of them within tol of the dominant
  // colour on all three channels.
  return static_cast<float>(close) >= share * static_cast<float>(bg);
}

bool is_crossed_by_art(const Rgb8& page, PageRect a, PageRect b) {
  const PixelRect pa = rect_to_pixels(a, page.width(), page.height());
  const PixelRect pb = rect_to_pixels(b, page.width(), page.height());
  if (pa.empty() || pb.empty()) return false;
  // Ink components with a pixel in the 6-pixel ring around pa continue beyond the surroundings.
  // Those wholly inside pa are treated as lettering.
  const PixelRect wide = widen(pa, 6, page.width(), page.height());
  Labelling l = label_components(ink_mask(page, wide), Connectivity::Eight);
  const std::vector<char> outside = outside_labels(l, wide, pa);

  Gray8 art(wide.width(), wide.height(), 0);
  for (std::uint32_t j = 0; j < wide.height(); ++j) {
    const std::uint32_t y = wide.y0 + j;
    // Only the part of pb that lies within wide is examined.
    if (y < pb.y0 || y >= pb.y1) continue;
    const std::uint32_t* lab = l.labels.row(j);
    std::uint8_t* d = art.row(j);
    for (std::uint32_t i = 0; i < wide.width(); ++i) {
      const std::uint32_t x = wide.x0 + i;
      if (x >= pb.x0 && x < pb.x1 && lab[i] != 0 && outside[lab[i]]) d[i] = 255;
    }
  }
  // Strokes up to 8 pixels wide erode away; large dark areas remain.
  Gray8 thick = erode(art, 4);
  std::uint64_t left = 0;
  for (std::uint8_t v : thick.vector()) left += v != 0;
  const float area = static_cast<float>(static_cast<std::uint32_t>(pb.width() * pb.height()));
  // With pb at 60 × 60, at least 36 pixels must survive the erosion.
  return static_cast<float>(left) >= 0.01f * area;
}

PaintedPixels analyze_block(Rgb8& page, PageRect rect) {
  const PixelRect r = rect_to_pixels(rect, page.width(), page.height());
  PaintedPixels painted;
  if (r.empty()) return painted;
  // The colour is taken over all the block's pixels, ink included.
  const Rgb d = dominant_colour(page, r);
  const PixelRect wide = widen(r, 6, page.width(), page.height());
  Labelling l = label_components(ink_mask(page, wide), Connectivity::Eight);
  // Ink whose component reaches the 6-pixel margin is kept. Paper (label 0) and ink wholly inside
  // the block are painted.
  const std::vector<char> outside = outside_labels(l, wide, r);
  // Reserves for the case where every pixel of the block is painted.
  painted.reserve(static_cast<std::size_t>(r.width()) * r.height());
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint32_t* lab = l.labels.row(y - wide.y0);
    std::uint8_t* p = page.pixel(r.x0, y);
    for (std::uint32_t x = r.x0; x < r.x1; ++x, p += 3) {
      if (outside[lab[x - wide.x0]]) continue;
      p[0] = d.r;
      p[1] = d.g;
      p[2] = d.b;
      // Rows are outer and x is inner, so positions come out in row-major order.
      painted.push_back({x, y});
    }
  }
  return painted;
}

}  // namespace outline
}  // namespace lurafe::page
