/*
 * Tests the cloud detection of a page: how service outlines are brought to page pixels and capped
 * on hostile input, the layout flags read from the project, the exact text of the debug lines, and
 * whole runs of detect_page_text against a local service. The run tests check which requests were
 * sent and what the installed context keeps after a success or a failure. The DetectRun fixture
 * builds a lettered page and runs one detection per call. The failure tests change the service's
 * scripted replies or the installed context before they call.
 */
#include "pipeline/stages/service/detect.h"

#include "pipeline/stages/service/segment_regions.h"
#include "pipeline/stages/service/service_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using page::layout::LayoutBlock;
using page::layout::Placement;
using testing::json;
using testing::requests_to;
using testing::Service;

// Writes a project in the given source language, plus a webtoon record of width 100 when `webtoon`
// is set, since layout_options reads both. The parsed tag is dereferenced, so `source` must be a
// tag that parses.
void set_project(stages::testing::SceneFixture& scene, std::string source, bool webtoon) {
  scene.user_edit([&](scene::SceneEdit& e) {
    scene::Project p;
    p.source_language = *scene::parse_language_tag(source);
    ASSERT_TRUE(scene::write_project(e, p));
    if (webtoon) {
      scene::Webtoon w;
      w.width = 100;
      ASSERT_TRUE(scene::write_project_webtoon(e, w));
    }
  });
}

// The outlines are divided by the scale, so a scale of 0.5 doubles them: (100, 50) becomes (200,
// 100) and (3, 4) becomes (6, 8). A scale of 1 leaves points as they are.
TEST(Detect, ServicePointsComeBackInPagePixels) {
  cloud::Polygons p;
  p.bubbles = {{{100, 50}, {1, 2}}};
  p.glyphs = {{{3, 4}}};
  const page::Polygons half = to_page_pixels(p, 0.5f);
  EXPECT_EQ(half.bubbles[0][0], (page::Point{200, 100}));
  EXPECT_EQ(half.glyphs[0][0], (page::Point{6, 8}));
  EXPECT_EQ(to_page_pixels(p, 1.0f).bubbles[0][0], (page::Point{100, 50}));
}

// Bubbles with NaN, infinite and huge coordinates, one bubble of kMaxOutlinePoints + 1 points, and
// a zigzag glyph of exactly kMaxOutlinePoints points. Only the bubble over the cap is dropped;
// outlines holding NaN are kept.
TEST(Detect, HostileOutlinesCostBoundedWork) {
  cloud::Polygons p;
  const float nan = std::nanf(""), inf = INFINITY;
  p.bubbles = {{{nan, 1}, {inf, -inf}, {1e9f, 1e9f}, {-1e9f, 3}}, cloud::Polygon(kMaxOutlinePoints + 1, {5, 5})};
  cloud::Polygon zigzag;
  for (std::size_t i = 0; i < kMaxOutlinePoints; ++i) zigzag.push_back({float(i % 200), i % 2 ? 0.0f : 100.0f});
  p.glyphs = {zigzag, {{nan, nan}, {nan, 2}, {3, nan}}};
  const page::Polygons page_pixels = to_page_pixels(p, 0.5f);
  ASSERT_EQ(page_pixels.bubbles.size(), 1u);  // the one over the cap is left out
  ASSERT_EQ(page_pixels.glyphs.size(), 2u);
  // Finite huge values are not clamped here: 1e9 divided by 0.5 comes back as 2e9.
  EXPECT_EQ(page_pixels.bubbles[0][2], (page::Point{2e9f, 2e9f}));

  // The hostile outlines, a non-finite text box and hand-made blocks with NaN or infinite rects
  // then go through layout analysis and region segmentation on a 200 x 100 page.
  const page::Gray8 gray(200, 100, 90);
  const std::vector<page::PageRect> boxes = {{10, 10, 50, 40}, {nan, 0, inf, 1e9f}};
  const auto layout = page::layout::analyze_page(boxes, page_pixels, gray, {});
  page::layout::PageLayout with_bubble = layout;
  with_bubble.bubbles.push_back(page_pixels.bubbles[0]);
  // A block placed in the bubble just appended, with a non-finite rect, and then a free block that
  // is all NaN.
  with_bubble.blocks.push_back({Placement::bubble(with_bubble.bubbles.size() - 1), {-inf, nan, 1e9f, inf}, false});
  with_bubble.blocks.push_back({Placement::free(), {nan, nan, nan, nan}, false});
  const PageDetection d = segment_regions(gray, with_bubble, page_pixels.glyphs,
                                          std::vector<page::PageRect>{{-1e9f, nan, inf, 50}});
  for (const DetectedRegion& r : d.regions) {
    // Each region's rect stays within 201 x 101, its mask has one entry per rect pixel, and its
    // bounds lie within 0..200.
    EXPECT_LE(std::uint64_t{r.rect.width} * r.rect.height, 201u * 101u);
    EXPECT_EQ(r.mask.size(), std::size_t{r.rect.width} * r.rect.height);
    for (float b : r.bounds) EXPECT_TRUE(b >= 0 && b <= 200) << b;
  }
}

// The cases follow the header's rule. "ja" never searches empty bubbles, and "ko" searches only
// when it is not a webtoon. Right to left is set for "ja" and "zh-Hant" and not for "ko".
TEST(Detect, LayoutFlags) {
  struct Case {
    std::string source;
    bool webtoon, search, right_to_left;
  } cases[] = {{"ja", false, false, true}, {"ja", true, false, true}, {"ko", true, false, false},
               {"ko", false, true, false}, {"zh-Hant", false, true, true}};
  for (const Case& c : cases) {
    stages::testing::SceneFixture scene;
    set_project(scene, c.source, c.webtoon);
    const auto o = layout_options(*scene.snapshot());
    EXPECT_EQ(o.search_empty_bubbles, c.search) << c.source << c.webtoon;
    EXPECT_EQ(o.right_to_left, c.right_to_left) << c.source;
  }
}

// Each bubble line holds the outline's bounding box and enclosed area: the 10 x 10 square gives
// 100, the 41.5 x 30 rectangle gives 1245, the two-point outline gives 0 and the triangle
// (0,0),(3,0),(0,1) gives 1.5. Floats print with at least one decimal, or in exponent form for
// 1e-5. A segment's bubble index is printed as stored, even 3 with only three bubbles.
TEST(Detect, DiagnosticLines) {
  page::layout::PageLayout layout;
  layout.bubbles = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 0}, {41.5f, 0}, {41.5f, 30}, {0, 30}}, {{1, 2}, {3, 4}}};
  layout.blocks = {LayoutBlock{Placement::bubble(3), {12, 40.5f, 230, 96}, false},
                   LayoutBlock{Placement::free(), {0.1f, 1e-5f, 2, 3}, true}};
  const std::vector<page::PageRect> boxes = {{12, 40.5f, 230, 96}, {300, 52, 410, 88}};
  EXPECT_EQ(debug_lines(boxes, layout),
            "texts: [[12.0, 40.5, 230.0, 96.0], [300.0, 52.0, 410.0, 88.0]]\n"
            "bubble 0: [0.0, 0.0, 10.0, 10.0] area 100\n"
            "bubble 1: [0.0, 0.0, 41.5, 30.0] area 1245\n"
            "bubble 2: [1.0, 2.0, 3.0, 4.0] area 0\n"
            "segment: Segment { rect: [12.0, 40.5, 230.0, 96.0], bubble: Some(3), sfx: false }\n"
            "segment: Segment { rect: [0.1, 1e-5, 2.0, 3.0], bubble: None, sfx: true }\n");
  // With no boxes and an empty layout, only the texts line is written.
  EXPECT_EQ(debug_lines({}, {}), "texts: []\n");
  layout.bubbles = {{{0, 0}, {3, 0}, {0, 1}}};
  layout.blocks.clear();
  EXPECT_EQ(debug_lines({}, layout), "texts: []\nbubble 0: [0.0, 0.0, 3.0, 1.0] area 1.5\n");
}

// A white 400 x 600 page with lettering under the stand-in models' text boxes, and the comic
// segmentation around them.
struct DetectRun : ::testing::Test {
  Service service{{"--segmentation", (testing::source_dir() / "tools/standin/comic-segmentation.json").string()}};
  stages::testing::SceneFixture scene;
  Image image = testing::shared(lettered());

  // Two dark patterned blocks on white: x 50..149 by y 75..104, and x 25..54 by y 375..404.
  static page::Gray8 lettered() {
    page::Gray8 g(400, 600, 255);
    for (std::uint32_t y = 75; y < 105; ++y)
      for (std::uint32_t x = 50; x < 150; ++x)
        if ((x / 4 + y / 5) % 3 == 0) g.at(x, y) = 20;
    for (std::uint32_t y = 375; y < 405; ++y)
      for (std::uint32_t x = 25; x < 55; ++x)
        if ((x / 3 + y / 4) % 2 == 0) g.at(x, y) = 30;
    return g;
  }
  // Runs one whole detection of the fixture's page to completion on the service's runtime.
  Result<PageDetection, Error> detect(bool script) {
    return service.run(detect_page_text(scene.page, scene.snapshot(), image, script));
  }
};

// The script form sends no models request and one segment request. Its body carries the uploaded
// hash, "script":true and the scene's source language.
TEST_F(DetectRun, TheScriptFormNamesNoModel) {
  auto d = detect(true);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->width, 400u);
  EXPECT_EQ(d->height, 600u);
  std::size_t bubbles = 0, texts = 0, panels = 0;
  for (const DetectedRegion& r : d->regions) {
    bubbles += r.kind == "bubble";
    texts += r.kind == "text";
    panels += r.kind == "panel";
  }
  EXPECT_GE(bubbles, 1u);
  EXPECT_GE(texts, 2u);
  EXPECT_EQ(panels, 1u);
  const json log = service.log();
  EXPECT_TRUE(requests_to(log, "/api/v1/models").empty());
  const auto seg = requests_to(log, "/api/v1/segment");
  ASSERT_EQ(seg.size(), 1u);
  // The hash the segment body must carry is the one the upload sent with its first part.
  const std::string hash = requests_to(log, "/upload/")[0]["parts"][0]["sha256"];
  EXPECT_EQ(seg[0]["body"], R"({"imageHash":")" + hash + R"(","script":true,"sourceLang":"ja"})");
  // After a success, the context keeps the hash and a service page id. No price is left for this
  // reply.
  EXPECT_EQ(service.context->image_hash(scene.page), hash);
  EXPECT_TRUE(service.context->service_page_id(scene.page).has_value());
  EXPECT_EQ(service.context->take_over_price(scene.page), std::nullopt);
}

TEST_F(DetectRun, StandardFormDiagnosticsAndThePrice) {
  // The control call makes every default reply one elliptical bubble, outside the allowance
  // ("within": false) and priced 3, so the price is left for take_over_price.
  service.standin.control("POST", "/_standin/segmentation",
                          R"({"default":{"bubbles":[{"ellipse":[0.25,0.15,0.2,0.09]}],"within":false,"price":3}})");
  ::setenv("LURAFE_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  auto d = detect(false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("LURAFE_DEBUG");
  ASSERT_TRUE(d) << d.error().to_string();
  // The models' boxes are fractions of the page size in 32-bit floats: 0.3 x 400 is 120.00001.
  EXPECT_TRUE(err.starts_with("texts: [[40.0, 60.0, 120.00001, 120.0], [20.0, 360.0, 60.000004, 420.0], ")) << err;
  EXPECT_NE(err.find("\nbubble 0: ["), std::string::npos) << err;
  EXPECT_NE(err.find("\nsegment: Segment { rect: ["), std::string::npos) << err;
  const auto seg = requests_to(service.log(), "/api/v1/segment");
  // The standard form names its model, "standard", in the segment body.
  EXPECT_NE(seg[0]["body"].get<std::string>().find(R"("model":"standard")"), std::string::npos);
  EXPECT_EQ(service.context->take_over_price(scene.page), 3.0);

  // Without LURAFE_DEBUG nothing is written.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(detect(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DetectRun, WhatAFailureLeaves) {
  // A 451 reply with an error body becomes an error naming the content check and the body's
  // category.
  service.script("POST /api/v1/segment", json{{"status", 451}, {"body", R"({"error":"blocked","category":"x"})"}});
  auto d = detect(false);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_string(), "page blocked by the content check (x)");
  // The hash is stored before the segment call, so it survives the failure, but no page id is
  // stored.
  EXPECT_TRUE(service.context->image_hash(scene.page).has_value());  // kept from before the call
  EXPECT_EQ(service.context->service_page_id(scene.page), std::nullopt);

  // With no context installed, the detection fails with the setup error.
  cloud::LurafeContext::uninstall_for_tests();
  auto none = detect(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Lurafe is not set up (no context installed)");
}

// The context's detector model fails when it runs on the 3000 x 2 page. The error carries the
// "text detection failed: " prefix, no hash is stored and the service log stays empty, so the
// detector runs before any upload.
TEST(DetectFailure, ADetectorFailureLeavesNoHash) {
  // A model that fails at run time for a page 3000 pixels wide, with the comic model beside it.
  const auto dir = std::filesystem::temp_directory_path() / ("lurafe-detector-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::filesystem::path(LURAFE_BINARY_DIR) / "testdata/detector/fails-at-run.onnx",
                             dir / "detector.onnx", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(testing::detector_model().parent_path() / "detector-comic.onnx",
                             dir / "detector-comic.onnx", std::filesystem::copy_options::overwrite_existing);
  Service service;
  // The current context is cleared first so the install below, which must succeed, puts this
  // context in place.
  cloud::LurafeContext::uninstall_for_tests();
  cloud::GatewayOptions o;
  o.base_address = service.standin.url();
  auto context = std::make_shared<cloud::LurafeContext>(std::move(*cloud::Gateway::create("1", o)), dir / "detector.onnx");
  ASSERT_TRUE(cloud::LurafeContext::install(context));
  stages::testing::SceneFixture scene;
  auto d = service.run(detect_page_text(scene.page, scene.snapshot(), testing::shared(page::Gray8(3000, 2, 255)), false));
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().to_string().starts_with("text detection failed: ")) << d.error().to_string();
  EXPECT_EQ(context->image_hash(scene.page), std::nullopt);
  EXPECT_TRUE(service.log().empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
