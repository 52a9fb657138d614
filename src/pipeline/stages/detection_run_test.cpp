// The detection stage's whole run on fixture scenes with scripted cloud steps: what it writes, the text
// mask it stores, what a second run replaces and keeps, the region scope, its messages and its event.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "pipeline/script_placement.h"
#include "pipeline/stages/detection.h"
#include "pipeline/stages/region_mask.h"
#include "pipeline/stages/test_support.h"
#include "pipeline/test_support.h"
#include "runtime/test_support.h"
#include "scene/stored/page_components.h"

namespace lurafe::pipeline::stages {
namespace {

using testing::detected;
using testing::FakeCloudSteps;
using testing::SceneFixture;

// Stamps assets planted as if an earlier detection run had stored them; ownership compares only
// the producer, so the provider name here does not matter.
ProducerStamp detection_stamp() { return *ProducerStamp::create(scene::producers::kDetection, "lurafe"); }

// A page whose grey level varies with position, so the source image is not blank.
codec::Gray8 grey_page(std::uint32_t w, std::uint32_t h) {
  codec::Gray8 g(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) g.at(x, y) = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xff);
  return g;
}

// Two worker threads, a scene holding a 100×200 source image, and a fake detector that returns a
// copy of `detection` as it stands at call time, so a test can set regions after construction.
struct Detecting {
  runtime::Runtime rt{{.worker_threads = 2}};
  SceneFixture f;
  std::shared_ptr<FakeCloudSteps> steps = std::make_shared<FakeCloudSteps>();
  StageResources resources{steps};
  PageDetection detection;

  Detecting() {
    f.add_image(std::nullopt, "source", grey_page(100, 200));
    detection.width = 100;
    detection.height = 200;
    steps->on_detect = [this](const StageContext&, const PageImage&, bool) -> Result<PageDetection, Error> {
      return detection;
    };
  }
  Result<StageOutput, Error> run(StageContext c) {
    return runtime::testing::run(rt, run_detection_stage(resources, std::move(c)));
  }
  // Runs on the whole page and commits the output.
  void run_and_commit(StageContext c) {
    // ASSERT_TRUE returns from this helper only; a failed run skips the commit and the caller's
    // later checks fail on their own.
    auto out = run(std::move(c));
    ASSERT_TRUE(out) << out.error().to_string();
    f.commit(*out);
  }
  std::optional<scene::Asset> asset(std::string_view role) {
    // The EXPECT checks that the lookup succeeded; the result is the asset with the role, or
    // nullopt when none exists.
    auto a = f.snapshot()->asset(f.page, role);
    EXPECT_TRUE(a);
    return a ? *a : std::nullopt;
  }
  codec::Gray8 stored_mask() {
    auto a = asset(kTextMaskRole);
    EXPECT_TRUE(a);
    if (!a) return {};
    // Decodes the stored PNG and expects a grey raster.
    auto decoded = codec::decode(f.blob(a->blob).span());
    EXPECT_TRUE(decoded);
    return std::get<codec::Gray8>(*decoded);
  }
};

TEST(DetectionRun, APageWithoutSourceImageFailsBeforeAnyStep) {
  runtime::Runtime rt{{.worker_threads = 2}};
  SceneFixture f;
  auto steps = std::make_shared<FakeCloudSteps>();
  StageResources resources{steps};
  // The fixture has no source image, so loading fails before the fake records any call.
  auto out = runtime::testing::run(rt, run_detection_stage(resources, f.context()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "page " + f.page.to_string() + " has no source image");
  EXPECT_TRUE(steps->calls().empty());
}

TEST(DetectionRun, WritesRegionsTheMarkAndTheTextMask) {
  Detecting t;
  // An earlier build's bubble mask goes.
  t.f.add_image(detection_stamp(), "bubble-mask", codec::Gray8(100, 200));
  t.steps->image_hashes[t.f.page] = std::string(64, 'a');
  // The first text points at the bubble, index 0; the second stands alone; the panel covers the
  // whole page.
  t.detection.regions = {detected("bubble", {10, 10, 50, 50}), detected("text", {15, 15, 40, 30}, 0),
                         detected("text", {60, 100, 90, 120}), detected("panel", {0, 0, 100, 200})};
  StageContext c = t.f.context();
  // A script with one line on this page makes the stage ask the detector for the script form.
  auto script = std::make_shared<ScriptPlacement>();
  std::map<EntityId, std::vector<page::script::ScriptLine>> lines;
  lines[t.f.page].push_back(page::script::ScriptLine{"hi", std::nullopt, false});
  script->pages = std::make_shared<const std::map<EntityId, std::vector<page::script::ScriptLine>>>(std::move(lines));
  auto settings = std::make_shared<StageSettings>();
  settings->script = script;
  c.settings = settings;
  bool saw_script = false;
  t.steps->on_detect = [&](const StageContext&, const PageImage& image, bool s) -> Result<PageDetection, Error> {
    saw_script = s;
    EXPECT_EQ(codec::image_width(*image), 100u);
    return t.detection;
  };
  pipeline::testing::TraceCapture trace;
  t.run_and_commit(c);
  EXPECT_TRUE(saw_script);

  EXPECT_EQ(t.f.regions().size(), 4u);
  // One text content for each of the two texts; bubbles and panels get none.
  EXPECT_EQ(t.f.count_with(scene::keys::kTextContent), 2u);
  const auto mark = *scene::read_page_segmented(*t.f.snapshot(), t.f.page);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->image_hash, std::string(64, 'a'));
  // Nothing in the fixture has a mask signature, so the mark's signature is empty.
  EXPECT_EQ(mark->mask_signature, "");
  EXPECT_EQ(mark->origin.generation->producer.view(), scene::producers::kDetection);
  // After the commit, a whole-page context counts as done because the mark exists.
  EXPECT_TRUE(*detection::is_done(t.f.context()));

  const auto mask = t.asset(kTextMaskRole);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->media_type, "image/png");
  EXPECT_EQ(mask->metadata.width, std::optional<std::uint32_t>(100));
  EXPECT_EQ(mask->metadata.height, std::optional<std::uint32_t>(200));
  EXPECT_FALSE(t.asset("bubble-mask"));
  // At 100×200 the stage renders with stroke 1; (20,20) lies in the first text and (5,150) in no
  // text.
  EXPECT_EQ(t.stored_mask().vector(), render_region_mask(t.detection.regions, "text", 100, 200, 1).vector());
  EXPECT_EQ(t.stored_mask().at(20, 20), 255);
  EXPECT_EQ(t.stored_mask().at(5, 150), 0);
  // An independent check of the PNG itself.
  test::TempDir dir("lurafe-mask");
  test::write_all(dir.path() / "mask.png", std::vector<std::uint8_t>(t.f.blob(mask->blob).begin(), t.f.blob(mask->blob).end()));
  int status = -1;
  // Needs the pngcheck tool on the path; its report must name the size and the grey format.
  const std::string report = test::run("pngcheck '" + (dir.path() / "mask.png").string() + "'", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("100x200, 8-bit grayscale"), std::string::npos) << report;

  // Exactly one detection event, carrying 2 texts, 1 bubble and the page id.
  const auto events = trace.matching("lurafe_pipeline::stages::detection: detection");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("texts=2"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("bubbles=1"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(t.f.page.to_string()), std::string::npos) << events[0];
}

TEST(DetectionRun, NoTextGivesAClearMaskOfThePageSize) {
  Detecting t;
  // A panel alone draws nothing into the text mask, and with no hash planted the mark's hash is
  // empty.
  t.detection.regions = {detected("panel", {0, 0, 100, 200})};
  t.run_and_commit(t.f.context());
  EXPECT_EQ(t.stored_mask().vector(), std::vector<std::uint8_t>(100 * 200, 0));
  EXPECT_EQ((*scene::read_page_segmented(*t.f.snapshot(), t.f.page))->image_hash, "");
}

TEST(DetectionRun, DetectingAgainReplacesItsOwnAndKeepsTheReadersRegions) {
  Detecting t;
  t.detection.regions = {detected("text", {1, 1, 10, 10}), detected("text", {60, 60, 70, 70})};
  t.run_and_commit(t.f.context());
  EntityId own;
  // A text region the user makes after the first run is not this producer's, so the second run
  // leaves it.
  t.f.user_edit([&](scene::SceneEdit& e) {
    own = *e.create_entity(t.f.page, scene::SiblingPosition::end());
    ASSERT_TRUE(scene::write_geometry(e, own, scene::Geometry::rectangle(80, 80, 5, 5)));
    ASSERT_TRUE(scene::write_analysis_region(
        e, own, scene::Region{scene::Origin::user(), scene::region_kinds::text(), std::nullopt}));
  });
  t.detection.regions = {detected("text", {2, 2, 12, 12})};
  t.run_and_commit(t.f.context());
  const auto regions = t.f.regions();
  // The first run's two texts and what was made from them are gone; the user's region comes first,
  // ahead of the new text.
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].first, own);
  // One text content and one layer text remain, both from the second run.
  EXPECT_EQ(t.f.count_with(scene::keys::kTextContent), 1u);
  EXPECT_EQ(t.f.count_with(scene::keys::kLayerText), 1u);
}

TEST(DetectionRun, ARegionScopeKeepsTheStoredMaskOutside) {
  Detecting t;
  t.detection.regions = {detected("text", {5, 5, 20, 20}), detected("text", {60, 150, 90, 180})};
  t.run_and_commit(t.f.context());
  const codec::Gray8 before = t.stored_mask();

  // Again in a region around the first text only, now found a little lower.
  t.detection.regions = {detected("text", {5, 10, 20, 25}), detected("text", {60, 150, 90, 180})};
  StageContext c = t.f.context();
  const Bounds region{0.5, 0, 40, 40};
  c.region = PageRegion{t.f.page, region};
  t.run_and_commit(c);
  EXPECT_EQ(t.f.regions().size(), 2u);  // the text outside kept from the first run, one new inside
  const codec::Gray8 after = t.stored_mask();
  const codec::Gray8 fresh = render_region_mask(t.detection.regions, "text", 100, 200, 1);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      // Mirrors the stage's pixel test: with x 0.5 and width 40, columns 0 to 40 and rows 0 to 39
      // are inside.
      const bool in = x + 1 > region.x && y + 1 > region.y && x < region.x + region.width && y < region.y + region.height;
      ASSERT_EQ(after.at(x, y), in ? fresh.at(x, y) : before.at(x, y)) << x << "," << y;
    }
  // Row 24 lies within the lowered text's span, 10 to 25, but past the first run's, 5 to 20.
  EXPECT_NE(after.at(10, 24), before.at(10, 24));  // the inside changed
}

TEST(DetectionRun, FailuresAreWrappedByStep) {
  struct Case {
    std::string name;
    std::function<void(Detecting&, StageContext&)> setup;
    std::string message;  // "{page}" stands for the page id
  };
  // The fake's own error passes unchanged; a two-point bubble outline fails in the region writer;
  // a 10×10 stored mask fails only in a region scope, where it is loaded; the oversized raster
  // fails before any write.
  const std::vector<Case> cases = {
      {"detection error unchanged",
       [](Detecting& t, StageContext&) { t.steps->on_detect = nullptr; },
       "no detection is scripted"},
      {"bubble without an outline",
       [](Detecting& t, StageContext&) {
         t.detection.regions = {detected("bubble", {0, 0, 10, 10})};
         t.detection.regions[0].outline.resize(2);
       },
       "failed to write detection output: failed to write detected regions: bubble detection without an outline"},
      {"stored mask of another size",
       [](Detecting& t, StageContext& c) {
         t.f.add_image(detection_stamp(), "text-mask", codec::Gray8(10, 10));
         c = t.f.context();
         c.region = PageRegion{t.f.page, Bounds{0, 0, 5, 5}};
       },
       "failed to write detection output: failed to write detection masks: existing text-mask dimensions do not "
       "match page {page}"},
      {"a raster past the decode budget",
       [](Detecting& t, StageContext&) {
         t.detection.width = 100'000;
         t.detection.height = 100'000;
       },
       "the detection's raster of 100000x100000 is too large"},
  };
  for (const Case& k : cases) {
    Detecting t;
    StageContext c = t.f.context();
    k.setup(t, c);
    auto out = t.run(c);
    ASSERT_FALSE(out) << k.name;
    std::string want = k.message;
    // 6 is the length of "{page}".
    if (auto at = want.find("{page}"); at != std::string::npos) want.replace(at, 6, t.f.page.to_string());
    EXPECT_EQ(out.error().to_string(), want) << k.name;
  }
}

}  // namespace
}  // namespace lurafe::pipeline::stages
