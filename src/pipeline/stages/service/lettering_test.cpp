// The lettering plan on detection's writes: the translated lines of each region (blank ones dropped,
// two layers of one line both listed), the entries stamped by the stage, the blocks left for a retouch
// named by their regions, and a page without a group in the language planning nothing.
#include "pipeline/stages/service/lettering.h"

#include "pipeline/stages/service/cleaning.h"
#include "pipeline/stages/service/service_test_support.h"
#include "pipeline/stages/stage_scene_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using stages::testing::detected;
using stages::testing::StageScene;
using stages::testing::eid;

// Writes a user translation tagged "en" for the layer.
void translate(StageScene& s, const EntityId& layer, std::string text) {
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_text_translation(
        e, layer, scene::TextRecord{std::move(text), scene::Origin::user(), *scene::parse_language_tag("en")}));
  });
}

// Runs a task on the stage runtime with a 60-second limit.
template <class T>
T run(runtime::Task<T> task) {
  return runtime::testing::run(stages::testing::rt(), std::move(task), std::chrono::seconds(60));
}

// One bubble and two text regions make two block regions. The first translation is trimmed to
// "HELLO". The second is blank, so its list is empty.
TEST(LetteringPlan, EntriesRetouchesAndLines) {
  // With no context installed, plan_blocks files no notes for unplaced layers.
  cloud::LurafeContext::uninstall_for_tests();
  StageScene s(300, 240);
  const auto t = s.detect({detected("bubble", {10, 10, 150, 100}), detected("text", {20, 20, 140, 90}, 0),
                           detected("text", {160, 120, 290, 170})});
  translate(s, t[0].layer, "  HELLO  ");
  translate(s, t[1].layer, " \t ");
  const StageContext context = s.context(Stage::Inpainting);
  auto inputs = run(prepare_cleaning(context));
  ASSERT_TRUE(inputs);

  auto lines = line_lists(context, inputs->block_regions);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  ASSERT_EQ((*lines)[0].size(), 1u);
  EXPECT_EQ((*lines)[0][0].text, "HELLO");
  EXPECT_EQ((*lines)[0][0].layer, t[0].layer);
  EXPECT_TRUE((*lines)[1].empty());

  const page::Rgb8 rgb(300, 240, 255);
  page::clean::CleanResult cleaned;
  cleaned.image = rgb;
  cleaned.mask = page::Mask(300, 240);
  // Leftover key 1 is the second block region, so the retouch entry names t[1].region.
  cleaned.left = {{1, page::PixelRect{150, 110, 300, 180}}};
  const ProducerStamp stamp = *ProducerStamp::create(scene::producers::kInpainting, "lurafe");
  // With no text-free raster, no block gets a measured layout.
  auto plan = plan_blocks(context, *inputs, cleaned, stamp, rgb, nullptr);
  ASSERT_TRUE(plan) << plan.error().to_string();
  // Only t[0] has a non-blank line, so exactly one item is typeset.
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].layer, t[0].layer);
  EXPECT_EQ(plan->items[0].typography.origin, scene::Origin::generated(stamp.generation));
  EXPECT_EQ(plan->items[0].typography.font_weight, 700);
  ASSERT_EQ(plan->to_retouch.size(), 1u);
  EXPECT_EQ(plan->to_retouch[0].region, t[1].region);
  EXPECT_EQ(plan->to_retouch[0].rect, (std::array<std::uint32_t, 4>{150, 110, 300, 180}));
  EXPECT_TRUE(plan->revised.empty());

  // Another language has no group on the page: nothing to letter.
  StageContext french = context;
  french.edition_language = std::make_shared<const std::string>("fr");
  // The same inputs under "fr" find no group, so every line list is empty and no item is planned.
  auto none = plan_blocks(french, *inputs, page::clean::CleanResult{rgb, page::Mask(300, 240), {}, {}, 0}, stamp, rgb,
                          nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
}

// A measured layout needs both membership in `retouched` and a text-free raster. A region outside
// the set gets none even when the raster is present.
TEST(LetteringPlan, ColumnsOnlyForRestoredRegionsWithARaster) {
  ColumnContext columns;
  const page::Rgb8 page(50, 50, 255);
  const page::Gray8 gray(50, 50, 255);
  columns.page = &page;
  const EntityId region = eid(5);
  EXPECT_FALSE(analyze_columns(columns, gray, region, {0, 0, 10, 10}, "a", "", scene::Origin::user(), {}));
  columns.retouched = {region};
  EXPECT_FALSE(analyze_columns(columns, gray, region, {0, 0, 10, 10}, "a", "", scene::Origin::user(), {}));
  columns.text_free = &page;
  EXPECT_TRUE(analyze_columns(columns, gray, region, {0, 0, 10, 10}, "a", "", scene::Origin::user(), {}));
  EXPECT_FALSE(analyze_columns(columns, gray, eid(6), {0, 0, 10, 10}, "a", "", scene::Origin::user(), {}));
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
