/*
 * Tests the key order and finish_keys on a fixed list of keys, then builds a two-page scene joined
 * by one flows-in relation and checks, commit by commit, which of nine key lists each change set
 * touches. Each case compares touched_by against a row of expected flags, one per list, in the
 * order the lists are named. A final case checks that a changed relation absent from the snapshot
 * fails the whole set.
 */
#include "render/keys.h"

#include <gtest/gtest.h>

#include "scene/state/snapshot.h"
#include "scene/test_support.h"

namespace lurafe::render {
namespace {

using namespace scene::testing;  // NOLINT
using scene::ComponentChange;
using scene::ComponentOwner;
using scene::RelationChange;

constexpr const char* kFlowsIn = "dev.lurafe.relation.flows-in";
constexpr const char* kTranslation = "dev.lurafe.text.translation";

// Only the first digest byte is set, so blob(1) sorts before blob(200) by their bytes.
record::BlobId blob(std::uint8_t first) {
  Digest32 d{};
  d[0] = first;
  return record::BlobId(d);
}

TEST(DepKeys, OrderByTagThenFieldsThenBytes) {
  // Each key sorts before the next.
  const std::vector<DepKey> ordered = {
      dep::Entity{eid(1)},
      dep::Entity{eid(2)},
      dep::Children{eid(1)},
      dep::Component{eid(1), "dev.lurafe.page"},
      dep::Component{eid(1), "dev.lurafe.pagex"},
      dep::Component{eid(1), "dev.lurafe.q"},
      dep::Component{eid(2), "a"},
      dep::Relation{rid(1)},
      dep::Outgoing{eid(1), kFlowsIn},
      dep::Incoming{eid(1), kFlowsIn},
      dep::Blob{blob(1)},
      dep::Blob{blob(200)},
      dep::FamilyName{""},
      dep::FamilyName{"A"},
      dep::FamilyName{"a"},
  };
  // Each neighbouring pair is checked with the variant's operator<, the order key_less must
  // reproduce.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) EXPECT_LT(ordered[i], ordered[i + 1]) << i;
  // The expected variant index of each key above; index 6 is Blob and 7 is FamilyName.
  const std::vector<std::size_t> tags = {0, 0, 1, 2, 2, 2, 2, 3, 4, 5, 6, 6, 7, 7, 7};
  for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i].index(), tags[i]) << i;
  // The walk's comparison is the variant's own order, pair by pair.
  for (const DepKey& a : ordered)
    for (const DepKey& b : ordered) EXPECT_EQ(key_less(a, b), a < b);
  // Gathered backwards with repeats: finished sorted, each once.
  KeyList shuffled;
  // Fifteen keys backwards, one repeat and fifteen forwards make 31 entries that must finish as
  // the fifteen in order.
  shuffled.insert(ordered.rbegin(), ordered.rend());
  shuffled.insert(dep::Entity{eid(1)});
  shuffled.insert(ordered.begin(), ordered.end());
  EXPECT_EQ(*finish_keys(std::move(shuffled)), ordered);
  EXPECT_EQ(ocr_key(eid(3)), (DepKey{dep::Component{eid(3), "dev.lurafe.analysis.ocr"}}));
  EXPECT_EQ(page_key(eid(3)), (DepKey{dep::Component{eid(3), "dev.lurafe.page"}}));
}

// Two pages standing for a text layer and a bubble, joined by a flows-in relation (the primitives do not
// apply the schema).
struct Scene {
  // Pages eid(1) and eid(2) at positions 0 and 1, joined by relation rid(7) of kind flows-in,
  // which the cases below expect as the layer's outgoing and the bubble's incoming.
  scene::SceneSnapshot snap = [] {
    scene::SceneState s = scene::SceneState::empty({});
    EXPECT_TRUE(s.insert_page(eid(1), 0, page_list()));
    EXPECT_TRUE(s.insert_page(eid(2), 1, page_list()));
    EXPECT_TRUE(s.insert_relation(rid(7), rel(kFlowsIn, eid(1), eid(2))));
    return snapshot_of(std::move(s));
  }();
  record::EntityId layer = eid(1), bubble = eid(2);
};

TEST(ChangeSets, FromChangesAndTouchedBy) {
  Scene sc;
  const std::vector<DepKey> translation = {dep::Entity{eid(9)}, dep::Component{sc.layer, kTranslation}};
  const std::vector<DepKey> flow = {dep::Relation{rid(7)}};
  const std::vector<DepKey> out = {dep::Outgoing{sc.layer, kFlowsIn}};
  const std::vector<DepKey> in = {dep::Incoming{sc.bubble, kFlowsIn}};
  const std::vector<DepKey> in_other_kind = {dep::Incoming{sc.bubble, "dev.lurafe.relation.fits-to"}};
  const std::vector<DepKey> inert = {dep::Blob{blob(1)}, dep::FamilyName{"DejaVu Sans"}};
  const std::vector<DepKey> entity = {dep::Entity{sc.bubble}};
  const std::vector<DepKey> children = {dep::Children{sc.bubble}};
  const std::vector<DepKey> none;
  // Indexes 0 to 8 of each Case's touched row follow this order.
  const std::vector<const std::vector<DepKey>*> lists = {&translation, &flow, &out, &in, &in_other_kind,
                                                          &inert, &entity, &children, &none};

  struct Case {
    const char* what;
    scene::SceneChanges changes;
    std::vector<bool> touched;  // per list above
  };
  std::vector<Case> cases;
  {
    scene::SceneChanges c;
    c.components.push_back({key("dev.lurafe.project"), ComponentOwner::project(), ComponentChange::Kind::Changed});
    cases.push_back({"project component: everything, also no keys", c, {1, 1, 1, 1, 1, 1, 1, 1, 1}});
  }
  {
    scene::SceneChanges c;
    c.components.push_back({key(kTranslation), ComponentOwner::of(sc.layer), ComponentChange::Kind::Changed});
    // The Entity eid(9) key is unrelated; only the layer's translation component matches, so list
    // 0 alone.
    cases.push_back({"one layer's translation", c, {1, 0, 0, 0, 0, 0, 0, 0, 0}});
  }
  {
    scene::SceneChanges c;
    c.relations.push_back({RelationChange::Kind::Created, rid(7)});
    // A created relation is looked up: rid(7) goes into relations, flows-in into the layer's
    // outgoing and the bubble's incoming, so lists 1 to 3 match but not the other kind.
    cases.push_back({"flows-in created", c, {0, 1, 1, 1, 0, 0, 0, 0, 0}});
  }
  {
    scene::SceneChanges c;
    c.relations.push_back({RelationChange::Kind::Removed, rid(8)});  // gone: not looked up
    c.components.push_back({key("x"), ComponentOwner::of(rid(7)), ComponentChange::Kind::Added});
    // The relation component marks rid(7) as changed and the removal marks rid(8), so only the
    // flow list matches.
    cases.push_back({"relation removed, a relation's component", c, {0, 1, 0, 0, 0, 0, 0, 0, 0}});
  }
  {
    scene::SceneChanges c;
    c.lifecycle.push_back({true, sc.bubble});
    // A lifecycle entry counts the bubble as changed in itself and in its children, matching lists
    // 6 and 7 only.
    cases.push_back({"lifecycle", c, {0, 0, 0, 0, 0, 0, 1, 1, 0}});
  }
  {
    scene::SceneChanges c;
    c.entities.push_back(sc.bubble);
    cases.push_back({"named by an operation", c, {0, 0, 0, 0, 0, 0, 1, 1, 0}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = ChangeSet::from_changes(sc.snap, c.changes);
    ASSERT_TRUE(set) << set.error().to_error().to_string();
    for (std::size_t i = 0; i < lists.size(); ++i) {
      EXPECT_EQ(layer_deps::touched_by(*set, *lists[i]), c.touched[i]) << "list " << i;
    }
  }

  // A changed relation missing from the new snapshot fails the whole set with the scene error.
  scene::SceneChanges missing;
  // The component change comes first, showing that entries gathered before the failed lookup do
  // not keep the set.
  missing.components.push_back({key(kTranslation), ComponentOwner::of(sc.layer), ComponentChange::Kind::Changed});
  // Changed, not removed, so rid(9) is looked up and found missing.
  missing.relations.push_back({RelationChange::Kind::Changed, rid(9)});
  auto failed = ChangeSet::from_changes(sc.snap, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), RendererError::Kind::Scene);
  EXPECT_EQ(failed.error().to_error().to_string(), RendererError(sc.snap.relation(rid(9)).error()).to_error().to_string());
  EXPECT_NE(failed.error().to_error().to_string().find(rid(9).to_string()), std::string::npos)
      << failed.error().to_error().to_string();
}

}  // namespace
}  // namespace lurafe::render
