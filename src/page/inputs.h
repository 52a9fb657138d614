// Preparing page pixels for upload: the detection copy, fitting to a longer side, and text-region crops.
#pragma once

#include <cstdint>

#include "page/raster.h"

namespace lurafe::page {

// A page scaled by `factor` (at most 1): scaled size = page size × factor.
struct ScaledPage {
  DecodedImage image;
  float factor = 1.0f;
};

// Longer side at most 1600 pixels, Catmull-Rom; an exact copy when the size does not change.
ScaledPage downscale_for_detect(const DecodedImage& image);

// Longer side at most n pixels, Lanczos-3; never enlarges (an exact copy when it already fits).
DecodedImage fit_longer_side(const DecodedImage& image, std::uint32_t n);

// The sizes the two operations above produce, for callers that only need them.
struct ImageSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const ImageSize&) const = default;
};
std::pair<ImageSize, float> detect_size(std::uint32_t width, std::uint32_t height);
ImageSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t n);

namespace inputs {

// A text region's bounds as the reading stage holds them.
struct CropRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The region with an 8-pixel margin; pixels beyond the page are black. Never empty.
Rgb8 crop_region(const Rgb8& page, CropRect rect);

}  // namespace inputs
}  // namespace lurafe::page
