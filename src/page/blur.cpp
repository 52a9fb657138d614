#include "page/blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lurafe::page {
namespace {

std::vector<float> gaussian_kernel(float sigma) {
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return {1.0f};
  // Truncated at four standard deviations; capped so an absurd sigma cannot allocate without bound.
  const double radius = std::min(std::ceil(4.0 * static_cast<double>(sigma)), 4096.0);
  const int r = static_cast<int>(radius);
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  const double s2 = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-(i * i) / s2);
  std::vector<float> out(k.size());
  for (std::size_t i = 0; i < k.size(); ++i) out[i] = static_cast<float>(k[i] / sum);
  return out;
}

// acc[x] += w * src[x]; the buffers never overlap, so the loop vectorises without a check.
void add_weighted(float* __restrict acc, const float* __restrict src, float w, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) acc[x] += w * src[x];
}

// Blurs along rows then columns; `store` turns the float sum into the output sample.
template <class T, class Store>
Raster<T, 1> blur(const Raster<T, 1>& image, float sigma, Store store) {
  const std::uint32_t w = image.width(), h = image.height();
  Raster<T, 1> out(w, h);
  if (image.empty()) return out;
  const std::vector<float> k = gaussian_kernel(sigma);
  const std::int64_t r = static_cast<std::int64_t>(k.size() / 2);
  auto clampi = [](std::int64_t v, std::int64_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };

  // Horizontal pass into a float buffer of the raster's size (the blur's own output size).
  std::vector<float> tmp(static_cast<std::size_t>(w) * h);
  std::vector<float> line(w + 2 * r);
  for (std::uint32_t y = 0; y < h; ++y) {
    const T* src = image.row(y);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(line.size()); ++i)
      line[i] = static_cast<float>(src[clampi(i - r, w)]);
    // Tap by tap across the row: each sample still adds its products in tap order, starting from zero.
    float* dst = tmp.data() + static_cast<std::size_t>(y) * w;
    std::fill_n(dst, w, 0.0f);
    for (std::size_t j = 0; j < k.size(); ++j) add_weighted(dst, line.data() + j, k[j], w);
  }
  // Vertical pass, row by row: accumulate weighted source rows into the output row.
  std::vector<float> acc(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t j = 0; j < k.size(); ++j) {
      const float* src = tmp.data() + static_cast<std::size_t>(clampi(y + static_cast<std::int64_t>(j) - r, h)) * w;
      add_weighted(acc.data(), src, k[j], w);
    }
    T* dst = out.row(y);
    for (std::uint32_t x = 0; x < w; ++x) dst[x] = store(acc[x]);
  }
  return out;
}

}  // namespace

Gray8 gaussian_blur(const Gray8& image, float sigma) {
  return blur(image, sigma, [](float v) { return round_to_u8(v); });
}

GrayF32 gaussian_blur(const GrayF32& image, float sigma) {
  return blur(image, sigma, [](float v) { return v; });
}

}  // namespace lurafe::page
