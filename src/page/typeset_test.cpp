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

}  // namespace
}  // namespace lurafe::page::typeset
