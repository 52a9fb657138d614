#include "library/raster_brush.h"

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/test_support.h"

namespace lurafe::project {
namespace {

using codec::Rgba8;
using Px = std::array<std::uint8_t, 4>;

Px at(const Rgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

Rgba8 filled(std::uint32_t w, std::uint32_t h, Px fill) {
  Rgba8 img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < 4; ++c) img.at(x, y, c) = fill[c];
  return img;
}

// The pixels that differ between two images of the same size, as (x, y) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> changed(const Rgba8& a, const Rgba8& b) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t y = 0; y < a.height(); ++y)
    for (std::uint32_t x = 0; x < a.width(); ++x)
      if (at(a, x, y) != at(b, x, y)) out.emplace_back(x, y);
  return out;
}

void draw(Rgba8& img, StrokeMode mode, std::uint32_t colour, float diameter, std::vector<StrokePoint> pts) {
  RasterLayer::draw_stroke(img, mode, colour, diameter, pts);
}

constexpr std::uint32_t kOpaqueRed = 0xFF0000FFu;

TEST(RasterBrush, UnitDotCoversOnlyItsPixel) {
  const Rgba8 before = filled(20, 20, {0, 0, 0, 0});
  Rgba8 img = before;
  draw(img, StrokeMode::Paint, kOpaqueRed, 1.0f, {{10.5, 10.5}});
  EXPECT_EQ(at(img, 10, 10), (Px{255, 0, 0, 255}));
  const auto diff = changed(before, img);
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_EQ(diff[0], (std::pair<std::uint32_t, std::uint32_t>{10, 10}));
}

TEST(RasterBrush, DiameterFourDotCoverage) {
  // Erasing an opaque white field shows the coverage directly: alpha = round((1 - c) * 255).
  const Rgba8 before = filled(20, 20, {255, 255, 255, 255});
  Rgba8 img = before;
  draw(img, StrokeMode::Erase, 0, 4.0f, {{10.0, 10.0}});
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const double d = std::hypot(x + 0.5 - 10.0, y + 0.5 - 10.0);
      const double cov = std::clamp(2.5 - d, 0.0, 1.0);
      const auto expect = static_cast<std::uint8_t>(std::round((1.0f - static_cast<float>(cov)) * 255.0f));
      EXPECT_EQ(at(img, x, y)[3], expect) << x << "," << y;
      EXPECT_EQ(at(img, x, y)[0], 255);
      if (d <= 1.5) {
        EXPECT_EQ(at(img, x, y)[3], 0) << x << "," << y;
      }
    }
  }
  // Nothing outside the visited box 7..12 changes.
  for (const auto& [x, y] : changed(before, img)) {
    EXPECT_GE(x, 7u);
    EXPECT_LE(x, 12u);
    EXPECT_GE(y, 7u);
    EXPECT_LE(y, 12u);
  }
  // The corner pixels of the box lie beyond the rim (distance 2.5*sqrt(2) > 2.5).
  EXPECT_EQ(at(img, 7, 7)[3], 255);
  // A rim pixel: centre (8.5, 10.5) is sqrt(2.5) from the point, coverage 2.5 - 1.5811 = 0.9189.
  EXPECT_EQ(at(img, 8, 10)[3], 21);
}

TEST(RasterBrush, BlendRulesAtFullAndHalfCoverage) {
  struct Case {
    const char* what;
    Px before;
    std::uint32_t colour;
    StrokeMode mode;
    float diameter;
    StrokePoint at;
    Px after;
  } cases[] = {
      // Full coverage, opaque colour: exactly the colour.
      {"opaque over anything", {12, 200, 99, 77}, 0xFF336699u, StrokeMode::Paint, 3.0f, {1.5, 1.5}, {0x99, 0x66, 0x33, 255}},
      // Alpha 0 paints nothing, even over a fully transparent pixel (out is 0, channels kept).
      {"clear colour, opaque pixel", {10, 20, 30, 200}, 0x00FFFFFFu, StrokeMode::Paint, 3.0f, {1.5, 1.5}, {10, 20, 30, 200}},
      {"clear colour, clear pixel", {10, 20, 30, 0}, 0x00FFFFFFu, StrokeMode::Paint, 3.0f, {1.5, 1.5}, {10, 20, 30, 0}},
      // Exact half coverage: a dot of diameter 1 at (1.5, 2.0) is 0.5 from the centre (1.5, 1.5).
      {"half coverage over clear", {0, 0, 0, 0}, 0x80204060u, StrokeMode::Paint, 1.0f, {1.5, 2.0}, {0x60, 0x40, 0x20, 64}},
      {"erase full coverage", {1, 2, 3, 255}, 0, StrokeMode::Erase, 3.0f, {1.5, 1.5}, {1, 2, 3, 0}},
      // round(0.5 * 201) = round(100.5) = 101: halves away from zero.
      {"erase half coverage", {1, 2, 3, 201}, 0, StrokeMode::Erase, 1.0f, {1.5, 2.0}, {1, 2, 3, 101}},
  };
  for (const auto& c : cases) {
    Rgba8 img = filled(3, 3, c.before);
    draw(img, c.mode, c.colour, c.diameter, {c.at});
    EXPECT_EQ(at(img, 1, 1), c.after) << c.what;
  }
}

TEST(RasterBrush, OutsideAndAcrossTheEdges) {
  const Rgba8 before = filled(8, 8, {0, 0, 0, 0});
  Rgba8 img = before;
  draw(img, StrokeMode::Paint, kOpaqueRed, 3.0f, {{-100.0, -100.0}, {-50.0, 1e12}, {1e15, -1e15}});
  EXPECT_TRUE(changed(before, img).empty());

  // A horizontal line through row 4 from far left to far right: exactly rows 3..5 are touched.
  img = before;
  draw(img, StrokeMode::Paint, kOpaqueRed, 2.0f, {{-1e9, 4.5}, {1e9, 4.5}});
  for (const auto& [x, y] : changed(before, img)) {
    EXPECT_GE(y, 3u);
    EXPECT_LE(y, 5u);
  }
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(at(img, x, 4), (Px{255, 0, 0, 255}));
  // Rows 3 and 5 are at distance 1 from the path: coverage edge - 1 = 0.5.
  EXPECT_EQ(at(img, 0, 3), (Px{255, 0, 0, 128}));
}

TEST(RasterBrush, RefusedInputDrawsNothing) {
  const Rgba8 before = filled(8, 8, {1, 2, 3, 4});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  for (float d : {nan, inf, -inf, 0.0f, -3.0f}) {
    Rgba8 img = before;
    draw(img, StrokeMode::Paint, kOpaqueRed, d, {{4.0, 4.0}});
    EXPECT_EQ(img, before) << d;
  }
  Rgba8 img = before;
  draw(img, StrokeMode::Paint, kOpaqueRed, 2.0f, {});
  EXPECT_EQ(img, before);
  // A huge but finite diameter covers the image without overflowing the bounds.
  draw(img, StrokeMode::Paint, kOpaqueRed, std::numeric_limits<float>::max(), {{4.0, 4.0}});
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(at(img, x, y), (Px{255, 0, 0, 255}));
  // A non-finite point only drops the segments that touch it.
  img = before;
  draw(img, StrokeMode::Paint, kOpaqueRed, 1.0f, {{dnan, 1.0}, {2.5, 2.5}});
  EXPECT_EQ(changed(before, img).size(), 1u);
  Rgba8 empty;
  draw(empty, StrokeMode::Paint, kOpaqueRed, 2.0f, {{0.0, 0.0}});
}

TEST(RasterBrush, RepeatedPiecesBlendAgain) {
  const std::uint32_t half_red = 0x800000FFu;
  // One point: one stamp. Two equal points: the segment and the end dot, two stamps.
  Rgba8 once = filled(5, 5, {0, 0, 0, 0});
  draw(once, StrokeMode::Paint, half_red, 1.0f, {{2.5, 2.5}});
  Rgba8 twice = filled(5, 5, {0, 0, 0, 0});
  draw(twice, StrokeMode::Paint, half_red, 1.0f, {{2.5, 2.5}, {2.5, 2.5}});
  EXPECT_EQ(at(once, 2, 2), (Px{255, 0, 0, 128}));
  // out = (1 - 0.50196) * 0.50196 + 0.50196 = 0.75194 -> 192.
  EXPECT_EQ(at(twice, 2, 2), (Px{255, 0, 0, 192}));

  // Three points: the middle point belongs to both segments, the ends to one segment (plus the end
  // dot at the last point).
  Rgba8 three = filled(9, 3, {0, 0, 0, 0});
  draw(three, StrokeMode::Paint, half_red, 1.0f, {{0.5, 1.5}, {4.5, 1.5}, {8.5, 1.5}});
  EXPECT_EQ(at(three, 0, 1)[3], 128);
  EXPECT_EQ(at(three, 2, 1)[3], 128);
  EXPECT_EQ(at(three, 4, 1)[3], 192);
  EXPECT_EQ(at(three, 8, 1)[3], 192);
}

// Random strokes over random pixels, compared byte for byte with the NumPy reference (one run of the
// script for all cases: starting Python dominates the time).
TEST(RasterBrush, RandomStrokesMatchReference) {
  storage::testing::TempDir dir;
  std::mt19937_64 rng(20261215);
  std::string json = "[";
  std::vector<std::uint8_t> before_all;
  std::vector<Rgba8> results;
  std::vector<std::string> descriptions;
  for (int round = 0; round < 8; ++round) {
    const std::uint32_t w = 40 + static_cast<std::uint32_t>(rng() % 50);
    const std::uint32_t h = 30 + static_cast<std::uint32_t>(rng() % 50);
    Rgba8 img(w, h);
    for (auto& s : img.vector()) s = static_cast<std::uint8_t>(rng());
    // Some fully transparent pixels, where the paint rule divides by the stroke's alpha alone.
    for (std::size_t i = 3; i < img.vector().size(); i += 4 * 7) img.vector()[i] = 0;
    const bool erase = round % 3 == 2;
    const auto colour = static_cast<std::uint32_t>(rng());
    std::uniform_real_distribution<double> ux(-10.0, w + 10.0), uy(-10.0, h + 10.0);
    std::uniform_real_distribution<float> ud(0.3f, 17.0f);
    const float diameter = ud(rng);
    std::vector<StrokePoint> pts(1 + rng() % 7);
    for (auto& p : pts) p = {ux(rng), uy(rng)};
    if (round == 1) pts[1 % pts.size()] = pts[0];

    std::string c = fmt::format(R"({{"width":{},"height":{},"erase":{},"colour":{},"diameter":{},"points":[)", w,
                                h, erase ? "true" : "false", colour, diameter);
    for (std::size_t i = 0; i < pts.size(); ++i) c += fmt::format("{}[{},{}]", i ? "," : "", pts[i].x, pts[i].y);
    c += "]}";
    json += (round ? "," : "") + c;
    descriptions.push_back(c);
    before_all.insert(before_all.end(), img.vector().begin(), img.vector().end());
    RasterLayer::draw_stroke(img, erase ? StrokeMode::Erase : StrokeMode::Paint, colour, diameter, pts);
    results.push_back(std::move(img));
  }
  json += "]";
  const auto in_json = dir.path() / "in.json";
  const auto in_px = dir.path() / "in.rgba";
  const auto out_px = dir.path() / "out.rgba";
  storage::testing::write_all(in_json, std::vector<std::uint8_t>(json.begin(), json.end()));
  storage::testing::write_all(in_px, before_all);

  int status = -1;
  const std::string script = std::string(LURAFE_SOURCE_DIR) + "/tests/tools/brush_reference.py";
  const std::string err = storage::testing::run(
      fmt::format("/usr/bin/python3 {} {} {} {} 2>&1", script, in_json.string(), in_px.string(), out_px.string()),
      &status);
  ASSERT_EQ(status, 0) << err;
  const auto expect_all = storage::testing::read_all(out_px);
  ASSERT_EQ(expect_all.size(), before_all.size());
  std::size_t offset = 0;
  for (std::size_t r = 0; r < results.size(); ++r) {
    const auto& got = results[r].vector();
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (expect_all[offset + i] != got[i] && mismatches++ < 5)
        ADD_FAILURE() << "case " << r << " byte " << i << " (pixel " << i / 4 % results[r].width() << ","
                      << i / 4 / results[r].width() << " channel " << i % 4 << "): " << int(got[i])
                      << " vs reference " << int(expect_all[offset + i]);
    }
    EXPECT_EQ(mismatches, 0u) << descriptions[r];
    offset += got.size();
  }
}

}  // namespace
}  // namespace lurafe::project
