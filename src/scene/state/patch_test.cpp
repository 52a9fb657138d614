/*
 * Tests ScenePatch: the exact identity bytes of a patch and their digest, the encoding of one
 * operation, rebasing a patch made on an old snapshot onto a later committed state, the conflict
 * each operation reports against a fixed fixture, and that random edit sequences are undone
 * exactly by their inverse. Patch ids are checked against the hex output of the b3sum command run
 * on the identity bytes, so these tests rely on that tool being runnable from the shell. Rebase
 * tests make two edits from one snapshot, commit the first and rebase the second onto its result,
 * and compare conflict messages word for word.
 */
#include "scene/state/patch.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "base/hex.h"
#include "scene/state/edit.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// Hashes `bytes` with the external b3sum tool and returns its hex digest, or an empty string when
// the tool cannot be started or prints nothing, which makes the caller's comparison fail rather
// than pass.
std::string b3sum(const std::vector<std::uint8_t>& bytes) {
  // One file per process: ctest runs the tests of this binary in parallel processes.
  const std::string path = ::testing::TempDir() + "patch_identity_" + std::to_string(::getpid()) + ".bin";
  {
    // The inner scope closes and flushes the file before b3sum reads it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string out;
  // The path is single-quoted for the shell that popen starts; --no-names makes b3sum print the
  // digest alone, followed by a newline that the loop below strips.
  if (FILE* p = popen(("b3sum --no-names '" + path + "'").c_str(), "r")) {
    // 128 bytes holds the 64 hex characters of a 32-byte digest plus its line end.
    char buf[128] = {};
    if (fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
  }
  // Removed whether or not b3sum ran, so repeated runs leave no files behind.
  std::remove(path.c_str());
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// An empty patch on revision 5 has a fixed 24-byte identity: 2 leading bytes, the 16 bytes of the
// document id, then 6 more, so 2 + 16 + 6 = 24.
TEST(ScenePatch, EmptyPatchIdentityOnRevisionFive) {
  SceneState s = SceneState::empty(DocumentId(eid(77).bytes()));
  s.set_revision(Revision(5));
  auto base = std::make_shared<const SceneState>(s);
  // Base and result are the same state and there are no observations or operations, so only the
  // document and revision enter the identity.
  ScenePatch p = *ScenePatch::create(base, s, {}, {}, {});
  const auto bytes = p.identity_bytes();
  std::vector<std::uint8_t> want{1, 1};
  const EntityId doc = eid(77);
  want.insert(want.end(), doc.bytes().begin(), doc.bytes().end());
  want.insert(want.end(), {1, 5, 0, 0, 0, 0});
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(to_hex(p.id()), b3sum(bytes));

  const Digest32 before = p.id();
  // The label is part of the identity: setting it must change the id, and the new id must still be
  // the digest of the new identity bytes.
  p.set_label(std::string("undo"));
  EXPECT_NE(p.id(), before);
  EXPECT_EQ(to_hex(p.id()), b3sum(p.identity_bytes()));
}

TEST(ScenePatch, MovePageEncoding) {
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  // The encoding is 3 leading bytes, the 16-byte page id, then the two positions 2 and 0: 3 + 16 +
  // 2 = 21 bytes.
  encode_operation(w, op::MovePage{eid(3), 2, 0});
  std::vector<std::uint8_t> want{1, 2, 1};
  const EntityId page = eid(3);
  want.insert(want.end(), page.bytes().begin(), page.bytes().end());
  want.insert(want.end(), {2, 0});
  ASSERT_EQ(out.size(), 21u);
  EXPECT_EQ(out, want);
  // The digest of a patch holding it, checked independently.
  SceneState s = SceneState::empty({});
  // Wraps the same operation in a patch on an empty state, so the operation bytes become part of
  // the hashed identity.
  ScenePatch p = *ScenePatch::create(std::make_shared<const SceneState>(s), s, {}, {op::MovePage{eid(3), 2, 0}}, {});
  EXPECT_EQ(to_hex(p.id()), b3sum(p.identity_bytes()));
}

// Two pages (1 at position 0, 2 at position 1) and two entities 10 and 11 under page 1 at
// positions 0 and 1; the conflict tests below are written against exactly these positions and
// components.
struct Fixture {
  SceneState state = SceneState::empty(DocumentId(eid(900).bytes()));
  Fixture() {
    EXPECT_TRUE(state.insert_page(eid(1), 0, page_list()));
    EXPECT_TRUE(state.insert_page(eid(2), 1, page_list()));
    EXPECT_TRUE(state.insert_entity(eid(1), eid(10), eid(1), 0, with_origin()));
    EXPECT_TRUE(state.insert_entity(eid(1), eid(11), eid(1), 1, with_origin()));
  }
};

// Two edits from one snapshot: the first commits, the second must rebase onto it.
TEST(ScenePatch, RebaseConflicts) {
  // Every case starts from the same fixture, so the expected conflicts depend only on each case's
  // two edits.
  const SceneSnapshot snap = snapshot_of(Fixture().state);
  using Edit = std::function<void(SceneEdit&)>;
  struct Case {
    const char* name;
    Edit first, second;
    // Holds the exact message expected from rebase.
    std::string error;  // empty: the rebase succeeds
  };
  const ComponentKey kx = key("x.note");
  const Case cases[] = {
      {"page order", [](SceneEdit& e) { ASSERT_TRUE(e.move_entity(eid(2), std::nullopt, SiblingPosition::start())); },
       [](SceneEdit& e) { ASSERT_TRUE(e.create_page(Page{"n", 1, 1}, SiblingPosition::end())); },
       "patch conflict: observed project page order changed"},
      {"page stamp", [&](SceneEdit& e) { ASSERT_TRUE(e.put_component(ComponentOwner::of(eid(10)), kx, comp("a"))); },
       [](SceneEdit& e) { ASSERT_TRUE(e.remove_entity(eid(11), RemovalMode::Leaf)); },
       "patch conflict: observed page " + eid(1).to_string() + " changed"},
      {"children", [](SceneEdit& e) { ASSERT_TRUE(e.create_entity(eid(1), SiblingPosition::end())); },
       [](SceneEdit& e) { ASSERT_TRUE(e.create_entity(eid(1), SiblingPosition::start())); },
       "patch conflict: children of entity " + eid(1).to_string() + " changed"},
      {"component digest",
       [&](SceneEdit& e) { ASSERT_TRUE(e.put_component(ComponentOwner::project(), kx, comp("a"))); },
       [&](SceneEdit& e) {
         // The second edit records what it saw of x.note before writing it; the first edit has
         // already changed that value, so the rebase reports the observed component.
         ASSERT_TRUE(e.observe_component(ComponentOwner::project(), kx));
         ASSERT_TRUE(e.put_component(ComponentOwner::project(), kx, comp("b")));
       },
       "patch conflict: observed component x.note changed"},
      {"set component without observing", [&](SceneEdit& e) { ASSERT_TRUE(e.put_component(ComponentOwner::project(), kx, comp("a"))); },
       [&](SceneEdit& e) { ASSERT_TRUE(e.put_component(ComponentOwner::project(), kx, comp("b"))); },
       "patch conflict: component x.note changed"},
      {"removed entity observed", [](SceneEdit& e) { ASSERT_TRUE(e.remove_entity(eid(10), RemovalMode::Leaf)); },
       [&](SceneEdit& e) { ASSERT_TRUE(e.observe_component(ComponentOwner::of(eid(10)), kx)); },
       "entity " + eid(10).to_string() + " is not part of the project hierarchy"},
      {"independent pages", [&](SceneEdit& e) { ASSERT_TRUE(e.put_component(ComponentOwner::of(eid(2)), kx, comp("a"))); },
       [&](SceneEdit& e) { ASSERT_TRUE(e.put_component(ComponentOwner::of(eid(10)), kx, comp("b"))); }, ""},
  };
  for (const Case& c : cases) {
    // Both edits start from the same snapshot, so `b` cannot see what `a` did until it is rebased.
    SceneEdit a = snap.edit(), b = snap.edit();
    c.first(a);
    c.second(b);
    ScenePatch pa = *SceneEdit::finish(std::move(a));
    ScenePatch pb = *SceneEdit::finish(std::move(b));
    // The first patch's result becomes the current state the second patch must fit onto.
    auto current = committed(pa.result());
    auto r = ScenePatch::rebase(pb, current);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      // A successful rebase onto a changed state yields a new patch whose id differs and whose
      // base is the current revision.
      EXPECT_NE(r->id(), pb.id());
      EXPECT_EQ(r->base_revision(), current->revision());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      // check_rebase must agree with rebase on every refused case.
      EXPECT_FALSE(ScenePatch::check_rebase(pb, current));
    }
  }
}

TEST(ScenePatch, RebaseFastPathAndOtherProject) {
  const SceneSnapshot snap = snapshot_of(Fixture().state);
  SceneEdit e = snap.edit();
  ASSERT_TRUE(e.put_component(ComponentOwner::project(), key("x.a"), comp("a")));
  ScenePatch p = *SceneEdit::finish(std::move(e));
  // Rebasing onto the very state the patch was made from takes the fast path and returns the patch
  // unchanged.
  auto same = ScenePatch::rebase(p, snap.shared_state());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id(), p.id());
  EXPECT_EQ(same->result(), p.result());  // the very same patch, not a re-application
  // A different object with equal content: the id still matches because identity depends on
  // document and revision, not on which shared pointer holds the state.
  auto equal_copy = std::make_shared<const SceneState>(snap.state());
  auto again = ScenePatch::rebase(p, equal_copy);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id(), p.id());  // same document and revision: same identity

  // Same shape but a different document id, so rebase refuses before looking at any observation.
  SceneState other = SceneState::empty(DocumentId(eid(901).bytes()));
  auto r = ScenePatch::rebase(p, std::make_shared<const SceneState>(other));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid project: patch belongs to another project");
}

TEST(ScenePatch, PageStampOfAbsentPage) {
  Fixture f;
  auto base = std::make_shared<const SceneState>(f.state);
  // Observes page 5 as absent (no stamp); the observation holds as long as page 5 still does not
  // exist.
  ScenePatch p = *ScenePatch::create(base, f.state, {obs::PageStamp{eid(5), std::nullopt}}, {}, {});
  auto later = committed(base);
  EXPECT_TRUE(ScenePatch::rebase(p, later));
  SceneState with = f.state;
  ASSERT_TRUE(with.insert_page(eid(5), 0, page_list()));
  EXPECT_EQ(ScenePatch::rebase(p, std::make_shared<const SceneState>(with)).error().message(),
            "patch conflict: observed page " + eid(5).to_string() + " changed");
  // Observes an empty child list for entity 77, which is not in the fixture; the rebase still
  // reports the children as changed.
  ScenePatch q = *ScenePatch::create(base, f.state, {obs::EntityChildren{eid(77), {}}}, {}, {});
  EXPECT_EQ(ScenePatch::rebase(q, later).error().message(),
            "patch conflict: children of entity " + eid(77).to_string() + " changed");
}

// Each operation below records a position, page or components that disagree with the fixture, so
// applying it alone must fail with the listed message; e.g. page 1 sits at 0, so moving it from 1
// conflicts.
TEST(ScenePatch, OperationConflicts) {
  Fixture f;
  struct Case {
    PatchOperation operation;
    std::string error;
  } cases[] = {
      {op::MovePage{eid(1), 1, 0}, "patch conflict: page position changed"},
      {op::RemovePage{eid(2), 0, page_list()}, "patch conflict: page position changed"},
      {op::RemovePage{eid(2), 1, with_origin()}, "patch conflict: page components changed"},
      {op::RemoveEntity{eid(2), eid(10), eid(1), 0, with_origin()}, "patch conflict: entity changed pages"},
      {op::RemoveEntity{eid(1), eid(10), eid(1), 1, with_origin()}, "patch conflict: entity position changed"},
      {op::RemoveEntity{eid(1), eid(10), eid(1), 0, {}}, "patch conflict: entity components changed"},
      {op::MoveEntity{eid(10), eid(1), eid(1), 1, eid(1), eid(11), 0}, "patch conflict: entity position changed"},
      {op::MoveEntity{eid(10), eid(2), eid(1), 0, eid(1), eid(11), 0}, "patch conflict: entity changed pages"},
      {op::SetComponent{ComponentOwner::of(eid(10)), key(keys::kEntityOrigin), std::nullopt, comp("x")},
       "patch conflict: component dev.lurafe.entity.origin changed"},
      {op::RemoveRelation{rid(1), rel("x.k", eid(10), eid(11)), {}}, "relation " + rid(1).to_string() + " was not found"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so a failed operation cannot affect the next one.
    SceneState s = f.state;
    auto r = ScenePatch::apply_operation(s, c.operation);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  SceneState s = f.state;
  // Creates relation 1 so the next two calls fail on the recorded relation rather than on a
  // missing id.
  ASSERT_TRUE(ScenePatch::apply_operation(s, op::CreateRelation{rid(1), rel("x.k", eid(10), eid(11)), {}}));
  EXPECT_EQ(ScenePatch::apply_operation(s, op::RemoveRelation{rid(1), rel("x.k", eid(10), eid(2)), {}}).error().message(),
            "patch conflict: relation changed");
  EXPECT_EQ(ScenePatch::apply_operation(s, op::ReplaceRelation{rid(1), rel("x.j", eid(10), eid(11)), rel("x.k", eid(1), eid(2))})
                .error()
                .message(),
            "patch conflict: relation changed");
}

// The saved bytes with the stamps left out: stamps only ever rise, so an undone change keeps them higher.
std::vector<std::uint8_t> content_bytes(const SceneState& s) {
  // Stamps are zeroed on a copy of the stored form; the state itself is unchanged.
  StoredState st = s.to_stored();
  st.page_order_stamp = 0;
  for (StoredPage& p : st.pages) p.change_stamp = 0;
  return st.encode_to_bytes();
}

TEST(ScenePatch, RandomEditsInvertExactly) {
  // Fixed seed, so a failing round can be reproduced.
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    const SceneSnapshot snap = snapshot_of(Fixture().state);
    SceneEdit e = snap.edit();
    std::vector<EntityId> ids{eid(1), eid(2), eid(10), eid(11)};
    std::vector<RelationId> rels;
    // `ids` grows as pages and entities are created, so later steps may pick them; picks may also
    // name removed ids, and such steps simply fail.
    auto pick = [&] { return ids[rng() % ids.size()]; };
    for (int step = 0; step < 25; ++step) {
      switch (rng() % 8) {
        case 0:
          // New pages go to the start so the page order keeps changing.
          if (auto id = e.create_page(Page{"p", 1, 1}, SiblingPosition::start())) ids.push_back(*id);
          break;
        case 1:
        case 2:
          if (auto id = e.create_entity(pick(), SiblingPosition::end())) ids.push_back(*id);
          break;
        case 3:
          (void)e.put_component(ComponentOwner::of(pick()), key(rng() % 2 ? "x.a" : "x.b"), comp(std::to_string(step)));
          break;
        case 4:
          (void)e.move_entity(pick(), pick(), SiblingPosition::start());
          break;
        case 5:
          (void)e.remove_entity(pick(), rng() % 2 ? RemovalMode::Subtree : RemovalMode::PromoteChildren);
          break;
        case 6:
          if (auto r = e.create_relation("x.link", pick(), pick())) rels.push_back(*r);
          break;
        case 7:
          (void)e.put_component(ComponentOwner::project(), key("x.p"), rng() % 3 ? std::optional(comp("p")) : std::nullopt);
          break;
      }
    }
    // A failed step may have left its partial work behind; only a finished, applied list counts here.
    auto applied = ScenePatch::apply(snap.state(), e.operations());
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(content_bytes(*applied), content_bytes(e.working()));
    // The inverse list applied to the result must restore the snapshot's content exactly, stamps
    // aside.
    const std::vector<PatchOperation> undo = inverse(e.operations());
    auto back = ScenePatch::apply(*applied, undo);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(content_bytes(*back), content_bytes(snap.state()));
  }
}

}  // namespace
}  // namespace lurafe::scene
