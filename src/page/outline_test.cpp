#include <gtest/gtest.h>

#include "page/outline.h"

namespace lurafe::page {
namespace {

Rgb8 paper(std::uint32_t w, std::uint32_t h, Rgb c = {255, 255, 255}) {
  Rgb8 p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      p.at(x, y, 0) = c.r;
      p.at(x, y, 1) = c.g;
      p.at(x, y, 2) = c.b;
    }
  return p;
}

void fill(Rgb8& p, PixelRect r, Rgb c) {
  for (std::uint32_t y = r.y0; y < r.y1; ++y)
    for (std::uint32_t x = r.x0; x < r.x1; ++x) {
      p.at(x, y, 0) = c.r;
      p.at(x, y, 1) = c.g;
      p.at(x, y, 2) = c.b;
    }
}

constexpr Rgb kBlack{0, 0, 0};

// Letter-like bars of 3-pixel strokes on a 100 × 40 block starting at (x, y).
void letters(Rgb8& p, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t i = 0; i < 8; ++i) {
    fill(p, {x + 5 + i * 12, y + 8, x + 8 + i * 12, y + 30}, kBlack);   // stem
    fill(p, {x + 5 + i * 12, y + 8, x + 13 + i * 12, y + 11}, kBlack);  // bar
  }
}

TEST(Dominant, BinsThenColours) {
  Rgb8 p = paper(4, 1);
  // Two bins with two pixels each: the lower bin index wins. Inside it, two colours once each: the greater.
  const Rgb px[] = {{10, 10, 10}, {12, 10, 10}, {200, 200, 200}, {201, 200, 200}};
  for (std::uint32_t x = 0; x < 4; ++x) fill(p, {x, 0, x + 1, 1}, px[x]);
  EXPECT_EQ(outline::dominant_colour(p, {0, 0, 4, 1}), (Rgb{12, 10, 10}));
  // The fuller bin wins even though another bin holds the single most frequent colour.
  Rgb8 q = paper(5, 1);
  const Rgb qx[] = {{100, 0, 0}, {101, 0, 0}, {102, 0, 0}, {0, 0, 255}, {0, 0, 255}};
  for (std::uint32_t x = 0; x < 5; ++x) fill(q, {x, 0, x + 1, 1}, qx[x]);
  EXPECT_EQ(outline::dominant_colour(q, {0, 0, 5, 1}), (Rgb{102, 0, 0}));
  EXPECT_EQ(outline::dominant_colour(q, {0, 0, 0, 0}), (Rgb{255, 255, 255}));
}

TEST(Outline, OutsideThePageGivesNothing) {
  Rgb8 p = paper(50, 50);
  letters(p, 0, 0);
  const Rgb8 before = p;
  for (PageRect r : {PageRect{60, 0, 80, 20}, PageRect{-30, -30, -1, -1}, PageRect{10, 10, 10, 30},
                     PageRect{NAN, NAN, NAN, NAN}}) {
    EXPECT_FALSE(outline::is_plain_background_default(p, r));
    EXPECT_FALSE(outline::is_crossed_by_art(p, r, r));
    EXPECT_TRUE(outline::analyze_block(p, r).empty());
    EXPECT_EQ(p, before);
  }
}

TEST(Outline, PlainBackground) {
  // Lettering with room around it.
  Rgb8 p = paper(140, 60);
  letters(p, 20, 10);
  EXPECT_TRUE(outline::is_plain_background_default(p, {20, 10, 120, 50}));

  // Dense lettering: almost nothing is 3 pixels away from ink.
  Rgb8 dense = paper(60, 60);
  for (std::uint32_t x = 0; x < 60; x += 4) fill(dense, {x, 0, x + 1, 60}, kBlack);
  EXPECT_FALSE(outline::is_plain_background_default(dense, {0, 0, 60, 60}));

  // Isolated dots of 5 pixels (plus shapes): 25 are tolerated, 26 are texture.
  for (int dots : {25, 26}) {
    Rgb8 d = paper(200, 200);
    for (int i = 0; i < dots; ++i) {
      const std::uint32_t x = 10 + (i % 6) * 30, y = 10 + (i / 6) * 30;
      fill(d, {x, y, x + 3, y + 1}, kBlack);
      fill(d, {x + 1, y + 1, x + 2, y + 3}, kBlack);
    }
    EXPECT_EQ(outline::is_plain_background_default(d, {0, 0, 200, 200}), dots == 25) << dots;
  }

  // Paper varying around its colour: within 24 steps is plain; 25 steps on more than 5 % is not.
  for (auto [step, plain] : {std::pair{24, true}, std::pair{25, false}}) {
    Rgb8 v = paper(100, 100, {200, 200, 200});
    // Every tenth row differs by `step` (10 % of the background).
    for (std::uint32_t y = 0; y < 100; y += 10)
      fill(v, {0, y, 100, y + 1}, Rgb{static_cast<std::uint8_t>(200 - step), 200, 200});
    EXPECT_EQ(outline::is_plain_background_default(v, {0, 0, 100, 100}), plain) << step;
  }
  // A stricter tolerance refuses what the default accepts.
  Rgb8 s = paper(100, 100, {200, 200, 200});
  for (std::uint32_t y = 0; y < 100; y += 10) fill(s, {0, y, 100, y + 1}, Rgb{185, 200, 200});
  EXPECT_TRUE(outline::is_plain_background_default(s, {0, 0, 100, 100}));
  EXPECT_FALSE(outline::is_plain_background(s, {0, 0, 100, 100}, 12, 0.98f));
}

TEST(Outline, CrossedByArt) {
  // A block inside surroundings; a line or a dark area runs in from beyond the surroundings.
  const PageRect surroundings{20, 20, 120, 120}, block{40, 40, 100, 100};
  Rgb8 thin = paper(140, 140);
  fill(thin, {0, 60, 140, 65}, kBlack);  // 5 pixels wide, continues outside
  EXPECT_FALSE(outline::is_crossed_by_art(thin, surroundings, block));

  Rgb8 solid = paper(140, 140);
  fill(solid, {0, 60, 70, 75}, kBlack);  // 15 pixels high, reaches 30 px into the block
  EXPECT_TRUE(outline::is_crossed_by_art(solid, surroundings, block));

  // The same dark area wholly inside the surroundings is lettering, not art.
  Rgb8 inside = paper(140, 140);
  fill(inside, {45, 60, 90, 75}, kBlack);
  EXPECT_FALSE(outline::is_crossed_by_art(inside, surroundings, block));
}

TEST(Outline, AnalyzeBlockKeepsStrokesThatLeave) {
  // A bubble outline passes through the block's margin; letters sit inside.
  Rgb8 p = paper(160, 80, {250, 250, 250});
  fill(p, {10, 5, 150, 8}, kBlack);  // outline stroke running beyond the block
  letters(p, 30, 15);
  const PageRect block{30, 5, 130, 55};
  const Rgb8 before = p;
  PaintedPixels painted = outline::analyze_block(p, block);
  // The outline survives, the letters are gone, painted in the paper colour.
  for (std::uint32_t x = 30; x < 130; ++x) EXPECT_EQ(p.at(x, 6, 0), 0) << x;
  for (std::uint32_t y = 8; y < 55; ++y)
    for (std::uint32_t x = 30; x < 130; ++x) ASSERT_EQ(p.at(x, y, 0), 250) << x << "," << y;
  // Every pixel of the block but the outline's is listed, in row-major order, and nothing else changed.
  EXPECT_EQ(painted.size(), 100u * 50u - 100u * 3u);
  EXPECT_EQ(painted.front(), (PixelPos{30, 8}));
  EXPECT_EQ(painted.back(), (PixelPos{129, 54}));
  for (std::size_t i = 1; i < painted.size(); ++i) {
    const PixelPos a = painted[i - 1], b = painted[i];
    ASSERT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x));
  }
  for (std::uint32_t y = 0; y < 80; ++y)
    for (std::uint32_t x = 0; x < 160; ++x)
      if (x < 30 || x >= 130 || y < 5 || y >= 55) {
        ASSERT_EQ(p.at(x, y, 1), before.at(x, y, 1));
      }
}

}  // namespace
}  // namespace lurafe::page
