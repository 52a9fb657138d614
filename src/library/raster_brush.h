// The round, anti-aliased brush that paints onto and erases raster layer images: a disc swept along a
// polyline, with a soft rim one pixel wide. Works on plain RGBA pixels (straight alpha) and knows nothing
// of the scene.
#pragma once

#include <cstdint>
#include <span>

#include "page/raster.h"

namespace lurafe::project {

struct StrokePoint {
  double x = 0;
  double y = 0;
};

enum class StrokeMode : bool { Paint = false, Erase = true };

struct RasterLayer {
  // Draws the stroke into `image` in place: each segment between consecutive points, then the last point
  // once more as a dot. `colour` is packed red in the lowest byte, alpha in the highest; erasing ignores
  // it. A diameter that is not finite and positive, an empty point list, and segments with non-finite
  // ends draw nothing.
  static void draw_stroke(page::Rgba8& image, StrokeMode mode, std::uint32_t colour, float diameter,
                          std::span<const StrokePoint> points) noexcept;
};

}  // namespace lurafe::project
