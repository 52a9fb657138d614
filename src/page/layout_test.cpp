#include <gtest/gtest.h>

#include "page/layout.h"
#include "page/layout_test_support.h"

namespace lurafe::page::layout {
namespace {

using testing::ellipse;
using testing::fill_ellipse_ring;
using testing::fill_rect;
using testing::rect_polygon;
using testing::screentone;

// --- candidate boxes -------------------------------------------------------------------------------------

TEST(CollectTextBoxes, GlyphAreaLimits) {
  const float area = 1000.0f * 1000.0f;
  struct Case {
    Polygon glyph;
    std::size_t expect;
  };
  const Case cases[] = {
      {rect_polygon(0, 0, 250, 200), 1},      // 0.05 of the page exactly
      {rect_polygon(0, 0, 250.5f, 200), 0},   // 0.0501
      {rect_polygon(0, 0, 20, 26), 1},        // just above 0.0005
      {rect_polygon(0, 0, 20, 24), 0},        // below
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_text_boxes({}, std::vector<Polygon>{c.glyph}, area).size(), c.expect);
}

TEST(CollectTextBoxes, GlyphOverlapWithEarlierBoxes) {
  const float area = 1000.0f * 1000.0f;
  const std::vector<Polygon> glyph = {rect_polygon(100, 0, 200, 100)};
  // 30 % of the glyph box covered by a detector box: not added; 29 %: added.
  EXPECT_EQ(collect_text_boxes(std::vector<PageRect>{{0, 0, 130, 100}}, glyph, area).size(), 1u);
  EXPECT_EQ(collect_text_boxes(std::vector<PageRect>{{0, 0, 129, 100}}, glyph, area).size(), 2u);
  // The same glyph twice: the second overlaps the first wholly.
  const std::vector<Polygon> twice = {glyph[0], glyph[0]};
  EXPECT_EQ(collect_text_boxes({}, twice, area).size(), 1u);
  EXPECT_TRUE(collect_text_boxes({}, {}, area).empty());
}

TEST(CollectTextBoxes, TrimsBesideSmallerBoxesAndDropsSlivers) {
  const std::vector<PageRect> boxes = {{80, 90, 300, 200}, {100, 100, 150, 150}};
  const auto out = collect_text_boxes(boxes, {}, 1e6f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (PageRect{100, 100, 150, 150}));
  EXPECT_EQ(out[1], (PageRect{150, 90, 300, 200}));
  // Trimmed on the left side when more of it sticks out there.
  const auto left = collect_text_boxes(std::vector<PageRect>{{0, 90, 160, 200}, {100, 100, 150, 150}}, {}, 1e6f);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], (PageRect{0, 90, 100, 200}));
  // Sliver rules: 8 px wide and 10 high is dropped (8 is not above 8.2), 9 px is kept; a box trimmed to
  // nothing is dropped.
  EXPECT_TRUE(collect_text_boxes(std::vector<PageRect>{{0, 0, 8, 10}}, {}, 1e6f).empty());
  EXPECT_EQ(collect_text_boxes(std::vector<PageRect>{{0, 0, 9, 10}}, {}, 1e6f).size(), 1u);
  EXPECT_EQ(collect_text_boxes(std::vector<PageRect>{{100, 100, 150, 150}, {95, 100, 155, 150}}, {}, 1e6f).size(),
            1u);
}

// --- ink refinement ---------------------------------------------------------------------------------------

TEST(RefineTextBoxes, BoxesWithoutBubblesOrPixels) {
  Gray8 page(400, 300, 255);
  const std::vector<Polygon> bubbles = {rect_polygon(300, 200, 390, 290)};
  const bool dark[] = {false};
  const std::vector<PageRect> boxes = {{10, 10, 60, 40}, {500, 10, 600, 40}, {10.2f, 50, 10.9f, 90}};
  const auto out = refine_text_boxes(boxes, bubbles, dark, page);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], boxes[0]);
}

// A 100 × 100 box whose lower right corner lies in a bubble; the eroded bubble covers 50 × 20 = 1000 pixels
// of the box.
struct CornerBubble {
  Gray8 page{400, 300, 255};
  PageRect box{100, 100, 200, 200};
  std::vector<Polygon> bubbles{rect_polygon(147, 177, 300, 290)};
  void ink(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) page.at(160 + i % 10, 185 + i / 10) = 0;
  }
};

TEST(RefineTextBoxes, InkShareInsideThePartialBubble) {
  const bool light[] = {false};
  {
    CornerBubble c;
    c.ink(30);  // 3 % of the covered pixels
    const auto out = refine_text_boxes(std::vector{c.box}, c.bubbles, light, c.page);
    ASSERT_EQ(out.size(), 1u);
    // Ink bounds (160..169, 185..187) grown by 10, never beyond the box's pixel bounds.
    EXPECT_EQ(out[0], (PageRect{150, 175, 179, 197}));
  }
  {
    CornerBubble c;
    c.ink(20);  // 2 % exactly: no record, the box stays
    const auto out = refine_text_boxes(std::vector{c.box}, c.bubbles, light, c.page);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.box);
  }
  {
    // Ink at the bubble's bottom right: the grown bounds stop at the box.
    CornerBubble c;
    for (std::uint32_t y = 190; y < 200; ++y)
      for (std::uint32_t x = 190; x < 200; ++x) c.page.at(x, y) = 0;
    const auto out = refine_text_boxes(std::vector{c.box}, c.bubbles, light, c.page);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (PageRect{180, 180, 200, 200}));
  }
}

TEST(RefineTextBoxes, WholeBubbleTwoBubblesAndDarkBoxes) {
  Gray8 page(400, 300, 255);
  fill_rect(page, 120, 140, 180, 150, {0});
  const bool light[] = {false, false};
  // A bubble that covers the whole box keeps it, whatever its ink.
  const std::vector<Polygon> whole = {rect_polygon(50, 50, 250, 250)};
  EXPECT_EQ(refine_text_boxes(std::vector<PageRect>{{100, 100, 200, 200}}, whole, light, page),
            (std::vector<PageRect>{{100, 100, 200, 200}}));
  // A box over two bubbles that both hold ink yields two rectangles.
  Gray8 two(400, 300, 255);
  fill_rect(two, 110, 120, 130, 130, {0});
  fill_rect(two, 270, 120, 290, 130, {0});
  const std::vector<Polygon> pair = {rect_polygon(80, 80, 190, 190), rect_polygon(210, 80, 320, 190)};
  const auto out = refine_text_boxes(std::vector<PageRect>{{100, 100, 300, 150}}, pair, light, two);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (PageRect{100, 110, 139, 139}));
  EXPECT_EQ(out[1], (PageRect{260, 110, 299, 139}));
  // Light lettering in a dark bubble whose box is dark keeps the whole box even with a small share.
  Gray8 dark_page(400, 300, 255);
  fill_rect(dark_page, 100, 100, 400, 300, {0});
  fill_rect(dark_page, 180, 180, 190, 190, {255});
  const bool dark[] = {true};
  const std::vector<Polygon> corner = {rect_polygon(147, 147, 390, 290)};
  const PageRect box{100, 100, 200, 200};
  EXPECT_EQ(refine_text_boxes(std::vector{box}, corner, dark, dark_page), std::vector{box});
  // The same bubble on a light box: replaced by the ink bounds.
  Gray8 light_box = dark_page;
  fill_rect(light_box, 100, 100, 150, 200, {255});
  fill_rect(light_box, 150, 100, 200, 147, {255});
  EXPECT_EQ(refine_text_boxes(std::vector{box}, corner, dark, light_box),
            (std::vector<PageRect>{{170, 170, 199, 199}}));
}

TEST(RefineTextBoxes, ShareOfEightyPercentKeepsTheBox) {
  Gray8 page(400, 300, 255);
  fill_rect(page, 150, 140, 170, 150, {0});
  const bool light[] = {false};
  const PageRect box{100, 100, 200, 200};
  // The bubble's box covers 80 % of the box: kept; 79 %: the ink bounds grown by 10.
  EXPECT_EQ(refine_text_boxes(std::vector{box}, std::vector<Polygon>{rect_polygon(120, 50, 300, 300)}, light, page),
            std::vector{box});
  EXPECT_EQ(refine_text_boxes(std::vector{box}, std::vector<Polygon>{rect_polygon(121, 50, 300, 300)}, light, page),
            (std::vector<PageRect>{{140, 130, 179, 159}}));
}

TEST(RefineTextBoxes, Deduplication) {
  Gray8 page(400, 300, 255);
  const std::vector<PageRect> same = {{10, 10, 60, 40}, {10, 10, 60, 40}};
  EXPECT_EQ(refine_text_boxes(same, {}, {}, page).size(), 1u);
  // A larger rectangle overlapping a smaller one by exactly half the smaller's area enters too.
  const std::vector<PageRect> half = {{0, 0, 100, 100}, {50, 0, 250, 100}};
  EXPECT_EQ(refine_text_boxes(half, {}, {}, page).size(), 2u);
  const std::vector<PageRect> more = {{0, 0, 100, 100}, {49, 0, 250, 100}};
  EXPECT_EQ(refine_text_boxes(more, {}, {}, page).size(), 1u);
}

// --- empty bubbles --------------------------------------------------------------------------------------

// 1000 × 1000 page; the bubble (100..213)² has an eroded interior of (107..206)², 10,000 pixels.
struct EmptyBubble {
  Gray8 page{1000, 1000, 255};
  std::vector<Polygon> bubbles{rect_polygon(100, 100, 213, 213)};
  void ink(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) page.at(107 + i % 100, 150 + i / 100) = 0;
  }
};

TEST(EmptyBubbles, InkShareLimits) {
  const bool light[] = {false};
  struct Case {
    std::uint32_t ink;
    bool found;
  };
  const Case cases[] = {{100, false}, {101, true}, {3499, true}, {3500, false}, {4000, false}, {0, false}};
  for (const Case& c : cases) {
    EmptyBubble b;
    b.ink(c.ink);
    const auto out = find_text_in_empty_bubbles(b.bubbles, light, b.page, {});
    EXPECT_EQ(out.size(), c.found ? 1u : 0u) << c.ink;
    if (c.found && c.ink == 101) {
      EXPECT_EQ(out[0], (PageRect{97, 140, 216, 161}));
    }
  }
}

TEST(EmptyBubbles, SkipsBubblesHoldingAKnownCentre) {
  const bool light[] = {false, false};
  EmptyBubble b;
  b.ink(500);
  EXPECT_TRUE(find_text_in_empty_bubbles(b.bubbles, light, b.page, std::vector<PageRect>{{140, 140, 160, 160}}).empty());
  // A second, overlapping bubble holding the first one's new rectangle's centre is skipped.
  b.bubbles.push_back(rect_polygon(120, 120, 300, 300));
  EXPECT_EQ(find_text_in_empty_bubbles(b.bubbles, light, b.page, {}).size(), 1u);
  // Without the first, the second finds the same ink.
  const std::vector<Polygon> second = {b.bubbles[1]};
  EXPECT_EQ(find_text_in_empty_bubbles(second, light, b.page, {}).size(), 1u);
}

TEST(EmptyBubbles, SmallInteriorsAndPageEdges) {
  const bool light[] = {false};
  Gray8 page(1000, 1000, 255);
  // Interior of 30 × 30 = 900 pixels: below 0.1 % of the page.
  fill_rect(page, 310, 310, 340, 312, {0});
  EXPECT_TRUE(find_text_in_empty_bubbles(std::vector<Polygon>{rect_polygon(300, 300, 343, 343)}, light, page, {}).empty());
  // Ink at the left edge starts at 0; at the right edge ends at the page width.
  fill_rect(page, 0, 450, 30, 460, {0});
  auto out = find_text_in_empty_bubbles(std::vector<Polygon>{rect_polygon(-20, 400, 100, 500)}, light, page, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x0, 0.0f);
  fill_rect(page, 970, 450, 1000, 460, {0});
  out = find_text_in_empty_bubbles(std::vector<Polygon>{rect_polygon(900, 400, 1020, 500)}, light, page, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x1, 1000.0f);
  // Only the in-page part counts: 54 × 87 interior pixels, 50 of them ink (just above 1 %).
  Gray8 edge(1000, 1000, 255);
  fill_rect(edge, 0, 650, 50, 651, {0});
  EXPECT_EQ(find_text_in_empty_bubbles(std::vector<Polygon>{rect_polygon(-50, 600, 60, 700)}, light, edge, {}).size(), 1u);
}

TEST(EmptyBubbles, DarkBubbleLooksForLightInk) {
  Gray8 page(1000, 1000, 255);
  fill_rect(page, 100, 100, 214, 214, {0});
  fill_rect(page, 120, 150, 180, 155, {255});
  const bool dark[] = {true};
  const auto out = find_text_in_empty_bubbles(std::vector<Polygon>{rect_polygon(100, 100, 213, 213)}, dark, page, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (PageRect{110, 140, 189, 164}));
}

// --- bubble assignment --------------------------------------------------------------------------------

struct Assign {
  Gray8 page{1000, 1000, 255};
  std::vector<Polygon> selected;
  std::vector<Polygon> input;
  std::vector<Polygon> sfx;
  std::vector<AdoptedBubble> adopted;
  LayoutBlock operator()(PageRect r) { return assign_bubble(r, selected, input, sfx, page, 1e6f, adopted); }
};

TEST(AssignBubble, SelectedBubbleAreaAndOverlap) {
  const PageRect r{100, 100, 200, 150};  // 100 × 50
  {
    Assign a;
    a.selected = {rect_polygon(90, 90, 210, 165)};  // area 9,000
    EXPECT_EQ(a(r).placement, Placement::bubble(0));
  }
  {
    Assign a;
    a.selected = {{{100, 110}, {220, 110}, {100, 150}}};  // area 2,400 < 0.5 × 5,000; box covers 80 %
    EXPECT_EQ(a(r).placement, Placement::free());
  }
  {
    Assign a;  // the smaller of two wins; of equal areas the earlier
    a.selected = {rect_polygon(0, 0, 400, 400), rect_polygon(90, 90, 210, 165), rect_polygon(80, 80, 200, 155)};
    EXPECT_EQ(a(r).placement, Placement::bubble(1));
  }
  {
    Assign a;  // bounding box covers 79 % of the rectangle
    a.selected = {rect_polygon(121, 0, 400, 400)};
    EXPECT_EQ(a(r).placement, Placement::free());
    a.selected = {rect_polygon(120, 0, 400, 400)};
    EXPECT_EQ(a(r).placement, Placement::bubble(0));
  }
}

TEST(AssignBubble, AdoptsLargeFlatBubblesOnce) {
  Assign a;
  const Polygon large = rect_polygon(100, 100, 600, 500);  // 200,000: above 0.12 × 1e6, below 4 × 90,000
  a.input = {rect_polygon(0, 0, 3, 3), {{1, 1}, {2, 2}}, large};
  a.selected = {a.input[0]};
  const LayoutBlock first = a({200, 150, 500, 450});
  EXPECT_EQ(first.placement, Placement::bubble(1));
  ASSERT_EQ(a.selected.size(), 2u);
  EXPECT_EQ(a.selected[1], large);
  const LayoutBlock second = a({210, 160, 510, 460});
  EXPECT_EQ(second.placement, Placement::bubble(1));
  EXPECT_EQ(a.selected.size(), 2u);
  ASSERT_EQ(a.adopted.size(), 1u);
  EXPECT_EQ(a.adopted[0].input, 2u);
  EXPECT_EQ(a.adopted[0].selected, 1u);
  // Too large for the text (more than 4 × its area): not adopted.
  EXPECT_EQ(a({300, 300, 400, 400}).placement, Placement::free());
}

TEST(AssignBubble, ScreentoneIsNotAdopted) {
  Assign a;
  a.input = {rect_polygon(100, 100, 600, 500)};
  screentone(a.page, 100, 100, 601, 501);
  EXPECT_EQ(a({200, 150, 500, 450}).placement, Placement::free());
  EXPECT_TRUE(a.selected.empty());
}

TEST(AssignBubble, SoundEffectCentre) {
  Assign a;
  a.selected = {rect_polygon(90, 90, 210, 165)};
  EXPECT_FALSE(a({100, 100, 200, 150}).in_sfx);
  a.sfx = {{}, rect_polygon(140, 110, 160, 140)};
  EXPECT_TRUE(a({100, 100, 200, 150}).in_sfx);
  const LayoutBlock free = a({130, 600, 170, 650});
  EXPECT_FALSE(free.in_sfx);
  a.sfx.push_back(rect_polygon(100, 590, 200, 700));
  EXPECT_TRUE(a({130, 600, 170, 650}).in_sfx);
}

// --- the whole layout -----------------------------------------------------------------------------------

TEST(AnalyzePage, NoTextKeepsSelectedBubbles) {
  Gray8 page(1000, 1000, 255);
  Polygons p;
  p.bubbles = {rect_polygon(10, 10, 100, 100), {{0, 0}, {50, 50}}, rect_polygon(0, 0, 400, 300),
               rect_polygon(500, 500, 600, 600)};
  const PageLayout l = analyze_page({}, p, page, {});
  EXPECT_TRUE(l.blocks.empty());
  EXPECT_EQ(l.bubbles, (std::vector<Polygon>{p.bubbles[0], p.bubbles[3]}));
  const PageLayout empty = analyze_page({}, {}, Gray8(), {});
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_TRUE(empty.bubbles.empty());
}

TEST(AnalyzePage, RectanglesInOneBubbleMerge) {
  Gray8 page(1000, 1000, 255);
  Polygons p;
  p.bubbles = {rect_polygon(100, 100, 400, 300)};
  const std::vector<PageRect> boxes = {{600, 120, 700, 160}, {150, 150, 250, 180}, {160, 200, 350, 240}};
  const PageLayout l = analyze_page(boxes, p, page, {});
  ASSERT_EQ(l.blocks.size(), 2u);
  EXPECT_EQ(l.blocks[0].placement, Placement::free());
  EXPECT_EQ(l.blocks[1], (LayoutBlock{Placement::bubble(0), {150, 150, 350, 240}, false}));
}

TEST(AnalyzePage, ColumnsOfFreeLetteringJoin) {
  Gray8 page(1000, 1000, 255);
  const std::vector<PageRect> near = {{100, 100, 140, 300}, {145, 110, 185, 310}};
  PageLayout l = analyze_page(near, {}, page, {});
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].rect, (PageRect{100, 100, 185, 310}));
  const std::vector<PageRect> far = {{100, 100, 140, 300}, {200, 110, 240, 310}};
  EXPECT_EQ(analyze_page(far, {}, page, {}).blocks.size(), 2u);
  // Sound-effect blocks and blocks in bubbles are never grouped.
  Polygons sfx;
  sfx.sfx = {rect_polygon(90, 90, 200, 320)};
  EXPECT_EQ(analyze_page(near, sfx, page, {}).blocks.size(), 2u);
  Polygons bubbles;
  bubbles.bubbles = {rect_polygon(95, 95, 142, 305), rect_polygon(143, 105, 190, 315)};
  l = analyze_page(near, bubbles, page, {});
  ASSERT_EQ(l.blocks.size(), 2u);
  EXPECT_TRUE(l.blocks[0].placement.is_bubble());
}

TEST(AnalyzePage, ReadingDirection) {
  Gray8 page(1000, 1000, 255);
  const std::vector<PageRect> row = {{100, 100, 140, 130}, {500, 105, 540, 135}, {300, 300, 340, 330}};
  PageLayout ltr = analyze_page(row, {}, page, {});
  ASSERT_EQ(ltr.blocks.size(), 3u);
  EXPECT_EQ(ltr.blocks[0].rect.x0, 100);
  EXPECT_EQ(ltr.blocks[1].rect.x0, 500);
  EXPECT_EQ(ltr.blocks[2].rect.y0, 300);
  PageLayout rtl = analyze_page(row, {}, page, {.right_to_left = true});
  ASSERT_EQ(rtl.blocks.size(), 3u);
  EXPECT_EQ(rtl.blocks[0].rect.x0, 500);
  EXPECT_EQ(rtl.blocks[1].rect.x0, 100);
}

// White ellipse bubbles with black bars as lettering; the detector saw two of the three.
TEST(AnalyzePage, SyntheticPageWithBubbles) {
  Gray8 page(800, 600, 255);
  const Polygon b0 = ellipse(150, 150, 110, 70), b1 = ellipse(550, 150, 110, 70), b2 = ellipse(350, 430, 120, 80);
  for (auto [cx, cy, rx, ry] : {std::array{150.f, 150.f, 110.f, 70.f}, std::array{550.f, 150.f, 110.f, 70.f},
                                std::array{350.f, 430.f, 120.f, 80.f}})
    fill_ellipse_ring(page, cx, cy, rx, ry, 0.96f, 1.0f, {0});
  for (std::uint32_t y : {130u, 145u, 160u}) {
    fill_rect(page, 100, y, 200, y + 6, {0});
    fill_rect(page, 500, y, 600, y + 6, {0});
    fill_rect(page, 300, y + 280, 400, y + 286, {0});
  }
  Polygons p;
  p.bubbles = {b0, b1, b2};
  // A detector box wider than the lettering, and one that spans the first bubble's edge.
  const std::vector<PageRect> boxes = {{80, 110, 230, 190}, {495, 110, 605, 175}};
  const PageLayout without = analyze_page(boxes, p, page, {.right_to_left = true});
  ASSERT_EQ(without.blocks.size(), 2u);
  EXPECT_EQ(without.blocks[0].placement, Placement::bubble(1));  // rightmost first
  EXPECT_EQ(without.blocks[1].placement, Placement::bubble(0));
  const PageLayout with = analyze_page(boxes, p, page, {.right_to_left = true, .search_empty_bubbles = true});
  ASSERT_EQ(with.blocks.size(), 3u);
  EXPECT_EQ(with.blocks[2].placement, Placement::bubble(2));
  EXPECT_EQ(with.blocks[2].rect, (PageRect{290, 400, 409, 455}));
  EXPECT_EQ(with.bubbles.size(), 3u);
}

}  // namespace
}  // namespace lurafe::page::layout
