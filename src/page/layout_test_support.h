// Synthetic pages for the layout and cleaning tests: white ellipse bubbles with black bars as lettering,
// flat and screentoned areas, rectangles and polygons.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "page/polygon.h"
#include "page/raster.h"

namespace lurafe::page::testing {

inline Polygon ellipse(float cx, float cy, float rx, float ry, int n = 64) {
  Polygon p;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    p.push_back({static_cast<float>(cx + rx * std::cos(t)), static_cast<float>(cy + ry * std::sin(t))});
  }
  return p;
}

inline Polygon rect_polygon(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

template <class R>
void fill_rect(R& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
               std::initializer_list<std::uint8_t> value) {
  for (std::uint32_t y = y0; y < y1 && y < r.height(); ++y)
    for (std::uint32_t x = x0; x < x1 && x < r.width(); ++x) {
      unsigned c = 0;
      for (auto v : value) r.at(x, y, c++) = v;
    }
}

// Pixels whose normalised distance from the ellipse's centre lies in [inner, outer).
template <class R>
void fill_ellipse_ring(R& r, float cx, float cy, float rx, float ry, float inner, float outer,
                       std::initializer_list<std::uint8_t> value) {
  for (std::uint32_t y = 0; y < r.height(); ++y)
    for (std::uint32_t x = 0; x < r.width(); ++x) {
      const float dx = (x - cx) / rx, dy = (y - cy) / ry;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d >= inner && d < outer) {
        unsigned c = 0;
        for (auto v : value) r.at(x, y, c++) = v;
      }
    }
}

// A checkerboard of 1-pixel dots: no grey bin holds much more than half of it.
template <class R>
void screentone(R& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1 && y < r.height(); ++y)
    for (std::uint32_t x = x0; x < x1 && x < r.width(); ++x)
      for (unsigned c = 0; c < R::kChannels; ++c) r.at(x, y, c) = ((x + y) & 1) ? 40 : 230;
}

inline std::size_t count_set(const Gray8& m) {
  std::size_t n = 0;
  for (auto v : m.vector()) n += v != 0;
  return n;
}

}  // namespace lurafe::page::testing
