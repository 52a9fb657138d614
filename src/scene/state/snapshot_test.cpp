/*
 * Tests SceneSnapshot construction checks, lookups, walks and relation helpers against a small
 * scene built through one generated edit. The Scene fixture commits that edit and keeps the
 * resulting snapshot plus the ids it created; relation cases then copy the committed state, add
 * conflicting relations directly with insert_relation and take a fresh snapshot, because those
 * primitives do not apply the schema.
 */
#include "scene/state/snapshot.h"

#include <gtest/gtest.h>

#include "scene/state/edit.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

TEST(SceneSnapshot, ConstructionChecksDocumentAndRevision) {
  SceneState s = SceneState::empty(DocumentId(eid(1).bytes()));
  s.set_revision(Revision(4));
  auto state = std::make_shared<const SceneState>(s);
  // Revision 5 against the state's 4 must be refused; the next steps try a matching revision with
  // another document, then both matching.
  BlobSnapshot b{nullptr, std::make_shared<MemoryBlobSet>(), s.document(), Revision(5)};
  EXPECT_EQ(SceneSnapshot::create(state, b).error().message(),
            "invalid project: scene state and blob snapshot identify different revisions");
  b.revision = Revision(4);
  b.document = DocumentId(eid(2).bytes());
  EXPECT_FALSE(SceneSnapshot::create(state, b));
  b.document = s.document();
  EXPECT_TRUE(SceneSnapshot::create(state, b));
}

// A page with a text group, a text layer presenting a text entity, and two regions.
struct Scene {
  // Starts from a state with one page, eid(1), at position 0.
  SceneSnapshot snap = [] {
    SceneState s = SceneState::empty({});
    EXPECT_TRUE(s.insert_page(eid(1), 0, page_list()));
    return snapshot_of(s);
  }();
  EntityId text, layer, bubble, box, group;

  Scene() {
    // The writes carry a detection generation; text, layer and both regions are created under page
    // eid(1) in this order.
    SceneEdit e = snap.edit_generated(Generation{producers::detection(), std::nullopt, std::nullopt});
    text = *e.write_text_content(eid(1), SiblingPosition::end());
    layer = *e.write_text_layers(eid(1), LanguageTag{"en"}, SiblingPosition::end(), text, TextLayout{});
    bubble = *e.create_entity(eid(1), SiblingPosition::end());
    box = *e.create_entity(eid(1), SiblingPosition::end());
    // bubble and box become analysis regions of different kinds, each with a 5 by 5 rectangle, so
    // relations can target them.
    for (auto [id, kind] : {std::pair{bubble, region_kinds::kBubble}, {box, region_kinds::kText}}) {
      ComponentList l;
      EXPECT_TRUE(e.write_stamped<kinds::Region>(id, Region{Origin::user(), RegionKind::unchecked(std::string(kind)), {}}));
      EXPECT_TRUE(e.write_stamped<kinds::Geometry>(id, Geometry::rectangle(0, 0, 5, 5)));
    }
    // write_text_layers placed a group at index 1 of the page, after the text entity at index 0,
    // with the layer inside it.
    group = (*e.working().children(eid(1)))[1];
    // The fixture keeps only the committed snapshot; the edit is consumed by finish.
    snap = snapshot_of(*committed(SceneEdit::finish(std::move(e))->result()));
  }
};

TEST(SceneSnapshot, LookupsAndWalks) {
  Scene sc;
  const SceneSnapshot& s = sc.snap;
  // The layer exists but is not a page root, so page_ref refuses it while entity accepts it.
  EXPECT_EQ(s.page_ref(sc.layer).error().kind(), SceneError::Kind::EntityNotFound);
  EXPECT_TRUE(s.entity(sc.layer));
  EXPECT_EQ(*s.parent(eid(1)), std::nullopt);
  EXPECT_EQ(*s.parent(sc.text), eid(1));
  EXPECT_TRUE(s.descendants(sc.layer)->empty());
  EXPECT_EQ(*s.subtree_ids(sc.layer), std::vector<EntityId>{sc.layer});
  // Preorder: the group's child layer comes right after the group and before the later page
  // children.
  EXPECT_EQ(*s.descendants(eid(1)), (std::vector<EntityId>{sc.text, sc.group, sc.layer, sc.bubble, sc.box}));
  EXPECT_TRUE(s.outgoing_relations(eid(999)).empty());
  EXPECT_EQ(s.page_ref(eid(1))->page()->label, "p");
  EXPECT_EQ(s.text_layout(sc.text).error().message(),
            "invalid project: entity " + sc.text.to_string() + " is not text layout");
  EXPECT_EQ(s.require_geometry(*s.entity(sc.text)).error().message(),
            "invalid project: entity " + sc.text.to_string() + " is not geometry");
  EXPECT_EQ(*s.asset(sc.text, "source"), std::nullopt);
}

TEST(SceneSnapshot, RelationWalkersAndTextGroups) {
  Scene sc;
  EXPECT_EQ(sc.snap.entity(sc.layer)->presented_content()->id(), sc.text);
  EXPECT_EQ(sc.snap.entity(sc.group)->text_group_members()->size(), 1u);
  EXPECT_EQ(sc.snap.entity(sc.text)->text_group_members().error().message(),
            "invalid project: group " + sc.text.to_string() + " is not a page text group");
  EXPECT_EQ((*sc.snap.page_text_group(eid(1), "en"))->id(), sc.group);
  EXPECT_EQ(*sc.snap.page_text_group(eid(1), "ja"), std::nullopt);
  EXPECT_EQ(sc.snap.page_text_groups(eid(1))->size(), 1u);

  // The primitives do not apply the schema, so conflicting relations can be set up here.
  auto with = [&](std::vector<std::pair<std::string_view, EntityId>> rels) {
    SceneState st = sc.snap.state();
    // Relation ids start at 50 and count up per inserted relation, all with the layer as source.
    int n = 50;
    for (auto [kind, target] : rels) EXPECT_TRUE(st.insert_relation(rid(n++), rel(std::string(kind), sc.layer, target)));
    return snapshot_of(st);
  };
  {
    auto s = with({});
    EXPECT_EQ(*s.entity(sc.layer)->flows_in_region(), std::nullopt);
  }
  {
    auto s = with({{relation_kinds::kFitsTo, sc.box}});
    EXPECT_EQ((*s.entity(sc.layer)->flows_in_region())->id(), sc.box);
  }
  {
    auto s = with({{relation_kinds::kFitsTo, sc.box}, {relation_kinds::kFlowsIn, sc.bubble}});
    EXPECT_EQ((*s.entity(sc.layer)->flows_in_region())->id(), sc.bubble);
  }
  {
    // Two fits-to relations make the single-relation lookup fail instead of choosing one.
    auto s = with({{relation_kinds::kFitsTo, sc.box}, {relation_kinds::kFitsTo, sc.bubble}});
    EXPECT_EQ(s.fits_to_relation(sc.layer).error().message(),
              "invalid project: entity " + sc.layer.to_string() + " has multiple dev.lurafe.relation.fits-to relations");
  }
  {
    SceneState st = sc.snap.state();
    // The ids are copied out first because take_relation edits the outgoing index the span points
    // into; this removes every outgoing relation of the layer, including presents.
    for (const RelationId& r : std::vector<RelationId>(st.outgoing().get(sc.layer).begin(), st.outgoing().get(sc.layer).end()))
      ASSERT_TRUE(st.take_relation(r));
    auto s = snapshot_of(st);
    EXPECT_EQ(s.entity(sc.layer)->presented_content().error().message(),
              "invalid project: text layer " + sc.layer.to_string() + " has no content");
  }
  {
    // A second group for the same language on the page.
    SceneState st = sc.snap.state();
    ComponentList l = with_origin();
    put<kinds::TextGroup>(l, TextGroup{LanguageTag{"en"}});
    put<kinds::Group>(l, Group{Origin::user(), "again"});
    // The extra en group goes in at position 0 of the page, ahead of the fixture's group.
    ASSERT_TRUE(st.insert_entity(eid(1), eid(70), eid(1), 0, l));
    auto s = snapshot_of(st);
    EXPECT_EQ(s.page_text_group(eid(1), "en").error().message(),
              "invalid project: page " + eid(1).to_string() + " contains multiple text groups for en");
    // The duplicate only matters for en; ja still finds no group.
    EXPECT_EQ(*s.page_text_group(eid(1), "ja"), std::nullopt);
  }
}

}  // namespace
}  // namespace lurafe::scene
