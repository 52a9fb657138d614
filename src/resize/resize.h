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

// Borrowed 8-bit RGB pixels in RgbImage's layout (3 × width × height bytes, rows from the top).
struct RgbView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline RgbView view_of(const RgbImage& image) noexcept {
  return RgbView{image.pixels.data(), image.width, image.height};
}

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

// The same pixels as resize_rgb8, without its intermediate image: the vertical pass takes the rows of
// the horizontal pass from a ring as deep as its longest window, so beside the result only a few rows
// are held. `image` must hold 3 × width × height bytes.
RgbImage resize_rgb8_streamed(RgbView image, std::uint32_t width, std::uint32_t height);

}  // namespace lurafe::resize
