#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "log/subscriber.h"
#include "page/blur.h"
#include "page/clean.h"
#include "page/morphology.h"
#include "page/test_support.h"
#include "page/layout_test_support.h"

namespace lurafe::page::clean {
namespace {

using drawn::CleanBlock;
using testing::ellipse;
using testing::fill_ellipse_ring;
using testing::fill_rect;
using testing::screentone;

std::size_t count_set(const Mask& m) { return testing::count_set(m); }

std::string tone_reference(const std::filesystem::path& dir, std::uint32_t w, std::uint32_t h,
                           std::span<const PixelRect> rects) {
  std::string cmd = "/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/testdata/page/pageb/tone_reference.py " +
                    (dir / "tone_a").string() + " " + (dir / "tone_b").string() + " " + std::to_string(w) + " " +
                    std::to_string(h) + " " + (dir / "tone_out").string();
  for (const PixelRect& r : rects)
    for (std::uint32_t v : {r.x0, r.y0, r.x1, r.y1}) cmd += " " + std::to_string(v);
  return cmd;
}

TEST(CleanBubbles, NoBlocksLeavesThePage) {
  Rgb8 page(50, 40, 200);
  screentone(page, 0, 0, 50, 40);
  const layout::PageLayout layout;
  const CleanResult r = clean_bubbles({.page = page, .layout = layout, .blocks = {}});
  EXPECT_EQ(r.image, page);
  EXPECT_EQ(r.mask.width(), 50u);
  EXPECT_EQ(count_set(r.mask), 0u);
  EXPECT_TRUE(r.left.empty());
  EXPECT_TRUE(r.patched.empty());
  EXPECT_EQ(r.patch_count, 0u);
}

// Two blocks on screentone (never plain): one to patch, one that would be patched with a margin.
struct ToneBlocks {
  Rgb8 page{300, 200, 255};
  layout::PageLayout layout;
  std::vector<CleanBlock> blocks;
  ToneBlocks() {
    screentone(page, 0, 0, 300, 200);
    blocks.push_back({.key = 1, .rect = {20, 20, 80, 60}, .patch = true});
    blocks.push_back({.key = 2, .rect = {150.5f, 100, 250, 150}});
  }
};

TEST(CleanBubbles, WithoutTextFreeCopyBlocksAreLeft) {
  ToneBlocks t;
  const Rgb8 wrong_size(299, 200, 0);
  const TextFreeRaster wrong{wrong_size, std::nullopt};
  for (const TextFreeRaster* tf : {static_cast<const TextFreeRaster*>(nullptr), &wrong}) {
    const CleanResult r = clean_bubbles({.page = t.page, .layout = t.layout, .blocks = t.blocks, .text_free = tf});
    ASSERT_EQ(r.left.size(), 2u);
    EXPECT_EQ(r.left[0], (LeftoverBlock{1, {20, 20, 80, 60}}));
    // Padded by 8 around the block pixels (150..250, 100..150).
    EXPECT_EQ(r.left[1], (LeftoverBlock{2, {142, 92, 258, 158}}));
    EXPECT_TRUE(r.patched.empty());
    EXPECT_EQ(r.patch_count, 0u);
    // The patch block, not on plain paper, is both listed and repainted (its paper; the tone's dots join
    // beyond the block and stay); the other is untouched.
    EXPECT_EQ(count_set(r.mask), 60u * 40u / 2);
    EXPECT_EQ(r.mask.at(20, 20), 255);
    EXPECT_EQ(r.mask.at(200, 120), 0);
    EXPECT_EQ(r.image.at(200, 120), t.page.at(200, 120));
  }
}

TEST(CleanBubbles, CleanAreasDecideThePatch) {
  ToneBlocks t;
  Rgb8 text_free(300, 200, 255);
  screentone(text_free, 0, 0, 300, 200);
  // Covers 60 of the 116 padded columns of block 2 (more than half) and nothing of block 1.
  const std::vector<PixelRect> areas = {{142, 0, 202, 200}};
  const TextFreeRaster tf{text_free, std::span<const PixelRect>(areas)};
  const CleanResult r = clean_bubbles({.page = t.page, .layout = t.layout, .blocks = t.blocks, .text_free = &tf});
  ASSERT_EQ(r.left.size(), 1u);
  EXPECT_EQ(r.left[0].key, 1u);
  EXPECT_EQ(r.patched, (std::set<std::uint64_t>{2}));
  EXPECT_EQ(r.patch_count, 1u);
  const std::vector<PixelRect> narrow = {{142, 0, 200, 200}};  // exactly half: not covered
  const TextFreeRaster tf2{text_free, std::span<const PixelRect>(narrow)};
  EXPECT_EQ(clean_bubbles({.page = t.page, .layout = t.layout, .blocks = t.blocks, .text_free = &tf2}).left.size(),
            2u);
}

TEST(CleanBubbles, PatchIsToneMatchedToThePage) {
  // A textured page with lettering; its text-free copy is darker and flatter (0.8 v + 30).
  Rgb8 clean(240, 200), page, text_free(240, 200);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 240; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        const int v = 40 + (x * 3 + y * 2) % 180;
        clean.at(x, y, c) = static_cast<std::uint8_t>(v);
        text_free.at(x, y, c) = static_cast<std::uint8_t>(std::lround(0.8 * v + 30));
      }
  page = clean;
  fill_rect(page, 100, 90, 140, 96, {0, 0, 0});
  fill_rect(page, 100, 102, 140, 108, {0, 0, 0});
  const layout::PageLayout layout;
  const std::vector<CleanBlock> blocks = {{.key = 5, .rect = {95, 85, 145, 113}, .patch = true}};
  const TextFreeRaster tf{text_free, std::nullopt};
  const CleanResult r = clean_bubbles({.page = page, .layout = layout, .blocks = blocks, .text_free = &tf});
  EXPECT_EQ(r.patched, (std::set<std::uint64_t>{5}));
  // The lettering's blur reaches into the ring and pulls the page's spread a little, so the match is close
  // rather than exact; the copy as it is would be off by far more.
  int worst = 0, untoned = 0;
  for (std::uint32_t y = 85; y < 113; ++y)
    for (std::uint32_t x = 95; x < 145; ++x) {
      ASSERT_EQ(r.mask.at(x, y), 255);
      const int d = std::abs(int(r.image.at(x, y)) - int(clean.at(x, y)));
      untoned = std::max(untoned, std::abs(int(text_free.at(x, y)) - int(clean.at(x, y))));
      worst = std::max(worst, d);
    }
  EXPECT_LE(worst, 5);
  EXPECT_GE(untoned, 12);
  // Far from the patch nothing changed.
  EXPECT_EQ(r.mask.at(10, 10), 0);
  EXPECT_EQ(r.image.at(10, 10), page.at(10, 10));
}

TEST(CleanBubbles, BlockCoveringThePageHasNoRing) {
  Rgb8 page(64, 64, 255), text_free(64, 64);
  screentone(text_free, 0, 0, 64, 64);
  fill_rect(page, 10, 10, 50, 20, {0, 0, 0});
  const layout::PageLayout layout;
  const std::vector<CleanBlock> blocks = {{.key = 3, .rect = {0, 0, 64, 64}, .patch = true}};
  const TextFreeRaster tf{text_free, std::nullopt};
  const CleanResult r = clean_bubbles({.page = page, .layout = layout, .blocks = blocks, .text_free = &tf});
  EXPECT_EQ(r.image, text_free);
  EXPECT_EQ(count_set(r.mask), 64u * 64u);
}

// Two flat halves split at x = 200 in the ring of the block (150..250)²; the quantiles fall on the flat parts.
void halves(Rgb8& r, std::uint8_t left, std::uint8_t right) {
  fill_rect(r, 0, 0, 200, 400, {left, left, left});
  fill_rect(r, 200, 0, 400, 400, {right, right, right});
}

TEST(ToneMatch, SpreadFloorAndGainLimits) {
  struct Case {
    std::uint8_t a_left, a_right, b_left, b_right;
    std::uint8_t want_left, want_right;
  };
  const Case cases[] = {
      {100, 104, 100, 106, 101, 104},  // text-free spread 4 counts as 8: gain 0.75, not 1.5
      {100, 101, 100, 140, 119, 120},  // gain 5 limited to 1.5
      {100, 140, 100, 105, 96, 108},   // gain 0.125 raised to 0.3
  };
  for (const Case& c : cases) {
    Rgb8 a(400, 400), b(400, 400), tone(400, 400, 0);
    halves(a, c.a_left, c.a_right);
    halves(b, c.b_left, c.b_right);
    tone_match_block(tone, a, b, {150, 150, 250, 250});
    EXPECT_EQ(tone.at(160, 200), c.want_left) << int(c.a_left) << "/" << int(c.a_right);
    EXPECT_EQ(tone.at(240, 200, 2), c.want_right);
    // Written over the block widened by 15 and nowhere else.
    EXPECT_NE(tone.at(135, 200), 0);
    EXPECT_EQ(tone.at(134, 200), 0);
    EXPECT_EQ(tone.at(200, 265, 1), 0);
  }
}

// Against an independent NumPy/SciPy version of the same tone match, on textured rasters and blocks in the
// middle, at the edges and covering most of the page.
TEST(ToneMatch, MatchesReference) {
  if (!page::testing::have_python_scipy()) GTEST_SKIP() << "no NumPy/SciPy";
  const std::uint32_t w = 260, h = 190;
  page::testing::Rng rng(11);
  Rgb8 a(w, h), b(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double f = 120 + 60 * std::sin(x / 13.0) * std::cos(y / 17.0) + 30 * std::sin((x + 2 * y) / 23.0);
      for (unsigned c = 0; c < 3; ++c) {
        const int n = static_cast<int>(rng.byte() % 21) - 10;
        a.at(x, y, c) = static_cast<std::uint8_t>(std::clamp(0.6 * f + 50 + n, 0.0, 255.0));
        b.at(x, y, c) = static_cast<std::uint8_t>(std::clamp(f + n + c * 5, 0.0, 255.0));
      }
    }
  const auto dir = page::testing::temp_dir();
  page::testing::write_raw(dir / "tone_a", a.vector());
  page::testing::write_raw(dir / "tone_b", b.vector());
  const PixelRect rects[] = {{100, 80, 160, 120}, {0, 0, 40, 30}, {230, 150, 260, 190}, {5, 5, 255, 185}, {120, 90, 121, 91}};
  ASSERT_EQ(page::testing::run(tone_reference(dir, w, h, rects)), 0);
  int n = 0;
  for (const PixelRect& r : rects) {
    Rgb8 tone = a;
    tone_match_block(tone, a, b, r);
    const auto out = dir / ("tone_out" + std::to_string(n++));
    const auto want = page::testing::read_raw<std::uint8_t>(out);
    ASSERT_EQ(want.size(), tone.vector().size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_LE(std::abs(int(want[i]) - int(tone.data()[i])), 1) << "rect " << n << " sample " << i;
      off += want[i] != tone.data()[i];
    }
    EXPECT_LT(off, want.size() / 100 + 1) << "rect " << n;
  }
}

TEST(CleanBubbles, RepaintedPixelsKeepTheirColourInTheFeather) {
  Rgb8 page(300, 200, 255), text_free(300, 200, 255);
  fill_rect(page, 160, 110, 190, 115, {0, 0, 0});  // lettering of the plain block
  fill_rect(page, 110, 110, 140, 115, {0, 0, 0});  // lettering of the patched block
  fill_rect(text_free, 150, 0, 300, 200, {0, 0, 0});
  const layout::PageLayout layout;
  const CleanBlock fill{.key = 1, .rect = {155, 100, 200, 130}};
  const CleanBlock patch{.key = 2, .rect = {100, 100, 150, 130}, .patch = true};
  const TextFreeRaster tf{text_free, std::nullopt};
  const std::vector<CleanBlock> only_fill = {fill}, both = {fill, patch};
  const CleanResult f = clean_bubbles({.page = page, .layout = layout, .blocks = only_fill, .text_free = &tf});
  const CleanResult r = clean_bubbles({.page = page, .layout = layout, .blocks = both, .text_free = &tf});
  std::size_t repainted = 0;
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) {
      if (!f.mask.at(x, y)) continue;
      ++repainted;
      ASSERT_EQ(r.mask.at(x, y), 255);
      ASSERT_EQ(r.image.at(x, y), f.image.at(x, y)) << x << "," << y;
    }
  EXPECT_GT(repainted, 0u);
  EXPECT_EQ(r.image.at(165, 112), 255);
  // Beside the fill, inside the patch's feather, the dark copy shows through.
  EXPECT_EQ(r.mask.at(120, 95), 255);
  EXPECT_EQ(r.patch_count, 1u);
}

// The feather computed on windows around groups of patches equals the one of a page-sized rect mask.
TEST(BlendPatches, WindowsMatchOnePageSizedMask) {
  const std::uint32_t w = 320, h = 260;
  Rgb8 page(w, h), tone(w, h);
  screentone(page, 0, 0, w, h);
  for (std::size_t i = 0; i < tone.vector().size(); ++i) tone.data()[i] = static_cast<std::uint8_t>(i * 7 % 251);
  // Far apart, close enough for their reaches to meet, overlapping, at the page's edges, and empty.
  const std::vector<PixelRect> rects = {{10, 10, 40, 30},    {60, 12, 90, 30},   {200, 100, 260, 140},
                                        {250, 130, 300, 180}, {0, 230, 50, 260}, {300, 0, 320, 20},
                                        {150, 200, 150, 220}, {120, 60, 121, 61}};
  Mask pre(w, h);
  testing::fill_rect(pre, 205, 105, 215, 115, {255});  // repainted earlier: keeps its colour
  Rgb8 work = page;
  Mask mask = pre;
  blend_patches(page, tone, rects, work, mask);

  Mask full(w, h);
  for (const PixelRect& r : rects) testing::fill_rect(full, r.x0, r.y0, r.x1, r.y1, {255});
  const Gray8 soft = gaussian_blur(dilate(full, 6), 3.0f);
  Rgb8 want = page;
  Mask want_mask = pre;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const float c = soft.at(x, y) / 255.0f;
      if (!(c > 0) || want_mask.at(x, y)) continue;
      for (unsigned k = 0; k < 3; ++k)
        want.at(x, y, k) = round_to_u8(tone.at(x, y, k) * c + page.at(x, y, k) * (1.0f - c));
      want_mask.at(x, y) = 255;
    }
  EXPECT_EQ(work, want);
  EXPECT_EQ(mask, want_mask);
}

TEST(CleanBubbles, SameKeyTwice) {
  Rgb8 page(300, 100, 255), text_free(300, 100, 250);
  const layout::PageLayout layout;
  const std::vector<CleanBlock> blocks = {{.key = 7, .rect = {10, 10, 60, 40}, .patch = true},
                                          {.key = 7, .rect = {200, 10, 260, 40}, .patch = true}};
  const TextFreeRaster tf{text_free, std::nullopt};
  const CleanResult r = clean_bubbles({.page = page, .layout = layout, .blocks = blocks, .text_free = &tf});
  EXPECT_EQ(r.patched, (std::set<std::uint64_t>{7}));
  EXPECT_EQ(r.patch_count, 2u);
}

// A white ellipse bubble with black bars as lettering, matched by a dialogue block.
struct BubbleScene {
  Rgb8 page{300, 240, 255};
  layout::PageLayout layout;
  std::vector<CleanBlock> blocks;
  BubbleScene() {
    fill_ellipse_ring(page, 150, 120, 110, 80, 0.96f, 1.0f, {0, 0, 0});
    fill_rect(page, 100, 100, 200, 106, {0, 0, 0});
    fill_rect(page, 100, 115, 200, 121, {0, 0, 0});
    fill_rect(page, 100, 130, 200, 136, {0, 0, 0});
    layout.bubbles = {ellipse(150, 120, 110, 80)};
    layout.blocks = {{layout::Placement::bubble(0), {95, 95, 205, 140}, false}};
    blocks.push_back({.key = 9, .rect = {95, 95, 205, 140}, .dialogue = true});
  }
};

TEST(CleanBubbles, WhiteFillClearsTheBubble) {
  BubbleScene s;
  const CleanResult r = clean_bubbles({.page = s.page, .layout = s.layout, .blocks = s.blocks});
  EXPECT_TRUE(r.left.empty());
  for (std::uint32_t x = 100; x < 200; ++x) EXPECT_EQ(r.image.at(x, 118), 255);
  ASSERT_EQ(s.page.at(150, 41), 0);
  EXPECT_EQ(r.image.at(150, 41), 0);  // the outline stays
  EXPECT_EQ(r.mask.at(150, 41), 0);
  EXPECT_EQ(r.mask.at(150, 118), 255);
}

TEST(CleanBubbles, BrokenBubbleIndexLeavesTheBlockForRetouch) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::ConsoleOptions console;
  console.width = [] { return 200; };
  console.now = [] { return std::chrono::nanoseconds(0); };
  console.write_line = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  log::ScopedSubscriber scope(std::make_shared<log::Subscriber>(
      log::Filter::parse("warn", {}), std::make_unique<log::ConsoleLayer>(console), nullptr));
  BubbleScene s;
  s.layout.blocks[0].placement = layout::Placement::bubble(4);
  const CleanResult r = clean_bubbles({.page = s.page, .layout = s.layout, .blocks = s.blocks});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("bubble index out of range"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("block=9"), std::string::npos) << lines[0];
  ASSERT_EQ(r.left.size(), 1u);
  EXPECT_EQ(r.left[0].key, 9u);
  EXPECT_EQ(r.left[0].rect, (PixelRect{87, 87, 213, 148}));
  EXPECT_EQ(r.image, s.page);
  EXPECT_EQ(count_set(r.mask), 0u);
}

}  // namespace
}  // namespace lurafe::page::clean
