// Registering a patched copy of a page with the page: an affine motion estimated by maximising the
// enhanced correlation coefficient on quarter-size blurred grey copies, from the pixels the mask allows, and
// the patched copy resampled onto the page with it. Without a sound estimate the copy comes back unchanged.
#pragma once

#include <cstdint>
#include <optional>

#include "page/raster.h"

namespace lurafe::page::align {

// A template pixel (x, y) maps to (a x + b y + tx, c x + d y + ty), in quarter-size pixels.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Affine&) const = default;
};

// `mask`: 0 marks the pixels that may be used for the estimate (any size; it is scaled to the page's).
// The result has the patched copy's size.
Rgb8 align_to_page(const Rgb8& patched, const Rgb8& page, const Mask& mask);

// The motion align_to_page applies, or nullopt where it returns the copy unchanged.
std::optional<Affine> estimate_affine(const Rgb8& patched, const Rgb8& page, const Mask& mask);

// Grey (luma), blurred with a standard deviation of 3, reduced to a quarter of each side (at least 8) with
// the triangle filter, as floats.
GrayF32 prepare(const Rgb8& raster);

// Bilinear interpolation; positions beyond the last row or column use the edge.
double sample_bilinear(const GrayF32& raster, double x, double y);

// The pixel at (x, y) with both clamped to the raster.
double pixel_clamped(const GrayF32& raster, std::int64_t x, std::int64_t y);

}  // namespace lurafe::page::align
