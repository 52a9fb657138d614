/*
 * Shifts outline points into box-relative coordinates, optionally clamping them to the box grown
 * by a margin on every side.
 */
#include "render/layout/box_outline.h"

#include <algorithm>

#include "base/panic.h"

namespace lurafe::render::layout {

std::vector<PointF> collect_box_outline(std::span<const PointF> points, PointF origin, float width, float height,
                                        bool clamp, float margin) {
  std::vector<PointF> out;
  out.reserve(points.size());
  // Holds when width and height are each at least −2·margin; a NaN size or margin makes the
  // comparison false and also panics.
  if (clamp && !(width + margin >= -margin && height + margin >= -margin)) {
    panic("a box outline is clamped to a box of negative size");
  }
  for (const PointF& p : points) {
    PointF q{p.x - origin.x, p.y - origin.y};
    if (clamp) {
      q.x = std::clamp(q.x, -margin, width + margin);
      q.y = std::clamp(q.y, -margin, height + margin);
    }
    out.push_back(q);
  }
  return out;
}

}  // namespace lurafe::render::layout
