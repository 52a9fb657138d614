#include "resize/resize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/test_support.h"

namespace lurafe::resize {
namespace {

RgbImage random_image(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t{3} * w * h)};
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(byte(rng));
  return img;
}

WeightTable table_for(std::uint32_t source, std::uint32_t output) {
  const double ratio = static_cast<double>(source) / static_cast<double>(output);
  return triangle_weights(ratio, std::max(ratio, 1.0), source, output);
}

TEST(ResizeWeights, WorkedTables) {
  struct Case {
    std::uint32_t source, output;
    WeightTable expected;
  };
  const std::vector<Case> cases = {
      {4, 2, {{0, {1797559, 1797559, 599186}}, {1, {599186, 1797559, 1797559}}}},
      {2, 4, {{0, {4194304}}, {0, {3145728, 1048576}}, {0, {1048576, 3145728}}, {1, {4194304}}}},
      {3, 2, {{0, {2621440, 1572864}}, {1, {1572864, 2621440}}}},
      // The middle entry adds up to 4194305: rounded weights are not corrected.
      {5, 3, {{0, {2396745, 1797559, 0}}, {1, {932068, 2330169, 932068}}, {3, {1797559, 2396745}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_for(c.source, c.output), c.expected) << c.source << " -> " << c.output;
  }
}

TEST(ResizeWeights, EmptySourceAndLongWindows) {
  // No source pixels: every entry is empty.
  for (const auto& e : table_for(0, 3)) EXPECT_TRUE(e.weights.empty());
  // 10,000 -> 640: windows of about 31 source pixels, all inside the source.
  const auto table = table_for(10000, 640);
  ASSERT_EQ(table.size(), 640u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& e = table[i];
    // The first and last windows are cut at the borders.
    EXPECT_GE(e.weights.size(), i == 0 || i + 1 == table.size() ? 16u : 30u) << i;
    EXPECT_LE(e.weights.size(), 33u);
    EXPECT_LE(e.start + e.weights.size(), 10000u);
    std::int64_t sum = 0;
    for (const auto w : e.weights) sum += w;
    EXPECT_NEAR(static_cast<double>(sum), kWeightOne, 20.0);
  }
  EXPECT_TRUE(triangle_weights(1.0, 1.0, 5, 0).empty());
}

TEST(Resize, RowOfFourToTwo) {
  RgbImage row{4, 1, {0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}};
  const RgbImage out = resize_rgb8(row, 2, 1);
  EXPECT_EQ(out, (RgbImage{2, 1, {71, 71, 71, 209, 209, 209}}));
  // The same column of four along the other axis gives the same values.
  RgbImage column{1, 4, row.pixels};
  EXPECT_EQ(resize_rgb8(column, 1, 2), (RgbImage{1, 2, {71, 71, 71, 209, 209, 209}}));
}

TEST(Resize, SameSizeIsACopy) {
  std::mt19937 rng(7);
  const RgbImage src = random_image(13, 9, rng);
  const RgbImage copy = src;
  EXPECT_EQ(resize_rgb8(src, 13, 9), src);
  EXPECT_EQ(src, copy);
}

TEST(Resize, OneAxisRunsOnlyItsPass) {
  std::mt19937 rng(11);
  const RgbImage src = random_image(17, 6, rng);
  // Only the width changes: every row is filtered on its own, with the horizontal table.
  const RgbImage wide = resize_rgb8(src, 7, 6);
  ASSERT_EQ(wide.width, 7u);
  ASSERT_EQ(wide.height, 6u);
  for (std::uint32_t y = 0; y < 6; ++y) {
    RgbImage row{17, 1, {src.pixels.begin() + y * 51, src.pixels.begin() + (y + 1) * 51}};
    const RgbImage r = resize_rgb8(row, 7, 1);
    EXPECT_TRUE(std::equal(r.pixels.begin(), r.pixels.end(), wide.pixels.begin() + y * 21)) << y;
  }
  // Only the height changes: an enlargement by whole copies of a constant column stays constant.
  RgbImage flat{3, 2, std::vector<std::uint8_t>(18, 77)};
  EXPECT_EQ(resize_rgb8(flat, 3, 5), (RgbImage{3, 5, std::vector<std::uint8_t>(45, 77)}));
}

TEST(Resize, EmptySourcesAndTargets) {
  // Width 0 to a width above 0: black pixels.
  const RgbImage none{0, 4, {}};
  EXPECT_EQ(resize_rgb8(none, 3, 4), (RgbImage{3, 4, std::vector<std::uint8_t>(36, 0)}));
  EXPECT_EQ(resize_rgb8(none, 3, 2), (RgbImage{3, 2, std::vector<std::uint8_t>(18, 0)}));
  // Height 0 to a height above 0: black too.
  EXPECT_EQ(resize_rgb8(RgbImage{5, 0, {}}, 2, 3), (RgbImage{2, 3, std::vector<std::uint8_t>(18, 0)}));
  // A target of 0 on either side: no pixels.
  std::mt19937 rng(3);
  const RgbImage src = random_image(8, 8, rng);
  EXPECT_EQ(resize_rgb8(src, 0, 8), (RgbImage{0, 8, {}}));
  EXPECT_EQ(resize_rgb8(src, 8, 0), (RgbImage{8, 0, {}}));
  EXPECT_EQ(resize_rgb8(src, 0, 0), (RgbImage{0, 0, {}}));
  EXPECT_EQ(resize_rgb8(RgbImage{}, 0, 0), RgbImage{});
}

// The streamed path against the two-pass one: shrinking and enlarging on each axis, one axis only,
// windows as long as the source, and empty sources and targets.
TEST(ResizeStreamed, SamePixelsAsTheTwoPassResize) {
  struct Case {
    std::uint32_t w, h, ow, oh;
  };
  const std::vector<Case> cases = {
      {248, 351, 128, 128}, {248, 351, 64, 64}, {80, 1200, 64, 64}, {64, 48, 200, 150}, {64, 48, 20, 150},
      {64, 48, 200, 15},    {31, 40, 31, 9},    {31, 40, 9, 40},    {31, 40, 31, 40},   {1, 1, 9, 9},
      {9, 9, 1, 1},         {3, 5000, 2, 1},    {5000, 3, 1, 2},    {0, 3, 4, 2},       {5, 0, 2, 3},
      {8, 8, 0, 8},         {8, 8, 8, 0},       {0, 0, 0, 0},       {2, 70000, 2, 1},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    const RgbImage src = random_image(c.w, c.h, rng);
    const RgbImage two_pass = resize_rgb8(src, c.ow, c.oh);
    EXPECT_EQ(resize_rgb8_streamed(view_of(src), c.ow, c.oh), two_pass)
        << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
  }
  // An all-white column of 70,000 rows squeezed to one: one window over every row.
  const RgbImage white{1, 70000, std::vector<std::uint8_t>(3 * 70000, 255)};
  EXPECT_EQ(resize_rgb8_streamed(view_of(white), 1, 1), resize_rgb8(white, 1, 1));
  EXPECT_EQ(resize_rgb8_streamed(view_of(white), 1, 1), (RgbImage{1, 1, {255, 255, 255}}));
}

// Random images and sizes, bit for bit against an independent NumPy implementation of the same rules.
TEST(Resize, MatchesNumpyReference) {
  struct Case {
    std::uint32_t w, h, ow, oh;
  };
  std::vector<Case> cases = {
      {4, 4, 2, 2},       {2, 2, 4, 4},      {5, 3, 3, 5},     {248, 350, 128, 128}, {248, 350, 64, 64},
      {80, 1200, 64, 64}, {10000, 2, 640, 3}, {3, 10000, 2, 640}, {7, 7, 7, 3},     {7, 7, 3, 7},
      {1, 1, 9, 9},       {9, 9, 1, 1},      {0, 3, 4, 2},     {640, 3, 1280, 5},
  };
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::uint32_t> side(1, 70);
  for (int i = 0; i < 30; ++i) cases.push_back({side(rng), side(rng), side(rng), side(rng)});

  test::TempDir dir("lurafe-resize");
  std::ofstream manifest(dir.path() / "manifest");
  std::vector<RgbImage> inputs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    inputs.push_back(random_image(c.w, c.h, rng));
    const auto in = dir.path() / ("in" + std::to_string(i));
    test::write_all(in, inputs.back().pixels);
    manifest << in.string() << ' ' << c.w << ' ' << c.h << ' ' << c.ow << ' ' << c.oh << ' '
             << (dir.path() / ("out" + std::to_string(i))).string() << '\n';
  }
  manifest.close();
  int status = -1;
  const std::string cmd = "/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                          "/testdata/resize/resize_reference.py " + (dir.path() / "manifest").string();
  test::run(cmd, &status);
  ASSERT_EQ(status, 0) << cmd;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const RgbImage ours = resize_rgb8(inputs[i], c.ow, c.oh);
    EXPECT_EQ(ours.width, c.ow);
    EXPECT_EQ(ours.height, c.oh);
    const auto expected = test::read_all(dir.path() / ("out" + std::to_string(i)));
    EXPECT_TRUE(ours.pixels == expected) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    const RgbImage streamed = resize_rgb8_streamed(view_of(inputs[i]), c.ow, c.oh);
    EXPECT_TRUE(streamed.pixels == expected) << "streamed " << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
  }
}

}  // namespace
}  // namespace lurafe::resize
