/*
 * Computes the frame of an outline (an unrotated rectangle plus a turn about its centre) and
 * carries points between page space and a frame's local space. outline_frame takes one of three
 * routes: a given angle fits bounds in turned coordinates, four points forming a rectangle give
 * the frame directly, and anything else falls back to axis_aligned, which outline_bounds also uses
 * without the angle. point_to_local and local_to_page are inverse turns about the frame centre,
 * the first in f32 and the second in f64.
 */
#include "render/bubble/frame.h"

#include <algorithm>
#include <cmath>

namespace lurafe::render::bubble {

namespace {

constexpr double kF64Epsilon = 2.220446049250313e-16;

// Narrows to f32 before checking, so a double too large for f32 becomes infinite and is rejected.
// The !(> 0) tests reject NaN as well as zero or negative width and height. The angle passes
// through unchecked.
std::optional<Frame> to_frame(double x, double y, double w, double h, float angle) {
  Frame f{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), angle};
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height)) return std::nullopt;
  if (!(f.width > 0) || !(f.height > 0)) return std::nullopt;
  return f;
}

bool all_finite(std::span<const PagePoint> points) {
  return std::all_of(points.begin(), points.end(), [](const PagePoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// A single point, or points all on one vertical or horizontal line, gives zero width or height and
// so none.
std::optional<Frame> axis_aligned(std::span<const PagePoint> outline) {
  if (outline.empty() || !all_finite(outline)) return std::nullopt;
  double x0 = outline[0].x, x1 = outline[0].x, y0 = outline[0].y, y1 = outline[0].y;
  for (const PagePoint& p : outline) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return to_frame(x0, y0, x1 - x0, y1 - y0, 0.0f);
}

}  // namespace

std::optional<Frame> outline_frame(std::span<const PagePoint> outline, std::optional<float> angle_degrees) {
  if (angle_degrees) {
    const float angle = *angle_degrees;
    if (!std::isfinite(angle) || outline.empty() || !all_finite(outline)) return std::nullopt;
    // Each point is turned by minus the angle (u along the frame's width, v along its height), the
    // box is taken there, and its centre is turned back. Example at 90°: corners
    // (0,0),(2,0),(2,1),(0,1) give u in [0,1] and v in [-2,0], so centre (1, 0.5) and a 1×2 frame
    // with x 0.5, y -0.5.
    const double a = static_cast<double>(angle) * 0.017453292519943295;
    const double c = std::cos(a);
    const double s = std::sin(a);
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (const PagePoint& p : outline) {
      const double u = p.x * c + p.y * s;
      const double v = -p.x * s + p.y * c;
      u0 = std::min(u0, u);
      u1 = std::max(u1, u);
      v0 = std::min(v0, v);
      v1 = std::max(v1, v);
    }
    const double cu = (u0 + u1) / 2;
    const double cv = (v0 + v1) / 2;
    const double cx = cu * c - cv * s;
    const double cy = cu * s + cv * c;
    const double w = u1 - u0;
    const double h = v1 - v0;
    return to_frame(cx - w / 2, cy - h / 2, w, h, angle);
  }
  if (outline.size() == 4) {
    const PagePoint& p0 = outline[0];
    const PagePoint& p1 = outline[1];
    const PagePoint& p2 = outline[2];
    const PagePoint& p3 = outline[3];
    const double a = std::hypot(p1.x - p0.x, p1.y - p0.y);
    const double b = std::hypot(p2.x - p1.x, p2.y - p1.y);
    // A repeated first or second point returns none here rather than falling back to the
    // axis-aligned box.
    if (!std::isfinite(a) || !std::isfinite(b) || a <= kF64Epsilon || b <= kF64Epsilon) return std::nullopt;
    // The tolerance scales with the longer side, and is never below 1e-6. The tests: opposite
    // sides have equal length, the diagonals share a midpoint, and p0→p1 is perpendicular to p1→p2
    // to within a cosine of 1e-6.
    const double tol = std::max({a, b, 1.0}) * 1e-6;
    const bool rectangle = std::fabs(std::hypot(p3.x - p2.x, p3.y - p2.y) - a) <= tol &&
                           std::fabs(std::hypot(p0.x - p3.x, p0.y - p3.y) - b) <= tol &&
                           std::fabs((p0.x + p2.x) - (p1.x + p3.x)) <= tol &&
                           std::fabs((p0.y + p2.y) - (p1.y + p3.y)) <= tol &&
                           std::fabs((p1.x - p0.x) * (p2.x - p1.x) + (p1.y - p0.y) * (p2.y - p1.y)) <= a * b * 1e-6;
    if (rectangle) {
      const double cx = (p0.x + p1.x + p2.x + p3.x) / 4;
      const double cy = (p0.y + p1.y + p2.y + p3.y) / 4;
      // Width runs along p0→p1 and the angle is that side's direction. So
      // (0,0),(0,4),(-3,4),(-3,0) gives width 4, height 3 and angle 90° about centre (-1.5, 2),
      // which puts x at -3.5 and y at 0.5.
      const double angle = std::atan2(p1.y - p0.y, p1.x - p0.x) * 57.29577951308232;
      return Frame{static_cast<float>(cx - a / 2), static_cast<float>(cy - b / 2), static_cast<float>(a),
                   static_cast<float>(b), static_cast<float>(angle)};
    }
  }
  return axis_aligned(outline);
}

std::optional<Box> outline_bounds(std::span<const PagePoint> outline) {
  std::optional<Frame> f = axis_aligned(outline);
  if (!f) return std::nullopt;
  return Box{f->x, f->y, f->width, f->height};
}

LocalPoint point_to_local(LocalPoint p, const Frame& frame) {
  // Turns by minus the frame angle about the frame centre, then shifts by the half extents so the
  // unrotated top-left lands at (0, 0); local_to_page undoes it.
  const float a = frame.angle_degrees * -0.017453292f;
  const float s = std::sin(a);
  const float c = std::cos(a);
  const float hw = frame.width / 2;
  const float hh = frame.height / 2;
  const float dx = p.x - (frame.x + hw);
  const float dy = p.y - (frame.y + hh);
  return LocalPoint{dx * c - dy * s + hw, dx * s + dy * c + hh};
}

std::vector<LocalPoint> points_to_local(std::span<const PagePoint> points, const Frame& frame) {
  std::vector<LocalPoint> out;
  out.reserve(points.size());
  for (const PagePoint& p : points) {
    // Page coordinates are narrowed to f32 before the turn, so large coordinates lose precision
    // here.
    out.push_back(point_to_local(LocalPoint{static_cast<float>(p.x), static_cast<float>(p.y)}, frame));
  }
  return out;
}

std::vector<LocalPoint> outline_to_local(std::span<const PagePoint> outline, const Frame& frame) {
  // An outline longer than kMaxOutlinePoints gives an empty result, not a truncated one.
  if (outline.size() > kMaxOutlinePoints) return {};
  return points_to_local(outline, frame);
}

std::vector<PagePoint> local_to_page(std::span<const LocalPoint> points, const Frame& frame) {
  // The inverse of point_to_local, in f64: take the offset from the local centre, turn it by plus
  // the angle, and add the page centre.
  const double a = static_cast<double>(frame.angle_degrees) * 0.017453292519943295;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double hx = static_cast<double>(frame.width) * 0.5;
  const double hy = static_cast<double>(frame.height) * 0.5;
  const double ox = static_cast<double>(frame.x) + hx;
  const double oy = static_cast<double>(frame.y) + hy;
  std::vector<PagePoint> out;
  out.reserve(points.size());
  for (const LocalPoint& l : points) {
    const double dx = static_cast<double>(l.x) - hx;
    const double dy = static_cast<double>(l.y) - hy;
    PagePoint p;
    p.x = ox + (dx * c - dy * s);
    p.y = oy + (dx * s + dy * c);
    out.push_back(p);
  }
  return out;
}

}  // namespace lurafe::render::bubble
