// The four analysis stages on a real project: a page imported into a project folder, each stage run
// through the stage table with scripted service steps, its patch committed and saved, then the project
// opened again from its folder and its page read back: regions, texts, layers and the cleanup layer. The
// stages' events are read from the trace file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "codec/codec.h"
#include "page/layout_test_support.h"
#include "codec/png.h"
#include "pipeline/images.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/table.h"
#include "storage/blobs.h"
#include "pipeline/stages/test_support.h"
#include "pipeline/test_support.h"
#include "runtime/test_support.h"
#include "session/edit_helpers.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "session/open_project.h"

namespace lurafe::pipeline::stages {
namespace {

// A white bubble with three bars of lettering on a 300 × 240 page.
page::Rgb8 bubble_page() {
  // A white 300 × 240 page; the art is drawn in black on it.
  page::Rgb8 art(300, 240, 255);
  // The bubble's black outline: the ellipse centred at (150, 120) with radii 110 and 80, the same
  // ellipse the detection and the cleaning layout below describe.
  page::testing::fill_ellipse_ring(art, 150, 120, 110, 80, 0.96f, 1.0f, {0, 0, 0});
  // Three bars from x 100 to 200 on rows 100, 115 and 130, each 6 rows tall, so all the lettering
  // lies inside the text region's bounds of 95..205 by 95..140.
  for (std::uint32_t y : {100u, 115u, 130u}) page::testing::fill_rect(art, 100, y, 200, y + 6, {0, 0, 0});
  return art;
}

// What the service side finds on it: the bubble, and one line of text inside it.
PageDetection bubble_detection() {
  PageDetection d;
  d.width = 300;
  d.height = 240;
  // The bubble's bounds are the ellipse's box, 150 ± 110 by 120 ± 80; its rect holds the same
  // place as origin and size.
  DetectedRegion bubble;
  bubble.kind = "bubble";
  for (const auto& p : page::testing::ellipse(150, 120, 110, 80, 16)) bubble.outline.push_back({p.x, p.y});
  bubble.bounds = {40, 40, 260, 200};
  bubble.rect = {40, 40, 220, 160};
  // One mask byte per rect pixel, 220 × 160 of them; the region-mask code skips any region whose
  // mask size differs from its rect's area.
  bubble.mask.assign(220 * 160, 255);
  DetectedRegion text;
  text.kind = "text";
  text.bounds = {95, 95, 205, 140};
  text.rect = {95, 95, 110, 45};
  text.mask.assign(110 * 45, 255);
  // The text's bubble is its index in d.regions, where the bubble is placed first.
  text.bubble = 0;
  d.regions = {bubble, text};
  return d;
}

TEST(StagesRealProject, FourPatchesCommittedAndReadAfterReopening) {
  runtime::Runtime rt;
  test::TempDir library;
  auto opened = runtime::testing::run(rt, project::create_session(library.path(), "Tales"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::optional<session::OpenProject> project(std::move(opened).value());

  auto png = codec::encode_png(bubble_page());
  ASSERT_TRUE(png);
  const session::DecodedImage image{"p1", Bytes::from_vector(std::move(*png)), 300, 240};
  auto insert = patch::insert_pages(*project->session.current_snapshot(), std::span(&image, 1),
                                    scene::SiblingPosition::end());
  ASSERT_TRUE(insert);
  ASSERT_TRUE(runtime::testing::run(rt, project->commit_patch(std::move(insert).value())));
  const EntityId page = project->session.current_snapshot()->state().page_order()[0];

  auto steps = std::make_shared<testing::FakeCloudSteps>();
  steps->on_detect = [](const StageContext&, const PageImage&, bool) { return bubble_detection(); };
  steps->on_read = [](const StageContext&, const std::vector<CropBox>& boxes, bool) {
    // One entry for each crop box asked for, so every region sent to be read gets a line of text.
    return std::vector<std::optional<ReadEntry>>(boxes.size(), ReadEntry{"やあ", "dialogue"});
  };
  steps->on_prepare = [](const StageContext&, const PageImage&) {
    CleaningInputs in;
    in.layout.bubbles = {page::testing::ellipse(150, 120, 110, 80)};
    // The block's placement points at bubble 0 of this layout, with the text region's bounds as
    // its box.
    in.layout.blocks = {{page::layout::Placement::bubble(0), {95, 95, 205, 140}, false}};
    in.blocks = {page::drawn::CleanBlock{.key = 0, .rect = {95, 95, 205, 140}, .dialogue = true}};
    return Result<CleaningInputs, Error>(std::move(in));
  };
  const auto table = make_stage_table();
  const auto resources = make_stage_resources(steps);
  // A single cache is shared by all four stages, as the scheduler would share it, so the count
  // checked after the loop covers the whole run.
  const auto cache = std::make_shared<page_images::SourceImageCache>();

  pipeline::testing::TraceCapture log;
  for (Stage stage : kPipelineOrder) {
    StageContext context;
    context.page = page;
    context.stage = stage;
    // The snapshot is read afresh on each pass, so each stage sees the patches the stages before
    // it committed.
    context.snapshot = project->session.current_snapshot();
    context.edition_language = std::make_shared<const std::string>("en");
    context.settings = std::make_shared<const StageSettings>();
    context.image_cache = cache;
    // Each stage runs through the stage table with the scripted steps, and its result is one of
    // the outcome alternatives: failed, an output, or neither.
    StageRun ran = runtime::testing::run(rt, run_stage(table, resources, std::move(context)));
    if (auto* failed = std::get_if<outcome::Failed>(&ran.outcome))
      FAIL() << wire::stage_name(stage) << ": " << failed->error.display_alternate();
    auto* output = std::get_if<outcome::Output>(&ran.outcome);
    // Each of the four stages must return a patch; an outcome with no output fails the test.
    ASSERT_TRUE(output) << wire::stage_name(stage) << " changed nothing";
    auto committed = runtime::testing::run(rt, project->commit_patch(std::move(output->output.patch)));
    ASSERT_TRUE(committed) << committed.error().to_string();
  }
  // Two cache entries: the page's source image, decoded only once, and the text mask.
  EXPECT_EQ(cache->size(), 2u) << "the source decoded once for all four stages, and the text mask";
  const std::string at = "page=\"" + page.to_string() + "\"";
  EXPECT_EQ(log.matching("lurafe_pipeline::stages::ocr: reading " + at + " regions=1 read=1").size(), 1u);
  EXPECT_EQ(log.matching("lurafe_pipeline::stages::translation: translating " + at +
                         " lines=1 translated=1 model=\"fake-model\"")
                .size(),
            1u);
  // The cleaning stage is expected to letter nothing and paste nothing on this page.
  EXPECT_EQ(log.matching("lurafe_pipeline::stages::inpainting: cleaning " + at + " lettered=0 pasted=0").size(), 1u);

  const std::filesystem::path folder = project->folder();
  project.reset();  // closes the project, releasing its lock
  // Opening from the folder reads back only what was saved to disk, not what this runtime holds in
  // memory.
  auto reopened = runtime::testing::run(rt, project::open_session_at(folder, "Tales"));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  const scene::SceneSnapshot& snap = *reopened->session.current_snapshot();

  // Regions: the bubble and its text, the text read and translated on its layer.
  std::vector<std::string> kinds;
  std::optional<EntityId> text_region;
  const std::vector<EntityId> children = *snap.children(page);
  for (const EntityId& id : children) {
    auto region = scene::read_analysis_region(snap, id);
    ASSERT_TRUE(region);
    // Children that are not analysis regions, such as the cleanup layer, read as empty and are
    // skipped.
    if (!*region) continue;
    kinds.emplace_back((*region)->kind.view());
    if ((*region)->kind.view() == scene::region_kinds::kText) text_region = id;
  }
  // Both region kinds are stored under their namespaced names, the bubble before the text.
  EXPECT_EQ(kinds, (std::vector<std::string>{"dev.lurafe.region.bubble", "dev.lurafe.region.text"}));
  ASSERT_TRUE(text_region);
  auto ocr = scene::read_analysis_ocr(snap, *text_region);
  ASSERT_TRUE(ocr && *ocr);
  EXPECT_EQ((*ocr)->direction, scene::TextDirection::Horizontal);
  // The recognised line is the source of the recognized-from relation that points at the text
  // region.
  const EntityId line = scene::first_relation(scene::incoming_recognized_from_relations(snap, *text_region))
                            ->record().relation.source;
  EXPECT_EQ((*scene::read_text_source(snap, line))->text, "やあ");
  // The text layer is the source of the presents relation that points at that line.
  const EntityId layer = scene::first_relation(scene::incoming_presents_relations(snap, line))->record().relation.source;
  EXPECT_EQ((*scene::read_text_translation(snap, layer))->text, "やあ (translated)");
  // The page gets a text group for the edition language, "en", which each stage's context carried.
  auto group = snap.page_text_group(page, "en");
  ASSERT_TRUE(group && *group);

  // The cleanup layer comes first among the page's children, its image the cleaned lettering.
  auto raster = scene::read_layer_raster(snap, children[0]);
  ASSERT_TRUE(raster && *raster);
  EXPECT_EQ((*raster)->kind, scene::RasterLayerKind::Cleanup);
  auto asset = snap.asset(children[0], "source");
  ASSERT_TRUE(asset && *asset);
  // Blobs are stored under a folder named after the first two characters of their id.
  auto bytes = storage::read_blob_file(folder / "blobs" / (*asset)->blob.to_string().substr(0, 2) /
                                       (*asset)->blob.to_string());
  ASSERT_TRUE(bytes);
  auto pixels = codec::decode(bytes->span());
  ASSERT_TRUE(pixels);
  const page::Rgba8 rgba = codec::to_rgba8(*pixels);
  // The cleanup image is opaque at (150, 118), on the middle bar of lettering, and clear at (5,
  // 5), outside the bubble.
  EXPECT_EQ(rgba.at(150, 118, 3), 255);
  EXPECT_EQ(rgba.at(5, 5, 3), 0);
}

}  // namespace
}  // namespace lurafe::pipeline::stages
