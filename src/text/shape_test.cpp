/*
 * Tests shaping against real and purpose-built fonts: the set of invisible characters, face
 * coverage and drawing checks, the per-face cache of shape plans, scaling and errors of shape_run,
 * splitting into script runs with per-cluster face fallback, vertical advances, agreement with
 * HarfBuzz's command-line shaper, glyph ink bounds and concurrent calls. Faces that are only read
 * are opened once and shared through faces(). Tests that look at per-face state, such as the plan
 * cache, open their own face. Pieces of a result are compared by face address and first cluster,
 * so the face list a result points into must outlive the checks.
 */
#include "text/shape.h"

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "text/face_check.h"
#include "text/glyph_reader.h"
#include "text/line_break.h"
#include "text/test_faces.h"

namespace lurafe::text {
namespace {

using test::face_from_file;

// Every face of the shared set, opened from file once; tests copy them into their own lists, so a
// glyph's face pointer refers to the copy, not to these members.
struct Faces {
  fonts::ResolvedFace dejavu = face_from_file(test::dejavu_sans());
  fonts::ResolvedFace han = face_from_file(test::odd_font("OddHan.ttf"));
  fonts::ResolvedFace symbola = face_from_file(test::symbola());
  fonts::ResolvedFace latin_only = face_from_file(test::odd_font("OddUpem1000.ttf"));
};

// A function-local static, so the fonts are read on first use and every later test reuses them.
const Faces& faces() {
  static const Faces f;
  return f;
}

// Only size and direction are set; every other shaping option keeps its default.
ShapingOptions at(float size, Direction d = Direction::LeftToRight) {
  ShapingOptions o;
  o.font_size = size;
  o.direction = d;
  return o;
}

TEST(Invisible, TheSet) {
  // Ranges are tested at both ends: 0xFE00..0xFE0F, 0xE0100..0xE01EF and 0xE0020..0xE007F.
  for (char32_t cp : {0x00, 0x1F, 0x7F, 0x9F, 0x09, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                      0x205F, 0x3000, 0x200C, 0x200D, 0xFE00, 0xFE0F, 0xE0100, 0xE01EF, 0xE0020, 0xE007F}) {
    EXPECT_TRUE(is_invisible(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Mostly neighbours of the set: 0x21 follows 0x20, 0xA1 follows 0xA0, 0xFE10 follows 0xFE0F,
  // 0xE0080 follows 0xE007F.
  for (char32_t cp : {0x21, 0xA1, 0x200B, 0x2060, 0xFE10, 0xE0080, 0x1F600}) {
    EXPECT_FALSE(is_invisible(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(FaceChecks, CoverageAndDrawing) {
  auto symbol = face_from_file(test::odd_font("OddSymbol.ttf"));
  auto empty = face_from_file(test::odd_font("OddEmpty.ttf"));
  auto notdef = face_from_file(test::odd_font("OddNotdef.ttf"));
  const auto& dejavu = faces().dejavu;
  // Invisible characters only: covered by any face the parser opens, also one without a usable map.
  for (const fonts::ResolvedFace* f : {&dejavu, &std::as_const(symbol), &std::as_const(empty)}) EXPECT_TRUE(font_covers_text(*f, " \n\u200D\t"));
  // Empty text has nothing to miss, so it counts as covered.
  EXPECT_TRUE(font_covers_text(dejavu, ""));
  EXPECT_TRUE(font_covers_text(dejavu, "Hello, wörld"));
  // DejaVu Sans maps the Latin letters but not the two Han characters.
  EXPECT_FALSE(font_covers_text(dejavu, "Hello 世界"));
  // Mapped but empty: covered, not drawn.
  EXPECT_TRUE(font_covers_text(empty, "abc"));
  EXPECT_FALSE(font_draws_text(empty, "abc", 30));
  // Text of invisible characters alone needs no ink, so even the face with empty glyphs draws it.
  EXPECT_TRUE(font_draws_text(empty, " \n", 30));
  // A character mapped to glyph 0 is not drawn.
  EXPECT_TRUE(font_draws_text(notdef, "abc", 30));
  EXPECT_FALSE(font_draws_text(notdef, "axc", 30));
  // A symbol-encoded face never draws, whatever the text.
  EXPECT_FALSE(font_draws_text(symbol, "abc", 30));
  EXPECT_FALSE(font_draws_text(symbol, " ", 30));
  EXPECT_TRUE(font_draws_text(dejavu, "Hello, wörld", 30));
  EXPECT_FALSE(font_draws_text(dejavu, "世界", 30));
  EXPECT_TRUE(font_draws_text(faces().symbola, "\U0001F680", 30));
  // Unusable head tables.
  EXPECT_FALSE(font_draws_text(face_from_file(test::odd_font("OddHead40.ttf")), "abc", 30));
  EXPECT_FALSE(font_draws_text(face_from_file(test::odd_font("OddUpem0.ttf")), "abc", 30));
}

TEST(ShapePlans, LeastRecentlyUsedOfEight) {
  // A face of its own, so the plan cache starts empty and other tests' plans do not count.
  auto face = face_from_file(test::dejavu_sans());
  auto props = [](hb_script_t script) {
    hb_segment_properties_t p = HB_SEGMENT_PROPERTIES_DEFAULT;
    p.direction = HB_DIRECTION_LTR;
    p.script = script;
    return p;
  };
  const hb_script_t scripts[] = {HB_SCRIPT_LATIN, HB_SCRIPT_GREEK, HB_SCRIPT_CYRILLIC, HB_SCRIPT_ARMENIAN,
                                 HB_SCRIPT_HEBREW, HB_SCRIPT_ARABIC, HB_SCRIPT_GEORGIAN, HB_SCRIPT_LAO,
                                 HB_SCRIPT_THAI};
  std::vector<fonts::HbShapePlan> plans;
  // Eight distinct scripts fill the cache exactly; scripts[8] is kept back to force an eviction.
  for (int i = 0; i < 8; ++i) plans.push_back(shape_plan(face, props(scripts[i]), {}));
  EXPECT_EQ(face.plan_cache->plans.size(), 8u);
  // Using the oldest makes the second one the least recently used.
  std::uint64_t built = shape_plans_built();
  // A hit returns the cached handle itself and builds nothing.
  EXPECT_EQ(shape_plan(face, props(scripts[0]), {}), plans[0]);
  EXPECT_EQ(shape_plans_built(), built);
  // After the hit on scripts[0], scripts[1] is the oldest entry, so this build drops it.
  shape_plan(face, props(scripts[8]), {});  // the ninth
  EXPECT_EQ(face.plan_cache->plans.size(), 8u);
  EXPECT_EQ(shape_plan(face, props(scripts[0]), {}), plans[0]);
  // built + 1 counts only the ninth plan; scripts[0] was still cached.
  EXPECT_EQ(shape_plans_built(), built + 1);
  // Rebuilding scripts[1] is a second build and in turn drops the next oldest entry.
  EXPECT_NE(shape_plan(face, props(scripts[1]), {}), plans[1]);  // dropped, built anew
  EXPECT_EQ(shape_plans_built(), built + 2);
  // Features and direction are part of the key.
  hb_feature_t vert{HB_TAG('v', 'e', 'r', 't'), 1, 0, UINT32_MAX};
  EXPECT_NE(shape_plan(face, props(scripts[0]), {&vert, 1}), plans[0]);
  hb_segment_properties_t rtl = props(scripts[0]);
  rtl.direction = HB_DIRECTION_RTL;
  EXPECT_NE(shape_plan(face, rtl, {}), plans[0]);
}

// OddUpem1000 has 1000 units per em, so 30 px scales by 0.03: an advance of 500 units gives 15 px
// and 250 units gives 7.5 px, and the run's advance is their sum, 22.5.
TEST(Shaping, ScaleAndErrors) {
  auto thousand = face_from_file(test::odd_font("OddUpem1000.ttf"));
  auto runs = shape::shape_run("ab", std::span(&thousand, 1), at(30));
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].glyphs[0].x_advance, 15.0f);
  EXPECT_EQ((*runs)[0].glyphs[1].x_advance, 7.5f);
  EXPECT_EQ((*runs)[0].x_advance, 22.5f);
  // Empty text and an empty face list both succeed with no runs, not with an error.
  EXPECT_TRUE(shape::shape_run("", std::span(&thousand, 1), at(30))->empty());
  EXPECT_TRUE(shape::shape_run("ab", {}, at(30))->empty());
  // unitsPerEm 0 and a short head fail that face instead of giving non-finite positions.
  for (const char* odd : {"OddUpem0.ttf", "OddHead40.ttf"}) {
    auto bad = face_from_file(test::odd_font(odd));
    auto r = shape::shape_run("ab", std::span(&bad, 1), at(30));
    ASSERT_FALSE(r) << odd;
    EXPECT_NE(r.error().to_string().find("head table"), std::string::npos) << r.error().to_string();
  }
  // A face with a family and a plan cache but no font data: the engine has nothing to reference,
  // and the error names the family.
  fonts::ResolvedFace unopened;
  unopened.family = "Nothing";
  unopened.plan_cache = std::make_shared<fonts::ShapePlanCache>();
  auto r = shape::shape_run("ab", std::span(&unopened, 1), at(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the shaping engine cannot make a font reference for \"Nothing\"");
}

// Uses at(0), so a run without glyphs throws instead of giving a piece.
std::vector<std::pair<const fonts::ResolvedFace*, std::uint32_t>> pieces(const std::vector<ShapedRun>& runs) {
  std::vector<std::pair<const fonts::ResolvedFace*, std::uint32_t>> out;
  for (const auto& r : runs) out.emplace_back(r.glyphs.at(0).face, r.glyphs.at(0).cluster);
  return out;
}

TEST(Shaping, ScriptRunsAndFallback) {
  const Faces& f = faces();
  // Copies, so the expected pointers below are addresses inside this vector.
  std::vector<fonts::ResolvedFace> list{f.dejavu, f.han, f.symbola};
  const auto* latin = &list[0];
  const auto* han = &list[1];
  const auto* emoji = &list[2];
  // Two script runs; the comma and the space belong to the first.
  std::string hello = "hello, 世界";
  auto runs = shape::shape_run(hello, list, at(20));
  ASSERT_TRUE(runs);
  using P = std::vector<std::pair<const fonts::ResolvedFace*, std::uint32_t>>;
  // "hello, " is 7 bytes, so the Han run starts at byte 7; each Han character takes 3 bytes in
  // UTF-8, so the second begins at 10.
  EXPECT_EQ(pieces(*runs), (P{{latin, 0}, {han, 7}}));
  EXPECT_EQ((*runs)[0].glyphs.size(), 7u);
  EXPECT_EQ((*runs)[1].glyphs[0].cluster, 7u);
  EXPECT_EQ((*runs)[1].glyphs[1].cluster, 10u);
  // An emoji only the third face covers: three pieces of the Latin run.
  std::string emo = "ab \U0001F680 cd";
  runs = shape::shape_run(emo, list, at(20));
  ASSERT_TRUE(runs);
  // "ab " is bytes 0..2, the rocket takes 4 bytes (3..6), and " cd" starts at byte 7.
  EXPECT_EQ(pieces(*runs), (P{{latin, 0}, {emoji, 3}, {latin, 7}}));
  // Kana and Han are separate runs, both shaped as Hani.
  std::string ja = "ひらがな漢字";
  runs = shape::shape_run(ja, list, at(20));
  ASSERT_TRUE(runs);
  // Four kana of 3 bytes each put the Han characters at byte 12.
  EXPECT_EQ(pieces(*runs), (P{{han, 0}, {han, 12}}));
  // A character no face covers is drawn with the first face (its glyph 0), in the same piece.
  std::vector<fonts::ResolvedFace> two{f.latin_only, f.han};
  runs = shape::shape_run("aéb", two, at(20));
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].glyphs[1].glyph_id, 0u);
}

TEST(Shaping, CombiningSequenceStaysWithOneFace) {
  // DejaVu has "e" and U+0301, the Latin-only face has neither the mark nor "Ω": "Ωe\u0301" falls back as
  // whole clusters.
  const Faces& f = faces();
  std::vector<fonts::ResolvedFace> list{f.latin_only, f.dejavu};
  std::string text = "ae\u0301b";
  auto runs = shape::shape_run(text, list, at(20));
  ASSERT_TRUE(runs);
  using P = std::vector<std::pair<const fonts::ResolvedFace*, std::uint32_t>>;
  // The cluster "e" plus U+0301 spans bytes 1..3 (1 + 2 bytes) and goes to DejaVu as a whole, so
  // "b" is back on the first face at byte 4.
  EXPECT_EQ(pieces(*runs), (P{{&list[0], 0}, {&list[1], 1}, {&list[0], 4}}));
  // Cluster boundaries as byte offsets, ending at the text's size: "a" [0,1), e plus mark [1,4),
  // "b" [4,5).
  EXPECT_EQ(shape::collect_shaping_runs(text), (std::vector<std::size_t>{0, 1, 4, 5}));
  // Man (4 bytes), ZWJ (3) and woman (4) form one 11-byte cluster; the space and "x" follow at 11
  // and 12, and the text ends at 13.
  EXPECT_EQ(shape::collect_shaping_runs("\U0001F468\u200D\U0001F469 x"), (std::vector<std::size_t>{0, 11, 12, 13}));
}

TEST(Shaping, VerticalAdvancesGoDown) {
  ShapingOptions o = at(20, Direction::TopToBottom);
  o.features = {{HB_TAG('v', 'e', 'r', 't'), 1}, {HB_TAG('v', 'r', 't', '2'), 1}};
  auto runs = shape::shape_run("漢字", std::span(&faces().han, 1), o);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  for (const auto& g : (*runs)[0].glyphs) {
    EXPECT_EQ(g.x_advance, 0.0f);
    // In top-to-bottom shaping, HarfBuzz gives downward advances as negative y.
    EXPECT_LT(g.y_advance, 0.0f);
  }
}

// Glyphs, clusters and positions against HarfBuzz's own command-line shaper at size = unitsPerEm.
TEST(Shaping, MatchesHbShape) {
  struct Case {
    std::filesystem::path font;
    std::string text;
    Direction direction;
    const char* hb_direction;
    std::string features;
  } cases[] = {
      {test::dejavu_sans(), "Hello, world! AV To ffi", Direction::LeftToRight, "ltr", ""},
      {test::dejavu_sans(), "e\u0301 a\u0308\u0323", Direction::LeftToRight, "ltr", ""},
      {test::noto("NotoSansHebrew-Regular.ttf"), "שָׁלוֹם עולם", Direction::RightToLeft, "rtl", ""},
      {test::noto("NotoSansArabic-Regular.ttf"), "مرحبا بالعالم", Direction::RightToLeft, "rtl", ""},
      {test::inter_variable(), "Wave office", Direction::LeftToRight, "ltr", ""},
      {test::dejavu_sans(), "Vertical", Direction::TopToBottom, "ttb", "vert,vrt2"},
  };
  // The text goes to hb-shape through a file, so it never has to be quoted for the shell.
  lurafe::test::TempDir dir;
  for (const auto& c : cases) {
    auto face = face_from_file(c.font);
    auto upem = units_per_em(face);
    ASSERT_TRUE(upem);
    // At a size equal to unitsPerEm the scale is 1, so positions are whole font units and can be
    // compared exactly with hb-shape's output.
    ShapingOptions o = at(static_cast<float>(*upem), c.direction);
    // The only feature string among the cases is "vert,vrt2", so the same two features are set
    // here.
    if (!c.features.empty()) o.features = {{HB_TAG('v', 'e', 'r', 't'), 1}, {HB_TAG('v', 'r', 't', '2'), 1}};
    std::vector<ShapedRun> out;
    auto opt = o;
    // The script comes from the text's first strong character, because shape_with_font shapes a
    // single run with the options it is given.
    opt.script = segment::first_strong_script(c.text, false).second;
    ASSERT_TRUE(shape::shape_with_font(c.text, face, opt, 0, out));
    ASSERT_EQ(out.size(), 1u);
    auto text_file = dir.path() / "text.txt";
    lurafe::test::write_all(text_file, std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
    int status = 0;
    // --utf8-clusters makes hb-shape's clusters byte offsets, as in ShapedGlyph.
    std::string cmd = "LANG=C hb-shape --font-size=" + std::to_string(*upem) +
                      " --output-format=json --no-glyph-names --utf8-clusters --direction=" + c.hb_direction +
                      (c.features.empty() ? std::string() : " --features=" + c.features) + " --text-file='" +
                      text_file.string() + "' '" + c.font.string() + "'";
    std::string json = lurafe::test::run(cmd, &status);
    ASSERT_EQ(status, 0) << cmd;
    auto expected = nlohmann::json::parse(json);
    const auto& glyphs = out[0].glyphs;
    ASSERT_EQ(glyphs.size(), expected.size()) << c.text;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const auto& e = expected[i];
      EXPECT_EQ(glyphs[i].glyph_id, e["g"].get<std::uint32_t>()) << c.text << " #" << i;
      EXPECT_EQ(glyphs[i].cluster, e["cl"].get<std::uint32_t>()) << c.text << " #" << i;
      // Exact float equality relies on the scale of 1 chosen above.
      EXPECT_EQ(glyphs[i].x_advance, e["ax"].get<float>()) << c.text << " #" << i;
      EXPECT_EQ(glyphs[i].y_advance, e["ay"].get<float>()) << c.text << " #" << i;
      EXPECT_EQ(glyphs[i].x_offset, e["dx"].get<float>()) << c.text << " #" << i;
      EXPECT_EQ(glyphs[i].y_offset, e["dy"].get<float>()) << c.text << " #" << i;
    }
  }
}

TEST(GlyphInk, BoundsAndIncompleteness) {
  auto thousand = face_from_file(test::odd_font("OddUpem1000.ttf"));
  auto runs = shape::shape_run("ab", std::span(&thousand, 1), at(30));
  ASSERT_TRUE(runs);
  GlyphOutlineCache cache;
  // Ink boxes are computed at 30 px, the same size the run was shaped at.
  auto ink = glyph_ink_bounds((*runs)[0].glyphs, 30, cache);
  EXPECT_FALSE(ink.incomplete);
  ASSERT_EQ(ink.boxes.size(), 2u);
  // The box glyph runs from (50, 0) to (400, 500) in units of 1000: at 30 px, 1.5 .. 12 by 0 .. 15.
  EXPECT_EQ(ink.boxes[0], (InkBox{1.5f, 0.0f, 12.0f, 15.0f}));
  // A glyph whose face cannot be read stops the walk.
  auto bad = face_from_file(test::odd_font("OddUpem0.ttf"));
  std::vector<ShapedGlyph> glyphs = (*runs)[0].glyphs;
  // Only the second glyph points at an unreadable face; the box of the first is kept.
  glyphs[1].face = &bad;
  ink = glyph_ink_bounds(glyphs, 30, cache);
  EXPECT_TRUE(ink.incomplete);
  EXPECT_EQ(ink.boxes.size(), 1u);
}

}  // namespace
}  // namespace lurafe::text

namespace lurafe::text {
namespace {

// Several texts at once on one face list, as the renderer's workers do: same results as alone.
TEST(Shaping, ConcurrentCallsAgree) {
  // One face list shared by every thread, as the renderer's workers share theirs.
  std::vector<fonts::ResolvedFace> list{test::face_from_file(test::dejavu_sans()),
                                        test::face_from_file(test::odd_font("OddHan.ttf"))};
  const std::vector<std::string> texts{"Hello, 世界", "我们是学生", "one two\nthree", "한국어 문장", "abc שלום"};
  auto run_all = [&] {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& t : texts) {
      auto runs = shape::shape_run(t, list, at(20));
      // Each text gives its run count, or 99 when shaping fails, and its number of line-break
      // segments.
      out.emplace_back(runs ? runs->size() : 99, segment::line_breaks({}, t).size());
    }
    return out;
  };
  // Single-threaded results are the reference for every round.
  auto expected = run_all();
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // Four threads with 50 rounds each; the counter is atomic because all threads increment it.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        if (run_all() != expected) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace lurafe::text
