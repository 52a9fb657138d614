// Resizing of 8-bit RGB rasters for the detector models' inputs: a separable linear (triangle) filter
// in 22-bit fixed point, with its own window, weight rounding and pixel rounding rules. The models see
// exactly these pixel values, so the arithmetic is fixed to the bit; see resize.cpp.
#pragma once

#include <cstdint>
#include <vector>

namespace lurafe::resize {

// An 8-bit RGB raster, rows from the top, three bytes (red, green, blue) per pixel: pixel (x, y) starts
// at byte 3 × (y × width + x).
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbImage&) const = default;
};

// Fixed-point weights have 22 fractional bits: kWeightOne stands for 1.0.
inline constexpr std::int32_t kWeightOne = 1 << 22;

// The weights of one output column (horizontal pass) or row (vertical pass): weights[k] applies to the
// source index start + k. An entry may have no weights.
struct WeightEntry {
  std::uint32_t start = 0;
  std::vector<std::int32_t> weights;

  bool operator==(const WeightEntry&) const = default;
};

using WeightTable = std::vector<WeightEntry>;

// The weight table of one pass: one entry per output index, in output order.
WeightTable triangle_weights(double ratio, double support, std::uint32_t source_size, std::uint32_t output_count);

// A new image of exactly width × height pixels made from `image` (which is not changed): the horizontal
// pass first (only when the width changes), its result rounded to bytes, then the vertical pass (only
// when the height changes). Equal sizes give an exact copy.
RgbImage resize_rgb8(const RgbImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace lurafe::resize
