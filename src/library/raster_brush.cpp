/*
 * Paints or erases a round, anti-aliased stroke in place on an RGBA image by sweeping a disc along
 * a polyline. draw_stroke builds a Brush from the packed colour and diameter, then passes each
 * consecutive point pair, and finally the last point alone, to draw_segment. draw_segment visits
 * only the pixel box the disc can reach and turns each pixel centre's distance from the segment
 * into a coverage. blend then applies that coverage to the pixel, as straight-alpha source-over
 * when painting or as an alpha reduction when erasing.
 */
#include "library/raster_brush.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lurafe::project {
namespace {

struct Brush {
  // edge is radius + 0.5, so coverage falls from 1 to 0 across a rim one pixel wide.
  double radius;
  double edge;
  bool erase;
  float rgba[4];
};

// Halves away from zero, then into a byte.
std::uint8_t to_byte(float v) noexcept {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;  // also NaN
  if (r >= 255.0f) return 255;
  return static_cast<std::uint8_t>(r);
}

// One end of a half-open pixel range, clamped in double so that huge or negative values never reach the
// integer conversion.
std::size_t clamp_bound(double v, std::uint32_t limit) noexcept {
  const double c = std::clamp(v, 0.0, static_cast<double>(limit));
  return static_cast<std::size_t>(c);
}

// Erasing scales alpha by 1 - coverage and keeps colour. Painting uses out = sa + da(1 - sa), with
// channels as alpha-weighted mixes divided by out; e.g. alpha 0x80 at half coverage over a clear
// pixel gives sa ≈ 0.251, so alpha 64 and exactly the brush colour.
void blend(std::uint8_t* px, float coverage, const Brush& b) noexcept {
  if (b.erase) {
    px[3] = to_byte((1.0f - coverage) * static_cast<float>(px[3]));
    return;
  }
  const float sa = coverage * b.rgba[3];
  const float da = static_cast<float>(px[3]) / 255.0f;
  const float inv = 1.0f - sa;
  const float out = inv * da + sa;
  // out is 0 only when both alphas are 0; the channels are then kept, which avoids dividing by
  // zero.
  if (out > 0.0f) {
    for (int c = 0; c < 3; ++c) {
      const float old = static_cast<float>(px[c]) / 255.0f;
      px[c] = to_byte((old * da * inv + b.rgba[c] * sa) / out * 255.0f);
    }
  }
  px[3] = to_byte(out * 255.0f);
}

void draw_segment(codec::Rgba8& image, const Brush& b, StrokePoint a, StrokePoint e) noexcept {
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(e.x) || !std::isfinite(e.y)) return;
  // The box reaches edge past each end, beyond which coverage is 0, and is half-open. For example,
  // a point at (10, 10) with diameter 4 gives floor(7.5) = 7 and ceil(12.5) = 13, so pixels 7..12.
  const std::size_t x0 = clamp_bound(std::floor(std::min(a.x, e.x) - b.radius - 0.5), image.width());
  const std::size_t x1 = clamp_bound(std::ceil(std::max(a.x, e.x) + b.radius + 0.5), image.width());
  const std::size_t y0 = clamp_bound(std::floor(std::min(a.y, e.y) - b.radius - 0.5), image.height());
  const std::size_t y1 = clamp_bound(std::ceil(std::max(a.y, e.y) + b.radius + 0.5), image.height());
  // Empty when the whole segment lies off the image.
  if (x0 >= x1 || y0 >= y1) return;

  const double dx = e.x - a.x;
  const double dy = e.y - a.y;
  const double len2 = dx * dx + dy * dy;
  const std::size_t stride = static_cast<std::size_t>(image.width()) * 4;
  std::uint8_t* const base = image.data();
  for (std::size_t y = y0; y < y1; ++y) {
    const double cy = static_cast<double>(y) + 0.5;
    std::uint8_t* row = base + y * stride;
    for (std::size_t x = x0; x < x1; ++x) {
      const double cx = static_cast<double>(x) + 0.5;
      double t = 0.0;
      // Projects the pixel centre onto the segment, clamped to its ends; a zero-length segment
      // keeps t = 0, so the distance is measured to the point itself.
      if (len2 != 0.0) t = std::clamp(((cx - a.x) * dx + (cy - a.y) * dy) / len2, 0.0, 1.0);
      const double px = a.x + t * dx;
      const double py = a.y + t * dy;
      const double ox = cx - px;
      const double oy = cy - py;
      const double dist = std::sqrt(ox * ox + oy * oy);
      // Full coverage within radius - 0.5 of the path, none from radius + 0.5 outward.
      const float coverage = static_cast<float>(std::clamp(b.edge - dist, 0.0, 1.0));
      if (coverage == 0.0f) continue;
      blend(row + x * 4, coverage, b);
    }
  }
}

}  // namespace

void RasterLayer::draw_stroke(codec::Rgba8& image, StrokeMode mode, std::uint32_t colour, float diameter,
                              std::span<const StrokePoint> points) noexcept {
  // The callers refuse these before drawing; a stray NaN or infinity would otherwise turn into a
  // whole-image box or undefined conversions.
  if (!std::isfinite(diameter) || !(diameter > 0.0f) || points.empty() || image.empty()) return;
  Brush b{};
  b.radius = static_cast<double>(diameter) * 0.5;
  b.edge = b.radius + 0.5;
  b.erase = mode == StrokeMode::Erase;
  // Red is taken from the lowest byte and alpha from the highest.
  b.rgba[0] = static_cast<float>(colour & 0xFFu) / 255.0f;
  b.rgba[1] = static_cast<float>((colour >> 8) & 0xFFu) / 255.0f;
  b.rgba[2] = static_cast<float>((colour >> 16) & 0xFFu) / 255.0f;
  b.rgba[3] = static_cast<float>(colour >> 24) / 255.0f;
  // Segments blend independently, so shared points are blended again; the final dot also lets a
  // single point draw.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) draw_segment(image, b, points[i], points[i + 1]);
  draw_segment(image, b, points.back(), points.back());
}

}  // namespace lurafe::project
