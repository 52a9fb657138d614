// Erosion, dilation, opening and closing of grey rasters (masks of 0 and 255 in practice) by a square of
// radius r (the L-infinity norm, a (2r + 1) × (2r + 1) window). The area beyond the raster's edge counts
// neither as set nor as clear: erosion takes the minimum and dilation the maximum over the part of the
// window that lies inside the raster.
#pragma once

#include <cstdint>

#include "page/raster.h"

namespace lurafe::page {

Gray8 erode(const Gray8& image, std::uint32_t radius);
Gray8 dilate(const Gray8& image, std::uint32_t radius);
// Erosion, then dilation.
Gray8 open(const Gray8& image, std::uint32_t radius);
// Dilation, then erosion.
Gray8 close(const Gray8& image, std::uint32_t radius);

}  // namespace lurafe::page
