/*
 * Tests collect_page_text_areas, is_sfx_text and has_label on pages built with PageBuilder. The
 * helpers make detection analyses, regions with geometry, and texts with optional roles, so one
 * page can hold every skip rule, bubble choice and role rule at once. Other cases store malformed
 * component bytes or an unvalidated role payload to check that a failed read ends the whole call
 * with its error.
 */
#include "scene/components/text_areas.h"

#include <gtest/gtest.h>

#include "scene/components/semantics_fixture.h"

namespace lurafe::scene {
namespace {

using namespace testing;
namespace rk = relation_kinds;

// Every label gets confidence 0.5; has_label compares only the kind text.
DetectionAnalysis detection(std::initializer_list<std::string_view> labels) {
  DetectionAnalysis d{Origin::user(), {}};
  for (std::string_view l : labels) d.labels.push_back(DetectionLabel{RegionKind::unchecked(std::string(l)), 0.5f});
  return d;
}

ComponentList with_detection(DetectionAnalysis d) {
  ComponentList l;
  put<kinds::DetectionAnalysis>(l, d);
  return l;
}

// Adds region and geometry to the list passed in, so a detection component can travel with the
// same entity.
ComponentList region_components(std::string_view kind, std::vector<Point> polygon, ComponentList l = {}) {
  put<kinds::Region>(l, Region{Origin::user(), RegionKind::unchecked(std::string(kind)), std::nullopt});
  put<kinds::Geometry>(l, Geometry{Origin::user(), std::move(polygon)});
  return l;
}

// With no role the text has no TextRole component at all, which is a different case from a role
// outside the family.
EntityId text_with_role(PageBuilder& b, int n, std::optional<std::string> role) {
  ComponentList l;
  put<kinds::TextContent>(l, TextContent{Origin::user()});
  if (role) put<kinds::TextRole>(l, TextRole{Origin::user(), *role});
  return b.entity(n, std::move(l));
}

// A bubble region and a plain text give no areas. An unknown page id fails with EntityNotFound
// instead of returning an empty result.
TEST(TextAreas, PageWithoutTextRegionsAndUnknownPage) {
  PageBuilder b;
  b.box_region(10, region_kinds::kBubble, 0, 0, 10, 10);
  b.text(11);
  const SceneSnapshot s = b.snapshot();
  const TextAreas areas = *collect_page_text_areas(s, b.page());
  EXPECT_TRUE(areas.bubbles.empty());
  EXPECT_TRUE(areas.areas.empty());
  EXPECT_TRUE(areas.roles.empty());
  EXPECT_EQ(collect_page_text_areas(s, eid(4000)).error().kind(), SceneError::Kind::EntityNotFound);
}

TEST(TextAreas, BubblesBoundsSoundEffectsAndRoles) {
  PageBuilder b;
  // The page's own components never make it an area, even if it carried a region.
  const EntityId bubble = b.region(10, region_kinds::kBubble, std::vector<Point>{{0.1, 0}, {100, 0}, {100, 50}});
  // The rectangle polygon runs (200,0), (240,0), (240,40), (200,40), which is the order the
  // outline at index 1 must keep.
  const EntityId other_bubble = b.box_region(11, region_kinds::kBubble, 200, 0, 40, 40);
  const EntityId r1 = b.box_region(20, region_kinds::kText, 10, 10, 20, 10);
  const EntityId r2 = b.region(21, region_kinds::kText, std::vector<Point>{{5, 7}, {30, 2}, {12, 40}});
  const EntityId r3 = b.box_region(22, region_kinds::kText, 210, 5, 5, 5);
  // Detection labels bubble and sfx, so r4 is a sound effect although it lies in no bubble.
  const EntityId r4 =
      b.entity(23, region_components(region_kinds::kText, Geometry::rectangle(1, 2, 3, 4).polygon,
                                     with_detection(detection({region_kinds::kBubble, region_kinds::kSfx}))));
  // Kind sfx rather than text, so no area is produced even with geometry.
  b.entity(24, region_components(region_kinds::kSfx, Geometry::rectangle(0, 0, 9, 9).polygon));  // no area
  b.region(25, region_kinds::kText, std::nullopt);  // no geometry: skipped
  // The label "dev.lurafe.region.sfx-like" only starts like the sfx kind, so r5 stays false.
  const EntityId r5 = b.entity(26, region_components(region_kinds::kText, Geometry::rectangle(0, 0, 1, 1).polygon,
                                                     with_detection(detection({"dev.lurafe.region.sfx-like"}))));
  // A region further down the tree is met in pre-order, after its ancestors' earlier siblings.
  ComponentList grp;
  put<kinds::Group>(grp, Group{Origin::user(), "folder"});
  // The folder is a group, not a region, so it yields no area itself; only its child counts.
  const EntityId folder = b.entity(27, grp);
  const EntityId nested = b.entity(28, region_components(region_kinds::kText, Geometry::rectangle(7, 7, 1, 1).polygon),
                                   folder);

  // r1 is the first text region walked, so bubble gets index 0; r2 and nested reuse it.
  b.relate(5, rk::kInside, r1, bubble);
  b.relate(6, rk::kInside, r2, bubble);
  // Inside two bubbles: the relation with the smaller id names the bubble.
  b.relate(8, rk::kInside, r3, bubble);
  // Relation 3 is smaller than 8, so r3 lies in other_bubble, which becomes index 1 when r3 first
  // meets it.
  b.relate(3, rk::kInside, r3, other_bubble);
  b.relate(12, rk::kInside, nested, bubble);

  // Two roles on r1: the text whose relation id is larger wins, whatever the insertion order.
  b.relate(41, rk::kRecognizedFrom, text_with_role(b, 30, "dev.lurafe.text.dialogue"), r1);
  b.relate(40, rk::kRecognizedFrom, text_with_role(b, 31, "dev.lurafe.text.caption"), r1);
  // r2: a 15-byte role outside the family and a text without a role leave no entry.
  b.relate(42, rk::kRecognizedFrom, text_with_role(b, 32, "dev.lurafe.text"), r2);
  b.relate(43, rk::kRecognizedFrom, text_with_role(b, 33, std::nullopt), r2);
  // "dev.lurafe.textual" starts with "dev.lurafe.text" but not with the dotted prefix, so r4 gets
  // no role.
  b.relate(44, rk::kRecognizedFrom, text_with_role(b, 34, "dev.lurafe.textual"), r4);
  // Role and sound effect are independent: r5 gets the role "sfx" while its area stays false.
  b.relate(45, rk::kRecognizedFrom, text_with_role(b, 35, "dev.lurafe.text.sfx"), r5);

  const TextAreas got = *collect_page_text_areas(b.snapshot(), b.page());
  ASSERT_EQ(got.bubbles.size(), 2u);
  EXPECT_EQ(got.bubbles[0], (Outline{{0.1f, 0.f}, {100.f, 0.f}, {100.f, 50.f}}));
  EXPECT_EQ(got.bubbles[1], (Outline{{200.f, 0.f}, {240.f, 0.f}, {240.f, 40.f}, {200.f, 40.f}}));
  // Box bounds are x, y, x+w, y+h; for example, (10,10,20,10) gives {10,10,30,20}.
  const std::vector<TextArea> want = {
      {0, {10, 10, 30, 20}, false},    // r1
      {0, {5, 2, 30, 40}, false},      // r2: bounds of an irregular polygon
      {1, {210, 5, 215, 10}, false},   // r3
      {std::nullopt, {1, 2, 4, 6}, true},  // r4: sfx among other labels
      {std::nullopt, {0, 0, 1, 1}, false},  // r5: only an exact label counts
      {0, {7, 7, 8, 8}, false},        // nested
  };
  // Six areas: regions 24 and 25 are absent, and nested comes last because its folder follows the
  // other regions.
  EXPECT_EQ(got.areas, want);
  EXPECT_EQ(got.roles, (std::map<EntityId, std::string>{{r1, "dialogue"}, {r5, "sfx"}}));
}

// Each block checks one way the gathering stops early: a bubble without geometry, an undecodable
// detection, and a refused role.
TEST(TextAreas, FailedReadsEndTheGathering) {
  {
    PageBuilder b;
    const EntityId r = b.box_region(20, region_kinds::kText, 0, 0, 5, 5);
    ComponentList l;
    // This bubble region has no geometry component, so resolving r's bubble fails.
    put<kinds::Region>(l, Region{Origin::user(), region_kinds::bubble(), std::nullopt});
    const EntityId bubble = b.entity(21, l);
    b.relate(1, rk::kInside, r, bubble);
    EXPECT_EQ(collect_page_text_areas(b.snapshot(), b.page()).error().message(),
              "invalid project: bubble " + bubble.to_string() + " has no geometry");
  }
  {
    PageBuilder b;
    ComponentList bad;
    // These bytes do not decode as a detection analysis, so reading it yields a Codec error.
    bad.put(keys::key(keys::kAnalysisDetection), comp("\x01\x07"));
    b.entity(20, region_components(region_kinds::kText, Geometry::rectangle(0, 0, 5, 5).polygon, bad));
    EXPECT_EQ(collect_page_text_areas(b.snapshot(), b.page()).error().kind(), SceneError::Kind::Codec);
  }
  {
    // A role of exactly the family prefix has an empty last part, which the role rule refuses.
    PageBuilder b;
    const EntityId r = b.box_region(20, region_kinds::kText, 0, 0, 5, 5);
    ComponentList l;
    put<kinds::TextContent>(l, TextContent{Origin::user()});
    TextRole role{Origin::user(), "dev.lurafe.text."};
    std::vector<std::uint8_t> payload;
    RecordWriter w(payload);
    role.encode(w);
    // The role is stored from raw encoded bytes, so the refusal happens only when the role is read
    // during the gathering.
    l.put(keys::key(keys::kTextRole), *StoredComponent::create(1, payload));
    b.relate(1, rk::kRecognizedFrom, b.entity(21, l), r);
    EXPECT_EQ(collect_page_text_areas(b.snapshot(), b.page()).error().message(),
              "invalid project: invalid text role: dev.lurafe.text.");
  }
}

// Covers unlinked texts, plain and sfx-labelled regions, an sfx-kind region without the label, and
// two relations on one text.
TEST(SoundEffects, TextIsSfxOnlyThroughItsRegionsDetectionLabel) {
  PageBuilder b;
  const EntityId sfx_region = b.entity(
      20, region_components(region_kinds::kText, Geometry::rectangle(0, 0, 5, 5).polygon,
                            with_detection(detection({region_kinds::kText, region_kinds::kSfx}))));
  const EntityId plain_region = b.box_region(21, region_kinds::kText, 0, 0, 5, 5);
  // A region of kind sfx without the label is not a sound effect for its texts.
  const EntityId sfx_kind = b.box_region(22, region_kinds::kSfx, 0, 0, 5, 5);
  const EntityId unlinked = b.text(30);
  const EntityId from_sfx = b.text(31);
  const EntityId from_plain = b.text(32);
  const EntityId from_kind = b.text(33);
  const EntityId twice = b.text(34);
  b.relate(10, rk::kRecognizedFrom, from_sfx, sfx_region);
  b.relate(11, rk::kRecognizedFrom, from_plain, plain_region);
  b.relate(12, rk::kRecognizedFrom, from_kind, sfx_kind);
  // Two recognized-from relations are no error here; the smaller id decides.
  b.relate(14, rk::kRecognizedFrom, twice, plain_region);
  // Relation 13 is smaller than 14 and points to sfx_region, so twice is true.
  b.relate(13, rk::kRecognizedFrom, twice, sfx_region);
  const SceneSnapshot s = b.snapshot();
  const std::pair<EntityId, bool> cases[] = {
      {unlinked, false}, {from_sfx, true}, {from_plain, false}, {from_kind, false}, {twice, true}};
  // The text id is printed on failure to name the failing case.
  for (const auto& [text, want] : cases) EXPECT_EQ(*is_sfx_text(s, text), want) << text.to_string();

  ComponentList bad;
  // Undecodable detection bytes on the region make is_sfx_text fail with Codec instead of
  // returning false.
  bad.put(keys::key(keys::kAnalysisDetection), comp("\x09"));
  const EntityId broken = b.entity(23, region_components(region_kinds::kText, Geometry::rectangle(0, 0, 5, 5).polygon, bad));
  const EntityId from_broken = b.text(35);
  b.relate(15, rk::kRecognizedFrom, from_broken, broken);
  EXPECT_EQ(is_sfx_text(b.snapshot(), from_broken).error().kind(), SceneError::Kind::Codec);
}

// The match is exact and case-sensitive: neither an upper-case label nor a shorter prefix matches.
TEST(SoundEffects, HasLabelComparesWholeTexts) {
  EXPECT_FALSE(has_label(std::nullopt, region_kinds::kSfx));
  EXPECT_FALSE(has_label(detection({}), region_kinds::kSfx));
  EXPECT_TRUE(has_label(detection({region_kinds::kBubble, region_kinds::kSfx}), region_kinds::kSfx));
  EXPECT_FALSE(has_label(detection({"dev.lurafe.region.SFX", "dev.lurafe.region.sf"}), region_kinds::kSfx));
}

}  // namespace
}  // namespace lurafe::scene
