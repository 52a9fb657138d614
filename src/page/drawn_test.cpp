#include <gtest/gtest.h>

#include "page/drawn.h"
#include "page/test_support.h"

namespace lurafe::page {
namespace {

using drawn::BlockAction;
using drawn::CleanBlock;
using layout::LayoutBlock;
using layout::Placement;

Rgb8 white(std::uint32_t w, std::uint32_t h) { return Rgb8(w, h, 255); }

void fill(Rgb8& p, PixelRect r, std::uint8_t v) {
  for (std::uint32_t y = r.y0; y < r.y1; ++y)
    for (std::uint32_t x = r.x0; x < r.x1; ++x)
      for (unsigned c = 0; c < 3; ++c) p.at(x, y, c) = v;
}

Polygon square(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(Rects, PadRect) {
  EXPECT_EQ(pad_rect({100, 100, 200, 120}, 1000, 1000), (PixelRect{92, 92, 208, 128}));
  EXPECT_EQ(pad_rect({100, 100, 500, 200}, 1000, 1000), (PixelRect{80, 80, 520, 220}));
  EXPECT_EQ(pad_rect({3, 2, 103, 22}, 106, 25), (PixelRect{0, 0, 106, 25}));
  // 179 pixels still pad by 8, 180 by 9.
  EXPECT_EQ(pad_rect({100, 100, 279, 110}, 1000, 1000).x0, 92u);
  EXPECT_EQ(pad_rect({100, 100, 280, 110}, 1000, 1000).x0, 91u);
  EXPECT_EQ(pad_rect({50, 50, 40, 40}, 1000, 1000), (PixelRect{42, 42, 48, 48}));
}

TEST(Rects, AreasCoverHalf) {
  const PixelRect r{0, 0, 10, 10};
  EXPECT_TRUE(areas_cover_half(std::nullopt, r));
  // Two overlapping areas covering exactly half: columns 0..5 and 2..5 on every row.
  const std::vector<PixelRect> half{{0, 0, 5, 10}, {2, 0, 5, 10}};
  EXPECT_FALSE(areas_cover_half(std::span<const PixelRect>(half), r));
  const std::vector<PixelRect> more{{0, 0, 5, 10}, {4, 0, 6, 1}};
  EXPECT_TRUE(areas_cover_half(std::span<const PixelRect>(more), r));
  const std::vector<PixelRect> outside{{20, 0, 40, 10}, {0, 20, 10, 40}};
  EXPECT_FALSE(areas_cover_half(std::span<const PixelRect>(outside), r));
  EXPECT_FALSE(areas_cover_half(std::span<const PixelRect>(more), PixelRect{5, 5, 5, 9}));
  EXPECT_FALSE(areas_cover_half(std::span<const PixelRect>(), r));
}

TEST(Classify, FlagsAndRoles) {
  const layout::PageLayout layout;
  const Rgb8 page = white(100, 100);
  CleanBlock b{std::nullopt, 7, {10, 10, 50, 30}, true, true, false};
  EXPECT_TRUE(std::holds_alternative<drawn::Skip>(drawn::classify_block(layout, false, b, page)));
  b.excluded = false;
  EXPECT_TRUE(std::holds_alternative<drawn::Patch>(drawn::classify_block(layout, false, b, page)));

  EXPECT_EQ(drawn::block_role(CleanBlock{std::string("sfx"), 0, {}, false, false, true}), "sfx");
  EXPECT_EQ(drawn::block_role(CleanBlock{std::nullopt, 0, {}, false, false, true}), "dialogue");
  EXPECT_EQ(drawn::block_role(CleanBlock{}), std::nullopt);
}

TEST(Classify, MatchesLayoutBlocksByIou) {
  const Rgb8 page = white(300, 300);
  layout::PageLayout layout;
  layout.bubbles = {square(0, 0, 200, 200), square(0, 0, 250, 250)};
  const CleanBlock block{std::nullopt, 0, {100, 100, 200, 110}, false, false, false};
  struct Case {
    PageRect layout_rect;
    bool matches;
  };
  for (const Case& c : {Case{{100, 100, 190, 110}, true}, Case{{100, 100, 189, 110}, false}}) {
    layout.blocks = {LayoutBlock{Placement::bubble(0), c.layout_rect, false}};
    drawn::BlockTreatment t = drawn::classify_block(layout, false, block, page);
    if (c.matches) {
      EXPECT_EQ(t, drawn::BlockTreatment(drawn::InBubble{layout.blocks[0], BlockAction::WhiteFill}));
    } else {
      // Free on plain white paper, nothing crossing: filled inside its padded rect.
      EXPECT_EQ(t, drawn::BlockTreatment(drawn::FillRect{{92, 92, 208, 118}}));
    }
  }
  // Of two layout blocks that both match, the first in list order.
  layout.blocks = {LayoutBlock{Placement::bubble(1), {100, 100, 195, 110}, false},
                   LayoutBlock{Placement::bubble(0), {100, 100, 200, 110}, false}};
  auto t = std::get<drawn::InBubble>(drawn::classify_block(layout, false, block, page));
  EXPECT_EQ(t.block.placement, Placement::bubble(1));
  // Empty rects never match (a union of 0 is passed over); the empty block is not plain, so it is patched.
  layout.blocks = {LayoutBlock{Placement::bubble(1), {5, 5, 5, 5}, false}};
  const CleanBlock empty{std::nullopt, 0, {5, 5, 5, 5}, false, false, false};
  EXPECT_EQ(drawn::classify_block(layout, false, empty, page),
            drawn::BlockTreatment(drawn::InBubble{LayoutBlock{Placement::free(), empty.rect, false}, BlockAction::PaddedPatch}));
}

TEST(Classify, FreeDialogueFillsUnlessArtCrosses) {
  const layout::PageLayout layout;
  const CleanBlock block{std::string("dialogue"), 1, {100, 100, 200, 130}, false, false, false};
  Rgb8 page = white(400, 300);
  EXPECT_EQ(drawn::classify_block(layout, false, block, page),
            drawn::BlockTreatment(drawn::FillRect{{92, 92, 208, 138}}));
  // A 20-pixel dark line through the block and beyond its padded surroundings: the art is kept.
  fill(page, {0, 105, 400, 125}, 0);
  // Paper outside the line stays plain only when the line is thin relative to the block; here the block
  // is mostly line, so it is not plain and is patched either way.
  const LayoutBlock own{Placement::free(), block.rect, false};
  EXPECT_EQ(drawn::classify_block(layout, false, block, page), drawn::BlockTreatment(drawn::InBubble{own, BlockAction::PaddedPatch}));

  // A taller block on plain paper crossed by the same line: plain, but crossed by art.
  Rgb8 tall = white(400, 400);
  fill(tall, {0, 150, 400, 170}, 0);
  const CleanBlock big{std::string("dialogue"), 1, {100, 100, 300, 300}, false, false, false};
  EXPECT_EQ(drawn::classify_block(layout, false, big, tall),
            drawn::BlockTreatment(drawn::InBubble{LayoutBlock{Placement::free(), big.rect, false}, BlockAction::PaddedPatch}));
}

TEST(Classify, SoundEffectsAreKept) {
  layout::PageLayout layout;
  layout.bubbles = {square(0, 0, 100, 100)};
  Rgb8 page = white(300, 300);
  // A free block in a sound-effect polygon, without role text: left alone.
  layout.blocks = {LayoutBlock{Placement::free(), {10, 10, 60, 40}, true}};
  CleanBlock b{std::nullopt, 0, {10, 10, 60, 40}, false, false, false};
  EXPECT_EQ(drawn::classify_block(layout, false, b, page),
            drawn::BlockTreatment(drawn::InBubble{layout.blocks[0], BlockAction::None}));
  // With the "sfx" role, the dialogue flag and fill_check, a kept block on plain paper is repainted.
  b.role = "sfx";
  b.dialogue = true;
  EXPECT_EQ(drawn::classify_block(layout, true, b, page),
            drawn::BlockTreatment(drawn::InBubble{layout.blocks[0], BlockAction::InkFill}));
  fill(page, {10, 10, 60, 40}, 0);
  for (std::uint32_t y = 10; y < 40; y += 2) fill(page, {10, y, 60, y + 1}, 255);
  EXPECT_EQ(drawn::classify_block(layout, true, b, page),
            drawn::BlockTreatment(drawn::InBubble{layout.blocks[0], BlockAction::PaddedPatch}));
}

std::vector<std::uint8_t> rgba_page(std::uint32_t w, std::uint32_t h, std::uint32_t band_x, std::uint32_t band_y) {
  std::vector<std::uint8_t> s(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::uint32_t y = band_y; y < h - band_y; ++y)
    for (std::uint32_t x = band_x; x < w - band_x; ++x) {
      std::uint8_t* p = &s[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 9;
      p[3] = 255;
    }
  return s;
}

TEST(OpaqueBounds, CutsTransparentMargins) {
  struct Case {
    std::uint32_t band;
    std::uint32_t cut_x, cut_y;
  };
  for (const Case& c : {Case{20, 20, 20}, Case{40, 0, 40}, Case{12, 12, 12}, Case{0, 0, 0}}) {
    auto s = rgba_page(1000, 1500, c.band, c.band);
    auto r = drawn::opaque_bounds(1000, 1500, s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->width(), 1000 - 2 * c.cut_x) << c.band;
    EXPECT_EQ(r->height(), 1500 - 2 * c.cut_y) << c.band;
    // Pixel (0, 0) of the result is the input pixel (cut_x, cut_y).
    const bool opaque = c.cut_x >= c.band && c.cut_y >= c.band;
    EXPECT_EQ(r->at(0, 0, 2), opaque ? 9 : 255) << c.band;
  }
  // Premultiplied colour over white.
  std::vector<std::uint8_t> one{64, 0, 0, 128};
  auto p = drawn::opaque_bounds(1, 1, one);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->vector(), (std::vector<std::uint8_t>{191, 127, 127}));
  std::vector<std::uint8_t> over{250, 10, 0, 200};
  EXPECT_EQ(drawn::opaque_bounds(1, 1, over)->vector(), (std::vector<std::uint8_t>{255, 65, 55}));
}

TEST(OpaqueBounds, RefusesBadSizes) {
  std::vector<std::uint8_t> s(15, 255);
  auto r = drawn::opaque_bounds(2, 2, s);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().to_string().find("needs 16 sample bytes, got 15"), std::string::npos);
  EXPECT_FALSE(drawn::opaque_bounds(4294967295u, 4294967295u, s).has_value());
  auto empty = drawn::opaque_bounds(0, 7, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // A single column or row: nothing can be cut.
  std::vector<std::uint8_t> col(4 * 9, 0);
  EXPECT_EQ(drawn::opaque_bounds(1, 9, col)->height(), 9u);
}

std::string png_type(const std::vector<std::uint8_t>& png, const std::string& name) {
  auto path = testing::temp_dir() / name;
  testing::write_raw(path, png);
  return testing::run_output("pngcheck -v " + path.string() + " 2>&1");
}

TEST(MonochromePng, GreyOnlyWhenEveryPixelIsNeutral) {
  if (testing::run("command -v pngcheck") != 0) GTEST_SKIP() << "no pngcheck";
  Rgb8 grey(7, 5);
  for (std::size_t i = 0; i < grey.vector().size(); ++i) grey.vector()[i] = static_cast<std::uint8_t>((i / 3) * 7);
  auto g = drawn::to_gray_if_monochrome(grey);
  ASSERT_TRUE(g.has_value());
  std::string out = png_type(*g, "grey.png");
  EXPECT_NE(out.find("8-bit grayscale"), std::string::npos) << out;
  EXPECT_NE(out.find("No errors"), std::string::npos) << out;

  Rgb8 tinted = grey;
  tinted.at(3, 2, 2) = static_cast<std::uint8_t>(tinted.at(3, 2, 2) + 1);
  auto c = drawn::to_gray_if_monochrome(tinted);
  ASSERT_TRUE(c.has_value());
  out = png_type(*c, "rgb.png");
  EXPECT_NE(out.find("24-bit RGB"), std::string::npos) << out;
  EXPECT_NE(out.find("No errors"), std::string::npos) << out;

  // The pixels read back by an independent decoder are the ones written.
  if (testing::run("/usr/bin/convert -version") == 0) {
    auto in = testing::temp_dir() / "rgb.png", raw = testing::temp_dir() / "rgb.raw";
    ASSERT_EQ(testing::run("/usr/bin/convert " + in.string() + " -depth 8 rgb:" + raw.string()), 0);
    EXPECT_EQ(testing::read_raw<std::uint8_t>(raw), tinted.vector());
    auto gin = testing::temp_dir() / "grey.png", graw = testing::temp_dir() / "grey.raw";
    ASSERT_EQ(testing::run("/usr/bin/convert " + gin.string() + " -depth 8 gray:" + graw.string()), 0);
    std::vector<std::uint8_t> red;
    for (std::size_t i = 0; i < grey.vector().size(); i += 3) red.push_back(grey.vector()[i]);
    EXPECT_EQ(testing::read_raw<std::uint8_t>(graw), red);
  }
  EXPECT_FALSE(drawn::to_gray_if_monochrome(Rgb8()).has_value());
}

}  // namespace
}  // namespace lurafe::page
