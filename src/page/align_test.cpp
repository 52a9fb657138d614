/*
 * Tests the page alignment: an exact match gives the identity motion and identical bytes, a known
 * horizontal shift of a smooth texture is recovered and undone, unusable masks, flat images and
 * empty inputs hand back the copy, and prepare's sizes and the sampling helpers give hand-checked
 * values. textured builds the test images and mean_abs_diff measures how far two images differ
 * away from their borders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "page/align.h"
#include "page/layout_test_support.h"

namespace lurafe::page::align {
namespace {

// Smooth art-like texture, shifted right by `dx` page pixels.
Rgb8 textured(std::uint32_t w, std::uint32_t h, double dx = 0, double dy = 0) {
  // Three sinusoids give structure at several scales; the other two channels are fixed functions
  // of the first.
  Rgb8 r(w, h);
  const double k = 2 * std::numbers::pi;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = x - dx, v = y - dy;
      const double g = 128 + 50 * std::sin(k * u / 70) * std::cos(k * v / 90) + 40 * std::sin(k * (u + 0.6 * v) / 55) +
                       20 * std::cos(k * (0.3 * u - v) / 37);
      const auto b = static_cast<std::uint8_t>(std::clamp(std::lround(g), 0L, 255L));
      r.at(x, y, 0) = b;
      r.at(x, y, 1) = static_cast<std::uint8_t>(255 - b / 2);
      r.at(x, y, 2) = static_cast<std::uint8_t>(b / 3);
    }
  return r;
}

// Skips border pixels on every side, where clamping at the edges would distort the comparison.
double mean_abs_diff(const Rgb8& a, const Rgb8& b, std::uint32_t border) {
  double s = 0;
  std::size_t n = 0;
  for (std::uint32_t y = border; y + border < a.height(); ++y)
    for (std::uint32_t x = border; x + border < a.width(); ++x)
      for (unsigned c = 0; c < 3; ++c, ++n) s += std::abs(int(a.at(x, y, c)) - int(b.at(x, y, c)));
  return s / static_cast<double>(n);
}

// With equal inputs t equals i, so pt equals pi, lambda comes out 1 and the step is zero; the
// second iteration sees the same rho and stops with the exact identity.
TEST(Align, IdenticalInputsGiveIdenticalBytes) {
  const Rgb8 page = textured(240, 200);
  const Mask mask(240, 200, 0);
  const auto m = estimate_affine(page, page, mask);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, Affine{});
  EXPECT_EQ(align_to_page(page, page, mask), page);
}

// Content shifted right by 8 page pixels means page x maps to copy x + 8, so tx should be near 2
// quarter pixels, 8 after scaling.
TEST(Align, RecoversAShiftOfEightPixels) {
  const Rgb8 page = textured(400, 320), patched = textured(400, 320, 8, 0);
  // Only the art around a crop is used: 255 everywhere, 0 inside the crop, 255 again over its text block.
  Mask mask(400, 320, 255);
  testing::fill_rect(mask, 40, 40, 360, 280, {0});
  // The mask leaves the ring between the crop edge and the text block as the only usable area.
  testing::fill_rect(mask, 150, 130, 250, 190, {255});
  const auto m = estimate_affine(patched, page, mask);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(4 * m->tx, 8.0, 1.0);
  EXPECT_NEAR(4 * m->ty, 0.0, 1.0);
  EXPECT_NEAR(m->a, 1.0, 0.01);
  EXPECT_NEAR(m->d, 1.0, 0.01);
  const Rgb8 out = align_to_page(patched, page, mask);
  EXPECT_NE(out, patched);
  // Away from the clamped right edge the aligned copy lies on the page.
  const double before = mean_abs_diff(patched, page, 20), after = mean_abs_diff(out, page, 20);
  EXPECT_LT(after, 1.5) << before;
  EXPECT_GT(before, 5 * after);
}

TEST(Align, FailuresReturnTheCopy) {
  const Rgb8 page = textured(200, 160), patched = textured(200, 160, 3, 2);
  // Nothing may be used.
  EXPECT_FALSE(estimate_affine(patched, page, Mask(200, 160, 255)).has_value());
  EXPECT_EQ(align_to_page(patched, page, Mask(200, 160, 1)), patched);
  // A flat page has no correlation to maximise.
  const Rgb8 flat(200, 160, 90);
  // Flat images give zero variance, so the correlation is NaN.
  EXPECT_FALSE(estimate_affine(flat, flat, Mask(200, 160, 0)).has_value());
  EXPECT_EQ(align_to_page(flat, flat, Mask(200, 160, 0)), flat);
  // Degenerate sizes.
  EXPECT_EQ(align_to_page(Rgb8(), page, Mask(200, 160, 0)), Rgb8());
  EXPECT_EQ(align_to_page(patched, page, Mask()), patched);
  // A mask of another size is scaled to the page's.
  EXPECT_TRUE(estimate_affine(patched, page, Mask(50, 40, 0)).has_value());
}

TEST(Align, PrepareSizesAndSampling) {
  struct Case {
    std::uint32_t w, h, qw, qh;
  };
  // Each expected size follows quarter: 20 gives 5 raised to 8, 1000 gives 250, 34 gives 8.5
  // rounded to 9.
  const Case cases[] = {{400, 320, 100, 80}, {20, 40, 8, 10}, {1000, 3, 250, 8}, {30, 34, 8, 9}, {2, 2, 8, 8}};
  for (const Case& c : cases) {
    const GrayF32 g = prepare(Rgb8(c.w, c.h, 200));
    EXPECT_EQ(g.width(), c.qw) << c.w;
    EXPECT_EQ(g.height(), c.qh) << c.h;
    EXPECT_NEAR(g.at(0, 0), 200.0f, 1.0f);
  }
  GrayF32 r(3, 2);
  const float v[] = {0, 10, 20, 30, 40, 50};
  std::copy(std::begin(v), std::end(v), r.data());
  // Rows are 0 10 20 and 30 40 50; (0.5, 0.5) averages 0, 10, 30 and 40 to 20, and (1.25, 0) lies
  // a quarter from 10 toward 20.
  EXPECT_DOUBLE_EQ(sample_bilinear(r, 0.5, 0.5), 20.0);
  EXPECT_DOUBLE_EQ(sample_bilinear(r, 2, 1), 50.0);
  EXPECT_DOUBLE_EQ(sample_bilinear(r, 1.25, 0), 12.5);
  // (-5, 7) clamps to (0, 1), holding 30; (9, -1) clamps to (2, 0), holding 20.
  EXPECT_DOUBLE_EQ(pixel_clamped(r, -5, 7), 30.0);
  EXPECT_DOUBLE_EQ(pixel_clamped(r, 9, -1), 20.0);
}

}  // namespace
}  // namespace lurafe::page::align
