#include <gtest/gtest.h>

#include "page/typeset.h"

namespace lurafe::page::typeset {
namespace {

using layout::LayoutBlock;
using layout::Placement;

const std::vector<Polygon> kBubble{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};

TEST(TextBounds, GrowsIntoTheBubble) {
  struct Case {
    LayoutBlock block;
    PageRect bounds;
  };
  const Case cases[] = {
      {{Placement::free(), {40, 40, 60, 50}, false}, {40, 40, 60, 50}},
      {{Placement::bubble(0), {40, 40, 60, 50}, false}, {15, 15, 85, 85}},
      {{Placement::bubble(0), {2, 2, 98, 98}, false}, {6, 6, 94, 94}},
      // A bubble index beyond the list keeps the block's own rect.
      {{Placement::bubble(7), {40, 40, 60, 50}, false}, {40, 40, 60, 50}},
  };
  for (const Case& c : cases) {
    TypesetState s = collect_rects(std::vector<LayoutBlock>{c.block});
    EXPECT_EQ(text_bounds(s, c.block, kBubble), c.bounds);
    EXPECT_EQ(s.placed, std::vector<PageRect>{c.bounds});
  }
  // A bubble without points, or only NaN points, keeps the block's own rect.
  const std::vector<Polygon> empty{{}, {{NAN, NAN}}};
  for (std::uint64_t i : {0u, 1u}) {
    TypesetState s;
    EXPECT_EQ(text_bounds(s, {Placement::bubble(i), {40, 40, 60, 50}, false}, empty), (PageRect{40, 40, 60, 50}));
  }
}

TEST(TextBounds, AvoidsNeighboursAndEarlierBounds) {
  // Two blocks side by side in one bubble.
  const LayoutBlock left{Placement::bubble(0), {20, 40, 45, 60}, false};
  const LayoutBlock right{Placement::bubble(0), {55, 40, 80, 60}, false};
  TypesetState s = collect_rects(std::vector<LayoutBlock>{left, right});
  const PageRect a = text_bounds(s, left, kBubble);
  // Grown to the bubble's centre box, then cut left of the other block's rect.
  EXPECT_EQ(a, (PageRect{15, 15, 55, 85}));
  const PageRect b = text_bounds(s, right, kBubble);
  EXPECT_EQ(b, (PageRect{55, 15, 85, 85}));
  // A block whose core cannot avoid earlier bounds falls back to its own rect.
  TypesetState t;
  t.placed.push_back({0, 0, 100, 100});
  EXPECT_EQ(text_bounds(t, right, kBubble), right.rect);
}

TEST(AvoidOverlap, Parts) {
  const PageRect a{0, 0, 100, 100}, core{10, 10, 20, 20};
  EXPECT_EQ(avoid_overlap(a, {200, 200, 300, 300}, core), a);
  EXPECT_EQ(avoid_overlap(a, {100, 0, 200, 100}, core), a);  // touching is no overlap
  EXPECT_EQ(avoid_overlap(a, {50, 0, 100, 100}, core), (PageRect{0, 0, 50, 100}));
  EXPECT_EQ(avoid_overlap(a, {0, 60, 100, 100}, core), (PageRect{0, 0, 100, 60}));
  EXPECT_EQ(avoid_overlap(a, {15, 15, 16, 16}, core), std::nullopt);
  // Right (60 × 100) and below (100 × 60) of the obstacle are equal: the later one, below, wins.
  const PageRect c2{80, 80, 90, 90};
  EXPECT_EQ(avoid_overlap(a, {0, 0, 40, 40}, c2), (PageRect{0, 40, 100, 100}));
}

TEST(DefaultTypography, SizeAndColours) {
  Gray8 page(200, 200, 255);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) page.at(x, y) = 0;  // black top half
  constexpr scene::Color kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};
  struct Case {
    PageRect bounds;
    bool in_bubble;
    float size;
    scene::Color color;
    std::optional<scene::Color> stroke;
  };
  const Case cases[] = {
      {{10, 10, 100, 40}, true, 15, kWhite, kBlack},       // black ground
      {{10, 120, 100, 140}, true, 14, kBlack, std::nullopt},  // white paper in a bubble
      {{10, 120, 100, 520}, false, 90, kBlack, kWhite},    // white paper outside bubbles
      {{300, 300, 400, 400}, false, 50, kBlack, kWhite},   // no pixels: light
      {{10, NAN, 100, NAN}, true, 90, kBlack, std::nullopt},  // NaN height; no pixels
      // Truncated right and bottom edges: 10..99.9 covers columns 10..98 only, rows 99..100 are row 99.
      {{10, 99, 99.9f, 100.9f}, true, 14, kWhite, kBlack},
  };
  for (const Case& c : cases) {
    scene::Typography t = default_typography(page, c.bounds, c.in_bubble, "Comic Body", 700);
    EXPECT_EQ(t.size, c.size) << c.bounds.y0;
    EXPECT_EQ(t.color, c.color) << c.bounds.y0;
    EXPECT_EQ(t.stroke_color, c.stroke) << c.bounds.y0;
    EXPECT_EQ(t.preferred_font, "Comic Body");
    EXPECT_EQ(t.font_weight, 700);
    EXPECT_EQ(t.font_style, std::nullopt);
    EXPECT_TRUE(t.auto_fit);
    EXPECT_EQ(t.stroke_width, std::nullopt);
    EXPECT_EQ(t.alignment, scene::TextAlignment::Center);
    EXPECT_EQ(t.writing_mode, scene::WritingMode::Horizontal);
    EXPECT_EQ(t.line_height, 1.15f);
    EXPECT_EQ(t.letter_spacing, std::nullopt);
    EXPECT_TRUE(t.extensions.empty());
    EXPECT_EQ(t.origin, scene::Typography{}.origin);
  }
}

}  // namespace
}  // namespace lurafe::page::typeset
