// Polygons in page pixels and filled-polygon drawing of integer vertices.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "page/raster.h"

namespace lurafe::page {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The last point joins the first; polygons are not closed explicitly.
using Polygon = std::vector<Point>;

struct IntPoint {
  std::int64_t x = 0, y = 0;
  bool operator==(const IntPoint&) const = default;
};

// Draws the polygon filled, interior and edges, with `value`: a scanline fill (even-odd rule) plus the
// edges as line segments. Parts outside the raster are ignored. Rows and segments are clipped to the
// raster before any stepping, so vertices far off the raster cost nothing. Fewer than three vertices
// draw nothing.
void fill_polygon(Gray8& mask, std::span<const IntPoint> vertices, std::uint8_t value = 255);

// A line segment from a to b (both ends included), clipped to the raster.
void draw_segment(Gray8& mask, IntPoint a, IntPoint b, std::uint8_t value = 255);

}  // namespace lurafe::page
