#include "resize/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "base/panic.h"
#include "base/saturate.h"

namespace lurafe::resize {
namespace {

// Accumulators start at one half so that the final shift rounds to nearest.
constexpr std::int32_t kHalf = 1 << 21;
constexpr int kShift = 22;

std::size_t byte_count(std::uint32_t width, std::uint32_t height) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &n) ||
      __builtin_mul_overflow(n, std::size_t{3}, &n)) {
    throw std::bad_alloc();
  }
  return n;
}

template <typename Acc>
std::uint8_t to_byte(Acc acc) {
  const Acc v = acc >> kShift;  // arithmetic shift
  return static_cast<std::uint8_t>(std::clamp<Acc>(v, 0, 255));
}

// The largest sum of weights of any entry. Rounded weights are not corrected afterwards, so a very long
// window can add up to more than one; where that sum times 255 no longer fits a 32-bit accumulator the
// passes add in 64 bits instead (the same values wherever 32 bits suffice, and no overflow otherwise).
bool fits_32_bits(const WeightTable& table) {
  constexpr std::int64_t limit = (std::numeric_limits<std::int32_t>::max() - kHalf) / 255;
  for (const auto& e : table) {
    std::int64_t positive = 0;
    std::int64_t negative = 0;
    for (const std::int32_t w : e.weights) (w > 0 ? positive : negative) += w;
    if (positive > limit || -negative > limit) return false;
  }
  return true;
}

template <typename Acc>
void horizontal_pass(const RgbImage& src, const WeightTable& table, RgbImage& dst) {
  const std::size_t src_row = std::size_t{3} * src.width;
  const std::size_t dst_row = std::size_t{3} * dst.width;
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* in = src.pixels.data() + y * src_row;
    std::uint8_t* out = dst.pixels.data() + y * dst_row;
    for (const auto& e : table) {
      Acc r = kHalf, g = kHalf, b = kHalf;
      const std::uint8_t* p = in + std::size_t{3} * e.start;
      const std::int32_t* w = e.weights.data();
      const std::size_t n = e.weights.size();
      for (std::size_t k = 0; k < n; ++k, p += 3) {
        const Acc wk = w[k];
        r += wk * p[0];
        g += wk * p[1];
        b += wk * p[2];
      }
      if (n == 0) {
        out[0] = out[1] = out[2] = 0;
      } else {
        out[0] = to_byte(r);
        out[1] = to_byte(g);
        out[2] = to_byte(b);
      }
      out += 3;
    }
  }
}

// Each output row is the weighted sum of whole source rows: the sums of all its pixels run side by
// side in one accumulator row (integer addition, so the order of the terms does not change them).
template <typename Acc>
void vertical_pass(const RgbImage& src, const WeightTable& table, RgbImage& dst) {
  const std::size_t row = std::size_t{3} * src.width;
  std::vector<Acc> acc(row);
  for (std::uint32_t j = 0; j < dst.height; ++j) {
    const auto& e = table[j];
    std::uint8_t* out = dst.pixels.data() + j * row;
    if (e.weights.empty()) {
      std::fill(out, out + row, std::uint8_t{0});
      continue;
    }
    std::fill(acc.begin(), acc.end(), Acc{kHalf});
    for (std::size_t k = 0; k < e.weights.size(); ++k) {
      const Acc w = e.weights[k];
      const std::uint8_t* in = src.pixels.data() + (std::size_t{e.start} + k) * row;
      Acc* a = acc.data();
      for (std::size_t c = 0; c < row; ++c) a[c] += w * in[c];
    }
    for (std::size_t c = 0; c < row; ++c) out[c] = to_byte(acc[c]);
  }
}

double support_for(double ratio) { return std::max(ratio, 1.0); }

}  // namespace

WeightTable triangle_weights(double ratio, double support, std::uint32_t source_size, std::uint32_t output_count) {
  WeightTable table;
  table.reserve(output_count);
  const double inverse = 1.0 / support;
  std::vector<double> raw;
  for (std::uint32_t i = 0; i < output_count; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * ratio;
    std::int64_t left = saturating_cast<std::int32_t>(centre - support + 0.5);
    if (left < 1) left = 0;
    std::int64_t right = saturating_cast<std::int32_t>(centre + support + 0.5);
    if (right > std::int64_t{source_size}) right = source_size;
    const std::int64_t count = right - left;
    WeightEntry entry;
    entry.start = static_cast<std::uint32_t>(left);
    if (count >= 1) {
      raw.resize(static_cast<std::size_t>(count));
      double sum = 0.0;
      for (std::int64_t k = 0; k < count; ++k) {
        const double t = std::abs((static_cast<double>(left + k) - centre + 0.5) * inverse);
        raw[static_cast<std::size_t>(k)] = t < 1.0 ? 1.0 - t : 0.0;
      }
      for (const double r : raw) sum += r;
      entry.weights.reserve(raw.size());
      for (const double r : raw) {
        double v = sum != 0.0 ? r / sum * 4194304.0 : r * 4194304.0;
        v = v >= 0.0 ? v + 0.5 : v - 0.5;
        entry.weights.push_back(saturating_cast<std::int32_t>(v));
      }
    }
    table.push_back(std::move(entry));
  }
  return table;
}

RgbImage resize_rgb8(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  if (image.pixels.size() != byte_count(image.width, image.height)) {
    panic("resize_rgb8: the pixel buffer does not match the image size");
  }
  const RgbImage* current = &image;
  RgbImage intermediate;
  if (width != image.width) {
    intermediate = RgbImage{width, image.height, std::vector<std::uint8_t>(byte_count(width, image.height))};
    if (width > 0 && image.height > 0) {
      const double ratio = static_cast<double>(image.width) / static_cast<double>(width);
      const WeightTable table = triangle_weights(ratio, support_for(ratio), image.width, width);
      if (fits_32_bits(table)) {
        horizontal_pass<std::int32_t>(image, table, intermediate);
      } else {
        horizontal_pass<std::int64_t>(image, table, intermediate);
      }
    }
    current = &intermediate;
  }
  if (height == current->height) {
    if (current == &image) return image;
    return intermediate;
  }
  RgbImage result{current->width, height, std::vector<std::uint8_t>(byte_count(current->width, height))};
  if (height > 0 && current->width > 0) {
    const double ratio = static_cast<double>(current->height) / static_cast<double>(height);
    const WeightTable table = triangle_weights(ratio, support_for(ratio), current->height, height);
    if (fits_32_bits(table)) {
      vertical_pass<std::int32_t>(*current, table, result);
    } else {
      vertical_pass<std::int64_t>(*current, table, result);
    }
  }
  return result;
}

}  // namespace lurafe::resize
