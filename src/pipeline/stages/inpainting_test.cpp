// The cleaning stage: the text mask (merge, region clip), the cleanup layer's pixels, and runs on fixture
// pages with scripted cleaning steps: skipping, the empty page, the layer, retouch marks, lettering writes.
#include "pipeline/stages/inpainting.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "codec/codec.h"
#include "page/layout_test_support.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/stage_scene_test_support.h"
#include "pipeline/test_support.h"

namespace lurafe::pipeline::stages {
namespace {

using namespace testing;  // NOLINT: the fixture helpers
using pipeline::testing::TraceCapture;

// Merging takes the larger value per pixel: mask 10 vs asset 90 gives 90, 200 vs 100 keeps 200,
// and the untouched 0 vs 1 gives 1, so an asset can only add text to the mask.
TEST(InpaintingMask, MergeKeepsTheLargerValueAndChecksTheSize) {
  page::Gray8 mask(3, 1);
  mask.at(0, 0) = 10;
  mask.at(1, 0) = 200;
  page::Gray8 asset(3, 1);
  asset.at(0, 0) = 90;
  asset.at(1, 0) = 100;
  asset.at(2, 0) = 1;
  ASSERT_TRUE(merge_mask(mask, page::DecodedImage(asset), "text-mask", eid(1)));
  EXPECT_EQ(mask.vector(), (std::vector<std::uint8_t>{90, 200, 1}));

  // Colour masks count by their grey value; another size names the role.
  page::Rgb8 colour(3, 1, 255);
  // An all-white colour image has grey value 255 everywhere, so every pixel rises to 255 whatever
  // the mask held.
  ASSERT_TRUE(merge_mask(mask, page::DecodedImage(colour), "coo-mask", eid(1)));
  EXPECT_EQ(mask.vector(), (std::vector<std::uint8_t>{255, 255, 255}));
  // A 3 × 2 asset against the 3 × 1 mask fails, and the message starts with the role passed in
  // rather than a fixed name.
  auto wrong = merge_mask(mask, page::DecodedImage(page::Gray8(3, 2)), "coo-mask", eid(1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "coo-mask dimensions do not match page " + eid(1).to_string());
}

// A pixel survives when its unit square [x, x+1) × [y, y+1) overlaps the bounds; the mask starts
// filled with 7, so any nonzero pixel after clipping is one that was kept.
TEST(InpaintingMask, RegionClipKeepsPixelsWhoseSquareReachesIn) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Bounds bounds;
    std::vector<std::uint32_t> kept_columns;  // of row 0 (rows follow the same rule)
  };
  const Case cases[] = {
      {{10.5, 0, 2, 1}, {10, 11, 12}},     // 10.5 < 11 keeps column 10; 9 goes; 12 < 12.5 keeps 12
      {{10, 0, 2, 1}, {10, 11}},           // whole pixels: exactly columns 10 and 11
      {{-5, 0, 5.5, 1}, {0}},              // starts left of the page
      {{20, 0, 5, 1}, {}},                 // right of the page
      {{kNaN, 0, 5, 1}, {}},               // a NaN keeps nothing
      {{-1e300, 0, 1e308, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  // In the last case x + width is about 1e308, so the bounds cover every one of the 16 columns
  // despite the huge negative start.
  for (const Case& c : cases) {
    page::Gray8 mask(16, 2, 7);
    clip_mask(mask, c.bounds);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t x = 0; x < 16; ++x)
      if (mask.at(x, 0) != 0) kept.push_back(x);
    EXPECT_EQ(kept, c.kept_columns) << c.bounds.x << " " << c.bounds.width;
    // The bounds are 1 high starting at y = 0, so row 1's square starts exactly at their bottom
    // edge and must be cleared in every case.
    for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(mask.at(x, 1), 0) << "row 1 lies below the bounds";
  }
  // A zero-filled mask counts as empty; a single nonzero value anywhere makes it non-empty.
  EXPECT_TRUE(mask_is_empty(page::Gray8(4, 4)));
  EXPECT_FALSE(mask_is_empty(page::Gray8(4, 4, 1)));
}

// Pixel x of the cleaned image holds 10x+1, 10x+2, 10x+3, so each opaque output pixel shows which
// source pixel it came from.
TEST(InpaintingLayer, OpaqueFromMaskValue127AndDimensionsChecked) {
  page::Rgb8 cleaned(4, 1);
  for (std::uint32_t x = 0; x < 4; ++x)
    for (unsigned c = 0; c < 3; ++c) cleaned.at(x, 0, c) = static_cast<std::uint8_t>(10 * x + c + 1);
  page::Gray8 mask(4, 1);
  mask.at(0, 0) = 126;
  mask.at(1, 0) = 127;
  mask.at(2, 0) = 128;
  mask.at(3, 0) = 0;
  auto layer = compose_cleanup_layer(cleaned, mask, 4, 1, eid(1));
  ASSERT_TRUE(layer);
  // Mask 126 and 0 give fully zero RGBA (colour cleared too), while 127 and 128 copy the cleaned
  // colour with alpha 255: 127 is the lowest value that makes a pixel opaque.
  EXPECT_EQ(layer->vector(), (std::vector<std::uint8_t>{0, 0, 0, 0, 11, 12, 13, 255, 21, 22, 23, 255, 0, 0, 0, 0}));

  const std::string message = "inpainted image dimensions do not match page " + eid(1).to_string();
  // Both a page size that differs from the cleaned image and a mask of another size give the same
  // message, which always names the inpainted image.
  EXPECT_EQ(compose_cleanup_layer(cleaned, mask, 4, 2, eid(1)).error().to_string(), message);
  EXPECT_EQ(compose_cleanup_layer(cleaned, page::Gray8(3, 1), 4, 1, eid(1)).error().to_string(), message);
}


// A white bubble with three black bars of lettering on a 300 × 240 page, its text mask, and two text
// regions detected on it: the first inside the bubble.
struct BubblePage {
  // s and layout are declared before t, so they are already built when build() runs as t's
  // initializer; moving t above them would have build() use unconstructed members.
  StageScene s{300, 240};
  page::layout::PageLayout layout;
  std::vector<DetectedText> t = build();

  std::vector<DetectedText> build() {
    page::Rgb8 art(300, 240, 255);
    // The black ring draws the bubble's outline around the ellipse centred at (150, 120) with
    // radii 110 × 80, so its top edge lies near y = 40.
    page::testing::fill_ellipse_ring(art, 150, 120, 110, 80, 0.96f, 1.0f, {0, 0, 0});
    // Each bar covers columns 100–199 and six rows starting at y = 100, 115 and 130.
    for (std::uint32_t y : {100u, 115u, 130u}) page::testing::fill_rect(art, 100, y, 200, y + 6, {0, 0, 0});
    s.add_image("source", art);
    page::Gray8 mask(300, 240);
    // The text mask marks a single row, y = 103, across the first bar's width.
    for (std::uint32_t x = 100; x < 200; ++x) mask.at(x, 103) = 255;
    s.add_image("text-mask", mask);
    layout.bubbles = {page::testing::ellipse(150, 120, 110, 80)};
    // One block placed in bubble 0 with the rectangle around all three bars.
    layout.blocks = {{page::layout::Placement::bubble(0), {95, 95, 205, 140}, false}};
    // The scripted preparation hands the stage this layout and one dialogue block with the same
    // rectangle; the lambda captures this, so the fixture must outlive the steps.
    s.steps().on_prepare = [this](const StageContext&, const PageImage&) -> Result<CleaningInputs, Error> {
      CleaningInputs in;
      in.layout = layout;
      in.blocks = {page::drawn::CleanBlock{.key = 0, .rect = {95, 95, 205, 140}, .dialogue = true}};
      return in;
    };
    // Two text regions: the first has the block's rectangle inside the bubble, the second sits
    // near the bottom-left corner outside it.
    return s.detect({detected("text", {95, 95, 205, 140}), detected("text", {10, 200, 60, 230})});
  }

  // Collects, in child order, the page's children whose raster layer record has the Cleanup kind;
  // children without a raster record are skipped.
  std::vector<EntityId> cleanup_layers() const {
    std::vector<EntityId> out;
    const std::vector<EntityId> children = *s.snapshot()->children(s.page());
    for (const EntityId& child : children) {
      auto layer = scene::read_layer_raster(*s.snapshot(), child);
      if (layer && *layer && (*layer)->kind == scene::RasterLayerKind::Cleanup) out.push_back(child);
    }
    return out;
  }
  // Fetches the layer's "source" asset, checks it is a 300 × 240 PNG, and returns its bytes from
  // the scene's blob store.
  Bytes layer_png(const EntityId& layer) const {
    auto asset = s.snapshot()->asset(layer, "source");
    EXPECT_TRUE(asset && *asset);
    EXPECT_EQ((*asset)->media_type, "image/png");
    EXPECT_EQ((*asset)->metadata.width, 300u);
    EXPECT_EQ((*asset)->metadata.height, 240u);
    return s.blob((*asset)->blob);
  }
};

// Runs the external pngcheck program on the bytes and returns its combined output; a nonzero exit
// status, or a failed popen, returns the text prefixed with "failed: ".
std::string pngcheck(const Bytes& png) {
  test::TempDir dir;
  const auto path = dir.path() / "layer.png";
  {
    // The stream sits in its own block so it is closed and flushed before pngcheck reads the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  std::string text;
  FILE* p = popen(("pngcheck " + path.string() + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) text += buf;
  const int status = p ? pclose(p) : -1;
  return status == 0 ? text : "failed: " + text;
}

// A first run writes a new cleanup layer holding the cleaned pixels opaque and everything else
// transparent.
TEST(InpaintingStage, CleansTheBubbleIntoANewCleanupLayer) {
  BubblePage f;
  StageScene& s = f.s;
  // No cleanup layer exists yet, so the stage is not done.
  ASSERT_FALSE(*s.is_done(*inpainting_stage(), s.context(Stage::Inpainting)));
  TraceCapture log;
  auto out = s.run(*inpainting_stage(), s.context(Stage::Inpainting));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(log.matching("cleaning"),
            (std::vector<std::string>{"INFO lurafe_pipeline::stages::inpainting: cleaning page=\"" +
                                      s.page().to_string() + "\" lettered=0 pasted=0"}));
  s.apply(*out);

  const auto layers = f.cleanup_layers();
  ASSERT_EQ(layers.size(), 1u);
  // The new layer is placed before every other child of the page.
  EXPECT_EQ((*s.snapshot()->children(s.page()))[0], layers[0]) << "the layer is the page's first child";
  auto raster = scene::read_layer_raster(*s.snapshot(), layers[0]);
  EXPECT_EQ((*raster)->name, "Cleanup");
  EXPECT_EQ((*raster)->origin.generation->producer.view(), scene::producers::kInpainting);
  EXPECT_EQ((*raster)->origin.generation->metadata, "lurafe");

  const Bytes png = f.layer_png(layers[0]);
  const std::string check = pngcheck(png);
  EXPECT_NE(check.find("OK"), std::string::npos) << check;
  // pngcheck must report a valid 300 × 240 image with an alpha channel, i.e. RGBA at eight bits
  // per channel.
  EXPECT_NE(check.find("(300x240, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << check;
  auto decoded = codec::decode(png.span());
  ASSERT_TRUE(decoded);
  const page::Rgba8 pixels = codec::to_rgba8(*decoded);
  auto rgba = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = pixels.pixel(x, y);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // (150, 118) lies in the second bar (rows 115–120), which cleaning turned white and made opaque.
  EXPECT_EQ(rgba(150, 118), (std::vector<int>{255, 255, 255, 255})) << "the cleaned lettering, opaque";
  // (150, 41) lies on the bubble's top outline, which was not cleaned, so the layer stays
  // transparent there.
  EXPECT_EQ(rgba(150, 41), (std::vector<int>{0, 0, 0, 0})) << "the outline was left: transparent";
  EXPECT_EQ(rgba(5, 5), (std::vector<int>{0, 0, 0, 0}));

  // A second run cleans the page again into the same layer.
  ASSERT_FALSE(*s.is_done(*inpainting_stage(), s.context(Stage::Inpainting)));
  // With no preparation script there is nothing to clean, yet the run still rewrites the existing
  // layer, now fully transparent.
  s.steps().on_prepare = nullptr;  // nothing to clean: an all-transparent layer
  auto again = s.run(*inpainting_stage(), s.context(Stage::Inpainting));
  ASSERT_TRUE(again) << again.error().to_string();
  s.apply(*again);
  // The same layer entity is reused; no second cleanup layer is added.
  EXPECT_EQ(f.cleanup_layers(), layers);
  auto blank = codec::decode(f.layer_png(layers[0]).span());
  ASSERT_TRUE(blank);
  // 300 × 240 pixels × 4 channels, every byte zero.
  EXPECT_EQ(codec::to_rgba8(*blank).vector(), std::vector<std::uint8_t>(300 * 240 * 4, 0));
}

// Generated values are taken over, the reader's own values are kept, and an unchanged retouch mark
// is not written again.
TEST(InpaintingStage, WritesMarksRevisionsAndLetteringButNotOverTheReader) {
  BubblePage f;
  StageScene& s = f.s;
  const scene::Origin user = scene::Origin::user();
  // An OCR-generated translation on the first region's layer, which the plan will revise.
  s.generated(scene::producers::kOcr, [&](scene::SceneEdit& e, const ProducerStamp& stamp) {
    const scene::Origin o = scene::Origin::generated(stamp.generation);
    ASSERT_TRUE(scene::write_text_translation(e, f.t[0].layer, scene::TextRecord{"HELLO", o, scene::LanguageTag{"en"}}));
  });
  // Both regions start with retouch marks from an earlier inpainting run.
  s.generated(scene::producers::kInpainting, [&](scene::SceneEdit& e, const ProducerStamp& stamp) {
    const scene::Origin o = scene::Origin::generated(stamp.generation);
    ASSERT_TRUE(scene::write_line_to_retouch(e, f.t[0].region, scene::ToRetouch{o, {1, 2, 3, 4}}));
    ASSERT_TRUE(scene::write_line_to_retouch(e, f.t[1].region, scene::ToRetouch{o, {10, 200, 60, 230}}));
  });
  // The reader's own translation and geometry on the second layer, which the plan must not
  // overwrite.
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_text_translation(e, f.t[1].layer, scene::TextRecord{"mine", user, scene::LanguageTag{"en"}}));
    ASSERT_TRUE(scene::write_geometry(e, f.t[1].layer, scene::Geometry::rectangle(1, 1, 2, 2)));
  });
  scene::Typography typography;
  typography.size = 21;
  // The plan keeps only the second region's mark, letters both layers at size 21, and revises both
  // translations.
  s.steps().on_plan = [&](const StageContext&, const CleaningInputs&, const page::clean::CleanResult&,
                          const ProducerStamp&) {
    LetteringPlan plan;
    plan.to_retouch = {{f.t[1].region, {10, 200, 60, 230}}};
    plan.items = {{f.t[0].layer, typography, {100.5f, 96, 200.25f, 139}}, {f.t[1].layer, typography, {0, 0, 9, 9}}};
    plan.revised = {{f.t[0].layer, "HEL-LO"}, {f.t[1].layer, "theirs"}};
    return plan;
  };
  auto out = s.run(*inpainting_stage(), s.context(Stage::Inpainting));
  ASSERT_TRUE(out) << out.error().to_string();
  s.apply(*out);
  const scene::SceneSnapshot& snap = *s.snapshot();

  // Marks: the block no longer to retouch loses its mark; the unchanged one is not written again.
  EXPECT_FALSE(*scene::read_line_to_retouch(snap, f.t[0].region));
  // The kept mark still has the rectangle the plan gave.
  EXPECT_EQ((*scene::read_line_to_retouch(snap, f.t[1].region))->rect, (std::array<std::uint32_t, 4>{10, 200, 60, 230}));
  // Revisions: the generated translation taken over with its stamp kept; the reader's stays.
  auto hello = *scene::read_text_translation(snap, f.t[0].layer);
  EXPECT_EQ(hello->text, "HEL-LO");
  // The revised text keeps the OCR producer of the record it replaced.
  EXPECT_EQ(hello->origin.generation->producer.view(), scene::producers::kOcr);
  EXPECT_EQ((*scene::read_text_translation(snap, f.t[1].layer))->text, "mine");
  // Lettering: typography and the box on the first layer; the reader's geometry stays.
  EXPECT_EQ((*scene::read_text_typography(snap, f.t[0].layer))->size, 21);
  // The box (100.5, 96)–(200.25, 139) is written as a rectangle at (100.5, 96) that is 200.25 −
  // 100.5 = 99.75 wide and 139 − 96 = 43 high.
  EXPECT_EQ((*scene::read_geometry(snap, f.t[0].layer))->polygon,
            scene::Geometry::rectangle(100.5, 96, 99.75, 43).polygon);
  EXPECT_EQ((*scene::read_geometry(snap, f.t[1].layer))->polygon, scene::Geometry::rectangle(1, 1, 2, 2).polygon);
  EXPECT_EQ((*scene::read_text_typography(snap, f.t[1].layer))->size, 21) << "typography is not the reader's";

  // A mark that stays the same writes nothing when everything else stays too.
  s.steps().on_plan = [&](const StageContext&, const CleaningInputs&, const page::clean::CleanResult&,
                          const ProducerStamp&) {
    LetteringPlan plan;
    plan.to_retouch = {{f.t[1].region, {10, 200, 60, 230}}};
    return plan;
  };
  // Only the second region's mark, unchanged, is planned this time.
  auto steady = s.run(*inpainting_stage(), s.context(Stage::Inpainting));
  ASSERT_TRUE(steady);
  // Only SetComponent operations can write the mark; none of them may carry the retouch key.
  for (const scene::PatchOperation& op : steady->patch.operations()) {
    const auto* set = std::get_if<scene::op::SetComponent>(&op);
    if (set == nullptr) continue;
    EXPECT_NE(set->key.view(), scene::keys::kLineToRetouch);
  }
}

// Both an absent mask and a mask that the run's region clips to nothing end the run without patch
// operations.
TEST(InpaintingStage, NothingToCleanLeavesANote) {
  struct Case {
    std::string name;
    bool mask;
    std::optional<Bounds> region;
  };
  // The only marked pixel, (150, 120), lies outside the region 0–50 × 0–50, so clipping empties
  // the mask.
  for (const Case& c : {Case{"no mask", false, std::nullopt}, Case{"missed by the region", true, Bounds{0, 0, 50, 50}}}) {
    StageScene s{300, 240};
    if (c.mask) {
      page::Gray8 mask(300, 240);
      mask.at(150, 120) = 9;
      s.add_image("text-mask", mask);
    }
    StageContext context = s.context(Stage::Inpainting);
    if (c.region) context.region = PageRegion{s.page(), *c.region};
    TraceCapture log;
    auto out = s.run(*inpainting_stage(), context);
    ASSERT_TRUE(out) << c.name << ": " << out.error().to_string();
    EXPECT_TRUE(out->patch.operations().empty()) << c.name;
    EXPECT_EQ(log.matching("nothing to clean"),
              (std::vector<std::string>{"INFO lurafe_pipeline::stages::inpainting: cleaning: empty text mask, nothing "
                                        "to clean page=\"" + s.page().to_string() + "\""}))
        << c.name;
    // The run records one NoText note for the page and calls record_left_as_it_was, and no other
    // step.
    EXPECT_EQ(s.steps().notes(), (std::vector<FakeCloudSteps::Note>{{s.page(), std::nullopt, NoteReason::NoText,
                                                                     std::nullopt}}))
        << c.name;
    EXPECT_EQ(s.steps().steps(), (std::vector<std::string>{"record_left_as_it_was"})) << c.name;
  }
}

// A cleanup layer written with the reader's origin blocks retouching, and a mask of the wrong size
// fails the run.
TEST(InpaintingStage, ReaderLayersAndBadMasks) {
  BubblePage f;
  StageScene& s = f.s;
  s.edit([&](scene::SceneEdit& e) {
    auto layer = e.create_entity(s.page(), scene::SiblingPosition::end());
    ASSERT_TRUE(layer);
    ASSERT_TRUE(scene::write_layer_raster(
        e, *layer, scene::RasterLayer{scene::Origin::user(), "Cleanup", scene::RasterLayerKind::Cleanup}));
  });
  // Without a retouch order, a cleanup layer from the reader already counts as done.
  EXPECT_TRUE(*s.is_done(*inpainting_stage(), s.context(Stage::Inpainting)));
  StageContext retouch = s.context(Stage::Inpainting);
  // A retouch order naming the first text region makes the stage not done, and running it is
  // refused.
  retouch.retouch = std::make_shared<const RetouchOrder>(RetouchOrder{s.page(), {f.t[0].region}, nullptr});
  EXPECT_FALSE(*s.is_done(*inpainting_stage(), retouch));
  auto refused = s.run(*inpainting_stage(), retouch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "the page's cleanup layer is the reader's (an earlier build's redraw); it must be removed before a retouch");

  BubblePage g;
  // A 30 × 24 mask on a 300 × 240 page fails merging with the role's name in the error.
  g.s.add_image("coo-mask", page::Gray8(30, 24, 255));
  auto wrong = g.s.run(*inpainting_stage(), g.s.context(Stage::Inpainting));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "coo-mask dimensions do not match page " + g.s.page().to_string());
}

}  // namespace
}  // namespace lurafe::pipeline::stages
