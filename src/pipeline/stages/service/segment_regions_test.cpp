/*
 * Checks segment_regions against a Python reference on seeded random pages, and pins down its edge
 * cases on hand-built layouts. The random test sends the page, outlines, segments and panels to
 * the reference as JSON, along with fills rasterized by fill_polygon_mask itself. It compares
 * every region's kind, rectangle, bounds, mask, bubble link, effect flag and score. The edge test
 * covers clamping of off-page outlines and boxes, one bubble region shared by two segments, the
 * zero-overlap glyph rule, the ink threshold at 160, and both ink-share limits.
 */
#include "pipeline/stages/service/segment_regions.h"

#include <random>

#include "pipeline/stages/service/service_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using page::layout::LayoutBlock;
using page::layout::PageLayout;
using page::layout::Placement;
using testing::json;

// This is an n-point polygon around an ellipse; the glyph ellipses use 8 points, so they are
// coarse octagons.
page::Polygon ellipse(float cx, float cy, float rx, float ry, int n = 24) {
  page::Polygon p;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    p.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
  }
  return p;
}

page::Polygon box(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The polygon filled on a canvas one pixel larger than the page, as 0/1.
json canvas_fill(const page::Polygon& p, std::uint32_t w, std::uint32_t h) {
  // The canvas is one pixel larger than the page in each direction, so the fill also covers column
  // x = W and row y = H; it is flattened row by row.
  page::Mask m(w + 1, h + 1);
  page::layout::fill_polygon_mask(p, m, 0, 0);
  json out = json::array();
  for (std::uint8_t v : m.samples()) out.push_back(v ? 1 : 0);
  return out;
}

json points(const page::Polygon& p) {
  json out = json::array();
  for (const auto& q : p) out.push_back({q.x, q.y});
  return out;
}

// Masks become strings of '0' and '1', so any nonzero value compares equal and a mismatch prints
// readably.
std::string mask_text(const std::vector<std::uint8_t>& m) {
  std::string s;
  for (std::uint8_t v : m) s += v ? '1' : '0';
  return s;
}

// Random pages against the reference: bubbles with and without segments, free segments over glyphs,
// segments past the edges, panels partly off the page.
TEST(SegmentRegions, MatchesTheReference) {
  // A fixed seed makes the six rounds identical on every run.
  std::mt19937 rng(11);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  for (int round = 0; round < 6; ++round) {
    const std::uint32_t W = 90, H = 70;
    page::Gray8 gray(W, H);
    // One pixel in four on average gets a grey from 100 to 170, straddling kInkBelow = 160, and
    // the rest get 240, so both ink and paper occur under the outlines.
    for (auto& v : gray.vector()) v = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng) == 0
                                                                     ? std::uniform_int_distribution<int>(100, 170)(rng)
                                                                     : 240);
    PageLayout layout;
    for (int i = 0; i < 3; ++i) layout.bubbles.push_back(ellipse(uni(10, 80), uni(10, 60), uni(4, 20), uni(4, 15)));
    std::vector<page::Polygon> glyphs;
    for (int i = 0; i < 6; ++i) {
      // Glyph positions start at −5 so some outlines leave the page; odd i gives a box and even i
      // an 8-point ellipse.
      const float x = uni(-5, 90), y = uni(-5, 70);
      glyphs.push_back(i % 2 ? box(x, y, x + uni(1, 12), y + uni(1, 12)) : ellipse(x, y, uni(1, 6), uni(1, 6), 8));
    }
    for (int i = 0; i < 6; ++i) {
      LayoutBlock b;
      const float x = uni(-10, 95), y = uni(-10, 75);
      // Widths and heights starting at 0 give degenerate segments, and origins from −10 to 95 push
      // some past every edge of the 90 × 70 page.
      b.rect = {x, y, x + uni(0, 30), y + uni(0, 25)};
      const int pick = std::uniform_int_distribution<int>(0, 3)(rng);
      if (pick < 2) b.placement = Placement::bubble(static_cast<std::uint64_t>(pick));  // bubble 2 stays unreferred
      b.in_sfx = i == 3;
      layout.blocks.push_back(b);
    }
    // The first panel starts off the page's top-left corner, and the second runs past its right
    // and bottom edges.
    const std::vector<page::PageRect> panels = {{-5, -5, 40, 30}, {50, 20, 200, 90}};

    json input = {{"width", W}, {"height", H}, {"gray", gray.vector()}, {"panels", json::array()}};
    input["bubbles"] = json::array();
    input["fills"] = json::array();
    for (const auto& b : layout.bubbles) {
      input["bubbles"].push_back(points(b));
      input["fills"].push_back(canvas_fill(b, W, H));
    }
    input["glyphs"] = json::array();
    input["glyph_fills"] = json::array();
    for (const auto& g : glyphs) {
      input["glyphs"].push_back(points(g));
      input["glyph_fills"].push_back(canvas_fill(g, W, H));
    }
    input["segments"] = json::array();
    for (const auto& b : layout.blocks)
      input["segments"].push_back({{"rect", {b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1}},
                                   {"bubble", b.placement.is_bubble() ? json(b.placement.index) : json(nullptr)},
                                   {"sfx", b.in_sfx}});
    for (const auto& p : panels) input["panels"].push_back({p.x0, p.y0, p.x1, p.y1});

    // The reference reads the input JSON and returns one object per expected region, in output
    // order.
    const json expected = json::parse(
        testing::run_python(testing::source_dir() / "testdata/service/segment_regions_reference.py", input.dump()));
    const PageDetection got = segment_regions(gray, layout, glyphs, panels);
    EXPECT_EQ(got.width, W);
    // The counts must match first, since the loop below indexes both lists.
    ASSERT_EQ(got.regions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(fmt::format("round {} region {}", round, i));
      const DetectedRegion& r = got.regions[i];
      const json& e = expected[i];
      EXPECT_EQ(r.kind, e["kind"]);
      EXPECT_EQ((std::vector<std::uint32_t>{r.rect.x, r.rect.y, r.rect.width, r.rect.height}),
                e["rect"].get<std::vector<std::uint32_t>>());
      // Bounds are compared exactly: clamping only picks among the input coordinates, zero and the
      // page size, so no rounding enters.
      for (int k = 0; k < 4; ++k) EXPECT_EQ(r.bounds[k], e["bounds"][k].get<float>());
      EXPECT_EQ(mask_text(r.mask), e["mask"].get<std::string>());
      EXPECT_EQ(r.bubble ? json(*r.bubble) : json(nullptr), e["bubble"]);
      EXPECT_EQ(r.sfx, e["sfx"].get<bool>());
      EXPECT_EQ(r.score, 1.0f);
    }
  }
}

TEST(SegmentRegions, TheEdges) {
  const std::uint32_t W = 40, H = 30;
  page::Gray8 gray(W, H, 250);
  PageLayout layout;
  layout.bubbles = {box(2, 2, 20, 20), box(25, 2, 35, 12), box(-5, 15, 60, 29)};
  // Both bubble segments refer to the third outline, box(−5, 15, 60, 29), whose bounds clamp to
  // {0, 15, 40, 29} on this 40 × 30 page.
  LayoutBlock a{Placement::bubble(2), {-3, 16, 50, 28}, false};
  LayoutBlock b{Placement::bubble(2), {5, 17, 10, 20}, true};
  LayoutBlock off{Placement::free(), {45, 5, 50, 9}, false};  // wholly right of the page
  LayoutBlock free_box{Placement::free(), {0, 0, 10, 10}, false};
  layout.blocks = {a, b, off, free_box};
  // 2 of 100 pixels of ink in the free box: too little, so the whole box.
  gray.at(1, 1) = 159;
  gray.at(2, 1) = 10;
  gray.at(3, 1) = 160;  // not ink
  const std::vector<page::Polygon> glyphs = {box(10, 0, 12, 10)};  // touches the box's right edge only
  const PageDetection d = segment_regions(gray, layout, glyphs, std::vector<page::PageRect>{{-4, 25, 50, 40}});
  // The expected regions are one bubble region, four text regions and one panel region, in that
  // order.
  ASSERT_EQ(d.regions.size(), 1u + 4 + 1);
  const DetectedRegion& bubble = d.regions[0];
  EXPECT_EQ(bubble.kind, "bubble");  // only the third outline is referred to, once for both segments
  EXPECT_EQ(bubble.outline.front().x, -5.0f);  // the outline as it is; only the bounds are clamped
  EXPECT_EQ(bubble.bounds, (std::array<float, 4>{0, 15, 40, 29}));
  EXPECT_EQ(d.regions[1].bubble, 0u);
  EXPECT_EQ(d.regions[2].bubble, 0u);
  EXPECT_TRUE(d.regions[2].sfx);
  const DetectedRegion& o = d.regions[3];
  // The off-page segment clamps to {40, 5, 40, 9}, and rect_of keeps one column at x = 40. With
  // zero area the empty mask counts as too little ink, so all four pixels are set.
  EXPECT_EQ(o.rect, (RegionRect{40, 5, 1, 4}));
  EXPECT_EQ(o.mask, std::vector<std::uint8_t>(4, 255));
  const DetectedRegion& f = d.regions[4];
  EXPECT_EQ(f.rect, (RegionRect{0, 0, 10, 10}));
  EXPECT_EQ(f.mask, std::vector<std::uint8_t>(100, 255));  // the edge-touching glyph was not drawn
  const DetectedRegion& p = d.regions[5];
  EXPECT_EQ(p.kind, "panel");
  // The panel {−4, 25, 50, 40} clamps to {0, 25, 40, 30}, a 40 × 5 rectangle filled whole.
  EXPECT_EQ(p.bounds, (std::array<float, 4>{0, 25, 40, 30}));
  EXPECT_EQ(p.mask, std::vector<std::uint8_t>(40 * 5, 255));

  // Exactly 60 % of ink from the glyphs is too much: the page's dark pixels instead (here 3 of 40). (The
  // share is taken in 32-bit floats: 40 x 0.6 is exactly 24 there, 100 x 0.6 is not 60.)
  page::Gray8 g2(10, 4, 250);
  for (std::uint32_t x = 0; x < 3; ++x) g2.at(x, 2) = 0;
  PageLayout one;
  one.blocks = {LayoutBlock{Placement::free(), {0, 0, 10, 4}, false}};
  const auto sixty = segment_regions(g2, one, std::vector<page::Polygon>{box(0, 0, 5, 3)}, {});  // 6 x 4 filled
  std::vector<std::uint8_t> dark(40, 0);
  for (int x = 0; x < 3; ++x) dark[20 + x] = 255;
  // A count of 3 is above the low limit 40 × 0.02 = 0.8, so the dark-pixel mask is kept rather
  // than filled: only row 2, columns 0 to 2, at indices 20 to 22.
  EXPECT_EQ(sixty.regions[0].mask, dark);
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
