// The text mask of detected regions: the stroke width rule, pasting, grouping, and the whole mask
// against an independent NumPy + SciPy script written from the rules.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "page/distance.h"
#include "pipeline/stages/region_mask.h"

namespace lurafe::pipeline::stages {
namespace {

DetectedRegion region(std::string kind, RegionRect rect, std::uint8_t fill = 255) {
  DetectedRegion r;
  r.kind = std::move(kind);
  r.rect = rect;
  r.mask.assign(std::size_t{rect.width} * rect.height, fill);
  return r;
}

TEST(StrokeWidth, FollowsTheLongerSide) {
  struct Case {
    std::uint32_t w, h, stroke;
  };
  for (const Case& c : std::vector<Case>{{85, 10, 1},
                                         {10, 85, 1},
                                         {86, 86, 1},
                                         {0, 0, 1},
                                         {1200, 1600, 9},
                                         {2048, 100, 12},
                                         {43520, 1, 255},
                                         {4'000'000'000u, 1, 255}})
    EXPECT_EQ(stroke_width(c.w, c.h), c.stroke) << c.w << "x" << c.h;
}

TEST(PasteRegionMask, ClipsToTheRasterAndSkipsBadRegions) {
  page::Gray8 raster(4, 3);
  DetectedRegion r = region("text", {2, 1, 3, 3});
  r.mask[0] = 0;  // (2,1) stays clear
  paste_region_mask(raster, r, 0, 0);
  const std::vector<std::uint8_t> expected = {0, 0, 0, 0,  //
                                              0, 0, 0, 255,
                                              0, 0, 255, 255};
  EXPECT_EQ(raster.vector(), expected);

  page::Gray8 other(4, 3);
  DetectedRegion short_mask = region("text", {0, 0, 2, 2});
  short_mask.mask.pop_back();
  paste_region_mask(other, short_mask, 0, 0);
  paste_region_mask(other, region("text", {0, 0, 0, 2}), 0, 0);
  DetectedRegion huge = region("text", {0, 0, 1, 1});
  huge.rect = {0, 0, 70000, 70000};  // 4.9e9 pixels do not fit 32 bits: skipped, not read
  paste_region_mask(other, huge, 0, 0);
  EXPECT_EQ(other.vector(), std::vector<std::uint8_t>(12, 0));

  // An origin moves the mask; pixels left of or above the raster are skipped.
  page::Gray8 moved(2, 2);
  paste_region_mask(moved, region("text", {3, 3, 2, 2}), 4, 4);
  EXPECT_EQ(moved.vector(), (std::vector<std::uint8_t>{255, 0, 0, 0}));
}

TEST(RenderRegionMask, GroupsRegionsWithinFourStrokes) {
  const std::uint32_t s = 3;
  // The gap between the rects is exactly 4 s, then one pixel more.
  for (const std::uint32_t gap : {4 * s, 4 * s + 1}) {
    std::vector<DetectedRegion> regions = {region("text", {10, 10, 5, 5}), region("text", {15 + gap, 10, 5, 5})};
    const auto groups = group_regions(regions, "text", 200, 100, s);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1] == groups[0], gap == 4 * s) << gap;
  }
  // A chain joins transitively; other kinds and unusable masks are not grouped at all.
  std::vector<DetectedRegion> chain = {region("text", {0, 0, 2, 2}), region("bubble", {3, 0, 2, 2}),
                                       region("text", {60, 0, 2, 2}), region("text", {30, 0, 2, 2})};
  chain.push_back(region("text", {0, 0, 2, 2}));
  chain.back().mask.clear();
  EXPECT_EQ(group_regions(chain, "text", 100, 10, 7), (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_EQ(group_regions(chain, "text", 100, 10, 1), (std::vector<std::size_t>{0, 2, 3}));
}

TEST(RenderRegionMask, HostileGeometryNeverReachesPastTheRaster) {
  std::vector<DetectedRegion> regions;
  regions.push_back(region("text", {0, 0, 1, 1}));
  regions.back().rect = {4'000'000'000u, 4'000'000'000u, 1, 1};  // far outside
  regions.push_back(region("text", {0, 0, 1, 1}));
  regions.back().rect = {5, 5, 4'000'000'000u, 1};  // mask of the wrong length
  regions.push_back(region("text", {18, 8, 4, 4}));  // past the right and bottom edges
  const page::Gray8 mask = render_region_mask(regions, "text", 20, 10, 1);
  EXPECT_EQ(mask.width(), 20u);
  EXPECT_EQ(mask.height(), 10u);
  EXPECT_EQ(mask.at(19, 9), 255);
  EXPECT_EQ(mask.at(17, 9), 255);  // within the stroke of (18, 9)
  EXPECT_EQ(mask.at(0, 0), 0);

  // Many regions: memory stays linear in their number.
  std::vector<DetectedRegion> many(100'000, region("text", {3, 3, 1, 1}));
  const page::Gray8 one = render_region_mask(many, "text", 8, 8, 1);
  EXPECT_EQ(one.at(3, 3), 255);
  EXPECT_EQ(one.at(0, 0), 0);
}

struct MaskCase {
  std::uint32_t w, h, s;
  std::vector<DetectedRegion> regions;
};

// Runs the NumPy + SciPy reference on the cases and compares our masks with its, byte for byte.
void expect_reference_masks(const std::vector<MaskCase>& ours, const std::string& what) {
  nlohmann::json cases = nlohmann::json::array();
  for (const MaskCase& c : ours) {
    nlohmann::json regions = nlohmann::json::array();
    for (const auto& r : c.regions)
      regions.push_back({{"kind", r.kind},
                         {"rect", {r.rect.x, r.rect.y, r.rect.width, r.rect.height}},
                         {"mask", r.mask}});
    cases.push_back({{"width", c.w}, {"height", c.h}, {"stroke", c.s}, {"kind", "text"}, {"regions", regions}});
  }
  test::TempDir dir("lurafe-region-mask");
  std::ofstream(dir.path() / "cases.json") << cases.dump();
  int status = -1;
  const std::string cmd = "/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                          "/testdata/stages/region_mask_reference.py " + (dir.path() / "cases.json").string() +
                          " " + dir.path().string();
  test::run(cmd, &status);
  ASSERT_EQ(status, 0) << cmd;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const MaskCase& c = ours[i];
    const page::Gray8 mask = render_region_mask(c.regions, "text", c.w, c.h, c.s);
    EXPECT_EQ(mask.vector(), test::read_all(dir.path() / (std::to_string(i) + ".raw")))
        << what << " case " << i << ": " << c.w << "x" << c.h << " stroke " << c.s << ", " << c.regions.size()
        << " regions";
  }
}

// Random rects within a margin around the raster, random masks of random density; a few of another kind
// and a few with a mask one byte short.
void add_random_regions(MaskCase& c, int count, int largest, std::mt19937& rng) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int k = 0; k < count; ++k) {
    const std::string kind = uniform(0, 5) == 0 ? "bubble" : "text";
    RegionRect rect{static_cast<std::uint32_t>(uniform(0, static_cast<int>(c.w) + 4)),
                    static_cast<std::uint32_t>(uniform(0, static_cast<int>(c.h) + 4)),
                    static_cast<std::uint32_t>(uniform(0, largest)), static_cast<std::uint32_t>(uniform(0, largest))};
    DetectedRegion r = region(kind, rect, 0);
    const int density = uniform(1, 4);
    for (auto& b : r.mask) b = uniform(0, density) == 0 ? 255 : 0;
    if (uniform(0, 9) == 0 && !r.mask.empty()) r.mask.pop_back();
    c.regions.push_back(std::move(r));
  }
}

TEST(RenderRegionMask, MatchesTheSciPyReference) {
  std::mt19937 rng(20261216);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<MaskCase> ours;
  for (int i = 0; i < 40; ++i) {
    MaskCase c{static_cast<std::uint32_t>(uniform(8, 64)), static_cast<std::uint32_t>(uniform(8, 64)),
               static_cast<std::uint32_t>(uniform(1, 4)), {}};
    add_random_regions(c, uniform(0, 7), 14, rng);
    ours.push_back(std::move(c));
  }
  expect_reference_masks(ours, "small");
}

// Pages of 200 regions: groups of many members across several bands of rows, groups whose boxes
// overlap, members reaching past the raster.
TEST(RenderRegionMask, ManyRegionsMatchTheSciPyReference) {
  std::mt19937 rng(41);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<MaskCase> ours;
  for (int i = 0; i < 6; ++i) {
    MaskCase c{static_cast<std::uint32_t>(uniform(150, 420)), static_cast<std::uint32_t>(uniform(260, 700)),
               static_cast<std::uint32_t>(uniform(1, 9)), {}};
    add_random_regions(c, 200, i % 2 ? 30 : 12, rng);
    ours.push_back(std::move(c));
  }
  expect_reference_masks(ours, "200 regions");
}

// Groups that touch, nearly touch or lie inside each other's boxes, where one closing of everything
// would join what the per-group closing keeps apart; and a group cut by the bands of rows.
TEST(RenderRegionMask, NearbyAndNestedGroupsMatchTheSciPyReference) {
  std::vector<MaskCase> ours;
  for (const std::uint32_t s : {1u, 2u, 3u, 5u}) {
    // Two full blocks at gaps of 4 s - 1 to 6 s + 1 columns: one group up to 4 s, two beyond.
    for (std::uint32_t gap = 4 * s - 1; gap <= 6 * s + 1; ++gap) {
      MaskCase c{60 + 2 * gap, 40, s, {}};
      c.regions.push_back(region("text", {10, 8, 20, 24}));
      c.regions.push_back(region("text", {30 + gap, 12, 20, 16}));
      ours.push_back(std::move(c));
    }
    // An L of two bars around a block in its corner, just too far to join; a bar across a band's edge.
    for (std::uint32_t gap : {4 * s + 1, 5 * s, 6 * s}) {
      MaskCase c{200, 300, s, {}};
      c.regions.push_back(region("text", {10, 10, 12, 260}));
      c.regions.push_back(region("text", {10, 258, 170, 12}));
      c.regions.push_back(region("text", {22 + gap, 200, 30, 58 - gap}));
      DetectedRegion striped = region("text", {60, 100, 100, 60}, 0);
      for (std::size_t k = 0; k < striped.mask.size(); ++k) striped.mask[k] = (k / 100) % 6 < 3 ? 255 : 0;
      c.regions.push_back(std::move(striped));
      c.regions.push_back(region("text", {190, 290, 40, 40}));
      ours.push_back(std::move(c));
    }
  }
  // Rows 128 apart are worked out in different bands (stroke 2). Two lines 4 s apart, across the edge
  // between bands: the edge row is in the closing only through the line 3 s away on the other side.
  for (const std::uint32_t edge_row : {127u, 128u}) {
    const bool last = edge_row == 127;
    const std::uint32_t near_line = last ? edge_row - 3 : edge_row + 3;
    const std::uint32_t far_line = last ? edge_row + 6 : edge_row - 6;
    MaskCase c{80, 260, 2, {}};
    // One group (4 s apart), one region a line.
    c.regions.push_back(region("text", {10, near_line, 50, 1}));
    c.regions.push_back(region("text", {10, far_line, 50, 1}));
    ours.push_back(std::move(c));
  }
  expect_reference_masks(ours, "nearby groups");
}

TEST(DistanceTransform, ExactSquaresAndNoFeature) {
  page::Gray8 m(7, 5);
  m.at(1, 1) = 255;
  m.at(6, 4) = 255;
  const auto d = page::squared_distance_transform(m, true);
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 7; ++x) {
      const auto sq = [](int a) { return static_cast<std::uint32_t>(a * a); };
      const std::uint32_t want = std::min(sq(int(x) - 1) + sq(int(y) - 1), sq(int(x) - 6) + sq(int(y) - 4));
      EXPECT_EQ(d[y * 7 + x], want) << x << "," << y;
    }
  const auto none = page::squared_distance_transform(page::Gray8(3, 2), true);
  EXPECT_EQ(none, std::vector<std::uint32_t>(6, page::kNoFeature));
  // Eroding a raster with no clear pixel leaves it as it was.
  EXPECT_EQ(page::erode_euclidean(page::Gray8(3, 2, 255), 2).vector(), std::vector<std::uint8_t>(6, 255));
}

// Dilation and erosion take their own bounded sweeps; they must agree with thresholding the full
// squared transform, for every radius from none to past the raster (where the squares are used).
TEST(DistanceTransform, MorphologyAgreesWithTheSquares) {
  std::mt19937 rng(3);
  for (int i = 0; i < 60; ++i) {
    const auto w = std::uniform_int_distribution<std::uint32_t>(1, 40)(rng);
    const auto h = std::uniform_int_distribution<std::uint32_t>(1, 40)(rng);
    const int density = std::uniform_int_distribution<int>(0, 60)(rng);
    page::Gray8 m(w, h);
    for (auto& b : m.vector()) b = std::uniform_int_distribution<int>(0, 99)(rng) < density ? 255 : 0;
    const auto to_set = page::squared_distance_transform(m, true);
    const auto to_clear = page::squared_distance_transform(m, false);
    for (const std::uint32_t r : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 60u, 65534u, 65535u, 100000u}) {
      const std::uint64_t r2 = std::uint64_t{r} * r;
      page::Gray8 dilated(w, h), eroded = m;
      for (std::size_t k = 0; k < to_set.size(); ++k) {
        if (to_set[k] != page::kNoFeature && to_set[k] <= r2) dilated.data()[k] = 255;
        if (to_clear[k] != page::kNoFeature && to_clear[k] <= r2) eroded.data()[k] = 0;
      }
      EXPECT_EQ(page::dilate_euclidean(m, r).vector(), dilated.vector()) << w << "x" << h << " radius " << r;
      EXPECT_EQ(page::erode_euclidean(m, r).vector(), eroded.vector()) << w << "x" << h << " radius " << r;
    }
  }
}

}  // namespace
}  // namespace lurafe::pipeline::stages
