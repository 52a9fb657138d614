/*
 * Tests the layout measures that turn polygons and rectangles into pixels and judgements. They
 * cover polygon rasterising, the inner and eroded bubble masks, darkness votes, row tolerance,
 * sound-effect classification, in-place bubble filling and plain geometry. Each test draws a small
 * synthetic page with the test-support helpers, calls one layout function and checks pixel counts
 * or single pixels.
 */
#include <gtest/gtest.h>

#include <limits>

#include "page/layout.h"
#include "page/layout_test_support.h"

namespace lurafe::page::layout {
namespace {

using testing::count_set;
using testing::ellipse;
using testing::fill_ellipse_ring;
using testing::fill_rect;
using testing::rect_polygon;

// Corners at 10 and 20 fill both end columns and rows, so an inclusive square is 11 × 11. The
// closed and open forms give equal masks, so a closing vertex that repeats the first adds nothing.
TEST(PolygonMask, RepeatedAndClosingVerticesAreDropped) {
  Mask a(40, 40), b(40, 40), c(40, 40);
  fill_polygon_mask({{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}, a, 0, 0);
  fill_polygon_mask({{10, 10}, {20, 10}, {20, 20}, {10, 20}}, b, 0, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(count_set(b), 11u * 11u);
  // Two vertices remain after the repeat is dropped: nothing is drawn.
  fill_polygon_mask({{10, 10}, {10, 10}, {20, 20}}, c, 0, 0);
  EXPECT_EQ(count_set(c), 0u);
  Mask empty(5, 5);
  fill_polygon_mask({}, empty, 0, 0);
  EXPECT_EQ(count_set(empty), 0u);
}

TEST(PolygonMask, VerticesTruncateTowardZeroAndFollowTheOffset) {
  Mask m(30, 30);
  // The -0.9 and 10.9 corners truncate to 0 and 10, giving the same 11 × 11 square. The unset
  // pixel at x = 11 shows that 10.9 is not rounded up.
  fill_polygon_mask({{-0.9f, -0.9f}, {10.9f, -0.9f}, {10.9f, 10.9f}, {-0.9f, 10.9f}}, m, 0, 0);
  EXPECT_EQ(count_set(m), 11u * 11u);
  EXPECT_EQ(m.at(10, 10), 255);
  EXPECT_EQ(m.at(11, 10), 0);
  // The same square seen through a raster placed at (5, 5).
  Mask o(30, 30);
  // The offset is subtracted from every vertex, so the page square 5..15 lands on mask pixels
  // 0..10.
  fill_polygon_mask({{5, 5}, {15, 5}, {15, 15}, {5, 15}}, o, 5.0f, 5.0f);
  EXPECT_EQ(o.at(0, 0), 255);
  EXPECT_EQ(o.at(10, 10), 255);
  EXPECT_EQ(o.at(11, 11), 0);
  // Existing pixels stay set (union of polygons).
  fill_polygon_mask({{20, 20}, {25, 20}, {25, 25}}, o, 0, 0);
  EXPECT_EQ(o.at(0, 0), 255);
}

// Huge, infinite, NaN and beyond-integer-precision vertices must only return quickly and keep the
// eroded mask within the page plus its margin.
TEST(PolygonMask, FarOffAndSaturatedVerticesCostNothing) {
  const float big = 1e9f, inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const Polygon hostile[] = {
      {{-big, -big}, {big, -big}, {big, big}, {-big, big}},
      {{-inf, 0}, {inf, 0}, {inf, inf}, {0, inf}},
      {{nan, 5}, {20, nan}, {big, big}, {-big, 3}},
      {{3e9f, 3e9f}, {3e9f + 1000, 3e9f}, {3e9f, 3e9f + 1000}},
  };
  for (const Polygon& p : hostile) {
    Mask m(64, 48);
    fill_polygon_mask(p, m, 0, 0);
    const OffsetMask e = eroded_polygon_mask(p, 64, 48, 7);
    // Clipped to the page plus the erosion margin.
    EXPECT_LE(e.mask.width(), 64u + 2 * 9u);
    EXPECT_LE(e.mask.height(), 48u + 2 * 9u);
    EXPECT_GE(e.mask.width(), 1u);
    (void)inner_polygon_mask(p, {0, 0, 64, 48});
    Gray8 page(64, 48, 255);
    (void)polygon_is_dark(p, page);
  }
  // A polygon covering the page fills it.
  Mask m(64, 48);
  fill_polygon_mask(hostile[0], m, 0, 0);
  // The ±1e9 square is clipped to the raster, so all 64 × 48 pixels are set.
  EXPECT_EQ(count_set(m), 64u * 48u);
}

TEST(InnerPolygonMask, SquareLosesFourPixelsOnEachEdge) {
  const Polygon sq = rect_polygon(10, 10, 29, 29);  // 20 × 20 pixels with its edges
  // The pixel box end is exclusive, so the corner at 29 becomes 30.
  const PixelRect box = polygon_pixel_box(sq, 100, 100);
  ASSERT_EQ(box, (PixelRect{10, 10, 30, 30}));
  // The mask uses box-local coordinates. Losing 4 pixels per edge leaves local 4..15, which is 12
  // × 12.
  const Mask m = inner_polygon_mask(sq, box);
  ASSERT_EQ(m.width(), 20u);
  EXPECT_EQ(count_set(m), 12u * 12u);
  EXPECT_EQ(m.at(3, 10), 0);
  EXPECT_EQ(m.at(4, 4), 255);
  EXPECT_EQ(m.at(15, 15), 255);
  EXPECT_EQ(m.at(16, 15), 0);
}

TEST(ErodedPolygonMask, PageEdgeCountsAsInside) {
  const std::uint32_t w = 100, h = 80;
  // Maps a page point into the OffsetMask through its origin. Points outside the mask read as
  // unset, so tests can probe anywhere.
  const auto set_at = [](const OffsetMask& m, std::int64_t x, std::int64_t y) {
    const std::int64_t c = x - m.ox, l = y - m.oy;
    if (c < 0 || l < 0 || c >= m.mask.width() || l >= m.mask.height()) return false;
    return m.mask.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(l)) != 0;
  };
  // Runs off the left edge: keeps its left part up to the page edge.
  const OffsetMask off = eroded_polygon_mask(rect_polygon(-20, 20, 40, 60), w, h, 7);
  // The right edge 40 minus radius 7 leaves x = 33 as the last set column, and the top edge 20
  // moves down to 27. The clipped left side counts as inside, so x = 0 stays set.
  EXPECT_TRUE(set_at(off, 0, 40));
  EXPECT_TRUE(set_at(off, 33, 40));
  EXPECT_FALSE(set_at(off, 34, 40));
  EXPECT_FALSE(set_at(off, 10, 26));
  EXPECT_TRUE(set_at(off, 10, 27));
  // Moved into the page: loses the radius on the left.
  const OffsetMask in = eroded_polygon_mask(rect_polygon(10, 20, 40, 60), w, h, 7);
  // The left edge at 10 now shrinks by the radius, so the first set column is 17.
  EXPECT_FALSE(set_at(in, 16, 40));
  EXPECT_TRUE(set_at(in, 17, 40));
  EXPECT_EQ(in.ox, 10 - 9);
  EXPECT_EQ(in.oy, 20 - 9);
  // The pixel box ends at 41, plus the 9-pixel margin gives 50. Minus the origin 1, that is a
  // width of 49. The height follows the same way: 61 + 9 - 11 = 59.
  EXPECT_EQ(in.mask.width(), 40u + 10 - (10 - 9));
  EXPECT_EQ(in.mask.height(), 60u + 10 - (20 - 9));
}

TEST(Darkness, PolygonsAndRects) {
  Gray8 page(200, 100, 255);
  // White paper with black lettering.
  fill_rect(page, 20, 40, 80, 45, {0});
  // A black caption box with white letters.
  fill_rect(page, 110, 10, 190, 90, {0});
  fill_rect(page, 130, 40, 170, 45, {255});
  EXPECT_FALSE(polygon_is_dark(rect_polygon(10, 10, 90, 90), page));
  EXPECT_TRUE(polygon_is_dark(rect_polygon(110, 10, 189, 89), page));
  EXPECT_FALSE(rect_is_dark({10, 10, 90, 90}, page));
  EXPECT_TRUE(rect_is_dark({110, 10, 190, 90}, page));
  // Exactly half black, half white: a tie counts as light.
  EXPECT_FALSE(rect_is_dark({100, 10, 120, 20}, page));
  EXPECT_TRUE(rect_is_dark({100, 10, 121, 20}, page));
  // Rectangles that are off-page or have NaN corners read as light rather than failing.
  EXPECT_FALSE(rect_is_dark({300, 10, 400, 90}, page));
  EXPECT_FALSE(rect_is_dark({std::nanf(""), 10, std::nanf(""), 90}, page));
  EXPECT_FALSE(polygon_is_dark({}, page));
  EXPECT_FALSE(polygon_is_dark(rect_polygon(300, 10, 400, 90), page));
  // Right and bottom edges are truncated: 110.9 covers no black column.
  EXPECT_FALSE(rect_is_dark({100, 10, 110.9f, 20}, page));
}

TEST(RowTolerance, HalfTheMedianAtLeastOne) {
  const auto tol = [](std::initializer_list<float> heights) {
    std::vector<PageRect> r;
    for (float h : heights) r.push_back({0, 0, 10, h});
    return row_tolerance(r);
  };
  // Heights 10, 30, 50 have median 30, so the tolerance is 15. Two heights average their middle
  // pair: 15 halves to 7.5. 1.5 halves to 0.75 and is raised to 1.
  EXPECT_FLOAT_EQ(tol({50, 10, 30}), 15.0f);
  EXPECT_FLOAT_EQ(tol({20, 10}), 7.5f);
  EXPECT_FLOAT_EQ(tol({1.5f}), 1.0f);
  EXPECT_FLOAT_EQ(tol({std::nanf(""), std::nanf("")}), 1.0f);
  // NaN sorts after every number.
  EXPECT_FLOAT_EQ(tol({std::nanf(""), 40, 20}), 20.0f);
}

TEST(SfxBlock, RoleAndTightness) {
  const std::vector<Polygon> bubbles = {rect_polygon(0, 0, 159, 100), rect_polygon(0, 0, 160, 100)};
  // The third field is the block's own sound-effect flag. Bubble 0 is 159 wide and bubble 1 is
  // 160.
  const LayoutBlock free_sfx{Placement::free(), {0, 0, 100, 100}, true};
  const LayoutBlock free_plain{Placement::free(), {0, 0, 100, 100}, false};
  const LayoutBlock tight{Placement::bubble(0), {0, 0, 100, 100}, false};
  const LayoutBlock loose{Placement::bubble(1), {0, 0, 100, 100}, true};
  const LayoutBlock missing{Placement::bubble(9), {0, 0, 100, 100}, false};
  struct Case {
    const LayoutBlock& block;
    std::optional<std::string_view> role;
    bool expect;
  };
  // "sfx" wins unless the block sits in bubble 1, and "dialogue" always loses. With no role or an
  // empty one, free blocks follow their flag, blocks in bubble 0 count as sound effects, blocks in
  // bubble 1 do not, and an index past the list counts as a sound effect.
  const Case cases[] = {
      {free_plain, "sfx", true},      {tight, "sfx", true},          {loose, "sfx", false},
      {free_sfx, "dialogue", false},  {tight, "dialogue", false},    {free_sfx, std::nullopt, true},
      {free_plain, std::nullopt, false}, {tight, std::nullopt, true}, {loose, std::nullopt, false},
      {free_sfx, "", true},           {missing, std::nullopt, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_sfx_block(c.block, bubbles, c.role), c.expect) << (c.role ? std::string(*c.role) : "none");
}

// A white ellipse bubble with a 3-pixel black outline on a white page.
struct BubblePage {
  Rgb8 page{200, 200, 255};
  Polygon poly = ellipse(100, 100, 80, 60);
  // The ring from 0.955 to 1.0 of the radii is the outline, about 3 pixels thick at these sizes.
  BubblePage() { fill_ellipse_ring(page, 100, 100, 80, 60, 0.955f, 1.0f, {0, 0, 0}); }
  // Snapshots every pixel reading 0 so later checks can prove the outline survived filling.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> black() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t y = 0; y < page.height(); ++y)
      for (std::uint32_t x = 0; x < page.width(); ++x)
        if (page.at(x, y) == 0) out.push_back({x, y});
    return out;
  }
};

TEST(FillBubble, PaintsLettersKeepsOutline) {
  BubblePage b;
  const auto outline = b.black();
  // Off-white paper with a few specks of a neighbouring colour: the fill uses the exact dominant colour.
  fill_ellipse_ring(b.page, 100, 100, 80, 60, 0.0f, 0.955f, {250, 250, 250});
  fill_rect(b.page, 90, 120, 100, 125, {251, 251, 251});
  fill_rect(b.page, 70, 95, 130, 100, {0, 0, 0});
  fill_rect(b.page, 70, 105, 130, 110, {0, 0, 0});
  const Rgb8 before = b.page;
  const PixelRect box = polygon_pixel_box(b.poly, 200, 200);
  const Mask inner = inner_polygon_mask(b.poly, box);
  // The third argument is the text rectangle and the fourth the padded one, here grown by 8 on
  // each side.
  const PaintedPixels painted = fill_bubble(b.page, b.poly, {65, 90, 135, 115}, {57, 82, 143, 123});
  EXPECT_EQ(painted.size(), count_set(inner));
  for (const PixelPos& p : painted) {
    ASSERT_TRUE(inner.at(p.x - box.x0, p.y - box.y0));
    EXPECT_EQ(b.page.at(p.x, p.y, 0), 250);
  }
  for (auto [x, y] : outline) EXPECT_EQ(b.page.at(x, y), 0) << x << "," << y;
  // Nothing outside the listed pixels changed.
  Rgb8 check = before;
  // Replays the reported paint onto the original. Equality with the result proves no unlisted
  // pixel changed.
  for (const PixelPos& p : painted)
    for (unsigned c = 0; c < 3; ++c) check.at(p.x, p.y, c) = 250;
  EXPECT_EQ(check, b.page);
  EXPECT_EQ(b.page.at(100, 97), 250);
}

TEST(FillBubble, StrokeJoinedToOutlineIsPaintedOnlyInsidePadded) {
  BubblePage b;
  const auto outline = b.black();
  fill_rect(b.page, 98, 41, 103, 71, {0, 0, 0});  // a letter joined to the outline's top
  const PixelRect t{90, 50, 110, 75};
  fill_bubble(b.page, b.poly, t, t);  // padded = text, so the part above y = 50 stays
  // Rows 50..70 of the joined stroke lie inside the padded box and become paper white. Row 47 lies
  // above it and stays black.
  for (std::uint32_t y = 50; y < 71; ++y) EXPECT_EQ(b.page.at(100, y), 255) << y;
  EXPECT_EQ(b.page.at(100, 47), 0);
  for (auto [x, y] : outline) EXPECT_EQ(b.page.at(x, y), 0);
}

TEST(FillBubble, ArtCrossingAwayFromTextStays) {
  BubblePage b;
  // The bar at y 130..133 lies outside the padded box 72..103 and must survive. The bar at 85..90
  // lies within the text and is painted.
  fill_rect(b.page, 0, 130, 200, 133, {0, 0, 0});
  fill_rect(b.page, 80, 85, 120, 90, {0, 0, 0});
  fill_bubble(b.page, b.poly, {75, 80, 125, 95}, {67, 72, 133, 103});
  for (std::uint32_t x = 0; x < 200; ++x) EXPECT_EQ(b.page.at(x, 131), 0) << x;
  EXPECT_EQ(b.page.at(100, 87), 255);
}

TEST(FillBubble, DarkBubbleLightLetters) {
  Rgb8 page(200, 200, 255);
  const Polygon poly = ellipse(100, 100, 80, 60);
  // Here the interior is black, so the white bar is painted black, and pixels outside the bubble
  // keep their white.
  fill_ellipse_ring(page, 100, 100, 80, 60, 0.0f, 1.0f, {0, 0, 0});
  fill_rect(page, 70, 95, 130, 100, {255, 255, 255});
  fill_bubble(page, poly, {65, 90, 135, 105}, {57, 82, 143, 113});
  for (std::uint32_t x = 70; x < 130; ++x) EXPECT_EQ(page.at(x, 97), 0);
  EXPECT_EQ(page.at(5, 5), 255);
}

TEST(FillBubble, NothingToPaint) {
  Rgb8 page(100, 100, 255);
  fill_rect(page, 50, 20, 58, 100, {0, 0, 0});
  const Rgb8 before = page;
  // An 8-pixel-wide rectangle loses 4 pixels per edge, which leaves no interior to paint.
  const Polygon cases[] = {{}, rect_polygon(500, 500, 600, 600), rect_polygon(50, 20, 57, 99),
                           {{std::nanf(""), std::nanf("")}}};
  for (const Polygon& p : cases) {
    EXPECT_TRUE(fill_bubble(page, p, {0, 0, 100, 100}, {0, 0, 100, 100}).empty());
    EXPECT_EQ(page, before);
  }
}

TEST(Geometry, AreaContainsAndBoxes) {
  const Polygon sq = rect_polygon(0, 0, 10, 20);
  EXPECT_FLOAT_EQ(polygon_area(sq), 200.0f);
  // Reversing the winding leaves the area positive.
  EXPECT_FLOAT_EQ(polygon_area({sq.rbegin(), sq.rend()}), 200.0f);
  EXPECT_FLOAT_EQ(polygon_area({}), 0.0f);
  EXPECT_TRUE(contains_point(sq, 5, 5));
  EXPECT_FALSE(contains_point(sq, 15, 5));
  EXPECT_FALSE(contains_point({}, 0, 0));
  // NaN coordinates are skipped, so the box comes from the finite values only.
  EXPECT_EQ(polygon_box({{std::nanf(""), 3}, {4, std::nanf("")}, {2, 7}}), (PageRect{2, 3, 4, 7}));
  EXPECT_EQ(polygon_box({}), (PageRect{}));
  EXPECT_FLOAT_EQ(intersection_area({0, 0, 10, 10}, {5, 5, 20, 20}), 25.0f);
  // A reversed rectangle has zero area, never a negative one.
  EXPECT_FLOAT_EQ(rect_area({10, 10, 5, 20}), 0.0f);
  // -5 clips to 0, 2.5 truncates to 2 and 10.5 to 10 with an exclusive end of 11, and 1e12 clips
  // to the height 40.
  EXPECT_EQ(polygon_pixel_box(rect_polygon(-5, 2.5f, 10.5f, 1e12f), 50, 40), (PixelRect{0, 2, 11, 40}));
}

}  // namespace
}  // namespace lurafe::page::layout
