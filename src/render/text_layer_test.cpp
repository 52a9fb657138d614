/*
 * Tests for render_text_layer and cjk_text. Each test builds a TextElement with element() and
 * renders it against one shared font system. The checks cover the result's error, fitted size,
 * notices, glyph runs, ink box, origin and frame. kinds() reduces the notices to their kinds so
 * that their order can be compared as one vector.
 */
#include "render/text_layer.h"

#include <gtest/gtest.h>

namespace lurafe::render::text_renderer {
namespace {

// A fixed entity id, so that the expected error message can be built from kLayer.to_string().
const record::EntityId kLayer = *record::EntityId::parse("0190f1d2-3c4b-7a5e-8f60-aabbccddeeff");

// The built-in set with its registry, ready for shaping.
const fonts::FontSystem& system() {
  // Built on the first call through a function-local static and never freed, so every test shares
  // one installed font system.
  static const fonts::FontSystem* s = [] {
    auto* sys = new fonts::FontSystem(fonts::built_in_font_set(), std::nullopt);
    sys->install(fonts::built_in_font_set(),
                 std::make_shared<fonts::LockedRegistry>(fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt)));
    return sys;
  }();
  return *s;
}

// The default box is 300 by 200. Every element asks for "Comic Neue" only, so the Fallback and
// MissingFont notices below come from that family's coverage and from preferred_font.
TextElement element(std::string text, float w = 300, float h = 200) {
  TextElement e;
  e.text = std::move(text);
  e.layer = kLayer;
  e.box_size = layout::PointF{w, h};
  e.families = {"Comic Neue"};
  return e;
}

std::vector<FrameNotice::Kind> kinds(const RenderedText& t) {
  std::vector<FrameNotice::Kind> out;
  for (const FrameNotice& n : t.notices) out.push_back(n.kind());
  return out;
}

TEST(TextLayer, LayoutAreaAndItsFailure) {
  // An outline 20 wide with insets of 10 on each side leaves 20 - 10 - 10 = 0 width. Without
  // has_geometry this fails as InvalidInput naming the entity, and the same element renders once
  // has_geometry is set.
  TextElement e = element("Hello there", 20, 100);
  e.inset = {10, 10, 10, 10};
  e.outline = std::vector<layout::PointF>{{0, 0}, {20, 0}, {20, 100}, {0, 100}};
  auto r = render_text_layer(e, system());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RendererError::Kind::InvalidInput);
  EXPECT_EQ(r.error().message(), "invalid renderer input: no layout area for entity " + kLayer.to_string());
  e.has_geometry = true;
  EXPECT_TRUE(render_text_layer(e, system()));
}

TEST(TextLayer, CjkFlag) {
  // Both the script of the text (kana here) and a Chinese or Japanese language tag in any letter
  // case count as CJK. Korean text and the "ko" tag do not.
  EXPECT_TRUE(cjk_text("こんにちは", std::nullopt));
  EXPECT_TRUE(cjk_text("Hello", std::string("zh-Hant")));
  EXPECT_TRUE(cjk_text("Hello", std::string("JA_jp")));
  EXPECT_FALSE(cjk_text("안녕하세요", std::string("ko")));
  EXPECT_FALSE(cjk_text("Hello", std::nullopt));
}

TEST(TextLayer, SizesNoticesAndTheirOrder) {
  {  // Fitted between min and the size.
    TextElement e = element("Hello");
    e.size = 40;
    e.min_size = 12;
    auto r = render_text_layer(e, system());
    ASSERT_TRUE(r);
    EXPECT_GE(r->fitted_size, 12.0f);
    EXPECT_LE(r->fitted_size, 40.0f);
    EXPECT_TRUE(r->notices.empty());
  }
  {  // A size below the minimum: fitted at 10, noticed.
    TextElement e = element("Hello");
    e.size = 10;
    e.min_size = 12;
    auto r = render_text_layer(e, system());
    EXPECT_EQ(r->fitted_size, 10.0f);
    ASSERT_EQ(kinds(*r), (std::vector<FrameNotice::Kind>{FrameNotice::Kind::BelowMinimum}));
    EXPECT_EQ(std::get<FrameNotice::BelowMinimum>(r->notices[0].detail), (FrameNotice::BelowMinimum{10, 12}));
  }
  {  // Everything at once, in order: below minimum, fallback, missing font, overflow.
    // size and min_size are each set twice, and only the later values (30 and 40) reach the
    // renderer. 30 < 40 gives BelowMinimum, the uncovered 世界 gives Fallback, "Nope Sans" gives
    // MissingFont, and the text in a 40 by 20 box without auto-fit gives Overflow.
    TextElement e = element("Hello 世界 and more words here", 40, 20);
    e.size = 3;
    e.min_size = 12;
    e.auto_fit = false;
    e.preferred_font = "Nope Sans";
    e.size = 30;
    e.min_size = 40;
    auto r = render_text_layer(e, system());
    ASSERT_TRUE(r);
    EXPECT_EQ(kinds(*r), (std::vector<FrameNotice::Kind>{FrameNotice::Kind::BelowMinimum, FrameNotice::Kind::Fallback,
                                                       FrameNotice::Kind::MissingFont, FrameNotice::Kind::Overflow}));
    const auto& fallback = std::get<FrameNotice::Fallback>(r->notices[1].detail);
    EXPECT_EQ(fallback.characters, "世界");
    const auto& missing = std::get<FrameNotice::MissingFont>(r->notices[2].detail);
    EXPECT_EQ(missing.requested, "Nope Sans");
  }
  {  // A blank preferred family is no missing font; a covered text has no fallback.
    TextElement e = element("Hello");
    e.preferred_font = "   ";
    auto r = render_text_layer(e, system());
    EXPECT_TRUE(r->notices.empty());
  }
}

TEST(TextLayer, StrokesAndInkBox) {
  TextElement e = element("Hi");
  e.size = 30;
  e.auto_fit = false;
  e.stroke = TextStroke{true, {0, 0, 0, 0}, 3};  // transparent: no stroke pass
  auto plain = render_text_layer(e, system());
  const std::size_t fill_runs = plain->glyph_runs->size();
  // An opaque stroke adds one stroke run per fill run, so the run count doubles. The ink box grows
  // by the width 3 on every side: x moves by -3 and the width grows by 2 × 3 = 6.
  e.stroke.color = {255, 255, 255, 255};
  auto stroked = render_text_layer(e, system());
  EXPECT_EQ(stroked->glyph_runs->size(), 2 * fill_runs);
  EXPECT_EQ(stroked->ink_box.x, stroked->origin.x - 3);
  EXPECT_EQ(stroked->ink_box.width, stroked->layout_size.x + 6);

  TextElement a = element("Hi");
  a.auto_fit = false;
  a.auto_stroke = true;
  a.auto_stroke_color = {255, 255, 255, 255};
  // The automatic stroke width follows the size: 30 gives 2 and 60 gives 5, read from embolden[0]
  // of the first glyph run.
  for (auto [size, width] : {std::pair{30.0f, 2.0f}, std::pair{60.0f, 5.0f}}) {
    a.size = size;
    auto r = render_text_layer(a, system());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->glyph_runs->front().embolden[0], width);
    // An automatic stroke widens the ink box like an enabled one.
    EXPECT_EQ(r->ink_box.x, r->origin.x - width);
  }
}

TEST(TextLayer, Placement) {
  {  // Vertical text with End sits at the bottom of its area.
    TextElement e = element("縦書き", 100, 300);
    e.vertical = true;
    // Alignment 2 is the End case, so the bottom of the laid-out block lands on the area height of
    // 300.
    e.alignment = 2;
    e.size = 30;
    e.auto_fit = false;
    auto r = render_text_layer(e, system());
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->origin.y + r->layout_size.y, 300, 1e-3);
  }
  {  // Horizontal text is centred whatever its alignment.
    TextElement e = element("Centred", 300, 200);
    e.alignment = 0;
    e.size = 20;
    e.auto_fit = false;
    auto r = render_text_layer(e, system());
    // The block centre lands on the box centre (150, 100) even with alignment 0, and the frame
    // stays the whole 300 by 200 box.
    EXPECT_NEAR(r->origin.y + r->layout_size.y / 2, 100, 1e-3);
    EXPECT_NEAR(r->origin.x + r->layout_size.x / 2, 150, 1e-3);
    EXPECT_EQ(r->frame, (RectF{0, 0, 300, 200}));
  }
  {  // Point text stays at the area origin plus the block offset; its frame is the laid-out rectangle.
    TextElement e = element("Point", 300, 200);
    // Point text keeps the origin at (0, 0) and shrinks the frame to the laid-out size.
    e.point_text = true;
    e.size = 20;
    auto r = render_text_layer(e, system());
    EXPECT_EQ(r->origin, (layout::PointF{0, 0}));
    EXPECT_EQ(r->frame, (RectF{0, 0, r->layout_size.x, r->layout_size.y}));
  }
}

}  // namespace
}  // namespace lurafe::render::text_renderer
