// Detected regions written into the scene: entities, components and relations per kind, the failures
// with their messages, layers made for texts later, and the region-scope selection.
#include <gtest/gtest.h>

#include "pipeline/stages/regions.h"
#include "pipeline/stages/test_support.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::pipeline::stages {
namespace {

using testing::detected;
using testing::SceneFixture;

ProducerStamp detection_stamp() { return *ProducerStamp::create(scene::producers::kDetection, "lurafe"); }

struct Written {
  RegionWrites writes;
  std::optional<Error> error;
};

Written write(SceneFixture& f, const std::vector<DetectedRegion>& regions, bool commit = true) {
  scene::SceneEdit edit = f.snapshot()->edit_generated(detection_stamp().generation);
  auto w = write_detected_regions(edit, *f.snapshot(), f.page, "en", regions, detection_stamp());
  if (!w) return {{}, w.error()};
  auto l = link_detected_regions(edit, *w);
  if (!l) return {{}, l.error()};
  if (commit) f.commit(std::move(edit));
  return {*w, std::nullopt};
}

std::size_t relations_of(const scene::SceneSnapshot& s, std::string_view kind) {
  std::size_t n = 0;
  for (const record::RelationId& id : s.state().sorted_relation_ids())
    if (s.relation_record(id).relation.kind.view() == kind) ++n;
  return n;
}

TEST(DetectedRegions, EachKindGetsItsEntitiesComponentsAndRelations) {
  SceneFixture f;
  DetectedRegion sfx = detected("text", {60, 60, 60, 70});  // x1 = x0: a rectangle 1 wide
  sfx.sfx = true;
  sfx.score = 0.25f;
  const Written w = write(f, {detected("bubble", {10, 10, 50, 50}), detected("text", {12, 12, 30, 20}, 0),
                              detected("text", {12, 25, 30, 40}, 0), sfx, detected("panel", {0, 0, 100, 100}),
                              detected("balloon", {1, 1, 2, 2})});
  ASSERT_FALSE(w.error) << w.error->to_string();
  const scene::SceneSnapshot& s = *f.snapshot();

  const auto regions = f.regions();
  std::vector<std::string> kinds;
  for (const auto& [id, kind] : regions) kinds.push_back(kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"dev.lurafe.region.bubble", "dev.lurafe.region.text",
                                             "dev.lurafe.region.text", "dev.lurafe.region.text",
                                             "dev.lurafe.region.panel", "dev.lurafe.region.unknown"}));
  EXPECT_EQ(f.count_with(scene::keys::kTextContent), 3u);
  EXPECT_EQ(w.writes.bubbles.size(), 1u);
  ASSERT_EQ(w.writes.links.size(), 3u);
  EXPECT_EQ(relations_of(s, scene::relation_kinds::kRecognizedFrom), 3u);
  EXPECT_EQ(relations_of(s, scene::relation_kinds::kPresents), 3u);
  EXPECT_EQ(relations_of(s, scene::relation_kinds::kInside), 2u);  // two texts in one bubble
  EXPECT_EQ(relations_of(s, scene::relation_kinds::kFlowsIn), 2u);
  EXPECT_EQ(relations_of(s, scene::relation_kinds::kFitsTo), 1u);  // the sound effect, to its own region
  for (const auto& link : w.writes.links) {
    if (!link.bubble) continue;
    auto inside = scene::first_relation(scene::outgoing_inside_relations(s, link.region));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->record().relation.target, w.writes.bubbles[0]);
  }

  // Labels: the kind text as detected; the sound effect carries the sfx label with confidence 1.
  const EntityId unknown = regions[5].first;
  EXPECT_EQ(*(*scene::read_analysis_region(s, unknown))->label, "balloon");
  const auto analysis = *scene::read_analysis_detection(s, regions[3].first);
  ASSERT_TRUE(analysis);
  ASSERT_EQ(analysis->labels.size(), 2u);
  EXPECT_EQ(analysis->labels[0].kind.view(), scene::region_kinds::kText);
  EXPECT_EQ(analysis->labels[0].confidence, 0.25f);
  EXPECT_EQ(analysis->labels[1].kind.view(), scene::region_kinds::kSfx);
  EXPECT_EQ(analysis->labels[1].confidence, 1.0f);
  EXPECT_EQ((*scene::read_analysis_detection(s, regions[4].first))->labels.size(), 1u);
  EXPECT_EQ((*scene::read_analysis_region(s, regions[4].first))->origin.generation->producer.view(),
            scene::producers::kDetection);

  // Geometry: the bubble's outline; others their bounds, at least one pixel wide.
  EXPECT_EQ((*s.geometry(regions[0].first))->polygon.size(), 4u);
  EXPECT_EQ((*s.geometry(regions[3].first))->polygon, scene::Geometry::rectangle(60, 60, 1, 10).polygon);
}

TEST(DetectedRegions, NoRegionsWriteNothing) {
  SceneFixture f;
  scene::SceneEdit edit = f.snapshot()->edit_generated(detection_stamp().generation);
  auto w = write_detected_regions(edit, *f.snapshot(), f.page, "en", {}, detection_stamp());
  ASSERT_TRUE(w);
  ASSERT_TRUE(link_detected_regions(edit, *w));
  EXPECT_TRUE(edit.operations().empty());
}

TEST(DetectedRegions, FailuresCarryTheirMessages) {
  DetectedRegion two_points = detected("bubble", {10, 10, 50, 50});
  two_points.outline.resize(2);
  DetectedRegion not_a_number = detected("text", {0, 0, 10, 10});
  not_a_number.bounds[0] = std::numeric_limits<float>::quiet_NaN();
  DetectedRegion bad_score = detected("panel", {0, 0, 10, 10});
  bad_score.score = std::numeric_limits<float>::infinity();
  DetectedRegion bad_label = detected(std::string("te\0xt", 5), {0, 0, 10, 10});
  struct Case {
    DetectedRegion region;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {two_points, "bubble detection without an outline"},
           {not_a_number, "failed to set detected region geometry: invalid project: geometry must contain finite polygon points"},
           {bad_score, "failed to set detection analysis: invalid project: detection confidence is invalid"},
           {bad_label, "failed to set detected region metadata: invalid project: region label is invalid"},
       }) {
    SceneFixture f;
    const Written w = write(f, {c.region}, false);
    ASSERT_TRUE(w.error) << c.message;
    EXPECT_EQ(w.error->to_string(), c.message);
  }
  // Far but finite coordinates are written as they are.
  SceneFixture f;
  EXPECT_FALSE(write(f, {detected("text", {1e9f, 1e9f, 2e9f, 2e9f})}).error);
}

TEST(DetectedRegions, TextsFollowTheirBubblesAfterSelection) {
  const std::vector<DetectedRegion> regions = {detected("bubble", {0, 0, 10, 10}), detected("bubble", {50, 50, 60, 60}),
                                               detected("text", {1, 1, 5, 5}, 0), detected("text", {51, 51, 55, 55}, 1),
                                               detected("panel", {0, 0, 100, 100})};
  const auto kept = select_regions_in_bounds(regions, Bounds{40, 40, 30, 30});
  EXPECT_EQ(kept, (std::vector<std::size_t>{1, 3, 4}));
  const auto copies = copy_selected_regions(regions, kept);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[1].bubble, std::optional<std::size_t>(0));
  // A text whose bubble was left out loses it.
  const auto lone = copy_selected_regions(regions, std::vector<std::size_t>{2});
  EXPECT_EQ(lone[0].bubble, std::nullopt);
  // Touching edges do not overlap.
  EXPECT_TRUE(select_regions_in_bounds(regions, Bounds{10, 10, 5, 5}).size() == 1u);  // only the panel
}

TEST(CreateTextEntity, TiesTheLayerToTheBubbleOrRegionTheTextCameFrom) {
  SceneFixture f;
  ASSERT_FALSE(write(f, {detected("bubble", {0, 0, 40, 40}), detected("text", {1, 1, 5, 5}, 0),
                         detected("text", {60, 60, 70, 70})})
                   .error);
  // The reader removes the texts' layers; a later stage makes them again.
  std::vector<EntityId> texts;
  f.user_edit([&](scene::SceneEdit& e) {
    for (const EntityId& id : f.descendants()) {
      if (f.has(id, scene::keys::kTextContent)) texts.push_back(id);
      if (f.has(id, scene::keys::kLayerText)) {
        ASSERT_TRUE(e.remove_entity(id, scene::RemovalMode::Subtree));
      }
    }
    EXPECT_TRUE(e.write_text_content(f.page, scene::SiblingPosition::end()));
  });
  for (const EntityId& id : f.descendants())
    if (f.has(id, scene::keys::kTextContent) && std::find(texts.begin(), texts.end(), id) == texts.end())
      texts.push_back(id);
  ASSERT_EQ(texts.size(), 3u);

  const ProducerStamp ocr = *ProducerStamp::ocr("model-x");
  scene::SceneEdit edit = f.snapshot()->edit_generated(ocr.generation);
  std::vector<EntityId> layers;
  for (const EntityId& t : texts) {
    auto l = create_text_entity(edit, *f.snapshot(), f.page, "en", t, ocr);
    ASSERT_TRUE(l) << l.error().to_string();
    layers.push_back(*l);
  }
  f.commit(std::move(edit));
  const scene::SceneSnapshot& s = *f.snapshot();
  EXPECT_TRUE(*scene::find_flows_in_relation(s, layers[0]));
  EXPECT_FALSE(*scene::find_fits_to_relation(s, layers[0]));
  EXPECT_TRUE(*scene::find_fits_to_relation(s, layers[1]));
  EXPECT_FALSE(*scene::find_flows_in_relation(s, layers[2]));  // not recognized from a region
  EXPECT_FALSE(*scene::find_fits_to_relation(s, layers[2]));
}

}  // namespace
}  // namespace lurafe::pipeline::stages
