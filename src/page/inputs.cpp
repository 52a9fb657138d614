#include "page/inputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/saturate.h"
#include "page/resample.h"

namespace lurafe::page {

std::pair<ImageSize, float> detect_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longer = std::max(width, height);
  float factor = longer == 0 ? 1.0f : 1600.0f / static_cast<float>(longer);
  factor = std::min(factor, 1.0f);
  // Ties go to the even neighbour; a side that would round to nothing (1 x 4000) keeps one pixel, so
  // every page still makes an image to send.
  auto side = [&](std::uint32_t v) {
    const std::uint32_t n = saturate_u32(std::nearbyint(static_cast<float>(v) * factor));
    return v == 0 ? 0u : std::max<std::uint32_t>(n, 1);
  };
  return {ImageSize{side(width), side(height)}, factor};
}

ImageSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t n) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= n) return {width, height};
  const double ratio = static_cast<double>(n) / static_cast<double>(longer);
  auto side = [](double v) {
    const double r = std::round(v);
    const double c = std::clamp(r, 0.0, 4294967295.0);
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(c), 1);
  };
  return {side(static_cast<double>(width) * ratio), side(ratio * static_cast<double>(height))};
}

ScaledPage downscale_for_detect(const DecodedImage& image) {
  const auto [size, factor] = detect_size(image_width(image), image_height(image));
  return ScaledPage{resample(image, size.width, size.height, Filter::CatmullRom), factor};
}

DecodedImage fit_longer_side(const DecodedImage& image, std::uint32_t n) {
  const ImageSize size = fitted_size(image_width(image), image_height(image), n);
  return resample(image, size.width, size.height, Filter::Lanczos3);
}

namespace inputs {

Rgb8 crop_region(const Rgb8& page, CropRect rect) {
  constexpr std::int64_t kMargin = 8;
  const auto tx0 = saturating_cast<std::int64_t>(rect.x0), ty0 = saturating_cast<std::int64_t>(rect.y0);
  const auto tx1 = saturating_cast<std::int64_t>(rect.x1), ty1 = saturating_cast<std::int64_t>(rect.y1);
  // Saturating adds and subtracts: the inputs may sit at the 64-bit limits.
  auto sub = [](std::int64_t a, std::int64_t b) { return a < INT64_MIN + b ? INT64_MIN : a - b; };
  auto add = [](std::int64_t a, std::int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; };
  const std::int64_t pw = page.width(), ph = page.height();
  // Left and top are never beyond the page's far edge plus the margin, right and bottom never beyond the
  // page plus the margin, so a hostile rect cannot ask for a huge raster of black.
  const std::int64_t left = std::clamp<std::int64_t>(sub(tx0, kMargin), 0, pw + kMargin);
  const std::int64_t top = std::clamp<std::int64_t>(sub(ty0, kMargin), 0, ph + kMargin);
  const std::int64_t right = std::max(std::min(add(tx1, kMargin), pw + kMargin), left + 1);
  const std::int64_t bottom = std::max(std::min(add(ty1, kMargin), ph + kMargin), top + 1);
  const auto cw = static_cast<std::uint32_t>(right - left), ch = static_cast<std::uint32_t>(bottom - top);
  Rgb8 out(cw, ch, 0);
  // Columns and rows of the crop that lie on the page.
  const std::int64_t cols = std::max<std::int64_t>(std::min(right, pw) - left, 0);
  for (std::uint32_t j = 0; j < ch; ++j) {
    const std::int64_t y = top + j;
    if (y >= ph) break;
    if (cols > 0)
      std::memcpy(out.row(j), page.pixel(static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(y)),
                  static_cast<std::size_t>(cols) * 3);
  }
  return out;
}

}  // namespace inputs
}  // namespace lurafe::page
