// A text box's outline in the box's own coordinates.
#pragma once

#include <span>
#include <vector>

#include "render/layout/types.h"

namespace lurafe::render::layout {

// Each point made relative to the box origin; with `clamp`, x kept in [−margin, width + margin] and y in
// [−margin, height + margin]. The margin is at least 0.
std::vector<PointF> collect_box_outline(std::span<const PointF> points, PointF origin, float width, float height,
                                        bool clamp, float margin);

}  // namespace lurafe::render::layout
