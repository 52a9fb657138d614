// Removing lettering inside a speech bubble by painting the bubble's inside with its own paper colour.
#include <vector>

#include "page/labels.h"
#include "page/layout.h"
#include "page/outline.h"

namespace lurafe::page::layout {

// Paints the polygon's inner mask with the dominant colour found there, keeping ink strokes that
// reach outside that mask unless the stroke touches `text` and the pixel lies in `padded`; returns
// each painted position in page coordinates.
PaintedPixels fill_bubble(Rgb8& page, const Polygon& polygon, PixelRect text, PixelRect padded) {
  PaintedPixels painted;
  const PixelRect box = polygon_pixel_box(polygon, page.width(), page.height());
  if (box.empty()) return painted;
  const std::uint32_t w = box.width(), h = box.height();
  const Mask inner = inner_polygon_mask(polygon, box);
  const Rgb d = outline::dominant_colour(page, box, inner);
  // Paper counts as light when the channel mean is at least 128; e.g. (200, 200, 190) averages
  // 196, so light.
  const bool light = (int(d.r) + int(d.g) + int(d.b)) / 3 >= 128;

  Mask ink(w, h);
  for (std::uint32_t l = 0; l < h; ++l) {
    const std::uint8_t* p = page.pixel(box.x0, box.y0 + l);
    std::uint8_t* m = ink.row(l);
    for (std::uint32_t c = 0; c < w; ++c, p += 3) {
      const int sum = int(p[0]) + int(p[1]) + int(p[2]);
      // Ink means a channel sum below 480 on light paper, or above 287 on dark paper.
      m[c] = (light ? sum < 480 : sum > 287) ? 255 : 0;
    }
  }
  const Labelling lab = label_components(ink, Connectivity::Eight);

  // Strokes reaching to the inner edge or beyond (outline, art over the bubble, letters touching the
  // outline), and strokes that are part of the lettering.
  std::vector<char> crossing(static_cast<std::size_t>(lab.count) + 1, 0), text_stroke(crossing.size(), 0);
  const auto inside = [](PixelRect r, std::uint32_t x, std::uint32_t y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
  };
  // Records for each component whether any pixel falls outside the inner mask and whether any
  // falls inside `text`.
  for (std::uint32_t l = 0; l < h; ++l) {
    const std::uint32_t* lr = lab.labels.row(l);
    const std::uint8_t* mr = inner.row(l);
    for (std::uint32_t c = 0; c < w; ++c) {
      if (!lr[c]) continue;
      if (!mr[c]) crossing[lr[c]] = 1;
      if (inside(text, box.x0 + c, box.y0 + l)) text_stroke[lr[c]] = 1;
    }
  }

  for (std::uint32_t l = 0; l < h; ++l) {
    const std::uint32_t y = box.y0 + l;
    const std::uint32_t* lr = lab.labels.row(l);
    const std::uint8_t* mr = inner.row(l);
    std::uint8_t* p = page.pixel(box.x0, y);
    for (std::uint32_t c = 0; c < w; ++c, p += 3) {
      if (!mr[c]) continue;
      const std::uint32_t x = box.x0 + c;
      const std::uint32_t k = lr[c];
      // Label 0 is paper and is always painted.
      if (k != 0 && crossing[k] && !(text_stroke[k] && inside(padded, x, y))) continue;
      p[0] = d.r;
      p[1] = d.g;
      p[2] = d.b;
      painted.push_back({x, y});
    }
  }
  return painted;
}

}  // namespace lurafe::page::layout
