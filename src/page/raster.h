// Page rasters: rows top first, each row left to right, channels interleaved. Also the page and pixel
// rectangles every analysis function speaks in, the rule that turns one into the other, and the float
// helpers (total order, quantisation) that keep sorting and rounding defined for every input.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>  // std::cmp_less, used by base/saturate.h
#include <variant>
#include <vector>

#include "base/memory.h"
#include "base/panic.h"
#include "base/saturate.h"

namespace lurafe::page {

// Number of samples of a w × h raster with c channels; throws std::bad_alloc when it cannot be addressed,
// so a hostile size fails like any other allocation instead of wrapping around.
inline std::size_t raster_sample_count(std::uint32_t w, std::uint32_t h, unsigned c) {
  unsigned __int128 n = static_cast<unsigned __int128>(w) * h * c;
  if (n > static_cast<unsigned __int128>(PTRDIFF_MAX) / 4) throw std::bad_alloc();
  return static_cast<std::size_t>(n);
}

template <class T, unsigned C>
class Raster {
 public:
  using Sample = T;
  static constexpr unsigned kChannels = C;

  Raster() = default;
  // A large raster asks for huge pages before it is filled (see memory::advise_huge_pages).
  Raster(std::uint32_t width, std::uint32_t height, T fill = T{}) : width_(width), height_(height) {
    const std::size_t n = raster_sample_count(width, height, C);
    data_.reserve(n);
    memory::advise_huge_pages(data_.data(), n * sizeof(T));
    data_.assign(n, fill);
  }
  // Takes samples that must hold exactly width × height × C values; callers check sizes from outside before
  // they get here, so a mismatch is a broken invariant.
  Raster(std::uint32_t width, std::uint32_t height, std::vector<T> samples)
      : width_(width), height_(height), data_(std::move(samples)) {
    if (data_.size() != raster_sample_count(width, height, C)) panic("raster samples do not match its size");
  }

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  bool empty() const noexcept { return width_ == 0 || height_ == 0; }
  std::size_t stride() const noexcept { return static_cast<std::size_t>(width_) * C; }

  T* data() noexcept { return data_.data(); }
  const T* data() const noexcept { return data_.data(); }
  std::span<T> samples() noexcept { return data_; }
  std::span<const T> samples() const noexcept { return data_; }
  std::vector<T>& vector() noexcept { return data_; }
  const std::vector<T>& vector() const noexcept { return data_; }

  T* row(std::uint32_t y) noexcept { return data_.data() + y * stride(); }
  const T* row(std::uint32_t y) const noexcept { return data_.data() + y * stride(); }
  T* pixel(std::uint32_t x, std::uint32_t y) noexcept { return row(y) + static_cast<std::size_t>(x) * C; }
  const T* pixel(std::uint32_t x, std::uint32_t y) const noexcept {
    return row(y) + static_cast<std::size_t>(x) * C;
  }
  T& at(std::uint32_t x, std::uint32_t y, unsigned c = 0) noexcept { return pixel(x, y)[c]; }
  const T& at(std::uint32_t x, std::uint32_t y, unsigned c = 0) const noexcept { return pixel(x, y)[c]; }

  bool operator==(const Raster&) const = default;

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<T> data_;
};

using Gray8 = Raster<std::uint8_t, 1>;
using GrayAlpha8 = Raster<std::uint8_t, 2>;
using Rgb8 = Raster<std::uint8_t, 3>;
using Rgba8 = Raster<std::uint8_t, 4>;
using Gray16 = Raster<std::uint16_t, 1>;
using GrayAlpha16 = Raster<std::uint16_t, 2>;
using Rgb16 = Raster<std::uint16_t, 3>;
using Rgba16 = Raster<std::uint16_t, 4>;
using Rgb32F = Raster<float, 3>;
using Rgba32F = Raster<float, 4>;
using GrayF32 = Raster<float, 1>;
// Masks are grey rasters of 255 (set) and 0 (clear).
using Mask = Gray8;
// Connected-component labels, 0 for background.
using Labels = Raster<std::uint32_t, 1>;

// What an image decoder can yield.
using DecodedImage = std::variant<Gray8, GrayAlpha8, Rgb8, Rgba8, Gray16, GrayAlpha16, Rgb16, Rgba16, Rgb32F,
                                  Rgba32F>;

inline std::uint32_t image_width(const DecodedImage& img) {
  return std::visit([](const auto& r) { return r.width(); }, img);
}
inline std::uint32_t image_height(const DecodedImage& img) {
  return std::visit([](const auto& r) { return r.height(); }, img);
}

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
