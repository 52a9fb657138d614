#include <gtest/gtest.h>

#include "page/typeset.h"

#include <cmath>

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

// --- the typesetting pass ------------------------------------------------------------------------

record::EntityId id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  b[6] = 0x70;
  b[8] = 0x80;
  return record::EntityId(b);
}

struct Pass {
  Rgb8 cleaned{300, 200, 255};  // plain paper everywhere
  layout::PageLayout areas;
  std::vector<drawn::CleanBlock> blocks;
  std::vector<std::vector<LayerLine>> lines;
  std::set<std::size_t> retouched;
  bool clean_sfx = true;
  int calls = 0;

  drawn::CleanBlock& block(PageRect rect, std::vector<LayerLine> l) {
    drawn::CleanBlock b;
    b.key = blocks.size();
    b.rect = rect;
    b.dialogue = !l.empty();
    blocks.push_back(b);
    lines.push_back(std::move(l));
    return blocks.back();
  }
  Result<TypesetResult, Error> run(std::optional<LineLayout> columns = std::nullopt) {
    const TypesetInputs in{cleaned, areas, blocks, lines, retouched, clean_sfx, "Family", 700};
    return typeset_areas(in, [&](const drawn::CleanBlock&, const Gray8&, std::span<const LayerLine>,
                                 std::span<const PageRect>) -> Result<std::optional<LineLayout>, Error> {
      ++calls;
      return columns;
    });
  }
};

TEST(TypesetAreas, Matching) {
  EXPECT_TRUE(boxes_match({0, 0, 100, 100}, {0, 0, 100, 95}));
  EXPECT_FALSE(boxes_match({0, 0, 100, 100}, {0, 0, 100, 89}));
  EXPECT_FALSE(boxes_match({0, 0, 10, 10}, {10, 0, 20, 10}));  // touching edges: overlap 0
  EXPECT_FALSE(boxes_match({0, 0, 0, 0}, {0, 0, 0, 0}));       // no union
  const float nan = std::nanf("");
  EXPECT_TRUE(boxes_match({0, 0, 100, nan}, {0, 0, 100, 100}) == false);

  // An area overlapping two blocks (0.92 and 0.97) takes the first.
  Pass p;
  p.areas.blocks = {{Placement::free(), {0, 0, 100, 100}, false}};
  p.block({0, 0, 100, 92}, {{"first", id(1)}});
  p.block({0, 0, 100, 97}, {{"second", id(2)}});
  auto r = p.run();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].layer, id(1));
  // The second block matches the area too (0.97), so it is not unplaced; a block no area matches is.
  EXPECT_TRUE(r->unplaced.empty());
  p.block({200, 0, 300, 100}, {{"third", id(3)}});
  EXPECT_EQ(p.run()->unplaced, std::vector<record::EntityId>{id(3)});
}

TEST(TypesetAreas, WhatIsLetteredAndWhatIsNot) {
  Pass p;
  p.areas.blocks = {{Placement::free(), {10, 10, 60, 40}, false},   // a block matched by two areas
                    {Placement::free(), {10, 10, 60, 40}, false},
                    {Placement::free(), {100, 10, 150, 40}, false},  // a skipped block
                    {Placement::free(), {100, 60, 150, 90}, false},  // a block without lines
                    {Placement::free(), {200, 10, 250, 40}, true}};  // a drawn sound effect
  p.block({10, 10, 60, 40}, {{"a", id(1)}, {"b", id(2)}});
  p.block({100, 10, 150, 40}, {{"skip", id(3)}}).excluded = true;
  p.block({100, 60, 150, 90}, {});
  auto& sfx = p.block({200, 10, 250, 40}, {{"boom", id(4)}});
  sfx.role = "sfx";
  p.clean_sfx = false;
  // A sound effect not on plain paper keeps its lettering while sound effects are kept.
  for (std::uint32_t y = 10; y < 40; ++y)
    for (std::uint32_t x = 200; x < 250; ++x) p.cleaned.at(x, y, 0) = p.cleaned.at(x, y, 1) = ((x + y) % 2) ? 0 : 255;
  auto r = p.run();
  ASSERT_TRUE(r);
  std::vector<record::EntityId> layers;
  for (const auto& rec : r->records) layers.push_back(rec.layer);
  // Every line of the block gets the same style and box, from each area that matched it, in order.
  EXPECT_EQ(layers, (std::vector<record::EntityId>{id(1), id(2), id(1), id(2)}));
  EXPECT_EQ(r->records[0].box, r->records[1].box);
  EXPECT_EQ(r->records[0].typography.preferred_font, "Family");
  EXPECT_TRUE(r->unplaced.empty());  // skipped blocks and blocks without lines are never unplaced
  // The same sound effect is lettered once it was restored from the text-free raster and effects are cleaned.
  p.clean_sfx = true;
  p.retouched = {3};
  r = p.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->records.back().layer, id(4));
  // A block the reader drew is lettered even as a sound effect in nothing.
  p.clean_sfx = false;
  p.retouched.clear();
  p.blocks[3].patch = true;
  r = p.run();
  EXPECT_EQ(r->records.back().layer, id(4));
}

TEST(TypesetAreas, ColumnResultsAndErrors) {
  Pass p;
  p.areas.blocks = {{Placement::free(), {10, 10, 60, 40}, false}, {Placement::free(), {10, 10, 60, 38}, false}};
  p.block({10, 10, 60, 40}, {{"a", id(1)}});
  LineLayout columns;
  columns.box = {0, 0, 5, 5};
  columns.replacement = "a\nb";
  columns.typography.size = 33;
  auto r = p.run(columns);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 2u);
  EXPECT_EQ(r->records[0].box, (PageRect{0, 0, 5, 5}));
  EXPECT_EQ(r->records[0].typography.size, 33.0f);
  EXPECT_EQ(r->reflows.size(), 2u);
  EXPECT_EQ(r->reflows[0], (std::pair<record::EntityId, std::string>{id(1), "a\nb"}));
  const TypesetInputs in{p.cleaned, p.areas, p.blocks, p.lines, p.retouched, true, "F", 700};
  auto failed = typeset_areas(in, [](const drawn::CleanBlock&, const Gray8&, std::span<const LayerLine>,
                                     std::span<const PageRect>) -> Result<std::optional<LineLayout>, Error> {
    return unexpected(Error("no source"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no source");
  // A page without blocks gives nothing.
  Pass empty;
  empty.areas = p.areas;
  EXPECT_TRUE(empty.run()->records.empty());
}

}  // namespace
}  // namespace lurafe::page::typeset
