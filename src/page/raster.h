// Page rasters (the codec's image types, named here too), masks and labels. Also the page and pixel
// rectangles every analysis function speaks in, the rule that turns one into the other, and the float
// helpers (total order, quantisation) that keep sorting and rounding defined for every input.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>  // std::cmp_less, used by base/saturate.h
#include <vector>

#include "base/saturate.h"
#include "codec/image.h"

namespace lurafe::page {

using codec::raster_sample_count;
using codec::Raster;
using codec::Gray8;
using codec::GrayAlpha8;
using codec::Rgb8;
using codec::Rgba8;
using codec::Gray16;
using codec::GrayAlpha16;
using codec::Rgb16;
using codec::Rgba16;
using codec::Rgb32F;
using codec::Rgba32F;
using codec::GrayF32;
using codec::DecodedImage;
using codec::image_width;
using codec::image_height;

// Masks are grey rasters of 255 (set) and 0 (clear).
using Mask = Gray8;
// Connected-component labels, 0 for background.
using Labels = Raster<std::uint32_t, 1>;

// Page pixels, right and bottom exclusive.
struct PageRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PageRect&) const = default;
};

// Pixel columns x0..x1-1 and rows y0..y1-1.
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
  std::uint32_t width() const noexcept { return x1 > x0 ? x1 - x0 : 0; }
  std::uint32_t height() const noexcept { return y1 > y0 ? y1 - y0 : 0; }
  bool operator==(const PixelRect&) const = default;
};

// Float to u32 with saturation: NaN and negatives give 0, values beyond the range the maximum.
inline std::uint32_t saturate_u32(float v) noexcept { return saturating_cast<std::uint32_t>(v); }

// Left and top truncated, right and bottom rounded up, negatives raised to 0, saturating, clamped to the
// raster. A rect wholly outside the raster becomes empty.
inline PixelRect rect_to_pixels(PageRect r, std::uint32_t width, std::uint32_t height) noexcept {
  auto lo = [](float v) { return saturate_u32(std::trunc(v)); };
  auto hi = [](float v) { return saturate_u32(std::ceil(v)); };
  PixelRect p{lo(r.x0), lo(r.y0), hi(r.x1), hi(r.y1)};
  p.x0 = p.x0 < width ? p.x0 : width;
  p.x1 = p.x1 < width ? p.x1 : width;
  p.y0 = p.y0 < height ? p.y0 : height;
  p.y1 = p.y1 < height ? p.y1 : height;
  return p;
}

// IEEE 754 total order of 32-bit floats as a signed key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float v) noexcept {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}
inline bool total_less(float a, float b) noexcept { return total_order_key(a) < total_order_key(b); }
// -1, 0 or 1.
inline int total_cmp(float a, float b) noexcept {
  auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// A key quantised by a step: rint(value / step) in single precision, ties to even.
inline float quantise(float value, float step) noexcept { return std::nearbyint(value / step); }

// Rounds to the nearest integer with halves away from zero and clamps to the sample range (0..255, 0..65535).
// Written without branches or a call to round() so that loops storing samples vectorise: NaN and values
// at or below 0 give 0 (the first comparison is false for NaN), then the integer part of the clamped value
// plus one where its fraction (exact in binary floating point) is at least a half.
inline std::int32_t round_clamped(float v, float limit) noexcept {
  v = v > 0.0f ? v : 0.0f;
  v = v < limit ? v : limit;
  const auto t = static_cast<std::int32_t>(v);
  return t + (v - static_cast<float>(t) >= 0.5f ? 1 : 0);
}
inline std::uint8_t round_to_u8(float v) noexcept { return static_cast<std::uint8_t>(round_clamped(v, 255.0f)); }
inline std::uint16_t round_to_u16(float v) noexcept {
  return static_cast<std::uint16_t>(round_clamped(v, 65535.0f));
}

}  // namespace lurafe::page
