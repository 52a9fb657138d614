#include "scene/components/relation_lookup.h"

#include <functional>

#include <gtest/gtest.h>

#include "scene/state/schema.h"
#include "scene/components/semantics_fixture.h"

namespace lurafe::scene {
namespace {

using namespace testing;
namespace rk = relation_kinds;

// A page with a text layer presenting a text read from a region that lies inside two bubbles. Relation
// ids are chosen (and inserted out of order) so that the index order is visible.
struct Linked {
  PageBuilder b;
  EntityId group = b.text_group(10, "en");
  EntityId layer = b.text_layer(11, group);
  EntityId text = b.text(20);
  EntityId other_text = b.text(21);
  EntityId region = b.box_region(30, region_kinds::kText, 0, 0, 10, 10);
  EntityId bubble_a = b.box_region(40, region_kinds::kBubble, 0, 0, 50, 50);
  EntityId bubble_b = b.box_region(41, region_kinds::kBubble, 0, 0, 60, 60);
  EntityId lonely = b.text(50);

  Linked() {
    b.relate(9, rk::kInside, region, bubble_b);
    b.relate(2, rk::kInside, region, bubble_a);
    b.relate(5, rk::kPresents, layer, text);
    b.relate(3, rk::kFitsTo, layer, region);
    b.relate(7, rk::kRecognizedFrom, text, region);
    b.relate(4, rk::kRecognizedFrom, other_text, region);
  }
};

TEST(RelationLookup, FindTakesTheSingleOutgoingRelationOfItsKind) {
  Linked f;
  const SceneSnapshot s = f.b.snapshot();
  // One presents among relations of other kinds.
  EXPECT_EQ((*find_presents_relation(s, f.layer))->id(), rid(5));
  EXPECT_EQ((*find_fits_to_relation(s, f.layer))->id(), rid(3));
  EXPECT_EQ(*find_flows_in_relation(s, f.layer), std::nullopt);
  const RelationRef from = **find_recognized_from_relation(s, f.text);
  EXPECT_EQ(from.id(), rid(7));
  EXPECT_EQ(from.record().relation.target, f.region);
  // Incoming relations of the kind never count for a find.
  EXPECT_EQ(*find_recognized_from_relation(s, f.region), std::nullopt);
  EXPECT_EQ(*find_presents_relation(s, f.text), std::nullopt);
  // No relations at all, and an id the snapshot does not hold: nothing, not an error.
  for (const EntityId& id : {f.lonely, eid(4000)}) {
    EXPECT_EQ(*find_presents_relation(s, id), std::nullopt);
    EXPECT_TRUE(ids_of(outgoing_inside_relations(s, id)).empty());
    EXPECT_TRUE(ids_of(incoming_presents_relations(s, id)).empty());
  }
}

TEST(RelationLookup, WalksFollowAscendingRelationIds) {
  Linked f;
  const SceneSnapshot s = f.b.snapshot();
  EXPECT_EQ(ids_of(outgoing_inside_relations(s, f.region)), (std::vector<RelationId>{rid(2), rid(9)}));
  EXPECT_EQ(ids_of(incoming_recognized_from_relations(s, f.region)), (std::vector<RelationId>{rid(4), rid(7)}));
  EXPECT_EQ(ids_of(outgoing_recognized_from_relations(s, f.text)), std::vector<RelationId>{rid(7)});
  EXPECT_EQ(ids_of(incoming_presents_relations(s, f.text)), std::vector<RelationId>{rid(5)});
  // The first item of a walk is the smallest id; the find over the same kind refuses two.
  EXPECT_EQ(first_relation(outgoing_inside_relations(s, f.region))->id(), rid(2));
  EXPECT_EQ(find_relation_of_kind(s, f.region, rk::inside()).error().message(),
            "invalid project: entity " + f.region.to_string() + " has multiple dev.lurafe.relation.inside relations");
}

TEST(RelationLookup, TwoRelationsOfAFoundKindAreAnError) {
  Linked f;
  const EntityId second = f.b.text(22);
  f.b.relate(1, rk::kPresents, f.layer, second);
  const SceneSnapshot s = f.b.snapshot();
  EXPECT_EQ(find_presents_relation(s, f.layer).error().message(),
            "invalid project: entity " + f.layer.to_string() + " has multiple dev.lurafe.relation.presents relations");
  EXPECT_EQ(ids_of(s.outgoing_relations_of_kind(f.layer, rk::presents())),
            (std::vector<RelationId>{rid(1), rid(5)}));
  // A target of two relations of the kind and source of none: the find sees nothing.
  const EntityId target = f.b.text(23);
  const EntityId layer2 = f.b.text_layer(12, f.group);
  f.b.relate(60, rk::kPresents, layer2, target);
  f.b.relate(61, rk::kPresents, f.b.text_layer(13, f.group), target);
  const SceneSnapshot t = f.b.snapshot();
  EXPECT_EQ(*find_presents_relation(t, target), std::nullopt);
  EXPECT_EQ(ids_of(incoming_presents_relations(t, target)), (std::vector<RelationId>{rid(60), rid(61)}));
}

TEST(RelationLookup, KindsCompareAsWholeTexts) {
  Linked f;
  const EntityId layer = f.b.text_layer(14, f.group);
  f.b.relate(70, "dev.lurafe.relation.Presents", layer, f.other_text);
  f.b.relate(71, "dev.lurafe.relation.presents-extra", layer, f.other_text);
  const SceneSnapshot s = f.b.snapshot();
  EXPECT_EQ(*find_presents_relation(s, layer), std::nullopt);
  EXPECT_EQ(ids_of(s.outgoing_relations_of_kind(layer, *RelationKind::parse("dev.lurafe.relation.Presents"))),
            std::vector<RelationId>{rid(70)});
}

TEST(SnapshotQueries, KindFiltersAndCounts) {
  // One presents and one inside relation leaving the same entity: the presents filter keeps the first.
  PageBuilder b;
  const EntityId e = b.box_region(5, region_kinds::kText, 0, 0, 4, 4);
  const EntityId t = b.text(6);
  const EntityId r = b.box_region(7, region_kinds::kBubble, 0, 0, 9, 9);
  b.relate(1, rk::kPresents, e, t);
  b.relate(2, rk::kInside, e, r);
  const SceneSnapshot s = b.snapshot();
  EXPECT_EQ(ids_of(s.outgoing_relations_of_kind(e, rk::presents())), std::vector<RelationId>{rid(1)});
  EXPECT_EQ(ids_of(s.outgoing_relations_of_kind(e, rk::inside())), std::vector<RelationId>{rid(2)});
  EXPECT_TRUE(ids_of(s.incoming_relations_of_kind(e, rk::presents())).empty());
  EXPECT_EQ(ids_of(s.incoming_relations_of_kind(t, rk::presents())), std::vector<RelationId>{rid(1)});
  EXPECT_EQ(s.count_incoming_relations_of_kind(r, rk::inside()), 1u);
  EXPECT_EQ(s.count_incoming_relations_of_kind(r, rk::fits_to()), 0u);
  EXPECT_EQ(s.count_incoming_relations_of_kind(eid(4000), rk::inside()), 0u);
  // Walks are plain input ranges.
  auto walk = s.outgoing_relations_of_kind(e, rk::presents());
  EXPECT_EQ(std::ranges::distance(walk.begin(), walk.end()), 1);
}

TEST(SnapshotQueries, EntityAndBlobQueriesBindTheSnapshot) {
  PageBuilder b;
  const EntityId e = b.text(5);
  Digest32 d{};
  d[0] = 7;
  const BlobId known(d);
  d[0] = 8;
  const BlobId unknown(d);
  const SceneSnapshot s = b.snapshot(std::make_shared<MemoryBlobSet>(std::set<BlobId>{known}));
  const auto exists = s.entity_exists();
  const auto available = s.blob_available();
  EXPECT_TRUE(exists(e));
  EXPECT_TRUE(exists(b.page()));
  EXPECT_FALSE(exists(eid(4000)));
  EXPECT_TRUE(available(known));
  EXPECT_FALSE(available(unknown));
  // The schema checks take the entity query as it is.
  const EntityExists as_function = exists;
  EXPECT_TRUE(as_function(e));
  static_assert(sizeof(exists) == sizeof(void*) && sizeof(available) == sizeof(void*));
}

}  // namespace
}  // namespace lurafe::scene
