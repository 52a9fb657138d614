// The vectorised and run-based kernels against plain forms of the same rules, kept here as references:
// the results must be the same bits, on every dispatch level this processor runs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "page/blur.h"
#include "page/cpu.h"
#include "page/layout_internal.h"
#include "page/morphology.h"
#include "page/resample.h"
#include "page/test_support.h"

namespace lurafe::page {
namespace {

using testing::Rng;

// Runs body once per instruction-set level the processor supports, pinned.
template <class F>
void on_each_level(F body) {
  // Each level runs only if this processor supports it. Pinning forces the kernels' dispatch onto
  // that level, so one expected result is checked against every implementation the machine can
  // run.
  for (cpu::Level level : {cpu::Level::Baseline, cpu::Level::Avx2}) {
    if (!cpu::supports(level)) continue;
    cpu::pin_for_testing(level);
    SCOPED_TRACE(level == cpu::Level::Avx2 ? "avx2" : "baseline");
    body();
  }
  // Unpinning after the loop hands later tests back to normal dispatch.
  cpu::pin_for_testing(std::nullopt);
}

// ---- Morphology: the window scanned pixel by pixel, clipped to the raster.

Gray8 plain_filter(const Gray8& in, std::uint32_t r, bool erosion) {
  // Signed 64-bit sizes let y - r and x - r go below zero without unsigned wrap-around. Radii in
  // the test reach 1000, far past any raster side.
  const std::int64_t w = in.width(), h = in.height();
  Gray8 out(in.width(), in.height());
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      // The start value is neutral for the operation: 255 for a minimum, 0 for a maximum. Samples
      // outside the raster are never visited, so they count neither way.
      std::uint8_t v = erosion ? 255 : 0;
      // The window is clipped to the raster, so the test needs no padding. For example, y = 0, r =
      // 2, h = 5 scans rows 0 to 2.
      for (std::int64_t yy = std::max<std::int64_t>(0, y - r); yy <= std::min<std::int64_t>(h - 1, y + r); ++yy)
        for (std::int64_t xx = std::max<std::int64_t>(0, x - r); xx <= std::min<std::int64_t>(w - 1, x + r); ++xx) {
          const std::uint8_t s = in.at(static_cast<std::uint32_t>(xx), static_cast<std::uint32_t>(yy));
          v = erosion ? std::min(v, s) : std::max(v, s);
        }
      out.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) = v;
    }
  return out;
}

// Masks of a few filled shapes (long runs, as polygon masks have), some touching the edges.
Gray8 shapes_mask(std::uint32_t w, std::uint32_t h, std::uint64_t seed, int shapes) {
  Rng rng(seed);
  Gray8 m(w, h, 0);
  for (int s = 0; s < shapes; ++s) {
    // The centres fall between -5 and w + 4 (or h + 4), so some shapes hang over an edge and are
    // cut off there.
    const double cx = rng.next() % (w + 10) - 5.0, cy = rng.next() % (h + 10) - 5.0;
    // The radii run from 1 to half the side plus one, so a shape can cover most of the raster.
    const double rx = 1 + rng.next() % (w / 2 + 1), ry = 1 + rng.next() % (h / 2 + 1);
    const bool ellipse = rng.next() % 2;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        const bool in = ellipse ? dx * dx + dy * dy <= 1.0 : std::fabs(dx) <= 1.0 && std::fabs(dy) <= 1.0;
        // Shapes are painted in order, so a clearing shape cuts into those drawn before it. With
        // four shapes only the last one clears.
        if (in) m.at(x, y) = s % 4 == 3 ? 0 : 255;  // every fourth shape cuts a hole
      }
  }
  return m;
}

TEST(PlainMorphology, MasksAndGreyRastersMatchTheWindowScan) {
  struct Input {
    std::string name;
    Gray8 image;
  };
  std::vector<Input> inputs;
  int seed = 1;
  // The sizes include a single column and a single row, where the window collapses to one axis.
  for (auto [w, h] : {std::pair{61u, 47u}, std::pair{1u, 30u}, std::pair{30u, 1u}, std::pair{9u, 9u},
                      std::pair{130u, 24u}}) {
    inputs.push_back({"shapes", shapes_mask(w, h, seed++, 4)});
    inputs.push_back({"full", Gray8(w, h, 255)});
    Gray8 noise(w, h);
    Rng rng(seed++);
    for (auto& v : noise.vector()) v = rng.byte() % 2 ? 255 : 0;  // a mask of short runs
    inputs.push_back({"noise", noise});
    Gray8 grey = shapes_mask(w, h, seed++, 3);
    grey.at(w / 2, h / 2) = 128;  // one grey sample makes it a grey raster
    inputs.push_back({"grey", grey});
  }
  for (const Input& in : inputs)
    for (std::uint32_t r : {1u, 2u, 3u, 4u, 7u, 16u, 17u, 40u, 1000u})
      for (bool erosion : {true, false}) {
        const Gray8 got = erosion ? erode(in.image, r) : dilate(in.image, r);
        EXPECT_EQ(got, plain_filter(in.image, r, erosion))
            << in.name << " " << in.image.width() << "x" << in.image.height() << " r=" << r
            << (erosion ? " erode" : " dilate");
      }
}

// ---- Resampling: weights per output sample as the kernel defines them, then one source sample at a time.

struct PlainWeights {
  // start and count give, for each output sample, the first source sample and the number of taps
  // used.
  std::vector<std::uint32_t> start, count;
  std::vector<float> w;
  // taps is the fixed stride of w. Each output sample owns taps weights, zero-padded past its
  // count.
  std::uint32_t taps = 0;
};

PlainWeights plain_weights(std::uint32_t in, std::uint32_t out, Filter filter) {
  PlainWeights c;
  // scale is input samples per output sample. fscale widens the kernel only when reducing. For
  // example, 97 -> 40 gives scale 2.425, so the support grows by that factor; an enlargement keeps
  // fscale at 1.
  const double scale = static_cast<double>(in) / out, fscale = std::max(scale, 1.0);
  const double support = filter_support(filter) * fscale;
  // The tap count is capped at the input length. For example, a support of 2.5 gives ceil 3 * 2 +
  // 1 = 7 taps, but only 5 when the input is 5 samples long.
  c.taps = static_cast<std::uint32_t>(std::min<double>(std::ceil(support) * 2 + 1, in));
  for (std::uint32_t i = 0; i < out; ++i) {
    // center is output sample i's centre in input coordinates. For example, 30 -> 71 gives scale
    // about 0.4225, so i = 0 maps to about 0.211.
    const double center = (i + 0.5) * scale;
    std::int64_t lo = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(center - support + 0.5)), 0);
    // Both ends round by floor(v + 0.5) and are clipped to the input. hi is exclusive.
    std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(center + support + 0.5)), in);
    // Capping the span keeps every sample's weights within its taps slots.
    if (hi - lo > c.taps) hi = lo + c.taps;
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      // The argument is the distance from the source sample's centre (j + 0.5) to center, in
      // kernel units.
      w.push_back(filter_kernel(filter, (static_cast<double>(j) - center + 0.5) / fscale));
      sum += w.back();
    }
    c.start.push_back(static_cast<std::uint32_t>(lo));
    c.count.push_back(static_cast<std::uint32_t>(hi - lo));
    for (std::uint32_t j = 0; j < c.taps; ++j)
      c.w.push_back(j < w.size() ? static_cast<float>(sum != 0.0 ? w[j] / sum : (j == 0 ? 1.0 : 0.0)) : 0.0f);
  }
  return c;
}

template <class T>
T plain_store(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float top = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
    // The negated test sends negatives, both zeros and NaN to 0.
    if (!(v > 0.0f)) return 0;
    if (v >= top) return static_cast<T>(top);
    // std::round takes halves away from zero, so 254.5 stores 255 and 254.49998 stores 254.
    return static_cast<T>(std::round(v));
  }
}

template <class T, unsigned C>
Raster<T, C> plain_resample(const Raster<T, C>& in, std::uint32_t width, std::uint32_t height, Filter filter) {
  const PlainWeights cx = plain_weights(in.width(), width, filter), cy = plain_weights(in.height(), height, filter);
  // Rows filtered along x first, each sum in tap order from zero, then columns the same way.
  std::vector<float> rows(static_cast<std::size_t>(in.height()) * width * C);
  for (std::uint32_t r = 0; r < in.height(); ++r)
    for (std::uint32_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < C; ++c) {
        // Float addition is not associative, so any other summing order could change the low bits
        // and fail the bitwise comparison below.
        float s = 0;
        for (std::uint32_t j = 0; j < cx.count[x]; ++j)
          s += cx.w[static_cast<std::size_t>(x) * cx.taps + j] * static_cast<float>(in.at(cx.start[x] + j, r, c));
        rows[(static_cast<std::size_t>(r) * width + x) * C + c] = s;
      }
  Raster<T, C> out(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < C; ++c) {
        float s = 0;
        for (std::uint32_t j = 0; j < cy.count[y]; ++j)
          s += cy.w[static_cast<std::size_t>(y) * cy.taps + j] *
               rows[(static_cast<std::size_t>(cy.start[y] + j) * width + x) * C + c];
        out.at(x, y, c) = plain_store<T>(s);
      }
  return out;
}

template <class T, unsigned C>
Raster<T, C> random_raster(std::uint32_t w, std::uint32_t h, std::uint64_t seed) {
  Rng rng(seed);
  Raster<T, C> r(w, h);
  for (auto& v : r.vector()) {
    if constexpr (std::is_same_v<T, float>)
      v = static_cast<float>(rng.next() % 100000) / 99999.0f * 1.5f - 0.25f;  // beyond 0..1 too
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      v = static_cast<std::uint16_t>(rng.next());
    else
      v = rng.byte();
  }
  return r;
}

template <class T, unsigned C>
void check_resample(std::uint64_t seed) {
  struct Size {
    std::uint32_t w, h, nw, nh;
  };
  // Reductions by large and odd factors, enlargements, one reduced and one enlarged axis, single rows and
  // columns, heights that are no multiple of the rows filtered together.
  const Size sizes[] = {{97, 61, 40, 25}, {30, 20, 71, 45}, {64, 64, 17, 64}, {5, 40, 3, 13}, {1, 9, 3, 23},
                        {23, 1, 7, 1},    {200, 37, 9, 5},  {3, 3, 1, 1},     {16, 17, 16, 3}};
  for (const Size& s : sizes) {
    const Raster<T, C> in = random_raster<T, C>(s.w, s.h, seed++);
    for (Filter f : {Filter::CatmullRom, Filter::Lanczos3, Filter::Triangle}) {
      // The reference is built once, outside the level loop, and compared against every level.
      const Raster<T, C> expect = plain_resample(in, s.nw, s.nh, f);
      on_each_level([&] {
        const Raster<T, C> got = resample(in, s.nw, s.nh, f);
        ASSERT_EQ(got.vector().size(), expect.vector().size());
        // memcmp compares bits. Unlike ==, it tells -0.0 from 0.0, and a NaN equals a NaN with the
        // same bits.
        EXPECT_EQ(std::memcmp(got.data(), expect.data(), got.vector().size() * sizeof(T)), 0)
            << C << " channels " << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh << " filter "
            << static_cast<int>(f);
      });
    }
  }
}

TEST(PlainResample, EveryKindMatchesTheTapByTapForm) {
  check_resample<std::uint8_t, 1>(1);
  check_resample<std::uint8_t, 2>(2);
  check_resample<std::uint8_t, 3>(3);
  check_resample<std::uint8_t, 4>(4);
  check_resample<std::uint16_t, 1>(5);
  check_resample<std::uint16_t, 3>(6);
  check_resample<float, 1>(7);
  check_resample<float, 4>(8);
}

// ---- Blur: each output sample summed tap by tap in its own loop.

template <class T>
Raster<T, 1> plain_blur(const Raster<T, 1>& in, float sigma) {
  std::vector<float> k{1.0f};
  // Zero, negative, NaN and infinite sigmas keep the identity kernel {1}.
  if (sigma > 0.0f && std::isfinite(sigma)) {
    // The radius is ceil(4 sigma), capped at 4096. For example, sigma 1.1 gives 5, so 11 taps;
    // sigma 0.5 gives 2, so 5 taps.
    const int r = static_cast<int>(std::min(std::ceil(4.0 * sigma), 4096.0));
    std::vector<double> kd;
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
      // Weights are built and normalised in double, then narrowed to float once each.
      kd.push_back(std::exp(-(i * i) / (2.0 * sigma * sigma)));
      sum += kd.back();
    }
    k.clear();
    for (double v : kd) k.push_back(static_cast<float>(v / sum));
  }
  const std::int64_t r = static_cast<std::int64_t>(k.size() / 2), w = in.width(), h = in.height();
  // Clamping repeats the edge sample for positions outside the raster.
  auto at = [](std::int64_t v, std::int64_t n) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, n - 1)); };
  std::vector<float> tmp(static_cast<std::size_t>(w * h));
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      float s = 0;
      for (std::size_t j = 0; j < k.size(); ++j)
        s += k[j] * static_cast<float>(in.at(at(x + static_cast<std::int64_t>(j) - r, w), static_cast<std::uint32_t>(y)));
      tmp[static_cast<std::size_t>(y * w + x)] = s;
    }
  Raster<T, 1> out(in.width(), in.height());
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      float s = 0;
      for (std::size_t j = 0; j < k.size(); ++j)
        s += k[j] * tmp[static_cast<std::size_t>(at(y + static_cast<std::int64_t>(j) - r, h)) * w + x];
      out.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) = plain_store<T>(s);
    }
  return out;
}

TEST(PlainBlur, MatchesTheSampleBySampleForm) {
  for (auto [w, h] : {std::pair{53u, 31u}, std::pair{1u, 20u}, std::pair{20u, 1u}, std::pair{300u, 7u}}) {
    const Gray8 g = random_raster<std::uint8_t, 1>(w, h, w * 31 + h);
    const GrayF32 f = random_raster<float, 1>(w, h, w * 17 + h);
    // Sigma 0 exercises the identity path.
    for (float sigma : {0.5f, 1.1f, 3.0f, 6.0f, 0.0f}) {
      on_each_level([&] {
        EXPECT_EQ(gaussian_blur(g, sigma), plain_blur(g, sigma)) << w << "x" << h << " sigma " << sigma;
        const GrayF32 got = gaussian_blur(f, sigma), expect = plain_blur(f, sigma);
        EXPECT_EQ(std::memcmp(got.data(), expect.data(), got.vector().size() * sizeof(float)), 0)
            << w << "x" << h << " sigma " << sigma;
      });
    }
  }
}

// ---- Histogram of the page's shades under a mask, one sample at a time.

TEST(PlainHistogram, ShadesUnderAMask) {
  Rng rng(9);
  Gray8 page(77, 50);
  // About two thirds of the samples lie in 200..249 (a light page), and the rest are uniform
  // bytes.
  for (auto& v : page.vector()) v = rng.next() % 3 ? static_cast<std::uint8_t>(200 + rng.byte() % 50) : rng.byte();
  // The boxes cover the whole page, a box ending one short of the right edge, a 1 x 3 box, and the
  // last column alone.
  for (PixelRect box : {PixelRect{0, 0, 77, 50}, PixelRect{3, 5, 74, 49}, PixelRect{10, 10, 11, 13}, PixelRect{76, 0, 77, 50}}) {
    // The mask is box-sized and indexed relative to the box's corner.
    Gray8 mask = shapes_mask(box.width(), box.height(), box.x0 + 100, 3);
    mask.at(0, 0) = 7;  // any non-zero sample counts
    std::uint64_t expect[8] = {}, n_expect = 0;
    for (std::uint32_t y = 0; y < box.height(); ++y)
      for (std::uint32_t x = 0; x < box.width(); ++x)
        if (mask.at(x, y)) {
          // Shifting by 5 gives 8 bins of 32 shades each. For example, shade 200 goes to bin 6.
          ++expect[page.at(box.x0 + x, box.y0 + y) >> 5];
          ++n_expect;
        }
    std::uint64_t got[8];
    // The return value is the number of masked samples, which sum to the total of the bins.
    EXPECT_EQ(layout::detail::histogram_under(mask, page, box, got), n_expect);
    EXPECT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(expect))) << box.x0 << "," << box.y0;
  }
}

// ---- Rounding: the branch-free form against round(), for every float from a quarter up past 65535, and
// the edges below and beyond.

TEST(PlainRounding, EveryFloatInTheSampleRange) {
  // Positive floats' bit patterns increase with their value, so stepping the integer visits every
  // float from 0.25 to 70000 in order.
  const std::uint32_t from = std::bit_cast<std::uint32_t>(0.25f), to = std::bit_cast<std::uint32_t>(70000.0f);
  std::uint64_t wrong8 = 0, wrong16 = 0;
  for (std::uint32_t bits = from; bits <= to; ++bits) {
    const float v = std::bit_cast<float>(bits);
    wrong8 += round_to_u8(v) != plain_store<std::uint8_t>(v);
    wrong16 += round_to_u16(v) != plain_store<std::uint16_t>(v);
  }
  EXPECT_EQ(wrong8, 0u);
  EXPECT_EQ(wrong16, 0u);
  // These cover both zeros, tiny and huge magnitudes, infinities, NaN, and values just at or below
  // half-way.
  for (float v : {0.0f, -0.0f, 1e-30f, 0.2499f, -0.5f, -3.0f, -1e30f, 1e30f, INFINITY, -INFINITY, NAN, 254.5f,
                  254.49998f, 255.0f, 65534.5f, 65535.0f}) {
    EXPECT_EQ(round_to_u8(v), plain_store<std::uint8_t>(v)) << v;
    EXPECT_EQ(round_to_u16(v), plain_store<std::uint16_t>(v)) << v;
  }
}

}  // namespace
}  // namespace lurafe::page
