// Frames of outlines: an unrotated rectangle turned about its own centre. The frame of a region or text
// outline (recognising rotated rectangles), the plain bounding box of points, and the carrying of points
// between page coordinates (f64) and a frame's local coordinates (f32, the rectangle's top-left at 0, 0).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "render/layout/types.h"
#include "scene/stored/records.h"

namespace lurafe::render::bubble {

using PagePoint = scene::Point;
using LocalPoint = layout::PointF;

inline constexpr std::size_t kMaxOutlinePoints = 1024;

struct Frame {
  float x = 0;  // top-left corner of the unrotated rectangle
  float y = 0;
  float width = 0;
  float height = 0;
  float angle_degrees = 0;  // about the centre
  bool operator==(const Frame&) const = default;
};

struct Box {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Box&) const = default;
};

// With an angle: the bounds of the points turned by minus the angle, turned back. Without: four points
// forming a rectangle give it (its width along p0→p1); any other outline its axis-aligned box. None for
// non-finite input or a box without width or height.
std::optional<Frame> outline_frame(std::span<const PagePoint> outline, std::optional<float> angle_degrees = std::nullopt);
std::optional<Box> outline_bounds(std::span<const PagePoint> outline);
// Empty for more than 1024 points.
std::vector<LocalPoint> outline_to_local(std::span<const PagePoint> outline, const Frame& frame);
std::vector<LocalPoint> points_to_local(std::span<const PagePoint> points, const Frame& frame);
std::vector<PagePoint> local_to_page(std::span<const LocalPoint> points, const Frame& frame);

// One point in f32 as points_to_local turns it.
LocalPoint point_to_local(LocalPoint page, const Frame& frame);

}  // namespace lurafe::render::bubble
