#include "page/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

#include "page/cpu.h"

namespace lurafe::page {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Per output index: the first source index and the normalised weights of the consecutive sources.
struct Contributions {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `taps` per output index
  std::uint32_t taps = 0;
};

Contributions contributions(std::uint32_t in, std::uint32_t out, Filter filter) {
  Contributions c;
  const double scale = static_cast<double>(in) / out;
  const double fscale = std::max(scale, 1.0);
  const double support = filter_support(filter) * fscale;
  c.taps = static_cast<std::uint32_t>(std::min<double>(std::ceil(support) * 2 + 1, in));
  c.start.resize(out);
  c.count.resize(out);
  c.weights.assign(static_cast<std::size_t>(out) * c.taps, 0.0f);
  std::vector<double> w(c.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    auto lo = static_cast<std::int64_t>(std::floor(center - support + 0.5));
    auto hi = static_cast<std::int64_t>(std::floor(center + support + 0.5));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in);
    if (hi - lo > c.taps) hi = lo + c.taps;
    if (hi <= lo) {  // cannot happen for in > 0; keep a defined nearest sample anyway
      lo = std::min<std::int64_t>(static_cast<std::int64_t>(center), in - 1);
      hi = lo + 1;
    }
    double sum = 0;
    const auto n = static_cast<std::uint32_t>(hi - lo);
    for (std::uint32_t j = 0; j < n; ++j) {
      w[j] = filter_kernel(filter, (static_cast<double>(lo + j) - center + 0.5) / fscale);
      sum += w[j];
    }
    c.start[i] = static_cast<std::uint32_t>(lo);
    c.count[i] = n;
    float* dst = c.weights.data() + static_cast<std::size_t>(i) * c.taps;
    for (std::uint32_t j = 0; j < n; ++j) dst[j] = static_cast<float>(sum != 0.0 ? w[j] / sum : (j == 0 ? 1.0 : 0.0));
  }
  return c;
}

template <class T>
T store(float v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return round_to_u8(v);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return round_to_u16(v);
  else return v;
}

template <class T, unsigned C>
Raster<T, C> nearest(const Raster<T, C>& image, std::uint32_t width, std::uint32_t height) {
  Raster<T, C> out(width, height);
  const double sx = static_cast<double>(image.width()) / width, sy = static_cast<double>(image.height()) / height;
  std::vector<std::uint32_t> xs(width);
  for (std::uint32_t x = 0; x < width; ++x)
    xs[x] = std::min<std::uint32_t>(static_cast<std::uint32_t>((x + 0.5) * sx), image.width() - 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto yy = std::min<std::uint32_t>(static_cast<std::uint32_t>((y + 0.5) * sy), image.height() - 1);
    const T* src = image.row(yy);
    T* dst = out.row(y);
    for (std::uint32_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < C; ++c) dst[x * C + c] = src[static_cast<std::size_t>(xs[x]) * C + c];
  }
  return out;
}

}  // namespace

double filter_support(Filter filter) {
  switch (filter) {
    case Filter::CatmullRom: return 2.0;
    case Filter::Lanczos3: return 3.0;
    case Filter::Triangle: return 1.0;
    case Filter::Nearest: return 0.5;
    case Filter::Gaussian: return 3.0;
  }
  return 1.0;
}

double filter_kernel(Filter filter, double x) {
  x = std::fabs(x);
  switch (filter) {
    case Filter::CatmullRom: {
      constexpr double a = -0.5;
      if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
      if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
      return 0.0;
    }
    case Filter::Lanczos3: return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    case Filter::Triangle: return x < 1.0 ? 1.0 - x : 0.0;
    case Filter::Nearest: return x <= 0.5 ? 1.0 : 0.0;
    case Filter::Gaussian: return x < 3.0 ? std::exp(-2.0 * x * x) : 0.0;  // sigma 0.5; weights are normalised
  }
  return 0.0;
}

namespace {

// Source rows are filtered along the row kLanes at a time: the group's rows are converted to float once
// and interleaved (sample p of row l at p * kLanes + l), so one vector operation applies a tap's weight to
// the same sample of several rows. Each lane performs exactly the scalar sequence of one row (products
// added in tap order, starting from zero), so the sums are the same bits as a row filtered alone.
constexpr unsigned kLanes = 8;
// Vectors of four floats (the baseline's SSE registers) and of eight (AVX).
using Quad = float __attribute__((vector_size(4 * sizeof(float))));
using Octet = float __attribute__((vector_size(8 * sizeof(float))));

template <class T, unsigned C>
struct Work {
  const Raster<T, C>& image;
  Raster<T, C>& out;
  const Contributions& cx;
  const Contributions& cy;
};

// Scratch buffers that need no initial value.
std::unique_ptr<float[]> scratch(std::size_t n) { return std::unique_ptr<float[]>(new float[n]); }

// One row's samples as floats (a loop the compiler vectorises).
template <class T>
[[gnu::always_inline]] inline void to_floats(const T* __restrict from, float* __restrict to, std::size_t n) {
  for (std::size_t p = 0; p < n; ++p) to[p] = static_cast<float>(from[p]);
}

// Four float rows interleaved into lanes 0 .. 3 of `lines` (the caller offsets it for lanes 4 .. 7): four
// samples at a time through a 4 × 4 transpose, the rest one by one.
[[gnu::always_inline]] inline void interleave_quad(const float* const* rows, std::size_t n, float* __restrict lines) {
  std::size_t p = 0;
  Quad r[4];
  for (; p + 4 <= n; p += 4) {
    for (unsigned k = 0; k < 4; ++k) std::memcpy(&r[k], rows[k] + p, sizeof(Quad));
    const Quad t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const Quad t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    const Quad c[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                       __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
    for (unsigned k = 0; k < 4; ++k) std::memcpy(lines + (p + k) * kLanes, &c[k], sizeof(Quad));
  }
  for (; p < n; ++p)
    for (unsigned l = 0; l < 4; ++l) lines[p * kLanes + l] = rows[l][p];
}

// Rows first .. first + count - 1 (count <= kLanes) filtered along the row into dst[0 .. count - 1], with
// vectors V. `floats` holds the group's rows as floats, `lines` the same samples interleaved.
template <class V, class T, unsigned C>
[[gnu::always_inline]] inline void filter_group(const Work<T, C>& job, std::uint32_t first, unsigned count,
                                                float* __restrict floats, float* __restrict lines,
                                                float* const* dst) {
  constexpr unsigned kWidth = sizeof(V) / sizeof(float), kParts = kLanes / kWidth;
  const std::size_t in_samples = job.image.stride();
  // Lanes beyond the last row repeat it; they are computed and dropped.
  const float* rows[kLanes];
  for (unsigned l = 0; l < kLanes; ++l) {
    float* row = floats + static_cast<std::size_t>(std::min(l, count - 1)) * in_samples;
    if (l < count) to_floats(job.image.row(first + l), row, in_samples);
    rows[l] = row;
  }
  interleave_quad(rows, in_samples, lines);
  interleave_quad(rows + 4, in_samples, lines + 4);
  const Contributions& cx = job.cx;
  const std::uint32_t width = job.out.width();
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* wt = cx.weights.data() + static_cast<std::size_t>(x) * cx.taps;
    const float* s = lines + static_cast<std::size_t>(cx.start[x]) * C * kLanes;
    V sum[C][kParts] = {};
    for (std::uint32_t j = 0, n = cx.count[x]; j < n; ++j) {
      const V w = V{} + wt[j];
      for (unsigned c = 0; c < C; ++c)
        for (unsigned q = 0; q < kParts; ++q) {
          V v;
          std::memcpy(&v, s + (static_cast<std::size_t>(j) * C + c) * kLanes + q * kWidth, sizeof v);
          sum[c][q] += w * v;
        }
    }
    for (unsigned l = 0; l < count; ++l)
      for (unsigned c = 0; c < C; ++c) dst[l][static_cast<std::size_t>(x) * C + c] = sum[c][l / kWidth][l % kWidth];
  }
}

template <class T>
[[gnu::always_inline]] inline void store_row(const float* __restrict acc, T* __restrict dst, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if constexpr (std::is_same_v<T, std::uint8_t>) dst[k] = round_to_u8(acc[k]);
    else if constexpr (std::is_same_v<T, std::uint16_t>) dst[k] = round_to_u16(acc[k]);
    else dst[k] = acc[k];
  }
}

// One tap of the vertical filter, element by element: the first sets acc[k] = 0 + w * row[k] (the same
// bits as adding to a cleared sum, without clearing it), the others add w * row[k].
[[gnu::always_inline]] inline void add_weighted(float* __restrict acc, const float* __restrict row, float w,
                                                std::size_t n, bool first) {
  if (first) {
    for (std::size_t k = 0; k < n; ++k) acc[k] = 0.0f + w * row[k];
  } else {
    for (std::size_t k = 0; k < n; ++k) acc[k] += w * row[k];
  }
}

template <class V, class T, unsigned C>
[[gnu::always_inline]] inline void resample_rows(const Work<T, C>& job) {
  const Contributions& cy = job.cy;
  const std::uint32_t height = job.out.height(), in_height = job.image.height();
  const std::size_t ostride = job.out.stride(), in_samples = job.image.stride();
  // Filtered groups kept in a ring just deep enough for one output row's window: the windows only move
  // down, so group g always lives in slot g % depth and every window's groups are resident together.
  const std::uint32_t depth = (cy.taps - 1 + kLanes - 1) / kLanes + 1;
  const auto ring = scratch(static_cast<std::size_t>(depth) * kLanes * ostride);
  std::vector<std::int64_t> slot_group(depth, -1);
  const auto floats = scratch(in_samples * kLanes), lines = scratch(in_samples * kLanes), acc = scratch(ostride);
  float* dst[kLanes];

  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t y0 = cy.start[y], n = cy.count[y];
    const float* wt = cy.weights.data() + static_cast<std::size_t>(y) * cy.taps;
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t r = y0 + j, g = r / kLanes, slot = g % depth;
      float* group = ring.get() + static_cast<std::size_t>(slot) * kLanes * ostride;
      if (slot_group[slot] != g) {
        const std::uint32_t first = g * kLanes;
        const unsigned count = std::min<std::uint32_t>(kLanes, in_height - first);
        for (unsigned l = 0; l < count; ++l) dst[l] = group + l * ostride;
        filter_group<V>(job, first, count, floats.get(), lines.get(), dst);
        slot_group[slot] = g;
      }
      add_weighted(acc.get(), group + (r % kLanes) * ostride, wt[j], ostride, j == 0);
    }
    store_row(acc.get(), job.out.row(y), ostride);
  }
}

// The same code compiled twice: for the generic x86-64 baseline and for AVX2, picked at run time.
template <class T, unsigned C>
void resample_baseline(const Work<T, C>& job) {
  resample_rows<Quad>(job);
}

#if defined(__x86_64__)
template <class T, unsigned C>
__attribute__((target("avx2"))) void resample_avx2(const Work<T, C>& job) {
  resample_rows<Octet>(job);
}
#endif

}  // namespace

template <class T, unsigned C>
Raster<T, C> resample(const Raster<T, C>& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  if (width == image.width() && height == image.height()) return image;
  if (width == 0 || height == 0 || image.empty()) return Raster<T, C>(width, height);
  if (filter == Filter::Nearest) return nearest(image, width, height);

  const Contributions cx = contributions(image.width(), width, filter);
  const Contributions cy = contributions(image.height(), height, filter);
  Raster<T, C> out(width, height);
  const Work<T, C> job{image, out, cx, cy};
#if defined(__x86_64__)
  if (cpu::level() == cpu::Level::Avx2) {
    resample_avx2(job);
    return out;
  }
#endif
  resample_baseline(job);
  return out;
}

#define LURAFE_RESAMPLE(T, C) \
  template Raster<T, C> resample(const Raster<T, C>&, std::uint32_t, std::uint32_t, Filter);
LURAFE_RESAMPLE(std::uint8_t, 1)
LURAFE_RESAMPLE(std::uint8_t, 2)
LURAFE_RESAMPLE(std::uint8_t, 3)
LURAFE_RESAMPLE(std::uint8_t, 4)
LURAFE_RESAMPLE(std::uint16_t, 1)
LURAFE_RESAMPLE(std::uint16_t, 2)
LURAFE_RESAMPLE(std::uint16_t, 3)
LURAFE_RESAMPLE(std::uint16_t, 4)
LURAFE_RESAMPLE(float, 1)
LURAFE_RESAMPLE(float, 3)
LURAFE_RESAMPLE(float, 4)
#undef LURAFE_RESAMPLE

DecodedImage resample(const DecodedImage& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  return std::visit([&](const auto& r) -> DecodedImage { return resample(r, width, height, filter); }, image);
}

}  // namespace lurafe::page
