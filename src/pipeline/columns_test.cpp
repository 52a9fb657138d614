// A block's default typography: the reader's family for the language from the installed context, else
// the built-in dialogue family; weight 700; the bubble flag passed on; the caller's stamp. The analysis
// of removed lettering against a NumPy and SciPy reference written from its rules, and the three
// layouts on their edge cases.
#include "pipeline/columns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/hex.h"

#include "cloud/context.h"
#include "fonts/system.h"
#include "page/typeset.h"

namespace lurafe::columns {
namespace {

std::shared_ptr<cloud::LurafeContext> make_context() {
  cloud::GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";  // nothing is sent
  auto gateway = cloud::Gateway::create("0.0.0-test", options);
  if (!gateway) ADD_FAILURE() << gateway.error().to_string();
  return std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
}

struct AnalyseBlock : ::testing::Test {
  void SetUp() override { cloud::LurafeContext::uninstall_for_tests(); }
  void TearDown() override { cloud::LurafeContext::uninstall_for_tests(); }
};

scene::Origin stamp() {
  return scene::Origin::generated(
      scene::Generation{scene::ProducerId::unchecked("dev.lurafe.pipeline.ocr"), std::nullopt, std::nullopt});
}

TEST_F(AnalyseBlock, FamilyWeightFlagAndStamp) {
  page::Gray8 light(40, 40);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) light.row(y)[x] = 240;
  const page::PageRect box{0, 0, 40, 40};

  // No context installed: the built-in family for the tag.
  const scene::Typography plain = analyse_block(light, box, true, "ja", stamp());
  EXPECT_EQ(plain.preferred_font, fonts::default_dialogue_family("ja"));
  EXPECT_EQ(plain.font_weight, 700);
  EXPECT_EQ(plain.origin, stamp());
  // Apart from family, weight and stamp it is the page's default typography of the box.
  scene::Typography expected = page::typeset::default_typography(light, box, true, *plain.preferred_font, 700);
  expected.origin = stamp();
  EXPECT_EQ(plain, expected);
  // The flag reaches the default: outside a bubble light ground gets a white stroke, inside none.
  EXPECT_FALSE(plain.stroke_color);
  EXPECT_TRUE(analyse_block(light, box, false, "ja", stamp()).stroke_color);

  auto context = make_context();
  cloud::FontPreferences preferences;
  preferences.defaults = {{"ja", "Reader's Pick"}, {"en", "Other"}};
  context->set_font_preferences(preferences);
  ASSERT_TRUE(cloud::LurafeContext::install(context));
  EXPECT_EQ(analyse_block(light, box, true, "ja", stamp()).preferred_font, "Reader's Pick");
  EXPECT_EQ(cloud::LurafeContext::with_settings("en"), "Other");
  // Keys are compared exactly; a language without a choice gets the built-in family.
  EXPECT_EQ(cloud::LurafeContext::with_settings("JA"), fonts::default_dialogue_family("JA"));
  EXPECT_EQ(cloud::LurafeContext::with_settings("ko"), fonts::default_dialogue_family("ko"));
}

// --- the analysis against the reference --------------------------------------------------------------

using nlohmann::json;

std::string run_reference(const std::string& input) {
  const auto path = std::filesystem::temp_directory_path() / ("lurafe-columns-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << input;
  const std::string cmd = "/usr/bin/python3 '" + std::string(LURAFE_SOURCE_DIR) +
                          "/testdata/service/columns_reference.py' < '" + path.string() + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65536];
  std::size_t n;
  while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = p == nullptr ? -1 : ::pclose(p);
  std::filesystem::remove(path);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

std::string b64(const page::Rgb8& r) {
  return to_hex(std::span<const std::uint8_t>(r.data(), std::size_t{r.width()} * r.height() * 3));
}

void fill(page::Rgb8& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t v) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (unsigned c = 0; c < 3; ++c) r.at(x, y, c) = v;
}

struct Scene {
  std::string name;
  page::Rgb8 page, free;
  Rect block;
};

std::vector<Scene> scenes() {
  std::vector<Scene> out;
  {  // Three columns of glyphs 30, 32 and 34 wide, stacked 300 tall, on white: vertical lettering.
    Scene s{"columns", page::Rgb8(260, 400, 255), page::Rgb8(260, 400, 255), {20, 20, 240, 380}};
    std::uint32_t x = 40;
    for (std::uint32_t w : {30u, 32u, 34u}) {
      for (std::uint32_t y = 40; y < 340; y += 36) fill(s.page, x, y, x + w, y + 28, 10);
      x += w + 30;
    }
    out.push_back(std::move(s));
  }
  {  // One line of letters 3 pixels apart, 300 wide and 40 tall: horizontal.
    Scene s{"line", page::Rgb8(360, 120, 255), page::Rgb8(360, 120, 255), {10, 20, 350, 100}};
    for (std::uint32_t x = 30; x + 20 <= 330; x += 23) fill(s.page, x, 40, x + 20, 80, 0);
    out.push_back(std::move(s));
  }
  {  // Black letters with a white outline on a mid-grey tone that the text-free raster keeps.
    Scene s{"outlined", page::Rgb8(200, 200, 128), page::Rgb8(200, 200, 128), {20, 20, 180, 180}};
    for (std::uint32_t x = 40; x < 160; x += 40) {
      fill(s.page, x, 50, x + 24, 150, 255);
      fill(s.page, x + 4, 54, x + 20, 146, 0);
    }
    out.push_back(std::move(s));
  }
  {  // White letters with a black outline on the same tone.
    Scene s{"white", page::Rgb8(200, 200, 128), page::Rgb8(200, 200, 128), {20, 20, 180, 180}};
    for (std::uint32_t x = 40; x < 160; x += 40) {
      fill(s.page, x, 50, x + 24, 150, 0);
      fill(s.page, x + 4, 54, x + 20, 146, 255);
    }
    out.push_back(std::move(s));
  }
  {  // Nothing removed: the two rasters are the same.
    Scene s{"same", page::Rgb8(80, 80, 200), page::Rgb8(80, 80, 200), {10, 10, 70, 70}};
    fill(s.page, 20, 20, 60, 60, 0);
    fill(s.free, 20, 20, 60, 60, 0);
    out.push_back(std::move(s));
  }
  // A block wholly outside the page.
  out.push_back(Scene{"outside", page::Rgb8(50, 50, 255), page::Rgb8(50, 50, 255), {60, 60, 90, 90}});
  return out;
}

std::vector<float> flat(const std::vector<Rect>& rects) {
  std::vector<float> out;
  for (const Rect& r : rects) out.insert(out.end(), r.begin(), r.end());
  return out;
}
std::vector<float> flat(const json& rects) {
  std::vector<float> out;
  for (const auto& r : rects)
    for (const auto& v : r) out.push_back(v.get<float>());
  return out;
}

TEST(Lettering, AnalysisMatchesTheReference) {
  for (const Scene& s : scenes()) {
    SCOPED_TRACE(s.name);
    const json input = {{"w", s.page.width()}, {"h", s.page.height()}, {"page", b64(s.page)},
                        {"free", b64(s.free)}, {"block", s.block}};
    const json ref = json::parse(run_reference(input.dump()));
    const LetteringAnalysis a = analyse_lettering(s.page, s.free, s.block);
    EXPECT_EQ(json(a.box), ref["box"]);
    EXPECT_EQ(a.mask.has_value(), !ref["mask"].is_null());
    if (a.mask && !ref["mask"].is_null()) {
      EXPECT_EQ(a.mask_x, ref["mask"][0]);
      EXPECT_EQ(a.mask_y, ref["mask"][1]);
      const std::vector<std::uint8_t> want = *from_hex(ref["mask"][4].get<std::string>());
      ASSERT_EQ(want.size(), a.mask->samples().size());
      // The blurs differ in their last float bits; a pixel right at the threshold may fall either way.
      std::size_t differ = 0;
      for (std::size_t i = 0; i < want.size(); ++i) differ += (want[i] != 0) != (a.mask->samples()[i] != 0);
      EXPECT_LE(differ, want.size() / 500) << differ << " mask pixels differ";
    }
    EXPECT_EQ(flat(a.columns), flat(ref["columns"]));
    EXPECT_EQ(a.vertical, ref["vertical"].get<bool>());
    EXPECT_EQ(flat(a.rects), flat(ref["rects"]));
    EXPECT_EQ(json({a.fill.r, a.fill.g, a.fill.b, a.fill.a}), ref["fill"]);
    EXPECT_EQ(a.stroke, ref["stroke"].get<bool>());
    if (a.stroke) {
      EXPECT_EQ(json({a.stroke_colour.r, a.stroke_colour.g, a.stroke_colour.b, a.stroke_colour.a}), ref["stroke_colour"]);
    }
  }
}

TEST(Lettering, TheScenesMeanWhatTheySay) {
  const auto all = scenes();
  const LetteringAnalysis columns = analyse_lettering(all[0].page, all[0].free, all[0].block);
  EXPECT_TRUE(columns.vertical);
  ASSERT_EQ(columns.columns.size(), 3u);
  EXPECT_GT(columns.columns[0][2], columns.columns[2][2]);  // right to left
  EXPECT_FALSE(analyse_lettering(all[1].page, all[1].free, all[1].block).vertical);
  const LetteringAnalysis outlined = analyse_lettering(all[2].page, all[2].free, all[2].block);
  EXPECT_EQ(outlined.fill, (Colour{0, 0, 0, 255}));
  EXPECT_TRUE(outlined.stroke);
  EXPECT_EQ(outlined.stroke_colour, (Colour{255, 255, 255, 255}));
  const LetteringAnalysis white = analyse_lettering(all[3].page, all[3].free, all[3].block);
  EXPECT_EQ(white.fill, (Colour{255, 255, 255, 255}));
  EXPECT_EQ(white.stroke_colour, (Colour{0, 0, 0, 255}));
  const LetteringAnalysis same = analyse_lettering(all[4].page, all[4].free, all[4].block);
  EXPECT_TRUE(same.columns.empty());
  EXPECT_TRUE(std::all_of(same.mask->samples().begin(), same.mask->samples().end(), [](auto v) { return v == 0; }));
  const LetteringAnalysis outside = analyse_lettering(all[5].page, all[5].free, all[5].block);
  EXPECT_FALSE(outside.mask);
  EXPECT_FALSE(outside.stroke);
  EXPECT_EQ(outside.fill, (Colour{0, 0, 0, 255}));
}

TEST(Lettering, PercentilesAndRuns) {
  EXPECT_EQ(percentile({3, 1, 2}, 50), 2.0f);
  EXPECT_FLOAT_EQ(percentile({0, 10}, 99), 9.9f);
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(ink_runs(std::vector<float>(7, 4.0f)), (Runs{{0, 7}}));  // all equal: one run
  std::vector<float> p(30, 0.0f);
  for (std::size_t i = 2; i < 10; ++i) p[i] = 10;
  for (std::size_t i = 15; i < 20; ++i) p[i] = 10;
  EXPECT_EQ(ink_runs(p), (Runs{{2, 20}}));  // 15 − 10 < 6: joined
  p[15] = 0;
  EXPECT_EQ(ink_runs(p), (Runs{{2, 10}, {16, 20}}));
  EXPECT_TRUE(ink_runs({}).empty());
}

// --- the layouts ---------------------------------------------------------------------------------------

struct Layouts : AnalyseBlock {};

LetteringAnalysis vertical_of(std::vector<Rect> columns) {
  LetteringAnalysis a;
  a.vertical = true;
  a.columns = columns;
  a.rects = columns;
  return a;
}

TEST_F(Layouts, VerticalChinese) {
  const page::Gray8 cleaned(400, 400, 255);
  // Widths 34, 32 and 30: the median is 32, s0 = floor(29.44) = 29.
  LetteringAnalysis a = vertical_of({{200, 10, 234, 300}, {150, 10, 182, 300}, {100, 10, 130, 300}});
  LayoutInputs in{400, 400, cleaned, {90, 0, 250, 310}, "你好", "", "zh-Hans", stamp(), {}, {}};
  page::typeset::LineLayout out = plan_layout(a, in);
  EXPECT_EQ(out.typography.size, 29.0f);
  EXPECT_EQ(out.typography.writing_mode, scene::WritingMode::Vertical);
  EXPECT_EQ(out.typography.alignment, scene::TextAlignment::Start);
  EXPECT_EQ(out.typography.stroke_width, 0.0f);
  EXPECT_FALSE(out.replacement);

  // Three words on one line over three columns: one word per column.
  in.translation = "one two three";
  out = plan_layout(a, in);
  EXPECT_EQ(out.replacement, "one\ntwo\nthree");
  // Over two columns the line stays one segment.
  a = vertical_of({{200, 10, 234, 300}, {150, 10, 182, 300}});
  EXPECT_FALSE(plan_layout(a, in).replacement);

  // Two columns 40 apart at s0 = 30: pitch2 40, ratio 4/3, r 1.15; the line fits at s0.
  a = vertical_of({{205, 0, 237, 300}, {165, 0, 197, 300}, {125, 0, 157, 300}});
  a.columns.pop_back();
  a.rects = a.columns;
  const float s0 = std::floor(0.92f * 32.0f);
  ASSERT_EQ(s0, 29.0f);
  a = vertical_of({{205, 0, 238, 300}, {165, 0, 198, 300}});  // widths 33: s0 = floor(30.36) = 30
  in.translation = "字";
  in.block = {100, 0, 250, 300};
  out = plan_layout(a, in);
  EXPECT_EQ(out.typography.size, 30.0f);
  const float wb = 150, n = 1;
  EXPECT_EQ(out.typography.line_height, std::round(1000.0f * std::fmax(std::fmin(40.0f, wb / n), 34.5f) / 30.0f) / 1000.0f);

  // A text that never fits ends at size 8.
  const std::string long_text(3000, 'x');  // kept alive: the inputs only view it
  in.translation = long_text;
  in.block = {200, 0, 240, 300};
  EXPECT_EQ(plan_layout(a, in).typography.size, 8.0f);
}

TEST_F(Layouts, HorizontalFromColumnsAndTheBlockDefault) {
  const page::Gray8 cleaned(600, 800, 255);
  LetteringAnalysis a = vertical_of({{300, 100, 330, 400}, {250, 100, 280, 400}});
  // No panel holds the centre: the whole page is the panel.
  LayoutInputs in{600, 800, cleaned, {240, 90, 340, 410}, "HELLO THERE", "", "en-US", stamp(), {}, {}};
  page::typeset::LineLayout out = plan_layout(a, in);
  const float s = std::floor(0.92f * 30.0f);
  EXPECT_EQ(out.typography.size, s);
  EXPECT_EQ(out.box.y0, 100.0f);
  EXPECT_EQ(out.box.x0, 250.0f);  // the centre lies left of the page's middle: grown to the right
  EXPECT_EQ(out.box.x1, std::fmin(250.0f + 12 * s, 600.0f - s / 2));
  // A neighbour holding the centre is no obstacle.
  const page::PageRect holder{200, 200, 400, 300};
  in.others = std::span(&holder, 1);
  EXPECT_EQ(plan_layout(a, in).box, out.box);

  // The block default: English without stroke has stroke width 0 and weight 700.
  LetteringAnalysis flat;
  LayoutInputs block{600, 800, cleaned, {10, 10, 110, 60}, "Hi", "", "en", stamp(), {}, {}};
  out = plan_layout(flat, block);
  EXPECT_EQ(out.typography.stroke_width, 0.0f);
  EXPECT_EQ(out.typography.font_weight, 700);
  EXPECT_EQ(out.box, (page::PageRect{10, 10, 110, 60}));
  // French with a stroke: no stroke width.
  flat.stroke = true;
  block.language = "fr";
  EXPECT_FALSE(plan_layout(flat, block).typography.stroke_width);
  block.language = "en";
  EXPECT_EQ(plan_layout(flat, block).typography.stroke_width, std::round(std::fmax(0.12f * 25.0f, 2.0f)));
}

TEST_F(Layouts, ChineseLetterSpacingFromTheMeasuredInk) {
  // Ink 80 wide and 20 tall in the block: size max(floor(18.4), 14) = 18, spare 60.
  page::Mask mask(100, 40);
  for (std::uint32_t y = 10; y < 30; ++y)
    for (std::uint32_t x = 10; x < 90; ++x) mask.at(x, y) = 255;
  LetteringAnalysis a;
  a.box = {0, 0, 100, 40};
  a.mask = mask;
  a.rects = {Rect{0, 0, 100, 40}};
  const page::Gray8 cleaned(100, 40, 255);
  LayoutInputs in{100, 40, cleaned, {0, 0, 100, 40}, "你", "一二", "zh-Hant", stamp(), {}, {}};
  const page::typeset::LineLayout out = plan_layout(a, in);
  EXPECT_EQ(out.typography.size, 18.0f);
  EXPECT_EQ(out.typography.letter_spacing, std::round(100.0f * std::clamp(60.0f / 1 / 18.0f - 1, 0.0f, 3.0f)) / 100.0f);
  in.source = "一二\n三";  // two lines: no spacing
  EXPECT_FALSE(plan_layout(a, in).typography.letter_spacing);
}

}  // namespace
}  // namespace lurafe::columns
