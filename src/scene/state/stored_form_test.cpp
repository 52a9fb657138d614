/*
 * Tests the saved form of a scene. A scene is turned into a StoredState and encoded, and it must
 * decode and rebuild into the same scene with the same bytes, both in this process and in a child
 * run of the same binary. RebuildChecksInOrder and DepthLimit feed hand-built StoredStates to
 * SceneState::from_stored and pin the exact message of the first refusal. The second group keeps
 * rebuild_by_inserts, a record-by-record rebuild through the editing calls, as the reference.
 * Random scenes from generated_scene, whether intact or damaged, must come out of both rebuilds
 * alike or fail with the same message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include "scene/state/schema.h"
#include "scene/state/state.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// A small valid scene: two pages, a nested hierarchy, project components and relations.
SceneState sample_scene() {
  SceneState s = SceneState::empty(DocumentId(eid(500).bytes()));
  EXPECT_TRUE(s.insert_page(eid(1), 0, page_list("one")));
  EXPECT_TRUE(s.insert_page(eid(2), 1, page_list("two")));
  // Entity 10 sits under page root 1 at position 0 and carries an extra x.custom component. Entity
  // 11 nests under 10, and entity 12 is root 1's second child, so page one has two levels below
  // its root.
  EXPECT_TRUE(s.insert_entity(eid(1), eid(10), eid(1), 0, with_origin(list({"x.custom"}))));
  EXPECT_TRUE(s.insert_entity(eid(1), eid(11), eid(10), 0, with_origin()));
  EXPECT_TRUE(s.insert_entity(eid(1), eid(12), eid(1), 1, with_origin()));
  EXPECT_TRUE(s.insert_entity(eid(2), eid(20), eid(2), 0, with_origin()));
  s.insert_project_component(key("x.settings"), comp("settings"));
  // The loop runs i = 9 down to 1, so relation ids arrive in falling order and to_stored must sort
  // them itself. Sources cycle through 10 + i % 3: i = 9 gives 10, i = 8 gives 12 and i = 7 gives
  // 11, and every relation targets 20 on page two.
  for (int i = 9; i >= 1; --i)  // inserted out of id order
    EXPECT_TRUE(s.insert_relation(rid(i), rel("x.link", eid(10 + i % 3), eid(20))));
  EXPECT_TRUE(s.insert_relation_component(rid(3), key("x.weight"), comp("w")));
  // Moving page 2 to index 0 makes the page order [2, 1], and RelationsAreWrittenInIdOrder reads
  // this back through pages[0].root.
  EXPECT_TRUE(s.move_page(eid(2), 0));
  // The streamed message is only evaluated when the expectation fails, so error() is never read
  // from a successful result here.
  EXPECT_TRUE(s.validate()) << s.validate().error().message();
  return s;
}

// Saving is two steps: to_stored builds the record structs and encode_to_bytes serializes them,
// and every byte comparison in this file uses this pair.
std::vector<std::uint8_t> bytes_of(const SceneState& s) { return s.to_stored().encode_to_bytes(); }

TEST(StoredForm, RoundTripKeepsEverythingAndTheStamps) {
  const SceneState s = sample_scene();
  const auto bytes = bytes_of(s);
  auto decoded = StoredState::decode_bytes(bytes);
  ASSERT_TRUE(decoded);
  // The rebuilt state takes its document and revision from these arguments, not from the bytes, so
  // the Revision(7) passed here is the one read back below.
  auto back = SceneState::from_stored(s.document(), Revision(7), std::move(decoded).value());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->revision(), Revision(7));
  EXPECT_EQ(render(*back), render(s));  // order, parents, children, components, relations, stamps
  EXPECT_EQ(bytes_of(*back), bytes);     // save, reopen, save: the same bytes
}

TEST(StoredForm, RelationsAreWrittenInIdOrder) {
  const StoredState st = sample_scene().to_stored();
  // There are nine relations with ids 1 to 9, and each is compared with the one before it, so any
  // pair written out of order fails.
  ASSERT_EQ(st.relations.size(), 9u);
  for (std::size_t i = 1; i < st.relations.size(); ++i)
    EXPECT_LT(st.relations[i - 1].id, st.relations[i].id);
  // Pages are stored in page order, not insertion order, so after move_page the second page
  // inserted is written first.
  EXPECT_EQ(st.pages[0].root, eid(2));
  std::vector<EntityId> order;
  for (const StoredEntity& e : st.pages[1].entities) order.push_back(e.id);
  // Entities are written root first, then in pre-order: 10, its child 11, then 12. A parent thus
  // always precedes its children, which the rebuild requires (see the child before its parent
  // case).
  EXPECT_EQ(order, (std::vector<EntityId>{eid(1), eid(10), eid(11), eid(12)}));
}

// The bytes must not depend on the process: the persistent maps draw new hash keys in every run.
TEST(StoredForm, SameBytesInAnotherProcess) {
  // The same binary plays two roles. With LURAFE_STORED_FORM_OUT set, it only writes the sample
  // scene's bytes to that path and returns. Otherwise it runs itself as that writer and compares.
  if (const char* out = std::getenv("LURAFE_STORED_FORM_OUT")) {
    std::ofstream f(out, std::ios::binary);
    const auto b = bytes_of(sample_scene());
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return;
  }
  const std::string path = ::testing::TempDir() + "stored_form_other_process.bin";
  // readlink does not terminate what it writes, so the buffer starts zeroed and one byte is held
  // back to keep a terminator.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The filter runs only this test in the child, where the environment variable sends it down the
  // writer branch. Its output is dropped and only the exit status, zero on success, is checked.
  const std::string cmd = "LURAFE_STORED_FORM_OUT='" + path + "' '" + self +
                          "' --gtest_filter=StoredForm.SameBytesInAnotherProcess >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(path, std::ios::binary);
  // The whole file is read as bytes. If the child wrote nothing the vector is empty and the
  // comparison below fails.
  std::vector<std::uint8_t> other((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  EXPECT_EQ(other, bytes_of(sample_scene()));
}

// Builds a StoredEntity from small integer ids. An absent parent leaves the field empty, which is
// how roots are written. The default with_origin() list carries no page marker (the no page marker
// case relies on that), so roots here pass page_list() explicitly.
StoredEntity entity(int id, std::optional<int> parent, ComponentList comps = with_origin()) {
  StoredEntity e;
  e.id = eid(id);
  if (parent) e.parent = eid(*parent);
  e.components = comps.to_stored();
  return e;
}
// The root id is given apart from the entity list, so a case can make the two disagree. The second
// field is always 0.
StoredPage page(int root, std::vector<StoredEntity> entities) {
  return StoredPage{eid(root), 0, std::move(entities)};
}

TEST(StoredForm, RebuildChecksInOrder) {
  // Returns a component list whose first entry appears twice, giving one key two times for the
  // duplicate-key cases.
  auto dup = [] {
    auto l = with_origin().to_stored();
    l.push_back(l.front());
    return l;
  };
  struct Case {
    const char* name;
    StoredState st;
    std::string message;
  };
  std::vector<Case> cases;
  // Cases follow the order in which the rebuild meets its checks. Each StoredState literal reads
  // {0, project components, pages, relations}, and the expected text is the whole message,
  // including any invalid project: prefix.
  cases.push_back({"empty page", {0, {}, {page(1, {})}, {}}, "invalid project: stored page has no root entity"});
  cases.push_back({"root id differs", {0, {}, {page(1, {entity(2, std::nullopt, page_list())})}, {}},
                   "invalid project: stored page root is invalid"});
  cases.push_back({"root has a parent", {0, {}, {page(1, {entity(1, 1, page_list())})}, {}},
                   "invalid project: stored page root is invalid"});
  cases.push_back({"child without parent",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, std::nullopt)})}, {}},
                   "invalid project: stored child has no parent"});
  // Entity 3 names 4 as its parent before 4 has been added. The lookup therefore fails with the
  // hierarchy message for id 4, not with a stored-form message.
  cases.push_back({"child before its parent",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, 4), entity(4, 1)})}, {}},
                   "entity " + eid(4).to_string() + " is not part of the project hierarchy"});
  // A parent is looked up only in the page being built. Entity 1 is page one's root, but page two
  // does not hold it.
  cases.push_back({"parent in another page",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list())}),
                            page(2, {entity(2, std::nullopt, page_list()), entity(3, 1)})}, {}},
                   "entity " + eid(1).to_string() + " is not part of the project hierarchy"});
  // Id 3 is first accepted as a child of 1, so placing it under 2 in the next page fails with
  // "already has a parent", naming 3.
  cases.push_back({"id in two pages as child",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, 1)}),
                            page(2, {entity(2, std::nullopt, page_list()), entity(3, 2)})}, {}},
                   "entity " + eid(3).to_string() + " already has a parent"});
  // Id 3 is already a child in page one when the second page tries to use it as a root. This
  // surfaces as a refused page insertion, not as an id message.
  cases.push_back({"id in two pages as root",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, 1)}),
                            page(3, {entity(3, std::nullopt, page_list())})}, {}},
                   "invalid project: invalid page insertion"});
  {
    StoredState st{0, dup(), {page(1, {})}, {}};  // the project list fails before any page
    cases.push_back({"duplicate project keys", st, "invalid project: stored entity has duplicate components"});
  }
  {
    StoredEntity e = entity(1, std::nullopt, page_list());
    // Appending a copy of the root's first component puts one key in the entity's list twice.
    e.components.push_back(e.components.front());
    cases.push_back({"duplicate entity keys", {0, {}, {page(1, {e})}, {}},
                     "invalid project: stored entity has duplicate components"});
  }
  {
    StoredState st{0, {}, {page(1, {entity(1, std::nullopt, page_list())})}, {}};
    // Relation 1 links entity 1 to itself, which is accepted. Only its duplicated component list
    // is refused.
    st.relations.push_back({rid(1), rel("x.k", eid(1), eid(1)), dup()});
    cases.push_back({"duplicate relation keys", st, "invalid project: stored entity has duplicate components"});
    StoredState twice = st;
    // Both relations are identical, yet the second insert is refused because its id is already
    // taken.
    twice.relations = {{rid(1), rel("x.k", eid(1), eid(1)), {}}, {rid(1), rel("x.k", eid(1), eid(1)), {}}};
    cases.push_back({"relation id twice", twice, "invalid project: relation already exists"});
    StoredState missing = st;
    // Target 9 is no entity in the scene, so the endpoint check refuses the relation.
    missing.relations = {{rid(1), rel("x.k", eid(1), eid(9)), {}}};
    cases.push_back({"missing endpoint", missing, "invalid project: relation endpoint is missing"});
  }
  // The root has only the default origin list, with no page marker.
  cases.push_back({"no page marker", {0, {}, {page(1, {entity(1, std::nullopt)})}, {}},
                   "invalid project: page marker is missing"});
  cases.push_back({"no entity origin",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(2, 1, ComponentList{})})}, {}},
                   "invalid project: entity origin is missing"});
  // A child carrying page_list() is refused, because only a page root may hold the page marker.
  cases.push_back({"nested page marker",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(2, 1, page_list())})}, {}},
                   "invalid project: nested entity carries a page marker"});
  for (Case& c : cases) {
    auto r = SceneState::from_stored({}, Revision(1), c.st);
    // ASSERT ends the test on a case that rebuilds, before error() is read from a result that
    // holds none.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(StoredForm, EntriesOutOfOrderComeOutSorted) {
  StoredEntity root = entity(1, std::nullopt, page_list());
  // Reversing puts the root's components out of key order. The rebuild accepts this and stores
  // them sorted, origin first, then the page marker.
  std::reverse(root.components.begin(), root.components.end());
  auto s = SceneState::from_stored({}, Revision(1), StoredState{0, {}, {page(1, {root})}, {}});
  ASSERT_TRUE(s) << s.error().message();
  const ComponentList& l = (*s->entity_record(eid(1)))->components;
  EXPECT_EQ(l[0].key.text(), keys::kEntityOrigin);
  EXPECT_EQ(l[1].key.text(), keys::kPage);
}

TEST(StoredForm, EmptyRecordIsTheEmptyState) {
  // A default StoredState has no pages, relations or project components. It renders like an empty
  // scene whatever document and revision are passed.
  auto s = SceneState::from_stored(DocumentId(eid(3).bytes()), Revision(4), StoredState{});
  ASSERT_TRUE(s);
  EXPECT_EQ(render(*s), render(SceneState::empty({})));
  // The five saved bytes of an empty scene are pinned literally, so any change to the empty
  // encoding shows up here.
  EXPECT_EQ(bytes_of(*s), (std::vector<std::uint8_t>{1, 0, 0, 0, 0}));
}

TEST(StoredForm, DepthLimit) {
  for (int depth : {256, 257}) {
    StoredState st;
    StoredPage p = page(1, {entity(1, std::nullopt, page_list())});
    // Each entity i is the child of i - 1, making a single chain of depth entities from the root.
    // A chain of 256 is accepted and one of 257 is refused with the depth message.
    for (int i = 2; i <= depth; ++i) p.entities.push_back(entity(i, i - 1));
    st.pages.push_back(std::move(p));
    auto s = SceneState::from_stored({}, Revision(1), st);
    if (depth == 256) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "invalid project: project hierarchy exceeds maximum depth");
    }
  }
}

}  // namespace
}  // namespace lurafe::scene

namespace lurafe::scene {
namespace {

using namespace testing;

// The rebuild of a stored scene through the editing primitives, one record after another: how a
// stored scene was loaded before the maps were built in one pass. It is the reference the one-pass
// rebuild must agree with, in the state it builds and in the first refusal it meets.
SceneResult<SceneState> rebuild_by_inserts(const DocumentId& document, Revision revision, StoredState stored) {
  SceneState s = SceneState::empty(document);
  s.set_revision(revision);
  // LURAFE_TRY returns the error from this function on failure, so the first refused record ends
  // the rebuild. The project list is checked before any page, as the duplicate project keys case
  // expects.
  ComponentList project = LURAFE_TRY(ComponentList::from_stored(std::move(stored.project_components)));
  for (const ComponentEntry& e : project) s.insert_project_component(e.key, e.component);
  std::vector<std::pair<EntityId, std::uint64_t>> stamps;
  for (StoredPage& page : stored.pages) {
    if (page.entities.empty()) return unexpected(SceneError::invalid("stored page has no root entity"));
    StoredEntity& root = page.entities.front();
    if (root.id != page.root || root.parent) return unexpected(SceneError::invalid("stored page root is invalid"));
    ComponentList root_list = LURAFE_TRY(ComponentList::from_stored(std::move(root.components)));
    // Each page is appended at page_count(), so the stored page order becomes the state's page
    // order.
    LURAFE_TRY(s.insert_page(page.root, s.page_count(), std::move(root_list)));
    for (std::size_t i = 1; i < page.entities.size(); ++i) {
      StoredEntity& e = page.entities[i];
      if (!e.parent) return unexpected(SceneError::invalid("stored child has no parent"));
      // The parent is resolved within this page only, so a parent in another page or one not yet
      // inserted fails here.
      const PageRecord* rec = LURAFE_TRY(s.page_record(page.root));
      const EntityNode* parent = LURAFE_TRY(rec->entity(*e.parent));
      // The child goes at the end of its parent's current children. Because pre-order lists each
      // parent's children in their order, appending rebuilds that order.
      const std::size_t position = parent->children.size();
      ComponentList l = LURAFE_TRY(ComponentList::from_stored(std::move(e.components)));
      LURAFE_TRY(s.insert_entity(page.root, e.id, *e.parent, position, std::move(l)));
    }
    // Stamps are kept aside and written after every insert, so the stored values are what the
    // finished state holds.
    stamps.emplace_back(page.root, page.change_stamp);
  }
  s.set_page_order_stamp(stored.page_order_stamp);
  for (StoredRelation& r : stored.relations) {
    LURAFE_TRY(s.insert_relation(r.id, r.relation));
    ComponentList l = LURAFE_TRY(ComponentList::from_stored(std::move(r.components)));
    // Relation components are added one at a time after the relation exists. A duplicate key has
    // already been refused by from_stored on the line before.
    for (const ComponentEntry& e : l) LURAFE_TRY(s.insert_relation_component(r.id, e.key, e.component));
  }
  for (const auto& [page, stamp] : stamps) LURAFE_TRY(s.page_record_mut(page))->change_stamp = stamp;
  // validate runs on the whole result, so a refusal can come from here after every insert has
  // succeeded.
  LURAFE_TRY(s.validate());
  return s;
}

// A random scene made by edits: pages inserted and moved, entity trees of random shape, components on
// the project, the entities and the relations, relations between any two entities.
SceneState generated_scene(std::uint32_t seed) {
  // mt19937 is fully specified by the standard, so a given seed yields the same scene on every
  // platform.
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  SceneState s = SceneState::empty(DocumentId(eid(9000).bytes()));
  int next_id = 1;
  std::vector<EntityId> all;
  // Gives 0 to 6 pages. With zero pages the scene is empty, and the damage test skips it.
  const std::size_t pages = pick(7);
  for (std::size_t p = 0; p < pages; ++p) {
    const EntityId page = eid(next_id++);
    // Each page goes at a random index among those present, so page order differs from id order.
    EXPECT_TRUE(s.insert_page(page, pick(s.page_count() + 1), page_list("page " + std::to_string(p))));
    std::vector<EntityId> in_page{page};
    const std::size_t count = pick(40);
    for (std::size_t e = 0; e < count; ++e) {
      const EntityId id = eid(next_id++);
      // A parent is any entity already in this page, root included, so trees take random depth and
      // width but never span pages.
      const EntityId parent = in_page[pick(in_page.size())];
      ComponentList l = with_origin();
      for (const char* k : {"x.a", "x.b", "x.c", "x.d", "x.e", "x.f"})
        if (rng() % 3 == 0) l.put(key(k), comp(std::string(k) + std::to_string(rng() % 4)));
      // The child count is read before the insert, so the position ranges over 0 to count,
      // anywhere among the siblings.
      const std::size_t children = (*s.children(parent)).size();
      EXPECT_TRUE(s.insert_entity(page, id, parent, pick(children + 1), std::move(l)));
      in_page.push_back(id);
    }
    all.insert(all.end(), in_page.begin(), in_page.end());
  }
  if (s.page_count() > 1) {
    EXPECT_TRUE(s.move_page(s.page_order()[0], pick(s.page_count())));
  }
  if (rng() % 2) s.insert_project_component(key("x.settings"), comp("settings"));
  // With no entities there are no endpoints to pick from all, so no relations are drawn.
  const std::size_t relations = all.empty() ? 0 : pick(30);
  for (std::size_t r = 0; r < relations; ++r) {
    // Ids come from 0 to 4999 and repeats are skipped. A scene can therefore hold fewer relations
    // than were drawn, and ids arrive out of order.
    const RelationId id = rid(static_cast<int>(rng() % 5000));
    if (s.contains_relation(id)) continue;
    // Endpoints are any two entities, possibly the same one or on different pages.
    EXPECT_TRUE(s.insert_relation(id, rel("x.link", all[pick(all.size())], all[pick(all.size())])));
    if (rng() % 2) {
      EXPECT_TRUE(s.insert_relation_component(id, key("x.weight"), comp("w")));
    }
  }
  EXPECT_TRUE(s.validate()) << s.validate().error().message();
  return s;
}

// Everything a reader can ask two states, compared: the canonical text (order, parents, components,
// relations, stamps), every entity's page, parent, position and children, the per-page id and
// component indexes, the relation indexes, and the saved bytes.
void expect_same_state(const SceneState& a, const SceneState& b) {
  // These ASSERTs return only from this helper, and the calling test goes on. render includes page
  // order, so each of a's pages is then looked up in b.
  ASSERT_EQ(render(a), render(b));
  ASSERT_EQ(a.entity_count(), b.entity_count());
  ASSERT_EQ(a.relation_count(), b.relation_count());
  ASSERT_EQ(a.outgoing().size(), b.outgoing().size());
  ASSERT_EQ(a.incoming().size(), b.incoming().size());
  for (const EntityId& page : a.page_order()) {
    const PageRecord& ra = **a.page_record(page);
    const PageRecord& rb = **b.page_record(page);
    ASSERT_EQ(ra.entities.size(), rb.entities.size());
    ASSERT_EQ(ra.ids.size(), rb.ids.size());
    ASSERT_EQ(ra.component_index.size(), rb.component_index.size());
    // Each key of a's component index must exist in b with the same entities and set size.
    // Together with the size check above, this makes the indexes match key for key.
    for (const auto& [k, set] : ra.component_index) {
      ASSERT_TRUE(rb.component_index.count(k)) << k;
      EXPECT_EQ(ra.entities_with_component(k), rb.entities_with_component(k)) << k;
      EXPECT_EQ(set.size(), rb.component_index.find(k)->second.size()) << k;
    }
    for (const EntityId& id : ra.entity_ids()) {
      EXPECT_TRUE(a.contains_entity(id) && b.contains_entity(id));
      EXPECT_EQ(*a.page_id_of(id), *b.page_id_of(id));
      const ParentPosition pa = *a.parent_of(id), pb = *b.parent_of(id);
      EXPECT_EQ(pa.parent, pb.parent);
      EXPECT_EQ(pa.position, pb.position);
      EXPECT_EQ(*a.children(id), *b.children(id));
      // Only that b holds a key for the id is checked, not the key's value.
      EXPECT_TRUE(rb.key_of(id).has_value());
      const auto oa = a.outgoing().get(id), ob = b.outgoing().get(id);
      const auto ia = a.incoming().get(id), ib = b.incoming().get(id);
      // Outgoing and incoming entries are compared as ordered ranges, not as sets.
      EXPECT_TRUE(std::equal(oa.begin(), oa.end(), ob.begin(), ob.end()));
      EXPECT_TRUE(std::equal(ia.begin(), ia.end(), ib.begin(), ib.end()));
    }
  }
  EXPECT_EQ(a.sorted_relation_ids(), b.sorted_relation_ids());
  EXPECT_EQ(a.referenced_blobs(), b.referenced_blobs());
  EXPECT_EQ(a.to_stored().encode_to_bytes(), b.to_stored().encode_to_bytes());
}

TEST(StoredForm, OnePassRebuildEqualsInsertRebuild) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const SceneState made = generated_scene(seed);
    // Each rebuild receives its own StoredState from a fresh to_stored call.
    auto bulk = SceneState::from_stored(made.document(), Revision(3), made.to_stored());
    auto inserted = rebuild_by_inserts(made.document(), Revision(3), made.to_stored());
    ASSERT_TRUE(bulk) << bulk.error().message();
    ASSERT_TRUE(inserted) << inserted.error().message();
    expect_same_state(*bulk, *inserted);
    // The bulk rebuild must also match the scene it was saved from, not just the reference
    // rebuild.
    expect_same_state(*bulk, made);
    // Both go on alike under edits.
    SceneState eb = *bulk, ei = *inserted;
    for (std::size_t round = 0; round < made.page_count(); ++round) {
      const EntityId added = eid(8000 + static_cast<int>(round));
      ASSERT_TRUE(eb.insert_entity(made.page_order()[0], added, made.page_order()[0], 0, with_origin()));
      ASSERT_TRUE(ei.insert_entity(made.page_order()[0], added, made.page_order()[0], 0, with_origin()));
      ASSERT_TRUE(eb.remove_leaf(added));
      ASSERT_TRUE(ei.remove_leaf(added));
    }
    expect_same_state(eb, ei);
  }
}

// Damaged stored forms: the one-pass rebuild refuses each at the same record, with the same message,
// as the rebuild by inserts (or accepts it the same way).
TEST(StoredForm, OnePassRebuildRefusesLikeInsertRebuild) {
  // A separate generator with a fixed seed picks the damage, apart from the scene seeds.
  std::mt19937 rng(11);
  int refused = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const SceneState made = generated_scene(seed);
    StoredState st = made.to_stored();
    if (st.pages.empty()) continue;
    // Picks a page uniformly, so the same page may be hit twice or used as its own source.
    auto any_page = [&]() -> StoredPage& { return st.pages[rng() % st.pages.size()]; };
    const int damages = 1 + static_cast<int>(rng() % 2);
    for (int d = 0; d < damages; ++d) {
      StoredPage& p = any_page();
      switch (rng() % 9) {
        case 0:  // an id used twice, maybe across pages
          if (p.entities.size() > 1) {
            const StoredPage& other = any_page();
            // The copied id may come from the same page or another. If it equals the last entity's
            // own id, nothing changes.
            p.entities.back().id = other.entities[rng() % other.entities.size()].id;
          }
          break;
        case 1:  // a parent that comes later or does not exist
          // Generated ids stay far below 7777, so this parent is never found.
          if (p.entities.size() > 1) p.entities[1 + rng() % (p.entities.size() - 1)].parent = eid(7777);
          break;
        case 2:  // a child that lost its parent
          if (p.entities.size() > 1) p.entities.back().parent.reset();
          break;
        case 3:  // children out of pre-order
          if (p.entities.size() > 2) std::swap(p.entities[1], p.entities.back());
          break;
        case 4:  // a page root that is another page's entity
          // Both the page root and its first entity take another page's last id. If that page is
          // this one and holds only its root, the form is unchanged.
          p.root = p.entities.front().id = any_page().entities.back().id;
          break;
        case 5:  // a relation twice
          if (!st.relations.empty()) st.relations.push_back(st.relations.front());
          break;
        case 6:  // a relation to nothing
          if (!st.relations.empty()) st.relations.back().relation.target = eid(7778);
          break;
        case 7:  // a repeated component key
          if (p.entities.size() > 1) p.entities.back().components.push_back(p.entities.back().components.front());
          break;
        case 8:  // the page marker gone from a root
          p.entities.front().components.erase(p.entities.front().components.end() - 1);
          break;
      }
    }
    auto bulk = SceneState::from_stored(made.document(), Revision(1), st);
    auto inserted = rebuild_by_inserts(made.document(), Revision(1), st);
    // Acceptance must agree before messages are compared, and error() is only read on a side that
    // failed.
    ASSERT_EQ(bool(bulk), bool(inserted)) << seed << (bulk ? "" : bulk.error().message())
                                          << (inserted ? "" : inserted.error().message());
    if (!bulk) {
      ++refused;
      EXPECT_EQ(bulk.error().message(), inserted.error().message()) << seed;
    } else {
      expect_same_state(*bulk, *inserted);
    }
  }
  // More than 20 of the seeds must be refused, so the comparison covers refusals and not only
  // acceptance.
  EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace lurafe::scene
