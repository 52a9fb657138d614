// Image rasters: rows top first, each row left to right, channels interleaved, in every sample layout a
// decoder can give, and the variant that holds a decoded image.
#pragma once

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

namespace lurafe::codec {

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
// What an image decoder can yield.
using DecodedImage = std::variant<Gray8, GrayAlpha8, Rgb8, Rgba8, Gray16, GrayAlpha16, Rgb16, Rgba16, Rgb32F,
                                  Rgba32F>;

inline std::uint32_t image_width(const DecodedImage& img) {
  return std::visit([](const auto& r) { return r.width(); }, img);
}
inline std::uint32_t image_height(const DecodedImage& img) {
  return std::visit([](const auto& r) { return r.height(); }, img);
}

}  // namespace lurafe::codec
