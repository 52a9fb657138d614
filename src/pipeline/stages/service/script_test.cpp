// Script placement: lines by their positions or in reading order (dialogue and sound effects apart,
// sound-effect regions picked by detection label and container fill), the order mark, the lines left,
// and the writes in a reader's edit (claims, lettering case, visibility, the page marks).
#include "pipeline/stages/service/script.h"

#include "pipeline/stages/service/service_test_support.h"
#include "pipeline/stages/stage_scene_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using page::script::ScriptLine;
using stages::testing::detected;
using stages::testing::StageScene;

ScriptTarget target(float x0, float y0, float x1, float y1, bool sfx = false, std::optional<float> fill = 2.0f) {
  ScriptTarget t;
  t.bbox = {x0, y0, x1, y1};
  t.sfx = sfx;
  t.usable = fill.has_value();
  t.fill = fill.value_or(0);
  return t;
}
ScriptLine at(std::string text, float x, float y) { return ScriptLine{std::move(text), std::pair{x, y}, false}; }
ScriptLine line(std::string text, bool sfx = false) { return ScriptLine{std::move(text), std::nullopt, sfx}; }

using Placed = std::vector<std::pair<std::size_t, std::string>>;
using Left = std::vector<std::pair<std::string, bool>>;

TEST(ScriptMatch, ByPosition) {
  // Boxes on a 100 × 100 page: two side by side, one below.
  const std::vector<ScriptTarget> t = {target(0, 0, 40, 40), target(60, 0, 100, 40), target(0, 60, 40, 100)};
  // Two points in the first box: the second line takes the nearest free centre.
  auto r = match_script_lines(t, std::vector{at("a", 0.1f, 0.1f), at("b", 0.2f, 0.2f)}, 100, 100, {}, false);
  EXPECT_EQ(r.placed, (Placed{{0, "a"}, {1, "b"}}));  // two centres equally near: the lower number
  EXPECT_FALSE(r.check);
  // A point equally far from two centres: the lower number wins.
  r = match_script_lines(t, std::vector{at("m", 0.5f, 0.2f)}, 100, 100, {}, false);
  EXPECT_EQ(r.placed, (Placed{{0, "m"}}));
  // More lines than boxes: the surplus is left, in script order; counts differ but no order mark.
  r = match_script_lines(t, std::vector{at("1", 0.1f, 0.1f), at("2", 0.9f, 0.1f), at("3", 0.1f, 0.9f),
                                        at("4", 0.5f, 0.5f)},
                         100, 100, {}, false);
  EXPECT_EQ(r.left, (Left{{"4", false}}));
  EXPECT_FALSE(r.check);
}

TEST(ScriptMatch, InReadingOrder) {
  // Five regions in one row, read left to right: 0 is detected as a sound effect, 4 has no container.
  const std::vector<ScriptTarget> t = {target(0, 0, 10, 10, true), target(20, 0, 30, 10), target(40, 0, 50, 10),
                                       target(60, 0, 70, 10, false, 0.5f), target(80, 0, 90, 10, false, std::nullopt)};
  // Three dialogue lines and a sound effect: the detected region and the lowest score (0.5 before 1.3)
  // are the sound-effect regions; the order mark carries 4 lines and 5 regions.
  auto r = match_script_lines(t, std::vector{line("d1"), line("S", true), line("d2"), line("d3")}, 100, 10, {}, false);
  EXPECT_EQ(r.placed, (Placed{{1, "d1"}, {2, "d2"}, {4, "d3"}, {0, "S"}}));
  ASSERT_TRUE(r.check);
  EXPECT_EQ(*r.check, (scene::CheckOrder{4, 5}));
  // One line without a position among positioned ones: reading order for all.
  r = match_script_lines(t, std::vector{at("p", 0.85f, 0.5f), line("q")}, 100, 10, {}, false);
  EXPECT_EQ(r.placed, (Placed{{1, "p"}, {2, "q"}}));
  EXPECT_EQ(*r.check, (scene::CheckOrder{2, 5}));
  // More dialogue lines than regions: no sound-effect region, the rest left (dialogue, then effects).
  const std::vector<ScriptTarget> two = {target(0, 0, 10, 10), target(20, 0, 30, 10)};
  r = match_script_lines(two, std::vector{line("a"), line("s", true), line("b"), line("c")}, 100, 10, {}, false);
  EXPECT_EQ(r.placed, (Placed{{0, "a"}, {1, "b"}}));
  EXPECT_EQ(r.left, (Left{{"c", false}, {"s", true}}));
  // No region: every line left, (lines, 0).
  r = match_script_lines({}, std::vector{line("a"), line("b")}, 100, 10, {}, false);
  EXPECT_EQ(r.left.size(), 2u);
  EXPECT_EQ(*r.check, (scene::CheckOrder{2, 0}));
  // As many lines as regions: no mark.
  EXPECT_FALSE(match_script_lines(two, std::vector{line("a"), line("b")}, 100, 10, {}, false).check);
  // Right to left reads the row from the right.
  r = match_script_lines(two, std::vector{line("a"), line("b")}, 100, 10, {}, true);
  EXPECT_EQ(r.placed, (Placed{{1, "a"}, {0, "b"}}));
}

struct Placing : ::testing::Test {
  void SetUp() override { cloud::LurafeContext::uninstall_for_tests(); }
};

TEST_F(Placing, WritesAsTheReader) {
  StageScene s(200, 100);
  const auto t = s.detect({detected("text", {10, 10, 60, 40}), detected("text", {120, 10, 180, 40})});
  // The second layer was hidden at half opacity and had a translation.
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_visibility(e, t[1].layer, scene::Visibility{scene::Origin::user(), false, 0.5f}));
    ASSERT_TRUE(scene::write_page_check_order(e, s.page(), scene::CheckOrder{9, 9}));
  });
  const ScriptPlacement script{"lines.txt", "03-07", nullptr};
  const page::Gray8 gray(200, 100, 255);
  const std::vector<ScriptLine> lines = {line("straße one"), line("two")};

  // A pipeline edit cannot claim what the reader is to own.
  scene::SceneEdit pipeline_edit = s.snapshot()->edit_generated(
      ProducerStamp::create(scene::producers::kOcr, "x")->generation);
  EXPECT_FALSE(place_script(pipeline_edit, *s.snapshot(), s.page(), "en", lines, gray, false, script));

  scene::SceneEdit edit = s.snapshot()->edit();
  auto placed = place_script(edit, *s.snapshot(), s.page(), "en", lines, gray, false, script);
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->placed.size(), 2u);
  auto patch = scene::SceneEdit::finish(std::move(edit));
  ASSERT_TRUE(patch) << patch.error().to_error().to_string();
  const auto after = std::make_shared<const scene::SceneSnapshot>(
      scene::testing::snapshot_of(*scene::testing::committed(patch->result()),
                                  std::make_shared<scene::MemoryBlobSet>()));
  // Upper-cased for the edition (full Unicode casing), the reader's own, visible, the opacity kept.
  EXPECT_EQ((*scene::read_text_translation(*after, t[0].layer))->text, "STRASSE ONE");
  EXPECT_TRUE((*scene::read_text_translation(*after, t[0].layer))->origin.is_user());
  EXPECT_EQ((*scene::read_visibility(*after, t[1].layer))->opacity, 0.5f);
  EXPECT_TRUE((*scene::read_visibility(*after, t[1].layer))->visible);
  EXPECT_EQ((*scene::read_visibility(*after, t[0].layer))->opacity, 1.0f);
  EXPECT_EQ(**scene::read_page_from_script(*after, s.page()), (scene::FromScript{"lines.txt", "03-07"}));
  EXPECT_FALSE(*scene::read_page_check_order(*after, s.page()));  // counts equal: the old mark removed
  EXPECT_FALSE(*scene::read_page_not_placed(*after, s.page()));
  const auto origin = scene::read_entity_origin(*after, t[0].layer);
  ASSERT_TRUE(origin && *origin);
  EXPECT_TRUE((*origin)->origin.is_user());

  // An empty line list: the layers hidden without a translation, (0, n) written.
  scene::SceneEdit again = after->edit();
  auto none = place_script(again, *after, s.page(), "en", {}, gray, false, script);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none->check, (scene::CheckOrder{0, 2}));
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
