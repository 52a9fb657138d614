/*
 * Tests the schema rules on small one-page scenes built from hand-made component lists, comparing
 * the exact error text for each case. The table tests give one case per rule and build a fresh
 * scene for each case. The relation test first checks endpoints on a scene with no relations, then
 * stores relations one by one to check duplicate and conflict limits. The last test checks that
 * known components are decoded and that unknown keys are not.
 */
#include "scene/state/schema.h"

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// Components of one role, as small hand-built lists.
ComponentList text_group(std::string lang, bool with_group = true) {
  // Each builder starts from with_origin(), so every entity carries its origin component.
  ComponentList l = with_origin();
  put<kinds::TextGroup>(l, TextGroup{LanguageTag{std::move(lang)}});
  // Passing false gives a text group without the group component, for the case that checks for it.
  if (with_group) put<kinds::Group>(l, Group{Origin::user(), "g"});
  return l;
}
ComponentList group() {
  ComponentList l = with_origin();
  put<kinds::Group>(l, Group{Origin::user(), "g"});
  return l;
}
ComponentList text_layer() {
  ComponentList l = with_origin();
  put<kinds::TextLayout>(l, TextLayout{});
  return l;
}
ComponentList text_content() {
  ComponentList l = with_origin();
  put<kinds::TextContent>(l, TextContent{Origin::user()});
  return l;
}
// Passing false leaves out the geometry, for the case of a region with no geometry.
ComponentList region(std::string_view kind, bool geometry = true) {
  ComponentList l = with_origin();
  put<kinds::Region>(l, Region{Origin::user(), RegionKind::unchecked(std::string(kind)), std::nullopt});
  if (geometry) put<kinds::Geometry>(l, Geometry::rectangle(0, 0, 10, 10));
  return l;
}
// The rules these cases reach look only at which keys are present, so a placeholder payload under
// any key is enough.
ComponentList plus(ComponentList l, std::string_view key_text, StoredComponent c = comp("x")) {
  l.put(key(key_text), std::move(c));
  return l;
}

// id and parent are numbers passed to eid; parent 1 is the page that scene() creates.
struct Node {
  int id;
  int parent;
  ComponentList components;
};

// Nodes are inserted in list order, so a parent must come before its children. Each node goes
// after its parent's current last child. EXPECT_TRUE records a failed insert without stopping the
// test.
SceneState scene(std::vector<Node> nodes) {
  SceneState s = SceneState::empty({});
  EXPECT_TRUE(s.insert_page(eid(1), 0, page_list()));
  for (Node& n : nodes) {
    const std::size_t pos = (*s.children(eid(n.parent))).size();
    EXPECT_TRUE(s.insert_entity(eid(1), eid(n.id), eid(n.parent), pos, std::move(n.components)));
  }
  return s;
}

// Each case builds its own scene and checks only eid(2). Some cases combine kinds so that an
// earlier rule fires first: a text role on a raster layer reports the text content message.
TEST(SchemaRules, EntityTable) {
  const std::string id = eid(2).to_string();
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    std::string error;  // empty: passes; the entity under test is eid(2)
  } cases[] = {
      {"unknown keys only", {{2, 1, plus(with_origin(), "x.custom")}}, ""},
      {"role without content", {{2, 1, plus(plus(with_origin(), keys::kTextRole), keys::kLayerRaster)}},
       "entity " + id + " carries text content data but is not text content"},
      {"translation without layer", {{2, 1, plus(with_origin(), keys::kTextTranslation)}},
       "entity " + id + " has a translation but is not a text layer"},
      {"text layer under a plain group", {{3, 1, group()}, {2, 3, text_layer()}},
       "text layer " + id + " is not contained by a page text group"},
      {"raster layer in a text group", {{3, 1, text_group("en")}, {2, 3, plus(with_origin(), keys::kLayerRaster)}},
       "text group child " + id + " is not a text layer"},
      {"text layer in a text group", {{3, 1, text_group("en")}, {2, 3, text_layer()}}, ""},
      {"text group with geometry",
       {{2, 1, [] { auto l = text_group("en"); put<kinds::Geometry>(l, Geometry::rectangle(0, 0, 1, 1)); return l; }()}},
       "group " + id + " also carries content, analysis, or layer components"},
      {"text group without group", {{2, 1, plus(text_group("en", false), keys::kGeometry)}},
       "text group " + id + " does not carry the group component"},
      {"text group under a group", {{3, 1, group()}, {2, 3, text_group("en")}},
       "text group " + id + " is not a direct child of its page"},
      {"two groups for en", {{2, 1, text_group("en")}, {3, 1, text_group("en")}},
       "page " + eid(1).to_string() + " contains two text groups for en"},
      {"en and en-GB", {{2, 1, text_group("en")}, {3, 1, text_group("en-GB")}}, ""},
      {"group in a text group", {{3, 1, text_group("en")}, {2, 3, group()}},
       "text group child " + id + " is not a text layer"},
      {"region without geometry", {{2, 1, region(region_kinds::kBubble, false)}},
       "analysis region " + id + " has no geometry"},
      {"region with typography", {{2, 1, plus(region(region_kinds::kBubble, false), keys::kTextTypography)}},
       "analysis region " + id + " also carries text presentation or content components"},
      {"content with geometry",
       {{2, 1, [] { auto l = text_content(); put<kinds::Geometry>(l, Geometry::rectangle(0, 0, 1, 1)); return l; }()}},
       "text content entity " + id + " also carries analysis or presentation components"},
      {"typography on a plain entity", {{2, 1, plus(with_origin(), keys::kTextTypography)}},
       "entity " + id + " has typography but is not a text layer"},
      {"ocr on a plain entity", {{2, 1, plus(with_origin(), keys::kAnalysisOcr)}},
       "entity " + id + " has analysis results but is not a region"},
  };
  // A passing case yields an empty string. A failing one yields its message, which must equal
  // "invalid project: " followed by the expected text.
  for (Case& c : cases) {
    SceneState s = scene(c.nodes);
    auto r = validate_schema(s, eid(2));
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error.empty() ? "" : "invalid project: " + c.error)
        << c.name;
  }
}

TEST(SchemaRules, RelationTable) {
  // Fixed endpoints: 10 is a text layer in text group 3, 11 is text content, 12 is a bubble
  // region, 13 is a text region and 14 is a plain entity.
  SceneState s = scene({{3, 1, text_group("en")},
                        {10, 3, text_layer()},
                        {11, 1, text_content()},
                        {12, 1, region(region_kinds::kBubble)},
                        {13, 1, region(region_kinds::kText)},
                        {14, 1, plus(with_origin(), "x.plain")}});
  const EntityExists exists = [&](const EntityId& e) { return s.contains_entity(e); };
  struct Case {
    std::string_view kind;
    int source, target;
    std::string error;
  } cases[] = {
      {relation_kinds::kPresents, 10, 11, ""},
      {relation_kinds::kPresents, 11, 10, "relation dev.lurafe.relation.presents has incompatible endpoints"},
      {relation_kinds::kFlowsIn, 10, 12, ""},
      {relation_kinds::kFitsTo, 10, 12, "relation dev.lurafe.relation.fits-to has incompatible endpoints"},
      {relation_kinds::kFitsTo, 10, 13, ""},
      {relation_kinds::kRecognizedFrom, 11, 13, ""},
      {relation_kinds::kInside, 13, 12, ""},
      {relation_kinds::kInside, 14, 12, "relation dev.lurafe.relation.inside has incompatible endpoints"},
      {"x.any", 14, 11, ""},
      {relation_kinds::kPresents, 10, 99, "relation endpoint is missing"},
  };
  // No relations are stored yet, so only endpoint rules can fail. The relation kind and endpoints
  // are streamed so that a failure names its case.
  for (const Case& c : cases) {
    auto r = validate_new_relation(s, rel(std::string(c.kind), eid(c.source), eid(c.target)), exists);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error.empty() ? "" : "invalid project: " + c.error)
        << c.kind << " " << c.source << "->" << c.target;
  }
  // Once one presents relation from 10 is stored, a second one is refused as new.
  ASSERT_TRUE(s.insert_relation(rid(1), rel(std::string(relation_kinds::kPresents), eid(10), eid(11))));
  EXPECT_EQ(validate_new_relation(s, rel(std::string(relation_kinds::kPresents), eid(10), eid(11)), exists).error().message(),
            "invalid project: entity " + eid(10).to_string() + " already has a dev.lurafe.relation.presents relation");
  // Inside is not limited to one per source, so an identical second inside relation still
  // validates.
  ASSERT_TRUE(s.insert_relation(rid(2), rel(std::string(relation_kinds::kInside), eid(13), eid(12))));
  EXPECT_TRUE(validate_new_relation(s, rel(std::string(relation_kinds::kInside), eid(13), eid(12)), exists));
  // insert_relation stores both placement kinds without validating them; then each stored one
  // reports the conflict through validate_relations.
  ASSERT_TRUE(s.insert_relation(rid(3), rel(std::string(relation_kinds::kFlowsIn), eid(10), eid(12))));
  ASSERT_TRUE(s.insert_relation(rid(4), rel(std::string(relation_kinds::kFitsTo), eid(10), eid(13))));
  for (int r : {3, 4}) {
    EXPECT_EQ(validate_relations(s, s.relation(rid(r))->relation, exists).error().message(),
              "invalid project: text layer " + eid(10).to_string() + " has conflicting automatic placement relations");
  }
  // A second stored presents relation makes the count 2, which passes the placement check but
  // exceeds validate_relations' limit of one.
  ASSERT_TRUE(s.insert_relation(rid(5), rel(std::string(relation_kinds::kPresents), eid(10), eid(11))));
  EXPECT_EQ(validate_relations(s, s.relation(rid(5))->relation, exists).error().message(),
            "invalid project: entity " + eid(10).to_string() + " has multiple dev.lurafe.relation.presents relations");
}

// A known key whose stored schema number is unsupported is rejected during decoding.
TEST(SchemaRules, KnownComponentsAreDecoded) {
  ComponentList l = with_origin();
  l.put(key(keys::kPage), *StoredComponent::create(2, std::vector<std::uint8_t>{1}));
  EXPECT_EQ(validate_known_components(l, AcceptAll{}).error().message(),
            "component dev.lurafe.page has unsupported schema 2");
  ComponentList unknown = with_origin();
  // The key only begins with the page key's text, so it is treated as unknown and its placeholder
  // payload is never decoded.
  unknown.put(key("dev.lurafe.page.blocked"), comp("anything"));  // not decoded here
  EXPECT_TRUE(validate_known_components(unknown, AcceptAll{}));
}

}  // namespace
}  // namespace lurafe::scene
