// Resampling to an exact size with separable filters. Pixel centres are aligned ((i + 0.5) × scale in
// the source); when reducing, the kernel is widened by the reduction factor so every source pixel
// contributes. Weights are normalised per output sample; 8- and 16-bit results are rounded to the nearest
// integer (halves away from zero) and clamped, float results are kept as computed.
#pragma once

#include <cstdint>

#include "page/raster.h"

namespace lurafe::page {

enum class Filter {
  CatmullRom,  // cubic convolution, a = -0.5
  Lanczos3,    // sinc windowed by sinc, three lobes
  Triangle,    // linear
  Nearest,
  Gaussian,    // exp(-x² / (2 · 0.5²)), cut at three pixels
};

template <class T, unsigned C>
Raster<T, C> resample(const Raster<T, C>& image, std::uint32_t width, std::uint32_t height, Filter filter);

DecodedImage resample(const DecodedImage& image, std::uint32_t width, std::uint32_t height, Filter filter);

// The kernel's value at x (in source pixels of an enlargement) and its support radius.
double filter_kernel(Filter filter, double x);
double filter_support(Filter filter);

}  // namespace lurafe::page
