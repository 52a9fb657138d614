// Gaussian blur of grey rasters: a separable kernel of standard deviation sigma, truncated at
// ceil(4 sigma) pixels, with the edge pixels repeated beyond the border. The 8-bit form rounds halves away
// from zero.
#pragma once

#include "page/raster.h"

namespace lurafe::page {

Gray8 gaussian_blur(const Gray8& image, float sigma);
GrayF32 gaussian_blur(const GrayF32& image, float sigma);

}  // namespace lurafe::page
