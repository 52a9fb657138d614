// Colour conversions shared by the analysis passes.
#pragma once

#include "page/raster.h"

namespace lurafe::page {

// Grey with the luma weights 0.2126 R + 0.7152 G + 0.0722 B, rounded to the nearest value.
Gray8 to_gray(const Rgb8& image);

// Each channel as a float 0..255 (for the float kernels).
GrayF32 to_float(const Gray8& image);

}  // namespace lurafe::page
