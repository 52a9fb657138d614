/*
 * Tests the stored form of a scene. A fixed sample scene is converted to a StoredState, encoded,
 * decoded and rebuilt with SceneState::from_stored, then compared both as rendered text and as
 * re-encoded bytes. Other tests build StoredState values by hand with the entity and page helpers.
 * They check that each malformed shape is refused with one exact message, that component entries
 * are re-sorted, that an empty record gives the empty state, and where the depth limit lies. One
 * test runs its own binary again to show that the bytes do not depend on the process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "scene/schema.h"
#include "scene/state.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// A small valid scene: two pages, a nested hierarchy, project components and relations.
SceneState sample_scene() {
  // The document id is made from eid(500)'s bytes, and every step is wrapped in EXPECT_TRUE so
  // that a failed build step shows up here rather than as a later mismatch.
  SceneState s = SceneState::empty(DocumentId(eid(500).bytes()));
  EXPECT_TRUE(s.insert_page(eid(1), 0, page_list("one")));
  EXPECT_TRUE(s.insert_page(eid(2), 1, page_list("two")));
  // Entity 10 sits under page root 1 at index 0 with an extra x.custom component, 11 nests under
  // 10, and 12 is the root's second child, so the stored order checked below is 1, 10, 11, 12.
  EXPECT_TRUE(s.insert_entity(eid(1), eid(10), eid(1), 0, with_origin(list({"x.custom"}))));
  EXPECT_TRUE(s.insert_entity(eid(1), eid(11), eid(10), 0, with_origin()));
  EXPECT_TRUE(s.insert_entity(eid(1), eid(12), eid(1), 1, with_origin()));
  EXPECT_TRUE(s.insert_entity(eid(2), eid(20), eid(2), 0, with_origin()));
  s.insert_project_component(key("x.settings"), comp("settings"));
  // Sources cycle through entities 10, 11 and 12 via i % 3 (i = 9 gives 10, i = 8 gives 12, i = 7
  // gives 11), and all of them point at entity 20 in the other page.
  for (int i = 9; i >= 1; --i)  // inserted out of id order
    EXPECT_TRUE(s.insert_relation(rid(i), rel("x.link", eid(10 + i % 3), eid(20))));
  EXPECT_TRUE(s.insert_relation_component(rid(3), key("x.weight"), comp("w")));
  // Moving page 2 to index 0 makes the page order 2, 1, which is why the first stored page has
  // root eid(2).
  EXPECT_TRUE(s.move_page(eid(2), 0));
  EXPECT_TRUE(s.validate()) << s.validate().error().message();
  return s;
}

// Every byte comparison in these tests goes through this one path: first to_stored, then encode.
std::vector<std::uint8_t> bytes_of(const SceneState& s) { return s.to_stored().encode_to_bytes(); }

TEST(StoredForm, RoundTripKeepsEverythingAndTheStamps) {
  const SceneState s = sample_scene();
  const auto bytes = bytes_of(s);
  auto decoded = StoredState::decode_bytes(bytes);
  ASSERT_TRUE(decoded);
  // The revision is passed in rather than read from the bytes, and the next line checks that the
  // given 7 is kept.
  auto back = SceneState::from_stored(s.document(), Revision(7), std::move(decoded).value());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->revision(), Revision(7));
  EXPECT_EQ(render(*back), render(s));  // order, parents, children, components, relations, stamps
  EXPECT_EQ(bytes_of(*back), bytes);     // save, reopen, save: the same bytes
}

TEST(StoredForm, RelationsAreWrittenInIdOrder) {
  const StoredState st = sample_scene().to_stored();
  // The nine ids arrived from 9 down to 1, and strictly rising ids here also rule out a repeated
  // id.
  ASSERT_EQ(st.relations.size(), 9u);
  for (std::size_t i = 1; i < st.relations.size(); ++i)
    EXPECT_LT(st.relations[i - 1].id, st.relations[i].id);
  EXPECT_EQ(st.pages[0].root, eid(2));
  std::vector<EntityId> order;
  // In the second stored page, now page 1, each parent comes before its children: 1, then 10 and
  // its child 11, then 12.
  for (const StoredEntity& e : st.pages[1].entities) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<EntityId>{eid(1), eid(10), eid(11), eid(12)}));
}

// The bytes must not depend on the process: the persistent maps draw new hash keys in every run.
TEST(StoredForm, SameBytesInAnotherProcess) {
  // When this variable names a file, the test runs as the child: it only writes the sample bytes
  // there and returns, so the parent can compare against them.
  if (const char* out = std::getenv("LURAFE_STORED_FORM_OUT")) {
    std::ofstream f(out, std::ios::binary);
    const auto b = bytes_of(sample_scene());
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return;
  }
  const std::string path = ::testing::TempDir() + "stored_form_other_process.bin";
  char self[4096] = {};
  // readlink adds no terminating zero, so the buffer starts zeroed and at most its size minus one
  // bytes are read.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The binary runs again with only this test selected and the variable set, so it takes the child
  // branch; its standard output is discarded.
  const std::string cmd = "LURAFE_STORED_FORM_OUT='" + path + "' '" + self +
                          "' --gtest_filter=StoredForm.SameBytesInAnotherProcess >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> other((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The file is removed before the comparison, so it is gone even when the expectation fails.
  std::remove(path.c_str());
  EXPECT_EQ(other, bytes_of(sample_scene()));
}

// A nullopt parent leaves parent unset, which the rebuild takes as a page root; the default
// components hold only an origin.
StoredEntity entity(int id, std::optional<int> parent, ComponentList comps = with_origin()) {
  StoredEntity e;
  e.id = eid(id);
  if (parent) e.parent = eid(*parent);
  e.components = comps.to_stored();
  return e;
}
StoredPage page(int root, std::vector<StoredEntity> entities) {
  return StoredPage{eid(root), 0, std::move(entities)};
}

TEST(StoredForm, RebuildChecksInOrder) {
  // Returns an origin-only stored list whose first entry is appended again, so the same key
  // appears twice.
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
  cases.push_back({"empty page", {0, {}, {page(1, {})}, {}}, "invalid project: stored page has no root entity"});
  cases.push_back({"root id differs", {0, {}, {page(1, {entity(2, std::nullopt, page_list())})}, {}},
                   "invalid project: stored page root is invalid"});
  cases.push_back({"root has a parent", {0, {}, {page(1, {entity(1, 1, page_list())})}, {}},
                   "invalid project: stored page root is invalid"});
  cases.push_back({"child without parent",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, std::nullopt)})}, {}},
                   "invalid project: stored child has no parent"});
  // Entity 3 names parent 4, which is listed after it, so the rebuild reports 4 as not part of the
  // hierarchy.
  cases.push_back({"child before its parent",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, 4), entity(4, 1)})}, {}},
                   "entity " + eid(4).to_string() + " is not part of the project hierarchy"});
  // Entity 3 in page 2 names the root of page 1 as its parent, and that parent is refused by its
  // id, eid(1).
  cases.push_back({"parent in another page",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list())}),
                            page(2, {entity(2, std::nullopt, page_list()), entity(3, 1)})}, {}},
                   "entity " + eid(1).to_string() + " is not part of the project hierarchy"});
  // The second time eid(3) appears as a child, the rebuild fails because the id already has a
  // parent.
  cases.push_back({"id in two pages as child",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, 1)}),
                            page(2, {entity(2, std::nullopt, page_list()), entity(3, 2)})}, {}},
                   "entity " + eid(3).to_string() + " already has a parent"});
  // Page 3's root is eid(3), which page 1 already holds as a child, so inserting the page itself
  // is refused.
  cases.push_back({"id in two pages as root",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(3, 1)}),
                            page(3, {entity(3, std::nullopt, page_list())})}, {}},
                   "invalid project: invalid page insertion"});
  {
    // If the pages were checked first, this empty page would fail with "stored page has no root
    // entity" instead.
    StoredState st{0, dup(), {page(1, {})}, {}};  // the project list fails before any page
    cases.push_back({"duplicate project keys", st, "invalid project: stored entity has duplicate components"});
  }
  {
    StoredEntity e = entity(1, std::nullopt, page_list());
    e.components.push_back(e.components.front());
    cases.push_back({"duplicate entity keys", {0, {}, {page(1, {e})}, {}},
                     "invalid project: stored entity has duplicate components"});
  }
  {
    StoredState st{0, {}, {page(1, {entity(1, std::nullopt, page_list())})}, {}};
    // A self-relation whose component list repeats a key fails with the same message as an entity
    // list.
    st.relations.push_back({rid(1), rel("x.k", eid(1), eid(1)), dup()});
    cases.push_back({"duplicate relation keys", st, "invalid project: stored entity has duplicate components"});
    StoredState twice = st;
    twice.relations = {{rid(1), rel("x.k", eid(1), eid(1)), {}}, {rid(1), rel("x.k", eid(1), eid(1)), {}}};
    cases.push_back({"relation id twice", twice, "invalid project: relation already exists"});
    StoredState missing = st;
    // Target eid(9) is in no page.
    missing.relations = {{rid(1), rel("x.k", eid(1), eid(9)), {}}};
    cases.push_back({"missing endpoint", missing, "invalid project: relation endpoint is missing"});
  }
  cases.push_back({"no page marker", {0, {}, {page(1, {entity(1, std::nullopt)})}, {}},
                   "invalid project: page marker is missing"});
  // The root is valid here, so the missing origin is reported for child 2, whose component list is
  // empty.
  cases.push_back({"no entity origin",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(2, 1, ComponentList{})})}, {}},
                   "invalid project: entity origin is missing"});
  cases.push_back({"nested page marker",
                   {0, {}, {page(1, {entity(1, std::nullopt, page_list()), entity(2, 1, page_list())})}, {}},
                   "invalid project: nested entity carries a page marker"});
  // The case name is streamed so that a failure can be traced to its case, and ASSERT_FALSE stops
  // before error() is read from a success.
  for (Case& c : cases) {
    auto r = SceneState::from_stored({}, Revision(1), c.st);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(StoredForm, EntriesOutOfOrderComeOutSorted) {
  StoredEntity root = entity(1, std::nullopt, page_list());
  // After the reversal the page marker is stored before the origin, yet the rebuilt list has the
  // origin key first, so the rebuild reorders entries instead of keeping the stored order.
  std::reverse(root.components.begin(), root.components.end());
  auto s = SceneState::from_stored({}, Revision(1), StoredState{0, {}, {page(1, {root})}, {}});
  ASSERT_TRUE(s) << s.error().message();
  const ComponentList& l = (*s->entity_record(eid(1)))->components;
  EXPECT_EQ(l[0].key.text(), keys::kEntityOrigin);
  EXPECT_EQ(l[1].key.text(), keys::kPage);
}

TEST(StoredForm, EmptyRecordIsTheEmptyState) {
  auto s = SceneState::from_stored(DocumentId(eid(3).bytes()), Revision(4), StoredState{});
  ASSERT_TRUE(s);
  EXPECT_EQ(render(*s), render(SceneState::empty({})));
  // A default StoredState rebuilds into a state that renders like the empty one and encodes to
  // exactly these five bytes.
  EXPECT_EQ(bytes_of(*s), (std::vector<std::uint8_t>{1, 0, 0, 0, 0}));
}

TEST(StoredForm, DepthLimit) {
  // Builds a single chain, root 1 and then each i a child of i - 1, so the chain holds depth
  // entities: 256 must rebuild and 257 must fail.
  for (int depth : {256, 257}) {
    StoredState st;
    StoredPage p = page(1, {entity(1, std::nullopt, page_list())});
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
