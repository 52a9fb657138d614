#include <gtest/gtest.h>

#include <cmath>

#include "page/panels.h"

namespace lurafe::page::panels {
namespace {

void fill(Gray8& g, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t v) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) g.at(x, y) = v;
}

// A framed panel: a black 4-pixel frame around mid-grey art.
void panel(Gray8& g, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  fill(g, x0, y0, x1, y1, 0);
  fill(g, x0 + 4, y0 + 4, x1 - 4, y1 - 4, 128);
}

TEST(Panels, GridAveragesCells) {
  Gray8 p(8, 4, 0);
  fill(p, 0, 0, 4, 4, 10);
  p.at(0, 0) = 18;  // mean 10.5: halves away from zero
  fill(p, 4, 0, 8, 4, 255);
  Gray8 g = panel_grid(p);
  ASSERT_EQ(g.width(), 2u);
  ASSERT_EQ(g.height(), 1u);
  EXPECT_EQ(g.at(0, 0), 11);
  EXPECT_EQ(g.at(1, 0), 255);
  // Uneven ratios: each cell's weights sum to one and cover the source once.
  for (auto [n, m] : {std::pair{13u, 3u}, std::pair{1001u, 250u}, std::pair{7u, 7u}}) {
    auto w = area_weights(n, m);
    double total = 0;
    for (const auto& cell : w) {
      double s = 0;
      for (auto a : cell) s += a.weight;
      EXPECT_NEAR(s, 1.0, 1e-6);
      total += s * n / m;
    }
    EXPECT_NEAR(total, n, 1e-3);
  }
}

TEST(Panels, ThresholdIsStrict) {
  const std::vector<ComponentBox> boxes{{0, 0, 29, 29, 900}, {1, 2, 3, 4, 901}};
  EXPECT_EQ(collect_panel_rects(boxes, 900.0f), (std::vector<PageRect>{{4, 8, 16, 20}}));
  EXPECT_EQ(static_cast<float>(200u * 300u) * 0.015f, 900.0f);
  EXPECT_EQ(static_cast<float>(250u * 375u) * 0.015f, 1406.25f);
  // On a 800 × 1200 page a region of 30 × 30 cells is dropped, one of 17 × 53 = 901 cells kept.
  for (auto [cw, ch] : {std::pair{30u, 30u}, std::pair{17u, 53u}}) {
    Gray8 p(800, 1200, 255);
    fill(p, 400, 400, 400 + 4 * cw, 400 + 4 * ch, 128);
    auto found = find_panels(p);
    ASSERT_EQ(found.size(), 1u);
    if (cw == 30) {
      EXPECT_EQ(found[0], (PageRect{0, 0, 800, 1200}));  // the dark pass's whole grid
    } else {
      EXPECT_EQ(found[0], (PageRect{400, 400, 400 + 4.0f * cw, 400 + 4.0f * ch}));
    }
  }
}

TEST(Panels, SizeGateAndPagesWithoutGutter) {
  EXPECT_TRUE(find_panels(Gray8(11, 400, 128)).empty());
  EXPECT_TRUE(find_panels(Gray8(400, 11, 128)).empty());
  EXPECT_EQ(find_panels(Gray8(12, 12, 128)), (std::vector<PageRect>{{0, 0, 12, 12}}));
  // Mid-grey: no gutter, one whole-grid rectangle stopping short of edges that are not on the grid.
  EXPECT_EQ(find_panels(Gray8(103, 98, 128)), (std::vector<PageRect>{{0, 0, 100, 96}}));
  // All white: the light pass finds nothing, the dark pass's whole grid wins.
  EXPECT_EQ(find_panels(Gray8(200, 300, 255)), (std::vector<PageRect>{{0, 0, 200, 300}}));
}

TEST(Panels, WhiteGuttersGiveOnePanelEach) {
  Gray8 p(400, 600, 255);
  panel(p, 20, 20, 380, 200);   // wide top panel
  panel(p, 20, 220, 190, 580);  // bottom left
  panel(p, 210, 220, 380, 580);  // bottom right
  EXPECT_EQ(find_panels(p), (std::vector<PageRect>{{20, 20, 380, 200}, {20, 220, 192, 580}, {208, 220, 380, 580}}));
}

TEST(Panels, BlackGuttersUseTheDarkPass) {
  Gray8 p(400, 400, 0);
  fill(p, 20, 20, 180, 380, 230);
  fill(p, 220, 20, 380, 380, 230);
  EXPECT_EQ(find_panels(p), (std::vector<PageRect>{{20, 20, 180, 380}, {220, 20, 380, 380}}));
  // A single panel on black: both passes find one, the light pass's whole grid is kept.
  Gray8 one(400, 400, 0);
  fill(one, 20, 20, 380, 380, 230);
  EXPECT_EQ(find_panels(one), (std::vector<PageRect>{{0, 0, 400, 400}}));
}

TEST(Panels, BridgesAndNarrowStrips) {
  for (auto [bridge, expected] : {std::pair{4u, 2u}, std::pair{5u, 1u}}) {
    Gray8 p(480, 400, 255);
    fill(p, 40, 40, 200, 360, 128);
    fill(p, 280, 40, 440, 360, 128);
    fill(p, 200, 180, 280, 180 + 4 * bridge, 128);  // a bridge of `bridge` cells
    EXPECT_EQ(find_panels(p).size(), expected) << bridge;
  }
  // A strip 4 cells high disappears whatever its length; 5 cells stays.
  for (auto [cells, expected] : {std::pair{4u, 0u}, std::pair{5u, 1u}}) {
    Gray8 p(800, 400, 255);
    fill(p, 40, 200, 760, 200 + 4 * cells, 128);
    auto found = find_panels(p);
    // Nothing found in the light pass leaves the dark pass's whole grid.
    if (expected == 0) {
      EXPECT_EQ(found, (std::vector<PageRect>{{0, 0, 800, 400}}));
    } else {
      EXPECT_EQ(found, (std::vector<PageRect>{{40, 200, 760, 200 + 4.0f * cells}}));
    }
  }
}

TEST(Panels, GapInFrameCutsLightAreaOut) {
  Gray8 p(400, 400, 255);
  panel(p, 20, 20, 380, 380);
  // A white area inside the panel, open to the gutter through a gap in the top frame.
  fill(p, 100, 20, 300, 200, 255);
  auto found = find_panels(p);
  ASSERT_EQ(found.size(), 1u);
  // The panel's region is now a U around the white bay; its box still spans the panel.
  EXPECT_EQ(found[0], (PageRect{20, 20, 380, 380}));
}

TEST(PanelOrder, RowsAndColumns) {
  // Row grouping with a row bottom of 100: a 40-high panel at y0 = 90 opens a new row, at 89 joins.
  for (auto [y0, rows] : {std::pair{90.0f, 2}, std::pair{89.0f, 1}}) {
    const std::vector<PageRect> p{{0, 0, 100, 100}, {200, y0, 300, y0 + 40}, {400, 0, 500, 60}};
    auto o = order_panels(p, false);
    if (rows == 2) {
      EXPECT_EQ(o, (std::vector<std::size_t>{0, 2, 1}));
    } else {
      EXPECT_EQ(o, (std::vector<std::size_t>{0, 1, 2}));
    }
  }
  // Right to left: the larger rint(x1 / 40) first; equal rounded edges by top, then index.
  const std::vector<PageRect> side{{0, 0, 100, 100}, {120, 0, 220, 100}, {121, 5, 219, 100}, {130, 0, 221, 100}};
  EXPECT_EQ(order_panels(side, true), (std::vector<std::size_t>{1, 3, 2, 0}));
  EXPECT_EQ(order_panels(side, false), (std::vector<std::size_t>{0, 1, 3, 2}));
  EXPECT_TRUE(order_panels({}, false).empty());
  // NaN tops never open a row and sort after every number; nothing fails.
  const std::vector<PageRect> odd{{NAN, NAN, NAN, NAN}, {0, 0, 10, 10}, {0, -0.0f, 5, 5}, {0, 0.0f, 5, 5}};
  auto o = order_panels(odd, false);
  EXPECT_EQ(o.size(), 4u);
}

TEST(BoxOrder, RowsWithoutPanels) {
  // Median height 20, tolerance 10: y0 = 14 is row 1, 15 and 25 row 2 (ties to even), 35 row 4.
  const std::vector<PageRect> boxes{{0, 35, 10, 55}, {50, 25, 60, 45}, {0, 15, 10, 35}, {0, 14, 10, 34}};
  EXPECT_EQ(order_boxes(boxes, {}, false), (std::vector<std::size_t>{3, 2, 1, 0}));
  EXPECT_EQ(order_boxes(boxes, {}, true), (std::vector<std::size_t>{3, 1, 2, 0}));
  EXPECT_EQ(order_boxes(std::vector<PageRect>{{5, 5, 6, 6}}, {}, false), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(order_boxes({}, boxes, false).empty());
  // Tiny heights give a tolerance of 1; two boxes use the mean of their heights.
  const std::vector<PageRect> tiny{{10, 3, 11, 4}, {0, 3.4f, 1, 5}};
  EXPECT_EQ(order_boxes(tiny, {}, false), (std::vector<std::size_t>{1, 0}));
  const std::vector<PageRect> nan{{NAN, NAN, NAN, NAN}, {0, 0, 10, 10}};
  EXPECT_EQ(order_boxes(nan, {}, false), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(order_boxes(nan, nan, false).size(), 2u);
}

TEST(BoxOrder, PanelsFirst) {
  // Two panels side by side; read left to right, the left panel's boxes come first.
  const std::vector<PageRect> panels{{100, 0, 200, 100}, {0, 0, 100, 100}};
  const std::vector<PageRect> boxes{
      {120, 10, 140, 20},  // right panel, top
      {10, 50, 30, 60},    // left panel, lower
      {10, 10, 30, 20},    // left panel, top
      {90, 40, 110, 60},   // centre x = 100: on the left panel's right edge, so in the right panel
  };
  EXPECT_EQ(order_boxes(boxes, panels, false), (std::vector<std::size_t>{2, 1, 0, 3}));
  EXPECT_EQ(order_boxes(boxes, panels, true), (std::vector<std::size_t>{0, 3, 2, 1}));

  // A box outside every panel goes with the nearest panel centre; equal distances: first in input list.
  const std::vector<PageRect> two{{0, 0, 100, 100}, {200, 0, 300, 100}};
  const std::vector<PageRect> between{{140, 40, 160, 60}, {210, 10, 220, 20}, {10, 10, 20, 20}};
  // Right to left the panel at index 1 is read first, but the equidistant box still belongs to panel 0.
  EXPECT_EQ(order_boxes(between, two, true), (std::vector<std::size_t>{1, 2, 0}));
  // Overlapping panels: the one earlier in reading order wins.
  const std::vector<PageRect> overlap{{50, 0, 150, 100}, {0, 0, 100, 100}};
  const std::vector<PageRect> b2{{70, 10, 80, 20}, {125, 50, 135, 60}, {10, 75, 20, 85}};
  EXPECT_EQ(order_boxes(b2, overlap, false), (std::vector<std::size_t>{0, 2, 1}));
}

}  // namespace
}  // namespace lurafe::page::panels
