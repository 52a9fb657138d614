// The pixels a repaint changed: positions in page coordinates, in the order they were painted. The page
// cleaner marks them in its cleanup mask.
#pragma once

#include <cstdint>
#include <vector>

namespace lurafe::page {

struct PixelPos {
  std::uint32_t x = 0, y = 0;
  bool operator==(const PixelPos&) const = default;
};

using PaintedPixels = std::vector<PixelPos>;

}  // namespace lurafe::page
