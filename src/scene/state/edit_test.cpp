/*
 * Tests drive SceneEdit against a small base state of two pages and one entity, through reader
 * edits from `snap.edit()` and pipeline edits from `snap.edit_generated(...)`. Each test calls
 * edit methods and then checks the working state, the recorded operations and observations, the
 * exact error text, or the patch that `finish` returns. Several tests commit one edit's patch with
 * `committed(p.result())` and open a later edit on that snapshot, so ownership stamps set by one
 * edit are checked by the next. The base snapshot is never changed by an edit; each edit works on
 * its own copy.
 */
#include "scene/state/edit.h"

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// Builds a Generation for a producer name with optional metadata; the third field is always left
// none.
Generation gen(std::string_view producer, std::optional<std::string> metadata = std::nullopt) {
  return Generation{ProducerId::unchecked(std::string(producer)), std::move(metadata), std::nullopt};
}

// Page eid(1) sits at page index 0 and eid(2) at index 1, and entity eid(3) is the only child of
// eid(1), so the state holds 3 entities. EXPECT_TRUE reports a failed insert but still returns the
// state.
SceneState base_state() {
  SceneState s = SceneState::empty(DocumentId(eid(900).bytes()));
  EXPECT_TRUE(s.insert_page(eid(1), 0, page_list()));
  EXPECT_TRUE(s.insert_page(eid(2), 1, page_list()));
  EXPECT_TRUE(s.insert_entity(eid(1), eid(3), eid(1), 0, with_origin()));
  return s;
}

// One cell per pair of edit kind and stamp. A reader edit may replace anything. A pipeline edit
// with no flag is refused over User and over another producer. Take-over lifts only the
// other-producer refusal, and replace lifts both. The third stamp has the same producer with
// different metadata and is allowed in every row.
TEST(Ownership, ComponentAuthorityTable) {
  const SceneSnapshot snap = snapshot_of(base_state());
  const std::string allowed;
  const std::string user_refusal = "component authorship conflict: pipeline cannot overwrite or remove a user-owned component";
  const std::string other_refusal =
      "component authorship conflict: producer dev.lurafe.pipeline.detection owns this component, not "
      "dev.lurafe.pipeline.ocr";
  const std::optional<Origin> stamps[] = {std::nullopt, Origin::user(),
                                          Origin::generated(gen(producers::kOcr, "other run")),
                                          Origin::generated(gen(producers::kDetection))};
  // At most one of the two modes is raised in a row, which matches a translation write raising one
  // around a single write.
  enum Flag { None, TakeOver, Replace };
  struct Row {
    bool pipeline;
    Flag flag;
    std::string expected[4];  // per stamp above
  } rows[] = {
      {false, None, {allowed, allowed, allowed, allowed}},
      {true, None, {allowed, user_refusal, allowed, other_refusal}},
      {true, TakeOver, {allowed, user_refusal, allowed, allowed}},
      {true, Replace, {allowed, allowed, allowed, allowed}},
  };
  for (const Row& row : rows) {
    // A fresh edit for each row, so the flags set for one row never reach the next.
    SceneEdit e = row.pipeline ? snap.edit_generated(gen(producers::kOcr)) : snap.edit();
    e.set_take_over(row.flag == TakeOver);
    e.set_replace(row.flag == Replace);
    for (int i = 0; i < 4; ++i) {
      auto r = e.check_component_authority(stamps[i]);
      // The streamed row fields and stamp index name the failing cell.
      EXPECT_EQ(r ? std::string() : r.error().message(), row.expected[i]) << row.pipeline << row.flag << i;
    }
  }
}

// A write is stamped by the edit, not by the value it carries, in both directions.
TEST(Ownership, StampsFollowTheEdit) {
  const SceneSnapshot snap = snapshot_of(base_state());
  // A reader's write of a value stamped Generated stores it as the reader's.
  SceneEdit reader = snap.edit();
  ASSERT_TRUE(reader.set_group(eid(3), Group{Origin::generated(gen(producers::kOcr)), "g"}));
  // AcceptAll is passed as the reference context, so the decode makes no reference checks.
  auto g = decoded<kinds::Group>(**reader.working().entity_component(eid(3), keys::kGroup), AcceptAll{});
  EXPECT_TRUE(g->origin.is_user());

  SceneEdit pipe = snap.edit_generated(gen(producers::kOcr));
  ASSERT_TRUE(pipe.set_visibility(eid(2), Visibility{Origin::user(), true, 0.5f}));
  auto v = decoded<kinds::Visibility>(**pipe.working().entity_component(eid(2), keys::kVisibility), AcceptAll{});
  EXPECT_EQ(v->origin, Origin::generated(gen(producers::kOcr)));
  // Over the reader's value, a pipeline write is refused.
  ScenePatch p = *SceneEdit::finish(std::move(reader));
  SceneSnapshot next = snapshot_of(*committed(p.result()));
  SceneEdit later = next.edit_generated(gen(producers::kOcr));
  EXPECT_EQ(later.set_group(eid(3), Group{Origin::user(), "h"}).error().message(),
            "component authorship conflict: pipeline cannot overwrite or remove a user-owned component");
}

// Entity ownership: the detection stage creates a and its child a1, and a reader then creates
// `mine` under a and claims a1. Removals and claims by other producers, by the same producer over
// user entities, and on an entity with no lifecycle origin are all refused.
TEST(Ownership, PipelineRemovalsAndClaims) {
  const SceneSnapshot snap = snapshot_of(base_state());
  SceneEdit det = snap.edit_generated(gen(producers::kDetection));
  const EntityId a = *det.create_entity(eid(1), SiblingPosition::end());
  const EntityId a1 = *det.create_entity(a, SiblingPosition::end());
  SceneSnapshot s1 = snapshot_of(*committed(SceneEdit::finish(std::move(det))->result()));

  SceneEdit reader = s1.edit();
  const EntityId mine = *reader.create_entity(a, SiblingPosition::end());
  ASSERT_TRUE(reader.claim_entity(a1));
  // Operations are counted after the claim of a1, so the claim of `mine` can be shown to add none.
  const auto ops = reader.operations().size();
  ASSERT_TRUE(reader.claim_entity(mine));  // already the reader's: nothing recorded
  EXPECT_EQ(reader.operations().size(), ops);
  SceneSnapshot s2 = snapshot_of(*committed(SceneEdit::finish(std::move(reader))->result()));

  SceneEdit other = s2.edit_generated(gen(producers::kOcr));
  // The OCR producer is refused on a itself because the detection producer owns it.
  EXPECT_EQ(other.remove_entity(a, RemovalMode::Subtree).error().message(),
            "component authorship conflict: producer dev.lurafe.pipeline.detection owns entity " + a.to_string() +
                ", not dev.lurafe.pipeline.ocr");
  SceneEdit again = s2.edit_generated(gen(producers::kDetection));
  // The detection producer owns a, but its subtree now holds the claimed a1, so the whole subtree
  // removal is refused.
  EXPECT_EQ(again.remove_entity(a, RemovalMode::Subtree).error().message(),
            "component authorship conflict: pipeline cannot remove user-owned entity " + a1.to_string());
  // The refusal leaves the working state whole: no part of the subtree has been removed.
  EXPECT_EQ(again.working().entity_count(), s2.state().entity_count());  // nothing removed
  // A pipeline edit may not claim an entity for the user, even one its own producer owns.
  EXPECT_EQ(again.claim_entity(a).error().message(),
            "component authorship conflict: pipeline edits cannot claim user entity ownership");

  SceneState bare = base_state();
  // The empty component list gives eid(50) no lifecycle origin at all.
  ASSERT_TRUE(bare.insert_entity(eid(1), eid(50), eid(1), 0, {}));
  SceneEdit none = snapshot_of(bare).edit_generated(gen(producers::kDetection));
  EXPECT_EQ(none.remove_entity(eid(50), RemovalMode::Leaf).error().message(),
            "invalid project: entity lifecycle origin is missing");
}

// Sibling positions are resolved among the target parent's children. A before/after anchor must be
// one of those children, so a page cannot be an anchor under eid(2).
TEST(SceneEdit, PositionsAndMoves) {
  const SceneSnapshot snap = snapshot_of(base_state());
  SceneEdit e = snap.edit();
  const EntityId a = *e.create_entity(eid(2), SiblingPosition::end());
  const EntityId b = *e.create_entity(eid(2), SiblingPosition::end());
  const EntityId c = *e.create_entity(eid(2), SiblingPosition::after(b));
  EXPECT_EQ(*e.working().children(eid(2)), (std::vector<EntityId>{a, b, c}));
  EXPECT_EQ(e.create_entity(eid(2), SiblingPosition::before(eid(1))).error().message(),
            "invalid project: before anchor is not a sibling");
  // The moved entity cannot anchor on itself; it does not count as a sibling of its own new place.
  EXPECT_EQ(e.move_entity(a, eid(2), SiblingPosition::after(a)).error().message(),
            "invalid project: after anchor is not a sibling");
  const auto n = e.operations().size();
  const auto o = e.observations().size();
  // a is already first under eid(2), so a no-op move records neither an operation nor an
  // observation.
  ASSERT_TRUE(e.move_entity(a, eid(2), SiblingPosition::start()));  // already there
  EXPECT_EQ(e.operations().size(), n);
  EXPECT_EQ(e.observations().size(), o);
  EXPECT_EQ(e.move_entity(a, std::nullopt, SiblingPosition::end()).error().message(),
            "invalid project: only pages may use the project root");
  EXPECT_EQ(e.move_entity(eid(2), a, SiblingPosition::end()).error().message(),
            "invalid project: pages must remain at the project root");
  const EntityId a1 = *e.create_entity(a, SiblingPosition::end());
  // a1 is a child of a, so making it a's parent would close a cycle.
  EXPECT_EQ(e.move_entity(a, a1, SiblingPosition::end()).error().kind(), SceneError::Kind::HierarchyCycle);
  ASSERT_TRUE(e.move_entity(a, eid(1), SiblingPosition::end()));  // into another page, with its subtree
  EXPECT_EQ(*e.working().page_id_of(a1), eid(1));
  // With two pages, moving eid(1) from index 0 to the end records a MovePage from 0 to 1.
  ASSERT_TRUE(e.move_entity(eid(1), std::nullopt, SiblingPosition::end()));
  auto* mp = std::get_if<op::MovePage>(&e.operations().back());
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(mp->from, 0u);
  EXPECT_EQ(mp->to, 1u);
  ASSERT_TRUE(SceneEdit::finish(std::move(e)));
}

// The tree is E with children C1 and C2, and C1 with child G1. One relation joins G1 to C2.
TEST(SceneEdit, SubtreeRemovalOrder) {
  SceneState s = base_state();
  const EntityId E = eid(10), C1 = eid(11), G1 = eid(12), C2 = eid(13);
  ASSERT_TRUE(s.insert_entity(eid(1), E, eid(1), 0, with_origin()));
  ASSERT_TRUE(s.insert_entity(eid(1), C1, E, 0, with_origin()));
  ASSERT_TRUE(s.insert_entity(eid(1), G1, C1, 0, with_origin()));
  ASSERT_TRUE(s.insert_entity(eid(1), C2, E, 1, with_origin()));
  ASSERT_TRUE(s.insert_relation(rid(1), rel("x.k", G1, C2)));
  const SceneSnapshot snap = snapshot_of(s);
  {
    SceneEdit e = snap.edit();
    EXPECT_EQ(e.remove_entity(E, RemovalMode::Leaf).error().kind(), SceneError::Kind::NonEmptyEntity);
    // PromoteChildren is refused while the relation between E's descendants exists.
    EXPECT_EQ(e.remove_entity(E, RemovalMode::PromoteChildren).error().kind(), SceneError::Kind::IncidentRelations);
  }
  SceneEdit e = snap.edit();
  // Subtree removal first removes the incident relation. It then removes the entities in reverse
  // preorder: preorder E, C1, G1, C2 gives C2, G1, C1, E, so each child goes before its parent.
  ASSERT_TRUE(e.remove_entity(E, RemovalMode::Subtree));
  auto ops = e.operations();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<op::RemoveRelation>(ops[0]));
  std::vector<EntityId> order;
  for (std::size_t i = 1; i < ops.size(); ++i) order.push_back(std::get<op::RemoveEntity>(ops[i]).entity);
  EXPECT_EQ(order, (std::vector<EntityId>{C2, G1, C1, E}));

  // Removing a page ends with RemovePage and observes both the page's stamp and the page order in
  // the base.
  SceneEdit page = snap.edit();
  ASSERT_TRUE(page.remove_entity(eid(1), RemovalMode::Subtree));
  EXPECT_TRUE(std::holds_alternative<op::RemovePage>(page.operations().back()));
  bool stamp = false, order_seen = false;
  for (const auto& o : page.observations()) {
    stamp |= std::holds_alternative<obs::PageStamp>(o);
    order_seen |= std::holds_alternative<obs::PageOrder>(o);
  }
  EXPECT_TRUE(stamp && order_seen);

  SceneEdit promote = snapshot_of(base_state()).edit();
  const EntityId x = *promote.create_entity(eid(2), SiblingPosition::end());
  const EntityId x1 = *promote.create_entity(x, SiblingPosition::end());
  const EntityId x2 = *promote.create_entity(x, SiblingPosition::end());
  // x's two children take x's slot under eid(2), in their own order.
  ASSERT_TRUE(promote.remove_entity(x, RemovalMode::PromoteChildren));
  EXPECT_EQ(*promote.working().children(eid(2)), (std::vector<EntityId>{x1, x2}));
  // The two page refusals differ: eid(2) still has children, while `lone` has none.
  EXPECT_EQ(promote.remove_entity(eid(2), RemovalMode::PromoteChildren).error().message(),
            "invalid project: page children cannot be promoted");
  const EntityId lone = *promote.create_page(Page{"lone", 1, 1}, SiblingPosition::end());
  EXPECT_EQ(promote.remove_entity(lone, RemovalMode::PromoteChildren).error().message(),
            "invalid project: page cannot be promoted");
}

// A put equal to the stored value and a removal of an absent key both record no operation.
TEST(SceneEdit, ComponentsObservationsAndAssets) {
  SceneState s = base_state();
  auto blobs = std::make_shared<MemoryBlobSet>();
  const SceneSnapshot snap = snapshot_of(s, blobs);
  SceneEdit e = snap.edit();
  const auto n = e.operations().size();
  ASSERT_TRUE(e.put_component(ComponentOwner::of(eid(1)), keys::key(keys::kPage), page_comp()));  // equal
  ASSERT_TRUE(e.put_component(ComponentOwner::of(eid(1)), key("x.none"), std::nullopt));
  EXPECT_EQ(e.operations().size(), n);
  const EntityId fresh = *e.create_entity(eid(1), SiblingPosition::end());
  ASSERT_TRUE(e.observe_component(ComponentOwner::of(fresh), key("x.a")));
  // fresh was created in this edit, so observing its component adds nothing beyond the one
  // observation made when it was created.
  EXPECT_TRUE(e.observations().size() == 1);  // only the parent's children
  // A project-owned component is a base fact, so it adds one observation.
  ASSERT_TRUE(e.observe_component(ComponentOwner::project(), key("x.a")));
  EXPECT_EQ(e.observations().size(), 2u);

  const std::uint8_t pixels[] = {1, 2, 3};
  ASSERT_TRUE(e.add_asset(eid(1), "source", "image/png", {}, Bytes::copy_of(pixels)));
  // A second asset with the same role replaces the first, leaving one entry.
  ASSERT_TRUE(e.add_asset(eid(1), "source", "image/png", {}, Bytes::copy_of(std::span(pixels, 2))));
  auto assets = decoded<kinds::Assets>(**e.working().entity_component(eid(1), keys::kAssets), AcceptAll{});
  ASSERT_EQ(assets->entries.size(), 1u);
  // Removing a role that is not there succeeds.
  ASSERT_TRUE(e.remove_asset(eid(1), "absent"));
  ASSERT_TRUE(e.remove_asset(eid(1), "source"));
  // Removing the last asset drops the Assets component itself.
  EXPECT_EQ(*e.working().entity_component(eid(1), keys::kAssets), nullptr);
  ScenePatch p = *SceneEdit::finish(std::move(e));
  // Both written blobs stay in the patch, though one was replaced and the other removed.
  EXPECT_EQ(p.blobs().size(), 2u);
}

// An asset written onto a group makes a state that opening refuses; the edit is refused when it
// finishes, as a written component of any other kind would be.
TEST(SceneEdit, AssetsOnAGroupAreRefusedAtFinish) {
  SceneState s = base_state();
  ComponentList group = with_origin();
  group.put(keys::key(keys::kGroup), *build<kinds::Group>(Group{Origin::user(), "Paint"}, AcceptAll{}));
  ASSERT_TRUE(s.insert_entity(eid(1), eid(4), eid(1), 1, group));
  const SceneSnapshot snap = snapshot_of(s, std::make_shared<MemoryBlobSet>());
  const std::uint8_t pixels[] = {1, 2, 3};
  SceneEdit e = snap.edit();
  // The write itself succeeds; the group rule is applied only by `finish`.
  ASSERT_TRUE(e.add_asset(eid(4), "source", "image/png", {}, Bytes::copy_of(pixels)));
  auto refused = SceneEdit::finish(std::move(e));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid project: group " + eid(4).to_string() + " also carries content, analysis, or layer components");
}

// Text layers: each language gets one group at the page, created on the first layer for that
// language and reused afterwards.
TEST(TextLayers, GroupsPerLanguage) {
  const SceneSnapshot snap = snapshot_of(base_state());
  SceneEdit e = snap.edit_generated(gen(producers::kDetection));
  const EntityId existing = *e.create_entity(eid(1), SiblingPosition::end());
  // New text content placed at the page start goes ahead of everything already there.
  const EntityId text = *e.write_text_content(eid(1), SiblingPosition::start());
  const LanguageTag ja{"ja"};
  const EntityId l1 = *e.write_text_layers(eid(1), ja, SiblingPosition::end(), text, TextLayout{});
  const EntityId text2 = *e.write_text_content(eid(1), SiblingPosition::start());
  const EntityId l2 = *e.write_text_layers(eid(1), ja, SiblingPosition::end(), text2, TextLayout{});
  const EntityId l3 = *e.write_text_layers(eid(1), LanguageTag{"en"}, SiblingPosition::end(), text2, TextLayout{});
  auto kids = *e.working().children(eid(1));
  // The ja group is appended after `existing` with the first ja layer. The en group is appended
  // later, and the layers stay inside their groups.
  ASSERT_EQ(kids.size(), 6u);  // text2, text, eid(3), existing, the ja group, the en group
  EXPECT_EQ(kids[3], existing);
  const EntityId ja_group = kids[4];
  EXPECT_EQ(*e.working().children(ja_group), (std::vector<EntityId>{l1, l2}));
  EXPECT_EQ(*e.working().children(kids[5]), (std::vector<EntityId>{l3}));
  auto g = decoded<kinds::Group>(**e.working().entity_component(ja_group, keys::kGroup), AcceptAll{});
  // The group name is built from the language tag. The group's visibility is written visible at
  // full opacity.
  EXPECT_EQ(g->name, "Text · ja");
  auto v = decoded<kinds::Visibility>(**e.working().entity_component(ja_group, keys::kVisibility), AcceptAll{});
  EXPECT_TRUE(v->visible);
  EXPECT_EQ(v->opacity, 1.0f);
  ScenePatch p = *SceneEdit::finish(std::move(e));

  // A reader's layer in the detection stage's group makes the group the reader's.
  SceneSnapshot s1 = snapshot_of(*committed(p.result()));
  SceneEdit reader = s1.edit();
  const EntityId t3 = *reader.write_text_content(eid(1), SiblingPosition::end());
  ASSERT_TRUE(reader.write_text_layers(eid(1), ja, SiblingPosition::start(), t3, TextLayout{}));
  // Even the reader cannot remove a page text group directly.
  EXPECT_EQ(reader.remove_entity(ja_group, RemovalMode::Subtree).error().message(),
            "invalid project: a page text group cannot be removed");
  SceneSnapshot s2 = snapshot_of(*committed(SceneEdit::finish(std::move(reader))->result()));
  SceneEdit pipe = s2.edit_generated(gen(producers::kDetection));
  // After the reader's layer, the page holds user-owned content, and the refusal names the page
  // eid(1).
  EXPECT_EQ(pipe.remove_entity(eid(1), RemovalMode::Subtree).error().message(),
            "component authorship conflict: pipeline cannot remove user-owned entity " + eid(1).to_string());
  auto stored = s2.state().to_stored();
  // The stored form of the committed state passes the same checks as opening a project.
  EXPECT_TRUE(SceneState::from_stored(s2.document(), s2.revision(), stored)) << "the result validates";
}

// Schema checks run only in `finish`. A text layout on an entity outside a page text group is
// accepted by the write but refused at finish.
TEST(SceneEdit, FinishChecksTheSchemaOfTouchedEntities) {
  const SceneSnapshot snap = snapshot_of(base_state());
  SceneEdit e = snap.edit();
  const EntityId layer = *e.create_entity(eid(1), SiblingPosition::end());
  ASSERT_TRUE(e.write_stamped<kinds::TextLayout>(layer, TextLayout{}));
  auto r = SceneEdit::finish(std::move(e));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid project: text layer " + layer.to_string() + " is not contained by a page text group");
  // The refused edit never touched the snapshot, which still holds its 3 entities.
  EXPECT_EQ(snap.state().entity_count(), 3u);
  // An edit with no changes still finishes, giving a patch with no operations.
  SceneEdit empty = snap.edit();
  ScenePatch p = *SceneEdit::finish(std::move(empty));
  EXPECT_TRUE(p.operations().empty());
}

}  // namespace
}  // namespace lurafe::scene
