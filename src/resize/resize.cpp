#include "resize/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// One source row (`in`, three bytes a pixel) filtered into one output row of table.size() pixels.
template <typename Acc>
void horizontal_row(const std::uint8_t* in, const WeightTable& table, std::uint8_t* out) {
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

template <typename Acc>
void horizontal_pass(const RgbImage& src, const WeightTable& table, RgbImage& dst) {
  const std::size_t src_row = std::size_t{3} * src.width;
  const std::size_t dst_row = std::size_t{3} * dst.width;
  for (std::uint32_t y = 0; y < src.height; ++y)
    horizontal_row<Acc>(src.pixels.data() + y * src_row, table, dst.pixels.data() + y * dst_row);
}

// Each output row is the weighted sum of whole source rows: the sums of all its pixels run side by
// side in one accumulator row (integer addition, so the order of the terms does not change them).
// One output row of `row` bytes from the rows of entry `e`: source_row(i) gives the bytes of source row i.
template <typename Acc, typename SourceRow>
void vertical_row(const WeightEntry& e, std::size_t row, SourceRow&& source_row, std::vector<Acc>& acc,
                  std::uint8_t* out) {
  if (e.weights.empty()) {
    std::fill(out, out + row, std::uint8_t{0});
    return;
  }
  std::fill(acc.begin(), acc.end(), Acc{kHalf});
  for (std::size_t k = 0; k < e.weights.size(); ++k) {
    const Acc w = e.weights[k];
    const std::uint8_t* in = source_row(std::size_t{e.start} + k);
    Acc* a = acc.data();
    for (std::size_t c = 0; c < row; ++c) a[c] += w * in[c];
  }
  for (std::size_t c = 0; c < row; ++c) out[c] = to_byte(acc[c]);
}

// Each output row is the weighted sum of whole source rows: the sums of all its pixels run side by
// side in one accumulator row (integer addition, so the order of the terms does not change them).
template <typename Acc>
void vertical_pass(const RgbImage& src, const WeightTable& table, RgbImage& dst) {
  const std::size_t row = std::size_t{3} * src.width;
  std::vector<Acc> acc(row);
  const auto source_row = [&](std::size_t i) { return src.pixels.data() + i * row; };
  for (std::uint32_t j = 0; j < dst.height; ++j)
    vertical_row<Acc>(table[j], row, source_row, acc, dst.pixels.data() + j * row);
}

// The rows of the horizontal pass, each made when the vertical pass first asks for it and kept in a
// ring as deep as the longest vertical window. Windows only move down the source, so each row is made
// once; a row asked for again after it left the ring would simply be made again.
class RowRing {
 public:
  RowRing(RgbView src, const WeightTable& table, bool wide, std::size_t depth)
      : src_(src), table_(table), wide_(wide), row_(std::size_t{3} * table.size()),
        rows_(byte_count(static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(depth))),
        tags_(depth, SIZE_MAX) {}

  const std::uint8_t* operator()(std::size_t y) {
    const std::size_t slot = y % tags_.size();
    std::uint8_t* out = rows_.data() + slot * row_;
    if (tags_[slot] != y) {
      const std::uint8_t* in = src_.pixels + y * (std::size_t{3} * src_.width);
      if (wide_) {
        horizontal_row<std::int64_t>(in, table_, out);
      } else {
        horizontal_row<std::int32_t>(in, table_, out);
      }
      tags_[slot] = y;
    }
    return out;
  }

 private:
  RgbView src_;
  const WeightTable& table_;
  bool wide_;
  std::size_t row_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::size_t> tags_;
};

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

RgbImage resize_rgb8_streamed(RgbView image, std::uint32_t width, std::uint32_t height) {
  const std::size_t source_bytes = byte_count(image.width, image.height);
  if (source_bytes > 0 && image.pixels == nullptr) panic("resize_rgb8_streamed: the view has no pixels");
  RgbImage result{width, height, std::vector<std::uint8_t>(byte_count(width, height))};
  if (width == 0 || height == 0) return result;
  const std::size_t src_row = std::size_t{3} * image.width;
  const std::size_t out_row = std::size_t{3} * width;

  WeightTable h_table;
  bool h_wide = false;
  if (width != image.width && image.width > 0 && image.height > 0) {
    const double ratio = static_cast<double>(image.width) / static_cast<double>(width);
    h_table = triangle_weights(ratio, support_for(ratio), image.width, width);
    h_wide = !fits_32_bits(h_table);
  }
  // A source without pixels: the horizontal pass has nothing to filter, every byte stays 0.
  if (image.width == 0 || image.height == 0) return result;

  if (height == image.height) {
    // Only the horizontal pass (or none): output row y is source row y filtered.
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* in = image.pixels + y * src_row;
      std::uint8_t* out = result.pixels.data() + y * out_row;
      if (width == image.width) {
        std::copy(in, in + src_row, out);
      } else if (h_wide) {
        horizontal_row<std::int64_t>(in, h_table, out);
      } else {
        horizontal_row<std::int32_t>(in, h_table, out);
      }
    }
    return result;
  }

  const double ratio = static_cast<double>(image.height) / static_cast<double>(height);
  const WeightTable v_table = triangle_weights(ratio, support_for(ratio), image.height, height);
  const bool v_wide = !fits_32_bits(v_table);
  const auto run = [&](auto&& source_row) {
    if (v_wide) {
      std::vector<std::int64_t> acc(out_row);
      for (std::uint32_t j = 0; j < height; ++j)
        vertical_row<std::int64_t>(v_table[j], out_row, source_row, acc, result.pixels.data() + j * out_row);
    } else {
      std::vector<std::int32_t> acc(out_row);
      for (std::uint32_t j = 0; j < height; ++j)
        vertical_row<std::int32_t>(v_table[j], out_row, source_row, acc, result.pixels.data() + j * out_row);
    }
  };
  if (width == image.width) {
    run([&](std::size_t y) { return image.pixels + y * src_row; });
  } else {
    std::size_t depth = 1;
    for (const auto& e : v_table) depth = std::max(depth, e.weights.size());
    RowRing ring(image, h_table, h_wide, depth);
    run(ring);
  }
  return result;
}

}  // namespace lurafe::resize
