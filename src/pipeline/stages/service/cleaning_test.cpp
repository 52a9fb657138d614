// What the cleaning starts from, on detection's own writes: the facts of each text region (left alone,
// patched, dialogue) with the sets they come from, the sound-effects choice, the stored text-free
// raster and its areas, and the blocks a retouch can redraw with their areas.
#include "pipeline/stages/service/cleaning.h"

#include "codec/codec.h"
#include "page/drawn.h"
#include "pipeline/stages/inpainting.h"
#include "pipeline/stages/service/service_steps.h"
#include "pipeline/stages/service/service_test_support.h"
#include "pipeline/stages/stage_scene_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using stages::testing::detected;
using stages::testing::StageScene;

void translate(StageScene& s, const EntityId& layer, std::string text) {
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_text_translation(
        e, layer, scene::TextRecord{std::move(text), scene::Origin::user(), *scene::parse_language_tag("en")}));
  });
}

EntityId reader_region(StageScene& s, float x0, float y0, float x1, float y1) {
  EntityId id;
  s.edit([&](scene::SceneEdit& e) {
    id = *e.create_entity(s.page(), scene::SiblingPosition::end());
    ASSERT_TRUE(e.write_stamped<scene::kinds::Geometry>(id, scene::Geometry::rectangle(x0, y0, x1 - x0, y1 - y0)));
    ASSERT_TRUE(e.write_stamped<scene::kinds::Region>(
        id, scene::Region{scene::Origin::user(), scene::RegionKind::unchecked(std::string(scene::region_kinds::kText)),
                          std::nullopt}));
  });
  return id;
}

template <class T>
T run(runtime::Task<T> task) {
  return runtime::testing::run(stages::testing::rt(), std::move(task), std::chrono::seconds(60));
}

TEST(CleaningInputs, TheFactsOfEachTextRegion) {
  cloud::LurafeContext::uninstall_for_tests();
  StageScene s(300, 240);
  const auto t = s.detect({detected("bubble", {10, 10, 150, 100}), detected("text", {20, 20, 140, 90}, 0),
                           detected("text", {160, 10, 290, 60}), detected("text", {160, 120, 290, 170}),
                           detected("text", {20, 150, 100, 200})});
  translate(s, t[0].layer, "HELLO");
  translate(s, t[1].layer, "  \n ");  // blank: no text
  translate(s, t[2].layer, "HIDDEN");
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_visibility(e, t[2].layer, scene::Visibility{scene::Origin::user(), false, 1.0f}));
  });
  const EntityId drawn = reader_region(s, 200, 200, 280, 230);

  auto in = run(prepare_cleaning(s.context(Stage::Inpainting)));
  ASSERT_TRUE(in) << in.error().to_string();
  ASSERT_EQ(in->block_regions, (std::vector<EntityId>{t[0].region, t[1].region, t[2].region, t[3].region, drawn}));
  struct Facts {
    bool excluded, patch, dialogue;
  };
  const Facts want[] = {
      {false, false, true},   // translated: cleaned
      {true, false, false},   // blank translation, not the reader's: left alone
      {true, false, true},    // every layer hidden: left alone, translated or not
      {true, false, false},   // no translation
      {false, true, false},   // the reader drew it: its background is tested
  };
  ASSERT_EQ(in->blocks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(in->blocks[i].key, i);
    EXPECT_EQ(in->blocks[i].excluded, want[i].excluded);
    EXPECT_EQ(in->blocks[i].patch, want[i].patch);
    EXPECT_EQ(in->blocks[i].dialogue, want[i].dialogue);
  }
  EXPECT_EQ(in->blocks[0].rect, (page::PageRect{20, 20, 140, 90}));
  // The layout: one block per text area, placed in the bubble it lies in.
  ASSERT_EQ(in->layout.blocks.size(), 5u);
  EXPECT_TRUE(in->layout.blocks[0].placement.is_bubble());
  EXPECT_TRUE(in->layout.blocks[1].placement.is_free());
  ASSERT_EQ(in->layout.bubbles.size(), 1u);
  // Without a context sound effects are cleaned.
  EXPECT_TRUE(in->clean_sound_effects);
}

TEST(CleaningInputs, TheReadersSoundEffectsChoice) {
  testing::Service service;
  auto keep = [](cloud::LurafeContext* c) -> runtime::Task<void> {
    auto settings = co_await c->settings.write();
    settings->keep_sound_effects = true;
  };
  service.run(keep(service.context.get()));
  StageScene s(100, 100);
  auto in = service.run(prepare_cleaning(s.context(Stage::Inpainting)));
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->clean_sound_effects);
}

TEST(TextFreeImage, AreasAbsentEmptyOrBroken) {
  StageScene s(40, 30);
  auto none = run(text_free_image(s.context(Stage::Inpainting), 40, 30));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto store = [&](std::optional<std::string> areas, std::uint32_t w) {
    s.edit([&](scene::SceneEdit& e) {
      auto png = codec::encode_png(codec::Rgb8(w, 30, 77));
      scene::AssetMetadata m{w, 30, {}};
      if (areas) m.properties["areas"] = *areas;
      ASSERT_TRUE(e.add_asset(s.page(), "text-free", "image/png", m, Bytes::from_vector(std::move(*png))));
    });
  };
  store(std::nullopt, 40);
  auto plain = run(text_free_image(s.context(Stage::Inpainting), 40, 30));
  ASSERT_TRUE(plain && *plain);
  EXPECT_FALSE((*plain)->areas);
  EXPECT_EQ((*plain)->image.at(3, 3, 0), 77);
  store("[]", 40);
  auto empty = run(text_free_image(s.context(Stage::Inpainting), 40, 30));
  ASSERT_TRUE(empty && *empty && (*empty)->areas);
  EXPECT_TRUE((*empty)->areas->empty());
  store("[[1,2,3,4.5]]", 40);
  EXPECT_FALSE(run(text_free_image(s.context(Stage::Inpainting), 40, 30)));
  store("[[1,2,3,4]]", 39);  // one pixel narrower: not the page's
  auto narrow = run(text_free_image(s.context(Stage::Inpainting), 40, 30));
  ASSERT_TRUE(narrow);
  EXPECT_FALSE(*narrow);
}

TEST(PageBlocks, WhatARetouchCanRedraw) {
  cloud::LurafeContext::uninstall_for_tests();
  StageScene s(500, 400);
  // The left half plain paper, the right half a busy tone.
  page::Gray8 art(500, 400, 255);
  for (std::uint32_t y = 0; y < 400; ++y)
    for (std::uint32_t x = 250; x < 500; ++x) art.at(x, y) = ((x / 2 + y / 2) % 2) ? 30 : 220;
  s.add_image("source", art);
  const auto t = s.detect({detected("text", {300, 20, 400, 60}), detected("text", {260, 200, 460, 250})});
  translate(s, t[0].layer, "ONE");
  translate(s, t[1].layer, "TWO");
  const EntityId plain = reader_region(s, 20, 20, 120, 60);
  const EntityId toned = reader_region(s, 300, 300, 400, 340);

  const page::Rgb8 rgb = codec::to_rgb8(page::DecodedImage(art));
  auto in = run(prepare_cleaning(s.context(Stage::Inpainting)));
  ASSERT_TRUE(in);
  auto blocks = list_blocks(*s.snapshot(), *in, rgb, nullptr);
  ASSERT_TRUE(blocks) << blocks.error().to_string();
  std::map<EntityId, PageBlock> by_region;
  for (const PageBlock& b : *blocks) by_region.emplace(b.region, b);
  EXPECT_FALSE(by_region.contains(plain));  // the reader's region over plain paper: cleaned locally
  ASSERT_TRUE(by_region.contains(toned));
  EXPECT_EQ(by_region[toned].area, (page::PixelRect{300, 300, 400, 340}));  // its own box, not padded
  ASSERT_TRUE(by_region.contains(t[0].region));
  EXPECT_EQ(by_region[t[0].region].area, (page::PixelRect{292, 12, 408, 68}));  // 100 × 40: 8 each side
  ASSERT_TRUE(by_region.contains(t[1].region));
  EXPECT_EQ(by_region[t[1].region].area, (page::PixelRect{250, 190, 470, 260}));  // 200 × 50: 10 each side
  EXPECT_FALSE(by_region[t[0].region].retouched);

  // A stored raster covering exactly half of a block's area does not count; one without areas covers all.
  const page::PixelRect a = by_region[t[0].region].area;
  RetouchedImage stored{rgb, std::vector<page::PixelRect>{{a.x0, a.y0, a.x0 + a.width() / 2, a.y1}}};
  blocks = list_blocks(*s.snapshot(), *in, rgb, &stored);
  for (const PageBlock& b : *blocks) EXPECT_FALSE(b.retouched) << b.source;
  stored.areas.reset();
  blocks = list_blocks(*s.snapshot(), *in, rgb, &stored);
  for (const PageBlock& b : *blocks) EXPECT_TRUE(b.retouched);

  // The listing the interface shows is the same, from the page's own images.
  auto listed = run(page_blocks(s.context(Stage::Inpainting), testing::shared(art)));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);
  // The chosen blocks in the reader's order; one that is gone fails the choice.
  const std::vector<EntityId> chosen{toned, t[0].region};
  auto found = find_chosen_blocks<PageBlock>(chosen, *listed);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0].region, toned);
  const std::vector<EntityId> gone{toned, plain};
  EXPECT_EQ(find_chosen_blocks<PageBlock>(gone, *listed).error().to_string(), "a chosen block is no longer on the page");
}

// The reader's "keep sound effects" decides what the cleaning stage paints over: the ink of a translated
// text read as a sound effect stays when they are kept and is cleaned like any lettering when it is not; translated
// dialogue beside it is cleaned either way.
TEST(CleaningStage, KeepingSoundEffectsLeavesTheirInk) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "cleaned");
    testing::Service service;
    auto choose = [](cloud::LurafeContext* c, bool k) -> runtime::Task<void> {
      auto settings = co_await c->settings.write();
      settings->keep_sound_effects = k;
    };
    service.run(choose(service.context.get(), keep));
    StageScene s(300, 240);
    page::Gray8 art(300, 240, 255);
    for (std::uint32_t y : {110u, 122u})  // the sound effect's strokes, on plain paper
      for (std::uint32_t dy = 0; dy < 6; ++dy)
        for (std::uint32_t x = 110; x < 190; ++x) art.at(x, y + dy) = 0;
    for (std::uint32_t y = 30; y < 36; ++y)  // a line of dialogue
      for (std::uint32_t x = 30; x < 70; ++x) art.at(x, y) = 0;
    s.add_image("source", art);
    page::Gray8 mask(300, 240);  // detection's text mask: the lettering's ink
    for (std::size_t i = 0; i < mask.vector().size(); ++i) mask.vector()[i] = art.vector()[i] == 0 ? 255 : 0;
    s.add_image("text-mask", mask);
    DetectedRegion effect = detected("text", {100, 100, 200, 140});
    effect.sfx = true;
    const auto t = s.detect({effect, detected("text", {20, 20, 80, 50})});
    translate(s, t[0].layer, "BOOM");
    translate(s, t[1].layer, "HELLO");
    s.edit([&](scene::SceneEdit& e) {  // read as a sound effect
      ASSERT_TRUE(scene::write_text_role(e, t[0].line, scene::TextRole{scene::Origin::user(), "dev.lurafe.text.sfx"}));
    });

    auto out = service.run(inpainting_stage()->run(make_stage_resources(make_service_steps()),
                                                   s.context(Stage::Inpainting)));
    ASSERT_TRUE(out) << out.error().to_string();
    s.apply(*out);
    const auto layer = find_cleanup_layer(*s.snapshot(), s.page());
    ASSERT_TRUE(layer);
    auto asset = s.snapshot()->asset(*layer, "source");
    ASSERT_TRUE(asset && *asset);
    auto decoded = codec::decode(s.blob((*asset)->blob).span());
    ASSERT_TRUE(decoded);
    const page::Rgba8 cleaned = codec::to_rgba8(*decoded);
    const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return int(cleaned.pixel(x, y)[3]); };
    for (const auto& [x, y] : {std::pair{150u, 112u}, std::pair{120u, 124u}}) {
      if (keep)
        EXPECT_EQ(alpha(x, y), 0) << "the kept sound effect is not painted over at " << x << "," << y;
      else
        EXPECT_EQ(alpha(x, y), 255) << "the sound effect is cleaned at " << x << "," << y;
    }
    EXPECT_EQ(alpha(50, 32), 255) << "the dialogue is cleaned";
    EXPECT_EQ(alpha(5, 5), 0);
  }
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
