/*
 * Tests for SceneState, the hierarchy of pages and entities with per-page component indexes and
 * relation indexes. Each test builds a state from `SceneState::empty` through the editing
 * primitives. It then checks the error kinds and messages of refused calls, the per-page
 * `change_stamp` and the `page_order_stamp`, and the structure itself through `check_invariants`.
 * Refused calls are also required to leave `testing::render` output unchanged. The last two tests
 * check that copies of a state share untouched page records and are never changed by edits made to
 * another copy.
 */
#include "scene/state/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using testing::comp;
using testing::eid;
using testing::rid;

// Every structural invariant a state must keep, checked through the public surface.
void check_invariants(const SceneState& s) {
  // Running total over all pages, compared at the end with `entity_count()` to catch entities
  // counted but not stored in any page.
  std::size_t entities = 0;
  // A page id inserted twice here means the page order lists it twice.
  std::set<EntityId> pages_seen;
  for (const EntityId& page : s.page_order()) {
    ASSERT_TRUE(pages_seen.insert(page).second) << "page listed twice";
    auto rec = s.page_record(page);
    ASSERT_TRUE(rec.has_value());
    const PageRecord& r = **rec;
    // The page's root slot must hold the node whose id is the page id itself, and that node has no
    // parent.
    const EntityNode& root = r.node(r.root);
    ASSERT_EQ(root.id, page);
    ASSERT_FALSE(root.parent);
    // `ids` maps entity id to slot, so it must have exactly one entry per slot.
    ASSERT_EQ(r.ids.size(), r.entities.size());
    // The component index is rebuilt here from the nodes themselves and compared with the stored
    // `component_index` below.
    std::map<std::string, std::set<SlotKey>> index;
    for (SlotKey k : r.entities.keys()) {
      const EntityNode& n = r.node(k);
      // Each node's id must map back to its own slot, and the state-wide page lookup must name
      // this page.
      ASSERT_EQ(r.ids.at(n.id), k);
      ASSERT_EQ(*s.page_id_of(n.id), page);
      if (k != r.root) {
        ASSERT_TRUE(n.parent);
        const EntityNode& p = r.node(*n.parent);
        // A non-root child must appear exactly once in its parent's children list; zero or two
        // would break parent/child symmetry.
        ASSERT_EQ(std::count(p.children.begin(), p.children.end(), k), 1);
      }
      // The reverse direction: every listed child must point back at this node as its parent.
      for (SlotKey c : n.children) ASSERT_EQ(*r.node(c).parent, k);
      // Strictly ascending key text keeps the component list sorted and also rules out duplicate
      // keys.
      for (std::size_t i = 1; i < n.components.size(); ++i)
        ASSERT_LT(n.components[i - 1].key.text(), n.components[i].key.text());
      for (const auto& e : n.components) index[e.key.text()].insert(k);
    }
    // `entity_ids()` must yield as many ids as there are slots; the message attributes a shortfall
    // to a node that is unreachable or a cycle.
    ASSERT_EQ(r.entity_ids().size(), r.entities.size()) << "unreachable entity or cycle";
    ASSERT_EQ(index.size(), r.component_index.size());
    for (const auto& [key, set] : r.component_index)
      ASSERT_EQ(index.at(key), std::set<SlotKey>(set.begin(), set.end())) << key;
    entities += r.entities.size();
  }
  ASSERT_EQ(s.page_count(), pages_seen.size());
  ASSERT_EQ(entities, s.entity_count());
  // Relation indexes: every list sorted, every id there names a relation with that endpoint.
  std::size_t out_total = 0, in_total = 0;
  // Only live entities are visited, so any relation whose endpoint was missing would leave the
  // totals short.
  for (const EntityId& page : s.page_order()) {
    for (const EntityId& e : (*s.page_record(page))->entity_ids()) {
      auto out = s.outgoing().get(e);
      auto in = s.incoming().get(e);
      ASSERT_TRUE(std::is_sorted(out.begin(), out.end()));
      ASSERT_TRUE(std::is_sorted(in.begin(), in.end()));
      for (const RelationId& r : out) ASSERT_EQ(s.relation(r)->relation.source, e);
      for (const RelationId& r : in) ASSERT_EQ(s.relation(r)->relation.target, e);
      out_total += out.size();
      in_total += in.size();
    }
  }
  // Every relation must be listed exactly once as outgoing and once as incoming, so both totals
  // equal the relation count.
  ASSERT_EQ(out_total, s.relation_count());
  ASSERT_EQ(in_total, s.relation_count());
  // The outgoing index may have no more keys than there are entities, so entries that become empty
  // cannot pile up.
  ASSERT_EQ(s.outgoing().size() <= s.entity_count(), true);
}

TEST(SceneState, InsertPageAndEntityPositions) {
  SceneState s = SceneState::empty({});
  const EntityId p1 = eid(1), p2 = eid(2), p3 = eid(3);
  ASSERT_TRUE(s.insert_page(p1, 0, {}));
  ASSERT_TRUE(s.insert_page(p2, 1, {}));  // equal to the count: appends
  // With two pages, valid positions are 0 to 2; position 3 is past the append position and is
  // refused.
  EXPECT_EQ(s.insert_page(p3, 3, {}).error().message(), "invalid project: invalid page insertion");
  // Reusing an existing page id is refused with the same message as a bad position.
  EXPECT_EQ(s.insert_page(p1, 0, {}).error().message(), "invalid project: invalid page insertion");
  // Only the two successful insertions count; the refused calls leave the stamp at 2.
  EXPECT_EQ(s.page_order_stamp(), 2u);
  // A new page starts at stamp 0; inserting a page changes only the page order stamp.
  EXPECT_EQ((*s.page_record(p2))->change_stamp, 0u);

  const EntityId a = eid(10), b = eid(11);
  ASSERT_TRUE(s.insert_entity(p1, a, p1, 0, {}));
  ASSERT_TRUE(s.insert_entity(p1, b, p1, 1, {}));
  EXPECT_EQ(s.insert_entity(p1, eid(12), p1, 3, {}).error().message(),
            "invalid project: entity insertion position is out of range");
  // The parent `a` lives in page p1, not p2, so it is not found in the named page.
  EXPECT_EQ(s.insert_entity(p2, eid(12), a, 0, {}).error().kind(), SceneError::Kind::EntityNotFound);
  // Inserting an id that already exists is reported as the entity having multiple parents.
  EXPECT_EQ(s.insert_entity(p1, a, p1, 0, {}).error().kind(), SceneError::Kind::MultipleParents);
  auto pp = *s.parent_of(b);
  EXPECT_EQ(pp.parent, p1);
  EXPECT_EQ(pp.position, 1u);
  // For a page root, `parent_of` gives no parent, and `position` is its index in the page order
  // (p2 is second, so 1).
  auto root = *s.parent_of(p2);
  EXPECT_FALSE(root.parent);
  EXPECT_EQ(root.position, 1u);
  // Two entity insertions into p1 each raised its stamp once: 0 becomes 2.
  EXPECT_EQ((*s.page_record(p1))->change_stamp, 2u);

  // A page can only be removed once it has no children; leaves must go first, deepest first.
  EXPECT_EQ(s.remove_page(p1).error().kind(), SceneError::Kind::NonEmptyEntity);
  EXPECT_EQ(s.remove_leaf(p2).error().message(),
            "invalid project: a page root cannot be removed as a leaf");
  ASSERT_TRUE(s.insert_entity(p1, eid(12), a, 0, {}));
  EXPECT_EQ(s.remove_leaf(a).error().kind(), SceneError::Kind::NonEmptyEntity);
  ASSERT_TRUE(s.remove_leaf(eid(12)));
  ASSERT_TRUE(s.remove_leaf(a));
  ASSERT_TRUE(s.remove_leaf(b));
  ASSERT_TRUE(s.remove_page(p1));
  EXPECT_FALSE(s.contains_entity(p1));
  check_invariants(s);
}

TEST(SceneState, MovesWithinOnePage) {
  SceneState s = SceneState::empty({});
  const EntityId p = eid(1), a = eid(2), b = eid(3), c = eid(4), a1 = eid(5);
  ASSERT_TRUE(s.insert_page(p, 0, {}));
  // Builds p → [a, b, c], then a1 under a below.
  for (auto [id, pos] : {std::pair{a, 0}, {b, 1}, {c, 2}}) ASSERT_TRUE(s.insert_entity(p, id, p, pos, {}));
  ASSERT_TRUE(s.insert_entity(p, a1, a, 0, {}));
  const std::string before = testing::render(s);
  struct Case {
    EntityId entity, parent;
    std::size_t pos;
    const char* error;
  } cases[] = {
      {a, p, 3, "invalid project: entity move position is out of range"},
      {a, a1, 0, "invalid project: hierarchy move would create a cycle"},
      {a, a, 0, "invalid project: invalid hierarchy move"},
      {p, a, 0, "invalid project: invalid hierarchy move"},
  };
  // Each case is refused: a move out of range, a move into its own subtree, a move onto itself,
  // and a page root moved under an entity.
  for (const Case& k : cases) {
    auto r = s.move_in_hierarchy(k.entity, k.parent, k.pos);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.error);
    // A refused move leaves the state as it was.
    EXPECT_EQ(testing::render(s), before);
  }
  const auto stamp = (*s.page_record(p))->change_stamp;
  // The position counts after the entity leaves its old place: [a, b, c] minus a is [b, c], and
  // inserting at 2 gives [b, c, a]. That is also why position 3 was out of range.
  ASSERT_TRUE(s.move_in_hierarchy(a, p, 2));
  EXPECT_EQ(*s.children(p), (std::vector<EntityId>{b, c, a}));
  // A successful move within one page raises that page's stamp exactly once.
  EXPECT_EQ((*s.page_record(p))->change_stamp, stamp + 1);
  check_invariants(s);
}

TEST(SceneState, MoveIntoAnotherPageKeepsShapeAndIds) {
  SceneState s = SceneState::empty({});
  const EntityId p = eid(1), q = eid(2), a = eid(3), a1 = eid(4), a2 = eid(5), g = eid(6), t = eid(7);
  ASSERT_TRUE(s.insert_page(p, 0, {}));
  ASSERT_TRUE(s.insert_page(q, 1, {}));
  ASSERT_TRUE(s.insert_entity(p, a, p, 0, testing::list({"k.a"})));
  ASSERT_TRUE(s.insert_entity(p, a1, a, 0, testing::list({"k.b"})));
  ASSERT_TRUE(s.insert_entity(p, a2, a, 1, {}));
  ASSERT_TRUE(s.insert_entity(p, g, a1, 0, testing::list({"k.a"})));
  ASSERT_TRUE(s.insert_entity(q, t, q, 0, {}));
  // A page root may not be moved under another page's entity.
  EXPECT_EQ(s.move_in_hierarchy(p, t, 0).error().message(),
            "invalid project: a page root cannot move into another page");
  const std::string before = testing::render(s);
  // t has no children yet, so the only valid position is 0.
  EXPECT_EQ(s.move_in_hierarchy(a, t, 1).error().message(),
            "invalid project: entity move position is out of range");
  EXPECT_EQ(testing::render(s), before);

  const auto sp = (*s.page_record(p))->change_stamp, sq = (*s.page_record(q))->change_stamp;
  ASSERT_TRUE(s.move_in_hierarchy(a, t, 0));
  // The whole subtree of a is carried into q in pre-order, keeping its shape.
  EXPECT_EQ(*(*s.page_record(q))->collect_subtree(t), (std::vector<EntityId>{t, a, a1, g, a2}));
  for (const EntityId& id : {a, a1, a2, g}) EXPECT_EQ(*s.page_id_of(id), q);
  EXPECT_EQ((*s.page_record(p))->change_stamp, sp + 1);
  EXPECT_EQ((*s.page_record(q))->change_stamp, sq + 1);
  // The component index moves with the entities: p no longer lists `k.a`, and q lists both a and
  // its grandchild g.
  EXPECT_TRUE((*s.page_record(p))->entities_with_component("k.a").empty());
  EXPECT_EQ((*s.page_record(q))->entities_with_component("k.a"), (std::vector<EntityId>{a, g}));
  check_invariants(s);
}

TEST(SceneState, MovePageChecksBeforeChanging) {
  SceneState s = SceneState::empty({});
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(s.insert_page(eid(i), i - 1, {}));
  const auto stamp = s.page_order_stamp();
  // With three pages, positions run from 0 to 2 once the page is taken out, so 3 is refused.
  EXPECT_EQ(s.move_page(eid(1), 3).error().message(),
            "invalid project: page move position is out of range");
  EXPECT_EQ(s.move_page(eid(9), 0).error().kind(), SceneError::Kind::EntityNotFound);
  // Neither refused move may raise the page order stamp.
  EXPECT_EQ(s.page_order_stamp(), stamp);
  EXPECT_EQ(std::vector<EntityId>(s.page_order().begin(), s.page_order().end()),
            (std::vector<EntityId>{eid(1), eid(2), eid(3)}));
  ASSERT_TRUE(s.move_page(eid(1), 0));  // to where it is: still a move
  EXPECT_EQ(s.page_order_stamp(), stamp + 1);
  ASSERT_TRUE(s.move_page(eid(3), 0));
  // Moving eid(3) to the front of [1, 2, 3] gives [3, 1, 2]; the next move puts it back: remove it
  // to get [1, 2], then insert at 2 to get [1, 2, 3].
  EXPECT_EQ(std::vector<EntityId>(s.page_order().begin(), s.page_order().end()),
            (std::vector<EntityId>{eid(3), eid(1), eid(2)}));
  // The id may be read from the order itself, which the move shifts under it.
  ASSERT_TRUE(s.move_page(s.page_order()[0], 2));
  EXPECT_EQ(std::vector<EntityId>(s.page_order().begin(), s.page_order().end()),
            (std::vector<EntityId>{eid(1), eid(2), eid(3)}));
}

TEST(SceneState, AttachSubtreeRefusalsChangeNothing) {
  SceneState s = SceneState::empty({});
  const EntityId p = eid(1), a = eid(2);
  ASSERT_TRUE(s.insert_page(p, 0, {}));
  ASSERT_TRUE(s.insert_entity(p, a, p, 0, {}));
  // Works on a detached copy of the page record, so `attach_subtree` can be tried directly without
  // going through the state.
  PageRecord rec = **s.page_record(p);
  const auto stamp = rec.change_stamp;
  using D = std::vector<DetachedEntity>;
  struct Case {
    D subtree;
    std::size_t pos;
    const char* error;
  } cases[] = {
      {D{}, 0, "invalid project: invalid detached subtree"},
      {D{{a, std::nullopt, {}}}, 0, "invalid project: invalid detached subtree"},
      {D{{eid(5), eid(6), {}}}, 0, "invalid project: detached subtree is not in preorder"},
      {D{{eid(5), std::nullopt, {}}, {eid(6), std::nullopt, {}}}, 0,
       "invalid project: detached subtree has multiple roots"},
      {D{{eid(5), std::nullopt, {}}}, 2, "invalid project: entity move position is out of range"},
      // The second entry is valid in pre-order terms, the third is not: nothing may be attached.
      {D{{eid(5), std::nullopt, {}}, {eid(6), eid(5), {}}, {eid(7), eid(8), {}}}, 0,
       "invalid project: detached subtree is not in preorder"},
  };
  // Cases in order: an empty list, an id already in the page, a first entry with a parent, two
  // roots, position 2 when p has one child, and a parent that appears later.
  for (Case& k : cases) {
    auto r = rec.attach_subtree(p, k.pos, k.subtree);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.error);
    // The record still holds only p and a, and its stamp is unchanged after each refusal.
    EXPECT_EQ(rec.entities.size(), 2u);
    EXPECT_EQ(rec.change_stamp, stamp);
  }
  ASSERT_TRUE(rec.attach_subtree(p, 1, D{{eid(5), std::nullopt, {}}, {eid(6), eid(5), {}}}));
  // The attached entries follow a in pre-order because they went in at position 1, after a.
  EXPECT_EQ(rec.entity_ids(), (std::vector<EntityId>{p, a, eid(5), eid(6)}));
  // Detaching a page root is refused with the same message as moving it into another page.
  EXPECT_EQ(s.page_record_mut(p).value()->detach_subtree(p).error().message(),
            "invalid project: a page root cannot move into another page");
}

TEST(SceneState, ComponentsIndexAndStamps) {
  SceneState s = SceneState::empty({});
  const EntityId p = eid(1), a = eid(2), b = eid(3);
  ASSERT_TRUE(s.insert_page(p, 0, {}));
  ASSERT_TRUE(s.insert_entity(p, a, p, 0, {}));
  ASSERT_TRUE(s.insert_entity(p, b, p, 1, {}));
  const char* keys[] = {"dev.lurafe.text.source", "dev.lurafe.page.blocked", "dev.lurafe.page",
                        "dev.lurafe.layer.text",  "dev.lurafe.text.group",  "dev.lurafe.layer.raster",
                        "dev.lurafe.geometry",    "dev.lurafe.visibility",  "dev.lurafe.assets"};
  // Keys are inserted in unsorted order; the node must keep them sorted by key text.
  for (const char* k : keys) ASSERT_TRUE(s.insert_entity_component(a, testing::key(k), comp(k)));
  const EntityNode& n = **s.entity_record(a);
  ASSERT_EQ(n.components.size(), 9u);
  std::vector<std::string> sorted(std::begin(keys), std::end(keys));
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(n.components[i].key.text(), sorted[i]);
  // A key sorts before its own dotted extension in plain string order, which the sorted list
  // relies on.
  EXPECT_LT(std::string("dev.lurafe.page"), std::string("dev.lurafe.page.blocked"));

  auto stamp = (*s.page_record(p))->change_stamp;
  // Reinserting an existing key replaces the value and returns the previous one, which is why
  // `*old` holds a value.
  auto old = s.insert_entity_component(a, testing::key("dev.lurafe.page"), comp("again"));
  ASSERT_TRUE(old && *old);
  EXPECT_EQ(**old, comp("dev.lurafe.page"));
  EXPECT_EQ((*s.page_record(p))->change_stamp, stamp + 1);
  // Removing an absent key returns an empty optional and does not raise the page stamp.
  EXPECT_EQ(*s.remove_entity_component(a, "absent.key"), std::nullopt);
  EXPECT_EQ((*s.page_record(p))->change_stamp, stamp + 1);
  // Removing the only `dev.lurafe.geometry` component also drops that key from the page's index.
  ASSERT_TRUE(*s.remove_entity_component(a, "dev.lurafe.geometry"));
  EXPECT_TRUE((*s.page_record(p))->entities_with_component("dev.lurafe.geometry").empty());
  // A missing component on a live entity yields a null pointer; an unknown entity yields an error
  // instead.
  EXPECT_EQ(*s.entity_component(b, "dev.lurafe.page"), nullptr);
  EXPECT_EQ(s.entity_component(eid(99), "dev.lurafe.page").error().kind(),
            SceneError::Kind::EntityNotFound);
  check_invariants(s);
}

TEST(SceneState, RelationIndexesAndStamps) {
  SceneState s = SceneState::empty({});
  const EntityId p = eid(1), q = eid(2), a = eid(3), b = eid(4), c = eid(5);
  ASSERT_TRUE(s.insert_page(p, 0, {}));
  ASSERT_TRUE(s.insert_page(q, 1, {}));
  ASSERT_TRUE(s.insert_entity(p, a, p, 0, {}));
  ASSERT_TRUE(s.insert_entity(p, b, p, 1, {}));
  ASSERT_TRUE(s.insert_entity(q, c, q, 0, {}));
  auto sp = (*s.page_record(p))->change_stamp, sq = (*s.page_record(q))->change_stamp;
  ASSERT_TRUE(s.insert_relation(rid(2), testing::rel("k.r", a, b)));
  // The comment applies here: with a and b both in p, p's stamp rises only once.
  EXPECT_EQ((*s.page_record(p))->change_stamp, sp + 1);  // both endpoints in one page: once
  // a is in p and c is in q, so both pages are stamped.
  ASSERT_TRUE(s.insert_relation(rid(1), testing::rel("k.r", a, c)));
  EXPECT_EQ((*s.page_record(p))->change_stamp, sp + 2);
  EXPECT_EQ((*s.page_record(q))->change_stamp, sq + 1);
  auto out = s.outgoing().get(a);
  ASSERT_EQ(out.size(), 2u);
  // Outgoing lists are sorted by relation id, so rid(1) comes first even though it was inserted
  // second.
  EXPECT_EQ(out[0], rid(1));
  EXPECT_EQ(s.insert_relation(rid(1), testing::rel("k.r", a, b)).error().message(),
            "invalid project: relation already exists");
  EXPECT_EQ(s.insert_relation(rid(3), testing::rel("k.r", a, eid(99))).error().message(),
            "invalid project: relation endpoint is missing");

  ASSERT_TRUE(s.insert_relation_component(rid(1), testing::key("k.c"), comp("x")));
  // Adding a component to a relation raises the stamp of q, where the relation's endpoint c lives.
  EXPECT_EQ((*s.page_record(q))->change_stamp, sq + 2);
  // Replacing the target moves the id between incoming lists and touches the old endpoints.
  auto prev = s.replace_relation(rid(1), testing::rel("k.r", a, b));
  ASSERT_TRUE(prev);
  EXPECT_EQ(prev->target, c);
  EXPECT_TRUE(s.incoming().get(c).empty());
  EXPECT_EQ(s.incoming().get(b).size(), 2u);
  // q is stamped again because c, the old target, lives there.
  EXPECT_EQ((*s.page_record(q))->change_stamp, sq + 3);
  EXPECT_EQ(*s.relation_component(rid(1), "k.c").value(), comp("x"));
  ASSERT_TRUE(s.take_relation(rid(1)));
  ASSERT_TRUE(s.take_relation(rid(2)));
  // Once a has no relations left, its key is dropped from the outgoing index rather than kept
  // empty.
  EXPECT_FALSE(s.outgoing().contains(a));
  EXPECT_EQ(s.take_relation(rid(2)).error().kind(), SceneError::Kind::RelationNotFound);
  check_invariants(s);
}

TEST(SceneState, OwnerRecordForm) {
  std::vector<std::uint8_t> out;
  ComponentOwner::project().encode(out);
  // The project owner encodes to two bytes.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0}));
  out.clear();
  ComponentOwner::of(eid(7)).encode(out);
  ASSERT_EQ(out.size(), 19u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 1);
  out.clear();
  ComponentOwner::of(rid(7)).encode(out);
  // The second byte tells the owner kinds apart; a relation owner gets a value different from an
  // entity owner.
  EXPECT_EQ(out[1], 2);
}

TEST(SceneState, ReferencedBlobsOnceEach) {
  SceneState s = SceneState::empty({});
  ASSERT_TRUE(s.insert_page(eid(1), 0, {}));
  EXPECT_TRUE(s.referenced_blobs().empty());
  // Blob 1 is referenced by both an entity component and a project component, but is listed once;
  // the result is sorted.
  ASSERT_TRUE(s.insert_entity_component(eid(1), testing::key("k.a"), testing::comp_with_blobs({2, 1})));
  s.insert_project_component(testing::key("k.b"), testing::comp_with_blobs({1}));
  auto blobs = s.referenced_blobs();
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_LT(blobs[0], blobs[1]);
}

// Randomised sequences of every primitive, with the invariants checked after each step, failed
// steps required to leave the state untouched, and old copies required never to change.
TEST(SceneState, RandomisedOperationsKeepInvariantsAndCopies) {
  // A fixed seed makes every run replay the same 3000 steps.
  std::mt19937 rng(7);
  SceneState s = SceneState::empty({});
  std::vector<EntityId> known;  // every id ever used, live or not
  std::vector<RelationId> rels;
  int next = 1;
  // Snapshots taken every 50 steps, each paired with its rendering at that moment.
  std::vector<std::pair<SceneState, std::string>> history;
  // Draws from every id ever used, so removed or never-inserted ids are picked too and refusals
  // are exercised; eid(0) stands in when none exist.
  auto pick = [&]() { return known.empty() ? eid(0) : known[rng() % known.size()]; };
  for (int step = 0; step < 3000; ++step) {
    const std::string before = testing::render(s);
    bool ok = true;
    // Twelve outcomes; insert entity and move in hierarchy each have two, so they run about twice
    // as often.
    switch (rng() % 12) {
      case 0: {
        EntityId id = eid(next++);
        // Positions reach page_count + 1, one past the append position, so some insertions are
        // refused.
        ok = s.insert_page(id, rng() % (s.page_count() + 2), {}).has_value();
        known.push_back(id);
        break;
      }
      case 1:
      case 2: {
        EntityId parent = pick(), id = eid(next++);
        auto page = s.page_id_of(parent);
        // Uses the parent's page when the parent is known, otherwise the parent itself, which only
        // succeeds when it is a page root.
        ok = s.insert_entity(page ? *page : parent, id, parent, rng() % 3,
                             testing::list({rng() % 2 ? "k.a" : "k.b"}))
                 .has_value();
        known.push_back(id);
        break;
      }
      case 3: {
        // The edit session removes an entity's relations before the entity; so does this test.
        EntityId e = pick();
        if (s.outgoing().get(e).empty() && s.incoming().get(e).empty())
          ok = s.remove_leaf(e).has_value();
        break;
      }
      case 4:
      case 5:
        // Random entity, parent and position; cycles, page roots and bad positions all appear and
        // must be refused cleanly.
        ok = s.move_in_hierarchy(pick(), pick(), rng() % 3).has_value();
        break;
      case 6:
        // Position page_count is one past the last valid position once the page is taken out.
        ok = s.move_page(pick(), rng() % (s.page_count() + 1)).has_value();
        break;
      case 7: {
        RelationId id = rid(next++);
        ok = s.insert_relation(id, testing::rel("k.r", pick(), pick())).has_value();
        // The relation id is recorded even when insertion fails, so `take_relation` on unknown ids
        // is exercised as well.
        rels.push_back(id);
        break;
      }
      case 8:
        if (!rels.empty()) ok = s.take_relation(rels[rng() % rels.size()]).has_value();
        break;
      case 9:
        ok = s.insert_entity_component(pick(), testing::key(rng() % 2 ? "k.a" : "k.c"), comp(std::to_string(step)))
                 .has_value();
        break;
      case 10:
        ok = s.remove_entity_component(pick(), rng() % 2 ? "k.a" : "k.b").has_value();
        break;
      case 11:
        if (!rels.empty())
          ok = s.insert_relation_component(rels[rng() % rels.size()], testing::key("k.x"), comp("r")).has_value();
        break;
    }
    if (!ok) {
      // Any refused operation must leave the rendering identical to the one taken before the step.
      ASSERT_EQ(testing::render(s), before) << "a refused step changed the state";
    }
    if (step % 50 == 0) {
      check_invariants(s);
      // `check_invariants` can only stop itself on a failed `ASSERT`, so the test checks for fatal
      // failures and stops here.
      if (::testing::Test::HasFatalFailure()) return;
      // Stores a full copy of the state; later edits to `s` must not reach it.
      history.emplace_back(s, testing::render(s));
    }
  }
  check_invariants(s);
  // Each old copy must still render exactly as it did when it was taken.
  for (const auto& [old, text] : history) EXPECT_EQ(testing::render(old), text);
}

TEST(SceneState, ComponentWriteCopiesOnlyTheTouchedPage) {
  SceneState s = SceneState::empty({});
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(s.insert_page(eid(i), i - 1, {}));
  // The copy starts out sharing all three page records with `s`.
  SceneState copy = s;
  ASSERT_TRUE(copy.insert_entity_component(eid(2), testing::key("k.a"), comp("a")));
  EXPECT_EQ(*s.entity_component(eid(2), "k.a"), nullptr);
  // Compares the record pointers: page 1 was not touched, so both states still point at the same
  // record.
  EXPECT_EQ(*s.page_record(eid(1)), *copy.page_record(eid(1)));  // same object: still shared
  // The written page gets its own record in the copy, so `s` keeps seeing no `k.a` component.
  EXPECT_NE(*s.page_record(eid(2)), *copy.page_record(eid(2)));
}

}  // namespace
}  // namespace lurafe::scene
