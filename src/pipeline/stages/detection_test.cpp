// The detection stage on fixture scenes with scripted cloud steps: when it is done, what a second
// detection replaces and keeps, and the whole run's writes, masks, messages and event.
#include <gtest/gtest.h>

#include "pipeline/stages/detection.h"
#include "pipeline/stages/regions.h"
#include "pipeline/stages/test_support.h"
#include "scene/components/page_readers.h"
#include "scene/stored/page_components.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::pipeline::stages {
namespace {

using testing::detected;
using testing::SceneFixture;

ProducerStamp detection_stamp() { return *ProducerStamp::create(scene::producers::kDetection, "lurafe"); }

// What a detection run would leave: the regions with texts and layers, and the segmentation mark.
void detect(SceneFixture& f, const std::vector<DetectedRegion>& regions) {
  // The edit is opened under the detection generation, so every write in this helper carries one
  // generation.
  scene::SceneEdit edit = f.snapshot()->edit_generated(detection_stamp().generation);
  auto w = write_detected_regions(edit, *f.snapshot(), f.page, "en", regions, detection_stamp());
  // A failed ASSERT in a helper returns only from the helper; callers wrap replace_previous in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  ASSERT_TRUE(w) << w.error().to_string();
  ASSERT_TRUE(link_detected_regions(edit, *w));
  // The signature is read from the committed snapshot before this edit lands, so the segmented
  // mark records the mask as it was at detection time.
  const std::string signature = *scene::page_mask_signature(*f.snapshot(), f.page);
  ASSERT_TRUE(scene::pipeline::write_page_segmented(
      edit, f.page, scene::Segmented{scene::Origin::generated(detection_stamp().generation), signature, ""}));
  f.commit(std::move(edit));
}

// Takes the context by value, so the fixture's own context keeps its whole-page scope.
StageContext with_region(StageContext c, Bounds b) {
  c.region = PageRegion{c.page, b};
  return c;
}

// Detection's removal of the regions it made before, committed.
void replace_previous(SceneFixture& f, const StageContext& context) {
  scene::SceneEdit edit = f.snapshot()->edit_generated(detection_stamp().generation);
  auto r = detection::replace_previous_regions(context, edit, detection_stamp());
  ASSERT_TRUE(r) << r.error().to_string();
  f.commit(std::move(edit));
}

TEST(DetectionIsDone, WholePageFollowsTheMaskSignature) {
  SceneFixture f;
  // A fresh fixture has no segmented mark, so the page is not done.
  EXPECT_FALSE(*detection::is_done(f.context()));
  detect(f, {detected("text", {1, 1, 5, 5})});
  EXPECT_TRUE(*detection::is_done(f.context()));
  // A mask region added by the reader makes the page due again; detecting again settles it.
  f.user_edit([&](scene::SceneEdit& e) {
    const EntityId m = *e.create_entity(f.page, scene::SiblingPosition::end());
    ASSERT_TRUE(scene::write_geometry(e, m, scene::Geometry::rectangle(10, 10, 20, 20)));
    ASSERT_TRUE(scene::write_analysis_region(
        e, m, scene::Region{scene::Origin::user(), scene::region_kinds::mask(), std::nullopt}));
  });
  EXPECT_FALSE(*detection::is_done(f.context()));
  // Detecting nothing still writes a segmented mark with the new signature, which is enough to
  // settle the page.
  detect(f, {});
  EXPECT_TRUE(*detection::is_done(f.context()));
}

TEST(DetectionIsDone, RegionScopeLooksForTextRegionsInScope) {
  SceneFixture f;
  detect(f, {detected("panel", {0, 0, 100, 100}), detected("text", {60, 60, 70, 70})});
  struct Case {
    Bounds bounds;
    bool done;
  };
  // The panel covers all three scopes but does not make any of them done by itself; the message
  // prints the case's x to tell a failing case apart.
  for (const Case& c : std::vector<Case>{{{0, 0, 50, 50}, false}, {{65, 65, 2, 2}, true}, {{70, 70, 5, 5}, false}})
    EXPECT_EQ(*detection::is_done(with_region(f.context(), c.bounds)), c.done) << c.bounds.x;
}

TEST(ReplacePreviousRegions, RemovesWhatDetectionMadeAndKeepsTheReaders) {
  SceneFixture f;
  detect(f, {detected("bubble", {0, 0, 40, 40}), detected("text", {1, 1, 5, 5}, 0), detected("text", {60, 60, 70, 70})});
  // The reader's own region, and one taken over.
  EntityId own;
  f.user_edit([&](scene::SceneEdit& e) {
    own = *e.create_entity(f.page, scene::SiblingPosition::end());
    ASSERT_TRUE(scene::write_geometry(e, own, scene::Geometry::rectangle(80, 80, 5, 5)));
    ASSERT_TRUE(scene::write_analysis_region(
        e, own, scene::Region{scene::Origin::user(), scene::region_kinds::text(), std::nullopt}));
  });
  // Two text contents, one per detected text region; the bubble and the reader's region add none.
  const std::size_t before_texts = f.count_with(scene::keys::kTextContent);
  ASSERT_EQ(before_texts, 2u);

  // ASSERT_NO_FATAL_FAILURE stops the test here when the helper's assertions failed.
  ASSERT_NO_FATAL_FAILURE(replace_previous(f, f.context()));
  const auto left = f.regions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, own);
  // Text contents and text layers are removed together with their regions.
  EXPECT_EQ(f.count_with(scene::keys::kTextContent), 0u);
  EXPECT_EQ(f.count_with(scene::keys::kLayerText), 0u);
}

TEST(ReplacePreviousRegions, LinesTheReaderClaimedStay) {
  SceneFixture f;
  detect(f, {detected("text", {1, 1, 5, 5}), detected("text", {60, 60, 70, 70})});
  // A placed script takes over the first line and its layer.
  EntityId claimed_text, claimed_layer;
  f.user_edit([&](scene::SceneEdit& e) {
    for (const EntityId& id : f.descendants()) {
      if (f.has(id, scene::keys::kTextContent)) {
        // The line's recognized-from relation leads to the region it was read from, and that
        // region's geometry tells the two lines apart.
        auto from = *scene::find_recognized_from_relation(*f.snapshot(), id);
        auto geometry = *f.snapshot()->geometry(from->record().relation.target);
        // Only the line read from the region whose first point has x = 1 is claimed.
        if (geometry->polygon[0].x != 1) continue;
        claimed_text = id;
        // The layer is the source of the first incoming presents relation.
        auto layer = scene::first_relation(scene::incoming_presents_relations(*f.snapshot(), id));
        claimed_layer = layer->record().relation.source;
        ASSERT_TRUE(e.claim_entity(claimed_text));
        ASSERT_TRUE(e.claim_entity(claimed_layer));
      }
    }
  });
  // Ensures the loop found the line, so the checks below test a real entity.
  ASSERT_NE(claimed_text, EntityId());

  ASSERT_NO_FATAL_FAILURE(replace_previous(f, f.context()));
  // Both regions go; the claimed line stays with its layer, which still presents it.
  EXPECT_TRUE(f.regions().empty());
  EXPECT_TRUE(f.snapshot()->state().contains_entity(claimed_text));
  EXPECT_TRUE(f.snapshot()->state().contains_entity(claimed_layer));
  // Only the claimed line's text content is left.
  EXPECT_EQ(f.count_with(scene::keys::kTextContent), 1u);
  EXPECT_EQ(f.snapshot()->entity(claimed_layer)->presented_content()->id(), claimed_text);
  // And the page can be detected again.
  detect(f, {detected("text", {1, 1, 5, 5})});
  // Re-detection adds one region beside the claimed line without clashing with it.
  EXPECT_EQ(f.regions().size(), 1u);
}

TEST(ReplacePreviousRegions, ARegionTheReaderTiedALayerToStays) {
  SceneFixture f;
  detect(f, {detected("text", {1, 1, 5, 5}), detected("text", {60, 60, 70, 70})});
  // The first region is the target of the reader's fits-to relation below.
  const EntityId tied = f.regions()[0].first;
  f.user_edit([&](scene::SceneEdit& e) {
    const EntityId text = *e.write_text_content(f.page, scene::SiblingPosition::end());
    const EntityId layer = *e.write_text_layers(f.page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), text, {});
    // The relation runs from the reader's new layer to the detected region.
    ASSERT_TRUE(e.create_relation(scene::relation_kinds::kFitsTo, layer, tied));
  });
  ASSERT_NO_FATAL_FAILURE(replace_previous(f, f.context()));
  const auto left = f.regions();
  ASSERT_EQ(left.size(), 1u);
  // The tied region is kept while the other detected region goes.
  EXPECT_EQ(left[0].first, tied);
}

TEST(ReplacePreviousRegions, RegionScopeKeepsWhatLiesOutside) {
  SceneFixture f;
  detect(f, {detected("text", {1, 1, 5, 5}), detected("text", {60, 60, 70, 70})});
  // The scope at 50,50 sized 50 × 50 reaches the region at 60,60 but not the one at 1,1.
  ASSERT_NO_FATAL_FAILURE(replace_previous(f, with_region(f.context(), {50, 50, 50, 50})));
  const auto left = f.regions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ((*f.snapshot()->geometry(left[0].first))->polygon[0].x, 1);
  // The kept region keeps its text content too.
  EXPECT_EQ(f.count_with(scene::keys::kTextContent), 1u);
}

}  // namespace
}  // namespace lurafe::pipeline::stages
