/*
 * Checks drawing vector scenes with draw_vector_scene by reading back pixels: pixel-aligned
 * squares fill exactly, a quadratic matches its cubic elevation, even-odd and non-zero rules
 * differ on a nested square, transforms and appended copies land where expected over a base
 * colour, degenerate transforms are skipped without disturbing later items, and surface sizes
 * outside the limits fail. Two helpers build a closed axis-aligned square and read a pixel's alpha
 * byte.
 */
#include "raster/vector_scene.h"

#include <cmath>

#include <gtest/gtest.h>

namespace lurafe::raster {
namespace {

Path square(float x0, float y0, float x1, float y1) {
  Path p;
  p.move_to(x0, y0);
  p.line_to(x1, y0);
  p.line_to(x1, y1);
  p.line_to(x0, y1);
  p.close();
  return p;
}

// Rows are packed with no padding, so pixel (x, y) starts at (y·width + x)·4 and alpha is byte 3
// of it; for (5, 5) in a 10-wide image that is byte 223.
std::uint8_t alpha(const RgbaImage& img, std::uint32_t x, std::uint32_t y) { return img.pixels[(y * img.width + x) * 4 + 3]; }

TEST(VectorScene, FillsPixelAlignedSquaresExactly) {
  VectorScene scene;
  scene.fill(FillRule::NonZero, Affine::identity(), ColorF{1, 0, 0, 1}, square(2, 3, 6, 8));
  auto img = draw_vector_scene(scene, 10, 10);
  ASSERT_TRUE(img);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
      EXPECT_EQ(alpha(*img, x, y), inside ? 255 : 0) << x << "," << y;
      if (inside) {
        EXPECT_EQ(img->pixels[(y * 10 + x) * 4], 255);
      }
    }
  }
}

// The elevated cubic's controls are P0 + ⅔(C − P0) and P2 + ⅔(C − P2); with P0 (1, 30), C (15,
// −10) and P2 (29, 30) they are about (10.33, 3.33) and (19.67, 3.33).
TEST(VectorScene, QuadraticsAreElevatedExactly) {
  Path quad;
  quad.move_to(1, 30);
  quad.quad_to(15, -10, 29, 30);
  quad.close();
  Path cubic;
  cubic.move_to(1, 30);
  cubic.cubic_to(1 + 2.0f / 3 * 14, 30 + 2.0f / 3 * -40, 29 + 2.0f / 3 * -14, 30 + 2.0f / 3 * -40, 29, 30);
  cubic.close();
  VectorScene a, b;
  a.fill(FillRule::NonZero, Affine::identity(), ColorF{0, 0, 0, 1}, quad);
  b.fill(FillRule::NonZero, Affine::identity(), ColorF{0, 0, 0, 1}, cubic);
  auto x = draw_vector_scene(a, 32, 32);
  auto y = draw_vector_scene(b, 32, 32);
  ASSERT_TRUE(x && y);
  int differing = 0;
  // A difference of 1 per byte is allowed because the float control points are not exact thirds.
  for (std::size_t i = 0; i < x->pixels.size(); ++i) differing += std::abs(x->pixels[i] - y->pixels[i]) > 1;
  EXPECT_EQ(differing, 0);
}

TEST(VectorScene, TransformsRulesAppendAndBase) {
  // Even-odd leaves the inner square empty; non-zero fills it.
  Path ring = square(0, 0, 10, 10);
  Path inner = square(3, 3, 7, 7);
  // Copies only the inner square's move and line elements, so it becomes a second subpath of the
  // ring, closed at the next line; both squares wind the same way, so inside the inner one the
  // winding is 2: filled under non-zero, empty under even-odd.
  for (const auto& e : inner.elements()) {
    if (e.kind == PathElement::Kind::MoveTo) ring.move_to(e.p[0], e.p[1]);
    if (e.kind == PathElement::Kind::LineTo) ring.line_to(e.p[0], e.p[1]);
  }
  ring.close();
  VectorScene odd, nonzero;
  odd.fill(FillRule::EvenOdd, Affine::identity(), ColorF{0, 0, 0, 1}, ring);
  nonzero.fill(FillRule::NonZero, Affine::identity(), ColorF{0, 0, 0, 1}, ring);
  EXPECT_EQ(alpha(*draw_vector_scene(odd, 10, 10), 5, 5), 0);
  EXPECT_EQ(alpha(*draw_vector_scene(nonzero, 10, 10), 5, 5), 255);

  // A flipping transform and an appended, translated copy.
  VectorScene glyph;
  // The transform maps y to 10 − y, so the square at y 0..2 lands at y 8..10.
  glyph.fill(FillRule::NonZero, Affine{1, 0, 0, -1, 0, 10}, ColorF{0, 0, 0, 1}, square(0, 0, 2, 2));  // y 8..10
  VectorScene page;
  page.append(glyph);
  page.append(glyph, Affine::translation(5, -4));  // x 5..7, y 4..6
  auto img = draw_vector_scene(page, 10, 10, {255, 255, 255, 255});
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels[(9 * 10 + 1) * 4], 0);      // black on white
  EXPECT_EQ(img->pixels[(5 * 10 + 6) * 4], 0);
  EXPECT_EQ(img->pixels[(0 * 10 + 0) * 4], 255);    // the base colour
  EXPECT_EQ(alpha(*img, 0, 0), 255);

  // A singular or non-finite transform draws nothing and spoils nothing after it.
  VectorScene odd_ones;
  // A zero matrix and a NaN entry must both be skipped; the half-alpha black square after them
  // then gives alpha 127.5 over transparent, which rounds to 128.
  odd_ones.fill(FillRule::NonZero, Affine{0, 0, 0, 0, 0, 0}, ColorF{0, 0, 0, 1}, square(0, 0, 5, 5));
  odd_ones.fill(FillRule::NonZero, Affine{NAN, 0, 0, 1, 0, 0}, ColorF{0, 0, 0, 1}, square(0, 0, 5, 5));
  odd_ones.fill(FillRule::NonZero, Affine::identity(), ColorF{0, 0, 0, 0.5f}, square(0, 0, 5, 5));
  auto drawn = draw_vector_scene(odd_ones, 6, 6);
  ASSERT_TRUE(drawn);
  EXPECT_NEAR(alpha(*drawn, 1, 1), 128, 1);
}

// A zero side and a side one past kMaxVectorSide must fail; an empty scene on the default
// transparent base gives 3·2·4 = 24 zero bytes.
TEST(VectorScene, SurfaceLimits) {
  VectorScene scene;
  EXPECT_FALSE(draw_vector_scene(scene, 0, 10));
  EXPECT_FALSE(draw_vector_scene(scene, kMaxVectorSide + 1, 1));
  auto ok = draw_vector_scene(scene, 3, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->pixels, std::vector<std::uint8_t>(24, 0));
}

}  // namespace
}  // namespace lurafe::raster
