// The retouch against the stand-in (white redraws, waits on a fast clock): the request checks, the
// outcome of each crop (pasted, noted as refunded or used, the pass ended or stopped), block progress,
// the page registered once, and the areas of the raster it gives back. The crop and paste-back pixel
// rules, the crop sizes (identify) and the stored form of a text-free raster (identify, the areas).
#include "pipeline/stages/service/retouch.h"

#include <fstream>

#include "codec/codec.h"
#include "pipeline/stages/inpainting.h"
#include "pipeline/stages/service/cleaning.h"
#include "pipeline/stages/service/redraw_crops.h"
#include "pipeline/stages/service/service_steps.h"
#include "pipeline/stages/service/service_test_support.h"
#include "pipeline/stages/stage_scene_test_support.h"
#include "pipeline/stages/table.h"

namespace lurafe::pipeline::stages::service {
namespace {

using testing::json;
using testing::requests_to;
using testing::Service;

json reply(int status, std::string body) { return json{{"status", status}, {"body", std::move(body)}}; }

// A grey page with a busy tone (no plain background anywhere) and three reader-drawn text regions of
// different sizes, so their redraws differ in "size".
struct RetouchScene {
  stages::testing::SceneFixture scene;
  std::vector<EntityId> regions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  page::Gray8 art{100, 200};

  RetouchScene() {
    for (std::uint32_t y = 0; y < 200; ++y)
      for (std::uint32_t x = 0; x < 100; ++x) art.at(x, y) = ((x / 2 + y / 2) % 2) ? 40 : 200;
    scene.add_image(std::nullopt, "source", art);
    regions.push_back(testing::add_region(scene, scene::region_kinds::kText, 10, 10, 30, 20));
    regions.push_back(testing::add_region(scene, scene::region_kinds::kText, 20, 80, 40, 30));
    regions.push_back(testing::add_region(scene, scene::region_kinds::kText, 30, 150, 50, 24));
  }
  StageContext context(std::vector<EntityId> chosen) {
    StageContext c = scene.context();
    c.stage = Stage::Inpainting;
    auto order = std::make_shared<RetouchOrder>(RetouchOrder{scene.page, std::move(chosen), {}});
    order->progress = [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
    c.retouch = order;
    return c;
  }
  PageImage image() const { return testing::shared(art); }
};

// The "size" a block's redraw is started with.
std::string size_of(page::PixelRect area) {
  const page::PixelRect crop = retouch_crop(area, 100, 200);
  const auto [w, h] = redraw_size(crop.width(), crop.height());
  return fmt::format("{}x{}", w, h);
}

std::vector<cloud::StageNote> notes(Service& service) { return service.context->take_notes(); }

TEST(Retouch, EveryBlockComesBackWhite) {
  Service service;
  service.standin.account({{"redraw", "white"}, {"redraw_polls", 2}});
  RetouchScene s;
  auto result = service.run(run_retouch(s.context(s.regions), s.image()));
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_TRUE(*result);
  const RetouchedImage& out = **result;
  // Without a stored text-free raster the areas are exactly those that came back, in order.
  ASSERT_TRUE(out.areas);
  EXPECT_EQ(*out.areas, (std::vector<page::PixelRect>{{10, 10, 40, 30}, {20, 80, 60, 110}, {30, 150, 80, 174}}));
  EXPECT_EQ(s.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  // Inside a block the redrawn white, outside every crop the page as it was.
  EXPECT_EQ(out.image.at(25, 20, 0), 255);
  EXPECT_EQ(out.image.at(95, 60, 0), s.art.at(95, 60));
  EXPECT_TRUE(notes(service).empty());
  // One registration (page call, then the segmentation), then start, upload and three polls per block.
  const json log = service.log();
  EXPECT_EQ(requests_to(log, "/api/v1/page").size(), 1u);
  EXPECT_EQ(requests_to(log, "/api/v1/segment").size(), 1u);
  EXPECT_EQ(requests_to(log, "/api/v1/redraw").size(), 3u * 4u);
  const auto starts = requests_to(log, "/api/v1/redraw");
  EXPECT_EQ(json::parse(starts[0]["body"].get<std::string>())["size"], size_of({10, 10, 40, 30}));
}

TEST(Retouch, RequestChecksComeFirst) {
  Service service;
  RetouchScene s;
  StageContext none = s.scene.context();
  auto r = service.run(run_retouch(none, s.image()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "this run retouches nothing");
  r = service.run(run_retouch(s.context({}), s.image()));
  EXPECT_EQ(r.error().to_string(), "no block was chosen; there is nothing to retouch");
  // One id that is not a block fails the whole request, its valid neighbour too.
  r = service.run(run_retouch(s.context({s.regions[0], s.scene.page}), s.image()));
  EXPECT_EQ(r.error().to_string(), "a chosen block is no longer on the page");
  EXPECT_TRUE(requests_to(service.log(), "/api/").empty());
}

struct Outcome {
  std::string name;
  std::vector<std::pair<std::string, json>> scripts;
  std::string error;                   // the pass's error, when it ends with one
  std::vector<std::string> details;    // the notes' details, in order
  std::size_t areas = 0;               // areas of the raster given back (0: none given back)
  std::size_t progress_steps = 4;
};

TEST(Retouch, WhatEachCropsOutcomeDoes) {
  const std::string start = "POST /api/v1/redraw";
  const std::vector<Outcome> cases = {
      {"credits run out at the first crop",
       {{start, reply(402, R"({"error":"insufficient_credits"})")}},
       "not enough credits", {}, 0, 1},
      {"credits run out at the third crop",
       {{start, json{{"status", 402}, {"body", R"({"error":"insufficient_credits"})"}, {"match", {{"size", ""}}}}}},
       "", {"not enough credits"}, 2},
      {"a price for one crop",
       {{start, reply(402, R"({"error":"price","price":3})")}},
       "", {"the retouch failed: "}, 2},
      {"the page expired for one crop",
       {{start, reply(404, R"({"error":"page_expired"})")}},
       "", {"the retouch failed: page expired"}, 2},
      {"the task failed, not refunded",
       {{"GET /api/v1/redraw/task-1", reply(200, R"({"error":"gone","refunded":false})")}},
       "", {"the retouch took too long: gone"}, 2},
      {"the task failed, refunded",
       {{"GET /api/v1/redraw/task-1", reply(200, R"({})")}},
       "", {"the retouch failed: failed"}, 2},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    service.standin.account({{"redraw", "white"}, {"redraw_polls", 0}});
    RetouchScene s;
    for (auto [route, r] : c.scripts) {
      if (r.contains("match")) r["match"]["size"] = size_of({30, 150, 80, 174});
      service.script(route, json::array({r}));
    }
    auto result = service.run(run_retouch(s.context(s.regions), s.image()));
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error().to_string();
      ASSERT_EQ(result->has_value(), c.areas > 0);
      if (*result) {
        EXPECT_EQ((*result)->areas->size(), c.areas);
      }
    }
    const auto got = notes(service);
    ASSERT_EQ(got.size(), c.details.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].detail->starts_with(c.details[i])) << *got[i].detail;
      EXPECT_EQ(got[i].reason, c.details[i].starts_with("the retouch took") ? cloud::NoteReason::BlockUsed
                                                                            : cloud::NoteReason::BlockRefunded);
    }
    EXPECT_EQ(s.progress.size(), c.progress_steps);
    // The page is registered once, also when the service forgot it meanwhile.
    EXPECT_EQ(requests_to(service.log(), "/api/v1/segment").size(), 1u);
  }
}

TEST(Retouch, AStoppedPassNotesTheRestWithoutCallsAndEndsItsProgress) {
  Service service;
  service.standin.account({{"redraw", "white"}, {"redraw_polls", 0}});
  RetouchScene s;
  // Credits run out at the second crop, after the first came back.
  service.script("POST /api/v1/redraw",
                 json::array({json{{"status", 402},
                                   {"body", R"({"error":"insufficient_credits"})"},
                                   {"match", {{"size", size_of({20, 80, 60, 110})}}}}}));
  auto result = service.run(run_retouch(s.context(s.regions), s.image()));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->areas->size(), 1u);
  const auto got = notes(service);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].detail, "not enough credits");
  EXPECT_EQ(got[1].detail, "not enough credits");
  EXPECT_EQ(got[1].line, s.regions[2]);
  EXPECT_EQ(requests_to(service.log(), "/api/v1/redraw").size(), 2u + 1u);  // 2 starts, 1 poll
  EXPECT_EQ(s.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
}

TEST(Retouch, ABlockOffThePageCostsNoCall) {
  Service service;
  service.standin.account({{"redraw", "white"}, {"redraw_polls", 0}});
  RetouchScene s;
  const EntityId off = testing::add_region(s.scene, scene::region_kinds::kText, 300, 300, 20, 20);
  auto result = service.run(run_retouch(s.context({off}), s.image()));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(*result);
  const auto got = notes(service);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, "the retouch failed: the block has no area");
  EXPECT_TRUE(requests_to(service.log(), "/api/v1/redraw").empty());
  EXPECT_EQ(s.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}}));
}

TEST(Retouch, AStoredRasterWithoutAreasStaysWithout) {
  Service service;
  service.standin.account({{"redraw", "white"}, {"redraw_polls", 0}});
  RetouchScene s;
  s.scene.add_image(std::nullopt, "text-free", s.art);  // no "areas": clean everywhere
  auto result = service.run(run_retouch(s.context({s.regions[0]}), s.image()));
  ASSERT_TRUE(result && *result);
  EXPECT_FALSE((*result)->areas);
}

// --- pixels --------------------------------------------------------------------------------------------

std::string temp_file(std::span<const std::uint8_t> bytes, std::string_view ext) {
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("lurafe-retouch-{}-{}.{}", ::getpid(), std::rand(), ext);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

TEST(RedrawCrops, SizesSentAndTheCropItself) {
  struct Case {
    std::uint32_t w, h, sw, sh;
  } cases[] = {{400, 300, 944, 704},   {3000, 2000, 2992, 2000}, {5000, 4000, 3216, 2560},
               {810, 810, 800, 800},   {809, 810, 816, 816},     {10, 2000, 64, 11456}};
  for (const Case& c : cases) EXPECT_EQ(redraw_size(c.w, c.h), (std::pair{c.sw, c.sh})) << c.w << "x" << c.h;

  EXPECT_EQ(retouch_crop({100, 200, 300, 260}, 400, 360), (page::PixelRect{0, 100, 400, 360}));
  EXPECT_EQ(retouch_crop({100, 200, 300, 260}, 350, 300), (page::PixelRect{0, 100, 350, 300}));

  page::Rgb8 page(120, 90, 30);
  auto crop = crop_for_redraw(page, {10, 10, 110, 80});
  ASSERT_TRUE(crop);
  EXPECT_EQ((std::pair{crop->width, crop->height}), redraw_size(100, 70));
  const std::string file = temp_file(crop->png, "png");
  EXPECT_EQ(testing::shell("identify -format '%wx%h %[channels]' '" + file + "'"),
            fmt::format("{}x{} srgb", crop->width, crop->height));
  std::filesystem::remove(file);
  EXPECT_FALSE(crop_for_redraw(page, {10, 10, 10, 80}));
}

TEST(RedrawCrops, PasteBackTouchesOnlyTheRect) {
  page::Rgb8 page(80, 60);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 80; ++x)
      for (unsigned c = 0; c < 3; ++c) page.at(x, y, c) = static_cast<std::uint8_t>((x * 3 + y * 5 + c * 40) % 256);
  page::Rgb8 working(80, 60, 7);
  page::Rgb8 redrawn(33, 17);  // another size: stretched back to the rect
  for (std::uint32_t y = 0; y < 17; ++y)
    for (std::uint32_t x = 0; x < 33; ++x) redrawn.at(x, y, 0) = 250, redrawn.at(x, y, 1) = 10, redrawn.at(x, y, 2) = 10;
  const page::PixelRect rect{20, 10, 60, 40};
  const std::vector<page::PixelRect> areas{{25, 15, 55, 35}};
  const page::Rgb8 out = paste_redrawn_crop(page, working, rect, areas, page::DecodedImage(redrawn), false);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 80; ++x) {
      const bool inside = x >= 20 && x < 60 && y >= 10 && y < 40;
      if (!inside) {
        ASSERT_EQ(out.at(x, y, 0), 7) << x << "," << y;
      }
    }
  EXPECT_EQ(out.at(40, 25, 0), 250);
  // With the grey flag the redrawn crop comes back grey.
  const page::Rgb8 grey = paste_redrawn_crop(page, working, rect, areas, page::DecodedImage(redrawn), true);
  EXPECT_EQ(grey.at(40, 25, 0), grey.at(40, 25, 1));
  EXPECT_EQ(grey.at(40, 25, 1), grey.at(40, 25, 2));
  // Bytes that do not decode end with the decoder's error.
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(paste_redrawn_bytes(page, working, rect, areas, junk, false));
}

TEST(TextFreeRaster, StoredFormAndAreas) {
  RetouchedImage image{page::Rgb8(4, 4, 9), std::vector<page::PixelRect>{{10, 20, 110, 80}}};
  EXPECT_EQ(areas_metadata(image), (std::map<std::string, std::string>{{"areas", "[[10,20,110,80]]"}}));
  image.areas->clear();
  EXPECT_EQ(areas_metadata(image), (std::map<std::string, std::string>{{"areas", "[]"}}));
  image.areas.reset();
  EXPECT_TRUE(areas_metadata(image).empty());
  EXPECT_EQ(*parse_areas_json("[[1,2,3,4],[5,6,7,8]]"), (std::vector<page::PixelRect>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_TRUE(parse_areas_json("[]")->empty());
  for (const char* bad : {"[[1,2,3,-4]]", "[[1,2,3,4.5]]", "[[1,2,3]]", "{}", "[[1,2,3,4294967296]]", "[1"})
    EXPECT_FALSE(parse_areas_json(bad)) << bad;

  // One grey channel when every pixel is grey, RGB as soon as one is not; quality 92 both ways.
  page::Rgb8 raster(20, 10, 120);
  for (bool coloured : {false, true}) {
    if (coloured) raster.at(3, 4, 2) = 121;
    auto jpeg = encode_text_free_jpeg(raster);
    ASSERT_TRUE(jpeg);
    const std::string file = temp_file(*jpeg, "jpg");
    EXPECT_EQ(testing::shell("identify -format '%Q %[channels]' '" + file + "'"), coloured ? "92 srgb" : "92 gray");
    std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service

namespace lurafe::pipeline::stages::service {
namespace {

// The cleaning stage with the service-backed steps retouches a block lettered on tone: the page's
// "text-free" raster is stored as a JPEG of quality 92 whose "areas" read back as the block's area.
TEST(RetouchStage, StoresTheTextFreeRasterWithItsAreas) {
  Service service;
  service.standin.account({{"redraw", "white"}, {"redraw_polls", 1}});
  stages::testing::StageScene s(200, 160);
  page::Gray8 art(200, 160, 255);
  for (std::uint32_t y = 0; y < 160; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) art.at(x, y) = ((x / 2 + y / 2) % 2) ? 30 : 220;
  s.add_image("source", art);
  const auto t = s.detect({stages::testing::detected("text", {60, 50, 160, 90})});
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_text_translation(
        e, t[0].layer, scene::TextRecord{"HELLO", scene::Origin::user(), *scene::parse_language_tag("en")}));
  });
  StageContext context = s.context(Stage::Inpainting);
  context.retouch = std::make_shared<const RetouchOrder>(RetouchOrder{s.page(), {t[0].region}, {}});
  const auto resources = make_stage_resources(make_service_steps());
  auto output = service.run(inpainting_stage()->run(resources, context));
  ASSERT_TRUE(output) << output.error().to_string();
  s.apply(*output);

  auto asset = s.snapshot()->asset(s.page(), "text-free");
  ASSERT_TRUE(asset && *asset);
  EXPECT_EQ((*asset)->media_type, "image/jpeg");
  const page::PixelRect area{52, 42, 168, 98};  // 100 × 40 padded by 8
  EXPECT_EQ(*parse_areas_json((*asset)->metadata.properties.at("areas")), std::vector<page::PixelRect>{area});
  const Bytes jpeg = s.blob((*asset)->blob);
  const std::string file = temp_file(jpeg.span(), "jpg");
  EXPECT_EQ(testing::shell("identify -format '%Q %wx%h' '" + file + "'"), "92 200x160");
  std::filesystem::remove(file);
  // The block came back white, so nothing of it is left for a retouch.
  auto blocks = service.run(page_blocks(s.context(Stage::Inpainting), testing::shared(art)));
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_TRUE((*blocks)[0].retouched);
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
