#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "render/bubble/frame.h"
#include "render/bubble/neck.h"
#include "render/bubble/partition.h"

namespace lurafe::render::bubble {
namespace {

using nlohmann::json;

std::vector<PagePoint> page(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<PagePoint> out;
  for (auto [x, y] : pts) {
    PagePoint p;
    p.x = x;
    p.y = y;
    out.push_back(p);
  }
  return out;
}

TEST(OutlineFrame, RotatedRectanglesAndBoxes) {
  // A square of side 50 turned by 30 degrees: its side and the angle of p0→p1, whichever corner starts.
  const double a = 30 * M_PI / 180;
  std::vector<PagePoint> square;
  for (int k = 0; k < 4; ++k) {
    const double t = a + k * M_PI / 2;
    PagePoint p;
    p.x = 100 + 35.35533905932738 * std::cos(t + M_PI / 4);
    p.y = 100 + 35.35533905932738 * std::sin(t + M_PI / 4);
    square.push_back(p);
  }
  for (int start = 0; start < 4; ++start) {
    std::vector<PagePoint> rotated;
    for (int k = 0; k < 4; ++k) rotated.push_back(square[(start + k) % 4]);
    for (bool reverse : {false, true}) {
      if (reverse) std::reverse(rotated.begin(), rotated.end());
      auto f = outline_frame(rotated);
      ASSERT_TRUE(f);
      EXPECT_NEAR(f->width, 50, 1e-4);
      EXPECT_NEAR(f->height, 50, 1e-4);
      const float angle = f->angle_degrees;
      const bool known = std::fabs(angle - 30) < 1e-3 || std::fabs(angle - 120) < 1e-3 || std::fabs(angle + 150) < 1e-3 ||
                         std::fabs(angle + 60) < 1e-3;
      EXPECT_TRUE(known) << angle;
      EXPECT_NEAR(f->x + f->width / 2, 100, 1e-4);
    }
  }
  // A zero first edge: no frame at all, although the points span an area.
  EXPECT_FALSE(outline_frame(page({{0, 0}, {0, 0}, {10, 10}, {0, 10}})));
  // A parallelogram: its axis-aligned box, angle 0.
  auto para = outline_frame(page({{0, 0}, {10, 0}, {15, 10}, {5, 10}}));
  ASSERT_TRUE(para);
  EXPECT_EQ(*para, (Frame{0, 0, 15, 10, 0}));
  // Five points, even a rectangle with a repeated point: the box, angle 0.
  auto five = outline_frame(page({{0, 0}, {10, 0}, {10, 0}, {10, 5}, {0, 5}}));
  EXPECT_EQ(*five, (Frame{0, 0, 10, 5, 0}));
  // Degenerate outlines: none.
  EXPECT_FALSE(outline_frame(page({{0, 3}, {10, 3}, {20, 3}})));
  EXPECT_FALSE(outline_frame(page({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}})));
  // With an angle of 0 the axis box; a NaN angle or no points give none.
  EXPECT_EQ(*outline_frame(page({{1, 2}, {11, 2}, {11, 7}}), 0.0f), (Frame{1, 2, 10, 5, 0}));
  EXPECT_FALSE(outline_frame(page({{1, 2}, {11, 2}, {11, 7}}), NAN));
  EXPECT_FALSE(outline_frame({}, 0.0f));
  EXPECT_FALSE(outline_bounds(page({{1, 1}, {1, 5}})));
  EXPECT_EQ(*outline_bounds(page({{1, 1}, {4, 5}})), (Box{1, 1, 3, 4}));
}

TEST(OutlineFrame, LocalCoordinates) {
  std::vector<PagePoint> many(1024);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].x = static_cast<double>(i);
    many[i].y = static_cast<double>(i % 7);
  }
  const Frame frame{10, 20, 300, 200, 30};
  EXPECT_EQ(outline_to_local(many, frame).size(), 1024u);
  many.emplace_back();
  EXPECT_TRUE(outline_to_local(many, frame).empty());
  // There and back again, up to f32 rounding.
  auto pts = page({{50, 60}, {200, 80}, {120, 190}});
  const auto local = points_to_local(pts, frame);
  const auto back = local_to_page(local, frame);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    EXPECT_NEAR(back[i].x, pts[i].x, 1e-3);
    EXPECT_NEAR(back[i].y, pts[i].y, 1e-3);
  }
  // The frame's centre is the local centre.
  const auto centre = points_to_local(page({{160, 120}}), frame);
  EXPECT_NEAR(centre[0].x, 150, 1e-4);
  EXPECT_NEAR(centre[0].y, 100, 1e-4);
}

// r(θ) = R (1 + a cos(kθ)): k lobes (k = 2 a peanut, 3 a clover), n points.
std::vector<LocalPoint> lobes(int k, double a, double rx, double ry, double cx, double cy, std::size_t n, double turn = 0) {
  std::vector<LocalPoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    const double r = 1 + a * std::cos(k * t);
    out.push_back(LocalPoint{static_cast<float>(cx + rx * r * std::cos(t + turn)), static_cast<float>(cy + ry * r * std::sin(t + turn))});
  }
  return out;
}

std::vector<LocalPoint> lobe_anchors(int k, double a, double rx, double ry, double cx, double cy, double turn = 0) {
  std::vector<LocalPoint> out;
  for (int j = 0; j < k; ++j) {
    const double t = 2 * M_PI * j / k;
    const double r = 0.7 * (1 + a);
    out.push_back(LocalPoint{static_cast<float>(cx + rx * r * std::cos(t + turn)), static_cast<float>(cy + ry * r * std::sin(t + turn))});
  }
  return out;
}

json check_with_shapely(const json& cases) {
  lurafe::test::TempDir dir;
  const auto in = dir.path() / "cases.json";
  const std::string text = cases.dump();
  lurafe::test::write_all(in, std::vector<std::uint8_t>(text.begin(), text.end()));
  int status = 0;
  const std::string out = lurafe::test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                                                "/testdata/render/partition_check.py < '" + in.string() + "'",
                                            &status);
  EXPECT_EQ(status, 0) << out;
  json lines = json::array();
  std::istringstream s(out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

json points_json(const std::vector<LocalPoint>& pts) {
  json a = json::array();
  for (const LocalPoint& p : pts) a.push_back(json::array({p.x, p.y}));
  return a;
}

TEST(FitTextArea, LobedOutlinesSplitAtTheirWaists) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> depth(0.45, 0.7);
  std::uniform_real_distribution<double> size(120, 400);
  std::uniform_real_distribution<double> turn(-0.3, 0.3);
  json cases = json::array();
  int split = 0;
  for (int c = 0; c < 24; ++c) {
    const int k = c % 2 == 0 ? 2 : 3;
    const double a = depth(rng), rx = size(rng), ry = size(rng) * 0.8, t = turn(rng);
    const double cx = rx * 2, cy = ry * 2;
    const Frame frame{0, 0, static_cast<float>(cx * 2), static_cast<float>(cy * 2), 0};
    const std::size_t n = c < 12 ? 1024 : 200;
    const auto outline = lobes(k, a, rx, ry, cx, cy, n, t);
    const auto anchors = lobe_anchors(k, a, rx, ry, cx, cy, t);
    PartitionStats stats;
    const auto areas = fit_text_area(frame, outline, anchors, &stats);
    ASSERT_EQ(areas.size(), anchors.size());
    split += stats.neck_split ? 1 : 0;
    EXPECT_FALSE(stats.budget_exhausted);
    EXPECT_LT(stats.chord_tests, kChordTestBudget / 8) << "real outlines stay far below the budget";
    // The same pieces without any budget.
    EXPECT_EQ(areas, fit_text_area(frame, outline, anchors, nullptr, std::numeric_limits<std::uint64_t>::max()));
    json pieces = json::array();
    for (const auto& area : areas) {
      EXPECT_GE(area.size(), 3u);
      pieces.push_back(points_json(area));
    }
    cases.push_back(json{{"outline", points_json(outline)}, {"pieces", pieces}, {"anchors", points_json(anchors)}});
  }
  EXPECT_GE(split, 18);  // the rest fall back (a chord through an anchor, a lobe too shallow for a corner)
  const json findings = check_with_shapely(cases);
  ASSERT_EQ(findings.size(), cases.size());
  for (std::size_t i = 0; i < findings.size(); ++i) EXPECT_EQ(findings[i], "ok") << "case " << i;
}

TEST(FitTextArea, FallbackCases) {
  const Frame frame{0, 0, 200, 100, 0};
  std::vector<LocalPoint> ellipse;
  for (int i = 0; i < 64; ++i) {
    ellipse.push_back(LocalPoint{static_cast<float>(100 + 100 * std::cos(i * M_PI / 32)),
                                 static_cast<float>(50 + 50 * std::sin(i * M_PI / 32))});
  }
  {  // One anchor: the whole outline.
    const auto areas = fit_text_area(frame, ellipse, std::vector<LocalPoint>{{100, 50}});
    EXPECT_EQ(areas[0], ellipse);
  }
  {  // A convex outline: the bisector of the anchors.
    PartitionStats stats;
    const auto areas = fit_text_area(frame, ellipse, std::vector<LocalPoint>{{50, 50}, {150, 50}}, &stats);
    EXPECT_FALSE(stats.neck_split);
    for (const LocalPoint& p : areas[0]) EXPECT_LE(p.x, 100 + 1e-4f);
    for (const LocalPoint& p : areas[1]) EXPECT_GE(p.x, 100 - 1e-4f);
  }
  {  // Two anchors within r: equal strips across the longer side, the first text at the lower x.
    const auto areas = fit_text_area(frame, ellipse, std::vector<LocalPoint>{{100, 50}, {100.1f, 50}});
    float max0 = -1e9f, min1 = 1e9f;
    for (const LocalPoint& p : areas[0]) max0 = std::fmax(max0, p.x);
    for (const LocalPoint& p : areas[1]) min1 = std::fmin(min1, p.x);
    EXPECT_NEAR(max0, 100, 1e-3);
    EXPECT_NEAR(min1, 100, 1e-3);
  }
  {  // Fewer than 3 points: the frame rectangle; 3 points: the triangle.
    const auto rect = fit_text_area(frame, {}, std::vector<LocalPoint>{{20, 50}, {180, 50}});
    float left_max = 0, right_max = 0, right_min = 1e9f;
    for (const LocalPoint& p : rect[0]) left_max = std::fmax(left_max, p.x);
    for (const LocalPoint& p : rect[1]) {
      right_max = std::fmax(right_max, p.x);
      right_min = std::fmin(right_min, p.x);
    }
    EXPECT_EQ(rect[0].size(), 4u);
    EXPECT_EQ(left_max, 100.0f);
    EXPECT_EQ(right_min, 100.0f);
    EXPECT_EQ(right_max, 200.0f);
    const std::vector<LocalPoint> triangle{{0, 0}, {200, 0}, {100, 100}};
    const auto tri = fit_text_area(frame, triangle, std::vector<LocalPoint>{{100, 10}});
    EXPECT_EQ(tri[0], triangle);
  }
  {  // An anchor outside the frame is clamped onto its border first.
    const auto a = fit_text_area(frame, ellipse, std::vector<LocalPoint>{{-500, 50}, {150, 50}});
    const auto b = fit_text_area(frame, ellipse, std::vector<LocalPoint>{{0, 50}, {150, 50}});
    EXPECT_EQ(a, b);
  }
  {  // Two anchors in one lobe of a peanut: no chord separates them, the bisector does.
    const auto peanut = lobes(2, 0.6, 60, 40, 100, 50, 256);
    PartitionStats stats;
    const auto areas = fit_text_area(frame, peanut, std::vector<LocalPoint>{{140, 45}, {150, 55}}, &stats);
    EXPECT_FALSE(stats.neck_split);
    EXPECT_EQ(areas.size(), 2u);
  }
  EXPECT_TRUE(fit_text_area(frame, ellipse, {}).empty());
}

TEST(FitTextArea, ACombCannotStallTheSplit) {
  // 1,024 points: a bar with 255 teeth, three texts.
  std::vector<LocalPoint> comb;
  const int teeth = 255;
  comb.push_back({0, 40});
  for (int i = 0; i < teeth; ++i) {
    const float x = 4.0f * static_cast<float>(i);
    comb.push_back({x + 1, 40});
    comb.push_back({x + 2, 0});
    comb.push_back({x + 3, 0});
    comb.push_back({x + 4, 40});
  }
  comb.push_back({4.0f * teeth, 70});
  comb.push_back({0, 70});
  comb.push_back({0, 55});
  ASSERT_EQ(comb.size(), 1024u);
  const Frame frame{0, 0, 4.0f * teeth, 70, 0};
  PartitionStats stats;
  const auto areas = fit_text_area(frame, comb, std::vector<LocalPoint>{{100, 55}, {500, 55}, {900, 55}}, &stats);
  EXPECT_EQ(areas.size(), 3u);
  EXPECT_TRUE(stats.budget_exhausted);
  EXPECT_FALSE(stats.neck_split);
  for (const auto& area : areas) EXPECT_GE(area.size(), 3u);
}

TEST(NeckSplit, Rules) {
  // A convex outline: no concave corner, no result for two items; one item takes everything.
  std::vector<LocalPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_FALSE(search_fit(square, {{0, {2, 5}}, {1, {8, 5}}}, 0.075f));
  auto one = search_fit(square, {{7, {2, 5}}}, 0.075f);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].first, 7u);
  EXPECT_EQ((*one)[0].second, square);
  // A ring of fewer than four vertices: nothing for two items.
  EXPECT_FALSE(search_fit({{0, 0}, {10, 0}, {5, 8}}, {{0, {4, 2}}, {1, {6, 2}}}, 0.075f));
  // An H-shaped outline: two waists, the chord between them splits the items.
  std::vector<LocalPoint> h{{0, 0}, {40, 0}, {40, 40}, {60, 40}, {60, 0}, {100, 0}, {100, 100},
                            {60, 100}, {60, 60}, {40, 60}, {40, 100}, {0, 100}};
  auto pieces = search_fit(h, {{0, {20, 50}}, {1, {80, 50}}}, 0.75f);
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 2u);
  for (const auto& [text, poly] : *pieces) {
    for (const LocalPoint& p : poly) {
      if (text == 0) {
        EXPECT_LE(p.x, 60.0f);
      } else {
        EXPECT_GE(p.x, 40.0f);
      }
    }
  }
  // RDP keeps the first of equal maxima and drops what lies within eps.
  std::vector<LocalPoint> chain{{0, 0}, {1, 0.01f}, {2, 0}, {3, 5}, {4, 0}};
  std::vector<std::size_t> all{0, 1, 2, 3, 4};
  EXPECT_EQ(simplify_chain(chain, all, 0.5f), (std::vector<std::size_t>{0, 2, 3, 4}));
  EXPECT_EQ(simplify_chain(chain, std::vector<std::size_t>{0, 1}, 0.5f), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace lurafe::render::bubble
