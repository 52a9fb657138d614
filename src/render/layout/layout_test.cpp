/*
 * Tests layout and segment shaping against outside references: glyphs against the hb-shape tool's
 * JSON output, hyphenation points against pyphen run through python3, and bidi levels and visual
 * order against the Unicode BidiCharacterTest file. Small helpers build a request with one face,
 * flatten a layout's lines into one glyph list, and compare two layouts field by field. The tests
 * cover vertical substitutions, exclamation groups, letter spacing, empty and bounding cases,
 * hyphenation modes, whether fitted layouts equal fresh ones, justification, break penalties,
 * trailing whitespace and the substitution table.
 */
#include "render/layout/layout.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "base/utf8.h"
#include "render/layout/breaking.h"
#include "text/test_faces.h"

namespace lurafe::render::layout {
namespace {

using nlohmann::json;
namespace seg = text::segment;

// The CJK face is read from the source tree, so these tests need that font file present under
// LURAFE_SOURCE_DIR.
std::filesystem::path cjk_path() {
  return std::filesystem::path(LURAFE_SOURCE_DIR) / "third_party/fonts/carried/NotoSansCJKsc-Bold.otf";
}

// A request whose only face is loaded from `font`; every other field keeps its default.
LayoutRequest with_face(const std::filesystem::path& font) {
  LayoutRequest r;
  r.faces.push_back(text::test::face_from_file(font));
  return r;
}

LayoutRequest dejavu() { return with_face(text::test::dejavu_sans()); }
LayoutRequest cjk() { return with_face(cjk_path()); }

// Runs hb-shape through the shell and parses its JSON glyph array (keys g, cl, ax, ay, dx).
// Vertical adds top-to-bottom direction with vert and vrt2, the same features shape_segments turns
// on, and --utf8-clusters makes clusters byte offsets comparable with PlacedGlyph::cluster. A
// nonzero exit fails the test, but the output is still parsed.
json hb_shape(const std::filesystem::path& font, const std::string& text, bool vertical) {
  std::string command = "hb-shape --output-format=json --no-glyph-names --utf8-clusters ";
  if (vertical) command += "--direction=ttb --features=vert,vrt2 ";
  command += "'" + font.string() + "' '" + text + "'";
  int status = 0;
  const std::string out = lurafe::test::run(command, &status);
  EXPECT_EQ(status, 0) << out;
  return json::parse(out);
}

// Concatenates every line's glyphs in line order, so tests can index glyphs across line breaks.
std::vector<PlacedGlyph> all_glyphs(const LaidOutText& t) {
  std::vector<PlacedGlyph> out;
  for (const LaidLine& l : t.lines) out.insert(out.end(), l.glyphs.begin(), l.glyphs.end());
  return out;
}

// Reports every differing field. Sizes are compared by bit pattern, which tells 0.0 from -0.0 and
// needs floats to match exactly. The ASSERTs on counts return from this helper before any
// out-of-range index.
void expect_same_layout(const LaidOutText& a, const LaidOutText& b, const std::string& what) {
  ASSERT_EQ(a.lines.size(), b.lines.size()) << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.size.x), std::bit_cast<std::uint32_t>(b.size.x)) << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.size.y), std::bit_cast<std::uint32_t>(b.size.y)) << what;
  EXPECT_EQ(a.offset, b.offset) << what;
  EXPECT_EQ(a.overflow, b.overflow) << what;
  EXPECT_EQ(a.font_size, b.font_size) << what;
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const LaidLine& x = a.lines[i];
    const LaidLine& y = b.lines[i];
    EXPECT_EQ(x.x, y.x) << what << " line " << i;
    EXPECT_EQ(x.y, y.y) << what << " line " << i;
    EXPECT_EQ(x.advance, y.advance) << what << " line " << i;
    EXPECT_EQ(x.start, y.start) << what;
    EXPECT_EQ(x.end, y.end) << what;
    ASSERT_EQ(x.glyphs.size(), y.glyphs.size()) << what;
    for (std::size_t g = 0; g < x.glyphs.size(); ++g) {
      EXPECT_EQ(x.glyphs[g].glyph_id, y.glyphs[g].glyph_id) << what;
      EXPECT_EQ(x.glyphs[g].cluster, y.glyphs[g].cluster) << what;
      EXPECT_EQ(x.glyphs[g].x_advance, y.glyphs[g].x_advance) << what;
      EXPECT_EQ(x.glyphs[g].y_advance, y.glyphs[g].y_advance) << what;
      EXPECT_EQ(x.glyphs[g].x_offset, y.glyphs[g].x_offset) << what;
      EXPECT_EQ(x.glyphs[g].y_offset, y.glyphs[g].y_offset) << what;
    }
  }
}

// A silent variant used to pick which fresh layout a fit should match; unlike expect_same_layout
// it ignores line start/end and font_size.
bool identical(const LaidOutText& a, const LaidOutText& b) {
  if (a.lines.size() != b.lines.size() || a.size != b.size || a.offset != b.offset || a.overflow != b.overflow) return false;
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const LaidLine& x = a.lines[i];
    const LaidLine& y = b.lines[i];
    if (x.x != y.x || x.y != y.y || x.advance != y.advance || x.glyphs.size() != y.glyphs.size()) return false;
    for (std::size_t g = 0; g < x.glyphs.size(); ++g) {
      const PlacedGlyph& p = x.glyphs[g];
      const PlacedGlyph& q = y.glyphs[g];
      if (p.glyph_id != q.glyph_id || p.cluster != q.cluster || p.x_advance != q.x_advance || p.y_advance != q.y_advance ||
          p.x_offset != q.x_offset || p.y_offset != q.y_offset)
        return false;
    }
  }
  return true;
}

// Font size 2048 equals DejaVu's units per em, so the scale is 1 and positions equal hb-shape's
// font-unit numbers exactly, which is why floats are compared with EXPECT_EQ.
TEST(LayoutText, HorizontalGlyphsAreTheShaperOwn) {
  LayoutRequest r = dejavu();
  const std::string sample = "Hello, world";
  auto laid = layout_text(r, sample, 2048);  // DejaVu's unitsPerEm: positions in font units
  ASSERT_TRUE(laid) << laid.error().message;
  ASSERT_EQ(laid->lines.size(), 1u);
  const json want = hb_shape(text::test::dejavu_sans(), sample, false);
  const auto glyphs = all_glyphs(*laid);
  ASSERT_EQ(glyphs.size(), want.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    EXPECT_EQ(glyphs[i].glyph_id, want[i]["g"].get<std::uint32_t>()) << i;
    EXPECT_EQ(glyphs[i].cluster, want[i]["cl"].get<std::uint32_t>()) << i;
    EXPECT_EQ(glyphs[i].x_advance, want[i]["ax"].get<float>()) << i;
    EXPECT_EQ(glyphs[i].x_offset, want[i]["dx"].get<float>()) << i;
  }
}

TEST(LayoutText, VerticalFormsFullwidthAsciiAndColumnOrder) {
  LayoutRequest r = cjk();
  r.vertical = true;
  // Two capital letters, two digits and a percent sign become their fullwidth forms; clusters stay on
  // the ASCII bytes.
  const std::string sample = "日本AB12%";
  auto laid = layout_text(r, sample, 1000);
  ASSERT_TRUE(laid) << laid.error().message;
  ASSERT_EQ(laid->lines.size(), 1u);
  const json want = hb_shape(cjk_path(), "日本ＡＢ１２％", true);
  const auto glyphs = all_glyphs(*laid);
  ASSERT_EQ(glyphs.size(), want.size());
  // 日 and 本 take three bytes each, so clusters 0 and 3; each ASCII byte then keeps its own cluster
  // 6 to 10, mapped back through the substitution table even though each fullwidth form is three
  // bytes in the shaped string.
  const std::uint32_t source_clusters[] = {0, 3, 6, 7, 8, 9, 10};
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    EXPECT_EQ(glyphs[i].glyph_id, want[i]["g"].get<std::uint32_t>()) << i;
    EXPECT_EQ(glyphs[i].cluster, source_clusters[i]) << i;
    EXPECT_EQ(glyphs[i].y_advance, want[i]["ay"].get<float>()) << i;
  }
  // The em dash: U+FE31 only when vertical.
  auto dash_v = layout_text(r, "\u2014", 1000);
  EXPECT_EQ(all_glyphs(*dash_v)[0].glyph_id, hb_shape(cjk_path(), "\ufe31", true)[0]["g"].get<std::uint32_t>());
  LayoutRequest h = cjk();
  auto dash_h = layout_text(h, "\u2014", 1000);
  EXPECT_EQ(all_glyphs(*dash_h)[0].glyph_id, hb_shape(cjk_path(), "\u2014", false)[0]["g"].get<std::uint32_t>());

  // Three columns of pitch 30: the first column is the rightmost, 30 apart.
  r.line_height = 1.5f;
  // The newlines are mandatory breaks, giving three columns; the pitch is line_height × size = 1.5
  // × 20.
  auto columns = layout_text(r, "日本\n日本\n日本", 20);
  ASSERT_EQ(columns->lines.size(), 3u);
  EXPECT_NEAR(columns->lines[0].x - columns->lines[1].x, 30.0f, 1e-4f);
  EXPECT_NEAR(columns->lines[1].x - columns->lines[2].x, 30.0f, 1e-4f);
}

TEST(LayoutText, ExclamationGroupsAreOneCell) {
  LayoutRequest r = cjk();
  r.cjk_text = true;
  r.vertical = true;
  // え and っ are three bytes each, so ! sits at byte 6 and ? at byte 7; with cjk_text both become
  // U+FF01 and U+FF1F while their clusters stay on the source bytes.
  auto laid = layout_text(r, "えっ!?", 40);
  ASSERT_TRUE(laid);
  const auto glyphs = all_glyphs(*laid);
  ASSERT_EQ(glyphs.size(), 4u);
  const json marks = hb_shape(cjk_path(), "\uff01\uff1f", true);
  EXPECT_EQ(glyphs[2].glyph_id, marks[0]["g"].get<std::uint32_t>());
  EXPECT_EQ(glyphs[3].glyph_id, marks[1]["g"].get<std::uint32_t>());
  EXPECT_EQ(glyphs[2].cluster, 6u);
  EXPECT_EQ(glyphs[3].cluster, 7u);
  // Side by side in one cell: only the second advances, by the cell.
  EXPECT_EQ(glyphs[2].y_advance, 0.0f);
  EXPECT_EQ(glyphs[2].x_advance, 0.0f);
  // -40 is minus the cell: set_mark_groups takes the larger of the font size and each mark's
  // |y_advance|.
  EXPECT_EQ(glyphs[3].y_advance, -40.0f);
  // Marks are placed left to right from half the group's ink width left of the column centre.
  EXPECT_LT(glyphs[2].x_offset, glyphs[3].x_offset);

  // Four marks: a group of three, then one left as shaped.
  LayoutRequest hz = cjk();
  hz.cjk_text = true;
  // Groups take at most three marks, so the fourth stands alone (a group of one is left as
  // shaped).
  auto four = layout_text(hz, "!!!!", 40);
  const auto g4 = all_glyphs(*four);
  ASSERT_EQ(g4.size(), 4u);
  const json one = hb_shape(cjk_path(), "\uff01", false);
  // The lone mark keeps its font-unit advance scaled by 40 over 1000; the grouped ones get ink
  // width plus gap instead, hence the inequality below.
  EXPECT_EQ(g4[3].x_advance, one[0]["ax"].get<float>() * 40 / 1000);
  EXPECT_NE(g4[0].x_advance, g4[3].x_advance);
}

// letter_spacing is in ems: 0.1 × 20 px = 2 px, the same as letter_spacing_px = 2, so both layouts
// must match bit for bit.
TEST(LayoutText, LetterSpacingInFontSizesIsPixels) {
  LayoutRequest a = dejavu();
  a.letter_spacing = 0.1f;
  LayoutRequest b = dejavu();
  b.letter_spacing_px = 2;
  auto x = layout_text(a, "Spaced text", 20);
  auto y = layout_text(b, "Spaced text", 20);
  expect_same_layout(*x, *y, "0.1 at 20 is 2 px");
  auto plain = layout_text(dejavu(), "Spaced text", 20);
  EXPECT_GT(x->size.x, plain->size.x);
}

TEST(LayoutText, EdgeCases) {
  {  // Only spaces: no ink.
    // Whitespace glyphs have no ink, so the ink block measures zero.
    auto laid = layout_text(dejavu(), "    ", 20);
    EXPECT_EQ(laid->size, (PointF{0, 0}));
    EXPECT_FALSE(laid->overflow);
  }
  {  // Empty text: nothing; a negative bound still overflows.
    auto laid = layout_text(dejavu(), "", 20);
    EXPECT_TRUE(laid->lines.empty());
    EXPECT_FALSE(laid->overflow);
    LayoutRequest r = dejavu();
    r.max_width = -1;
    // An empty block has width 0, which still exceeds a bound of -1.
    EXPECT_TRUE(layout_text(r, "", 20)->overflow);
  }
  {  // End alignment: every line's ink ends 1 pixel before the block's right edge.
    LayoutRequest r = dejavu();
    r.alignment = TextAlignment::End;
    auto laid = layout_text(r, "short\nmuch longer line\nmid", 20);
    ASSERT_EQ(laid->lines.size(), 3u);
    LayoutCache cache;
    for (const LaidLine& line : laid->lines) {
      // Each line is measured alone through a one-line span, so its own ink right edge is checked.
      auto ink = ink_bounds(std::span<const LaidLine>(&line, 1), 20, cache.ink);
      ASSERT_TRUE(ink);
      EXPECT_NEAR(ink->x1, laid->size.x - 1, 1e-3f);
    }
  }
  {  // A block exactly as high as max_height fits; a higher one overflows (the breaker measures advances
     // against max_width, so the block bound is checked on the other side).
    auto natural = layout_text(dejavu(), "Fits", 20);
    LayoutRequest r = dejavu();
    // The bound is compared inclusively: equal height fits, 0.01 less overflows.
    r.max_height = natural->size.y;
    EXPECT_FALSE(layout_text(r, "Fits", 20)->overflow);
    r.max_height = natural->size.y - 0.01f;
    EXPECT_TRUE(layout_text(r, "Fits", 20)->overflow);
  }
  {  // A face that is no font fails the layout.
    LayoutRequest r;
    // Four arbitrary bytes are not a font, so shaping fails and the error reaches the caller.
    r.faces.push_back(text::test::face_from_bytes({1, 2, 3, 4}, "Broken"));
    auto laid = layout_text(r, "x", 20);
    ASSERT_FALSE(laid);
  }
}

TEST(LayoutText, WhenNeededHyphenatesOnlyOverflowingText) {
  // The hyphen glyph id is taken by shaping "-" alone with the same face.
  const std::uint32_t hyphen = hb_shape(text::test::dejavu_sans(), "-", false)[0]["g"].get<std::uint32_t>();
  auto hyphens = [&](const LaidOutText& t) {
    int n = 0;
    for (const PlacedGlyph& g : all_glyphs(t)) n += g.glyph_id == hyphen;
    return n;
  };
  LayoutRequest r = dejavu();
  r.hyphenation = HyphenationMode::WhenNeeded;
  r.hyphenation_language = seg::HyphenationLanguage::En;
  r.max_width = 2000;
  // At width 2000 the text fits on one line, so WhenNeeded adds no hyphen.
  auto wide = layout_text(r, "responsibility understanding", 20);
  EXPECT_EQ(hyphens(*wide), 0);
  r.max_width = 120;
  // At width 120 and 20 px these long words cannot fit whole, so WhenNeeded must hyphenate.
  auto narrow = layout_text(r, "responsibility understanding", 20);
  EXPECT_GT(hyphens(*narrow), 0);
  r.hyphenation = HyphenationMode::Never;
  EXPECT_EQ(hyphens(*layout_text(r, "responsibility understanding", 20)), 0);
}

TEST(LayoutText, HyphenationPointsArePyphenOwn) {
  const std::vector<std::string> words = {"responsibility", "hyphenation", "understanding", "extraordinary",
                                          "communication", "international", "possibilities"};
  for (bool shape : {false, true}) {
    LayoutRequest r = dejavu();
    r.hyphenation = HyphenationMode::Always;
    r.hyphenation_language = seg::HyphenationLanguage::En;
    // Any text_shape lowers the minimum after a hyphen from 3 to 2, as the expectations below
    // show.
    if (shape) r.text_shape = TextShape{{}, PointF{100, 100}, 0};
    const seg::LineBreaker breaker = hyphenation_settings(r, r.hyphenation);
    EXPECT_EQ(breaker.left_min, 2u);
    EXPECT_EQ(breaker.right_min, shape ? 2u : 3u);
    bool two_after = false;
    for (const std::string& word : words) {
      std::vector<std::size_t> ours;
      // Our hyphenation points are the ends of segments marked hyphen.
      for (const seg::BreakSegment& s : seg::line_breaks(breaker, word)) {
        if (s.hyphen) ours.push_back(s.end);
      }
      // Pyphen is run with the same left and right minimums; every one of our points must be among
      // its positions, though pyphen may list more.
      const std::string py = lurafe::test::run("/usr/bin/python3 -c \"import pyphen; print(' '.join(map(str, pyphen.Pyphen(lang='en_US', left=2, right=" +
                                               std::string(shape ? "2" : "3") + ").positions('" + word + "'))))\"");
      std::istringstream in(py);
      std::vector<std::size_t> theirs;
      for (std::size_t p; in >> p;) theirs.push_back(p);
      for (std::size_t p : ours) {
        EXPECT_NE(std::find(theirs.begin(), theirs.end(), p), theirs.end()) << word << " at " << p;
        EXPECT_GE(p, 2u) << word;
        EXPECT_LE(p + (shape ? 2 : 3), word.size()) << word;
        if (p + 2 == word.size()) two_after = true;
      }
    }
    EXPECT_EQ(two_after, shape);
  }
  // Vertical text and Never get no hyphenation; el keeps 1 and 1.
  LayoutRequest v = dejavu();
  v.vertical = true;
  v.hyphenation = HyphenationMode::Always;
  v.hyphenation_language = seg::HyphenationLanguage::En;
  // Vertical text gets no hyphenation language even with Always, and Never removes it in
  // horizontal text.
  EXPECT_FALSE(hyphenation_settings(v, v.hyphenation).hyphenation_language);
  v.vertical = false;
  EXPECT_FALSE(hyphenation_settings(v, HyphenationMode::Never).hyphenation_language);
  v.hyphenation_language = seg::HyphenationLanguage::El;
  // Greek (El) uses minimums of 1 before and 1 after.
  EXPECT_EQ(hyphenation_settings(v, v.hyphenation).left_min, 1u);
  EXPECT_EQ(hyphenation_settings(v, v.hyphenation).right_min, 1u);
}

// Each fit reuses shaped segments and ink across trial sizes; these cases check that reuse changes
// nothing against a layout made from scratch at the fitted size.
TEST(LayoutText, FitsLayOutAsFreshLayouts) {
  struct Case {
    const char* what;
    LayoutRequest request;
    std::string text;
  };
  std::vector<Case> cases;
  {
    LayoutRequest r = dejavu();
    r.min_size = 6;
    r.max_size = 60;
    r.max_width = 180;
    r.max_height = 120;
    r.letter_spacing = 0.05f;
    r.alignment = TextAlignment::Center;
    cases.push_back({"box", r, "The quick brown fox jumps over the lazy dog, again and again."});
    // Justified: every line but the last stretched to the box, which a fresh layout must stretch alike.
    r.alignment = TextAlignment::Justify;
    cases.push_back({"justified box", std::move(r), "The quick brown fox jumps over the lazy dog, again and again."});
  }
  {
    LayoutRequest r = dejavu();
    r.min_size = 6;
    r.max_size = 60;
    r.max_width = 200;
    r.max_height = 150;
    r.hyphenation = HyphenationMode::WhenNeeded;
    r.hyphenation_language = seg::HyphenationLanguage::En;
    r.text_shape = TextShape{{}, PointF{200, 150}, 6};
    cases.push_back({"ellipse", std::move(r), "Understanding responsibility is extraordinary communication."});
  }
  {
    LayoutRequest r = cjk();
    r.vertical = true;
    r.cjk_text = true;
    r.center_punctuation = true;
    r.min_size = 6;
    r.max_size = 80;
    r.max_width = 160;
    r.max_height = 220;
    r.line_height = 1.2f;
    r.text_shape = TextShape{{}, PointF{160, 220}, 8};
    cases.push_back({"vertical", std::move(r), "これは、縦書きのテキストです！？本当に。"});
  }
  for (const Case& c : cases) {
    FitStats stats;
    auto fit = fit_text_size(c.request, c.text, &stats);
    ASSERT_TRUE(fit) << c.what;
    // More than two trial layouts shows the search actually iterated rather than stopping at a
    // bound.
    EXPECT_GT(stats.layouts, 2u) << c.what;
    // A fresh layout at the fitted size, with the request's mode or (WhenNeeded's first pass) without
    // hyphenation, gives the same floats.
    auto fresh = layout_text(c.request, c.text, fit->font_size);
    // A new cache keeps the Never layout from sharing anything with the fit's cached state.
    LayoutCache cache;
    auto fresh_never = layout_text(c.request, c.text, fit->font_size, HyphenationMode::Never, cache);
    ASSERT_TRUE(fresh && fresh_never);
    if (identical(*fit, *fresh_never) && !identical(*fit, *fresh)) continue;
    expect_same_layout(*fit, *fresh, c.what);
  }
}

// Justified lines in a box fill it without overflowing it: the stretched ink spans the bound less the
// block's two margin pixels, the last line keeps its spacing, and a fit finds the size an unjustified
// text gets.
TEST(LayoutText, JustifiedLinesFillTheBoxWithoutOverflow) {
  const std::string sample = "The quick brown fox jumps over the lazy dog, again and again and again.";
  for (float width : {180.0f, 247.5f, 1200.0f}) {
    SCOPED_TRACE(width);
    LayoutRequest r = dejavu();
    r.alignment = TextAlignment::Justify;
    r.max_width = width;
    // The font size grows with the width (180 gives 20, 247.5 gives 27.5), and the test requires
    // at least three lines at each width.
    const float size = width / 9;
    auto laid = layout_text(r, sample, size);
    ASSERT_TRUE(laid);
    ASSERT_GE(laid->lines.size(), 3u);
    EXPECT_FALSE(laid->overflow);
    EXPECT_LE(laid->size.x, width);
    // The stretched block must reach within 0.05 of the bound without exceeding it.
    EXPECT_GT(laid->size.x, width - 0.05f);
    LayoutCache cache;
    for (std::size_t i = 0; i + 1 < laid->lines.size(); ++i) {
      auto ink = ink_bounds(std::span<const LaidLine>(&laid->lines[i], 1), size, cache.ink);
      ASSERT_TRUE(ink);
      // Each justified line's ink runs from x 1 to width - 1: one margin pixel on each side of the
      // block.
      EXPECT_NEAR(ink->x0, 1.0f, 1e-3f) << "line " << i;
      EXPECT_NEAR(ink->x1, width - 1, 0.05f) << "line " << i;
    }
    r.alignment = TextAlignment::Start;
    auto start = layout_text(r, sample, size);
    // The last line is not stretched, so its advance equals the start-aligned layout's.
    EXPECT_EQ(start->lines.back().advance, laid->lines.back().advance);
  }
  for (float width : {150.0f, 220.0f, 400.0f}) {
    SCOPED_TRACE(width);
    LayoutRequest r = dejavu();
    r.min_size = 4;
    r.max_size = 60;
    r.max_width = width;
    r.max_height = width * 0.6f;
    r.alignment = TextAlignment::Start;
    auto start = fit_text_size(r, sample);
    r.alignment = TextAlignment::Justify;
    auto justified = fit_text_size(r, sample);
    ASSERT_TRUE(start && justified);
    EXPECT_FALSE(justified->overflow);
    EXPECT_GT(justified->font_size, 4.0f);
    // Justifying must not change which size fits, since stretching stays inside the bound.
    EXPECT_EQ(justified->font_size, start->font_size);
  }
}

TEST(Segments, BreakPenalties) {
  const std::string text = "Well, and the dog ran. But then it sat with, a cat of the";
  struct Case {
    const char* before;
    float penalty;
  };
  // Traced through break_penalty: after a comma 20; before "the" with last word "and" 100; after
  // "the" 300; after "dog" 100; after a full stop 0; after "But" with "then" next 40.
  const Case cases[] = {
      {"Well, ", 20},       {"Well, and ", 100}, {"Well, and the ", 300}, {"Well, and the dog ", 100},
      {"Well, and the dog ran. ", 0}, {"Well, and the dog ran. But ", 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(break_penalty(text, std::string_view(c.before).size()), c.penalty) << c.before;
  }
  // The next word is lowercased first, so "AND" matches "and".
  EXPECT_EQ(break_penalty("dog AND cat", 4), 40);  // the word after, in any case
  // The trailing ")" is dropped, leaving "word", which is not in the list.
  EXPECT_EQ(break_penalty("word) next", 6), 100);
  EXPECT_EQ(break_penalty("of) next", 4), 300);    // one empty field at the end is dropped
  // Only one trailing non-letter is dropped, so "of))" leaves an empty last word and the default
  // 100.
  EXPECT_EQ(break_penalty("of)) next", 5), 100);   // only one
  // Byte 7 is just past the three-byte ellipsis and the space, so the character before the break
  // is the ellipsis.
  EXPECT_EQ(break_penalty("end\u2026 x", 7), 0);
  EXPECT_EQ(break_penalty("a \u2014 b", 6), 20);
  // The cut is capped at the text's one byte; "x" is followed by nothing and matches no list.
  EXPECT_EQ(break_penalty("x", 99), 100);         // the limit is capped at the text
}

TEST(Segments, TrailingWhitespace) {
  LayoutRequest r = dejavu();
  const std::string sample = "word  next";
  // Two segments: "word  " ending at the break before "next", then "next".
  const std::vector<seg::BreakSegment> breaks = seg::line_breaks(seg::LineBreaker{}, sample);
  ASSERT_EQ(breaks.size(), 2u);
  auto units = shape_segments(sample, breaks, bidi_levels(sample), r.faces, ShapeSettings{});
  ASSERT_TRUE(units);
  InkCache ink;
  // Segment 0 covers "word  ", whose whitespace starts at byte 4.
  const LayoutSegment s = size_segment((*units)[0], SizeSettings{20}, ink);
  EXPECT_EQ(s.trailing_start, 4u);
  const json space = hb_shape(text::test::dejavu_sans(), " ", false);
  // One space's advance at 20 px: the font-unit advance scaled by 20 over DejaVu's 2048 units per
  // em.
  const float one = space[0]["ax"].get<float>() * (20.0f / 2048.0f);
  EXPECT_EQ(s.trailing_width, one + one);
  EXPECT_EQ(s.penalty, 0.0f);  // no shape: no penalties
}

TEST(Segments, SubstitutionTable) {
  // Vertical mode: "a" becomes fullwidth, the em dash its vertical form and "%" fullwidth, each
  // three bytes in UTF-8.
  auto s = substitute("a\u2014%", true, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "\uff41\ufe31\uff05");
  // One source entry per output byte, each the start of the input character: a at 0, the dash at 1
  // and % at 4, the dash itself being three bytes.
  EXPECT_EQ(s->source, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1, 4, 4, 4}));
  // Neither vertical nor cjk_text: no substitution is attempted.
  EXPECT_FALSE(substitute("\u2014", false, false));
  EXPECT_FALSE(substitute("\uff01\u2014", false, true));  // already fullwidth, and no dash change across
  // U+FE57's compatibility decomposition is "!", so it becomes U+FF01; "?" becomes U+FF1F.
  auto marks = substitute("\ufe57?", false, true);
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->text, "\uff01\uff1f");
}

// Bidi levels and visual order against the Unicode Consortium's test file, left-to-right paragraphs.
TEST(Bidi, LevelsAndVisualOrderMatchBidiCharacterTest) {
  std::ifstream in("/usr/share/unicode/BidiCharacterTest.txt");
  ASSERT_TRUE(in) << "unicode-data is not installed";
  std::string line;
  int checked = 0;
  int disagreeing = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ';');) fields.push_back(f);
    // Field 1 is the paragraph direction; only left-to-right rows ("0") are checked, matching the
    // LTR paragraph bidi_levels always asks ICU for.
    if (fields.size() < 5 || fields[1] != "0") continue;
    std::string text;
    std::vector<std::size_t> starts;
    {
      std::stringstream cps(fields[0]);
      for (std::string cp; cps >> cp;) {
        // Each code point's byte offset is recorded, since levels are per byte while the file
        // lists one level per code point.
        starts.push_back(text.size());
        utf8::append(text, static_cast<char32_t>(std::stoul(cp, nullptr, 16)));
      }
    }
    std::vector<std::string> want_levels;
    {
      std::stringstream lv(fields[3]);
      for (std::string l; lv >> l;) want_levels.push_back(l);
    }
    const std::vector<std::uint8_t> levels = bidi_levels(text);
    ASSERT_EQ(want_levels.size(), starts.size());
    std::vector<ShapedRun> runs;
    bool agrees = true;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // An "x" marks a character the algorithm removes; it is left out of both the level check and
      // the order, as in the file's order field.
      if (want_levels[i] == "x") continue;
      agrees &= std::to_string(levels[starts[i]]) == want_levels[i];
      ShapedRun run;
      run.level = levels[starts[i]];
      // Each character becomes a one-glyph run whose glyph_id is its index, so reading glyph ids
      // off the assembled line gives the visual order to compare with field 4.
      run.glyphs.push_back(PlacedGlyph{nullptr, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(starts[i])});
      runs.push_back(std::move(run));
    }
    std::vector<LaidLine> out;
    assemble_line(false, std::move(runs), 0, text.size(), nullptr, true, out);
    std::string order;
    for (const PlacedGlyph& g : out[0].glyphs) order += (order.empty() ? "" : " ") + std::to_string(g.glyph_id);
    std::string want_order = fields[4];
    while (!want_order.empty() && want_order.front() == ' ') want_order.erase(0, 1);
    while (!want_order.empty() && want_order.back() == ' ') want_order.pop_back();
    agrees &= order == want_order;
    if (!agrees) ++disagreeing;
    ++checked;
  }
  // More than 10000 checked rows shows the file was read, not just opened.
  EXPECT_GT(checked, 10000);
  // ICU 72 resolves 9 lines of Unicode 15's file otherwise (a non-spacing mark after a bracket pair, and
  // overrides around an isolate); everything else agrees.
  EXPECT_LE(disagreeing, 9) << "of " << checked;
}

}  // namespace
}  // namespace lurafe::render::layout
