// The cached scene encoder against the plain one (the state's stored form, encoded), and the blob counts
// carried through operations against a walk of every component: random edit sequences on generated
// projects, states of the past encoded again after later edits, and several threads filling the caches
// of one state at once.
#include "scene/state/scene_encoding.h"

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace lurafe::scene {
namespace {
using namespace testing;

// The encoder the cached one replaces: the whole stored form, then its record.
std::vector<std::uint8_t> reference_bytes(const SceneState& s) { return s.to_stored().encode_to_bytes(); }

// Blob ids from a small number: byte 0 differs for each n from 0 to 11, so the generator's 12
// blobs are distinct.
BlobId blob(int n) {
  Digest32 d{};
  d[0] = static_cast<std::uint8_t>(n);
  d[31] = static_cast<std::uint8_t>(n * 7);
  return BlobId(d);
}

// Random projects and operations from a seeded engine, so every test run sees the same sequence
// for a given seed.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Uniform over [0, n - 1]; callers pass n of at least 1, e.g. pick(pages + 1) or a guarded
  // count.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  EntityId fresh_entity() { return EntityId::generate(); }

  // A component with 0–39 random payload bytes, schema 1–3, no entities, and in 30% of cases one
  // or two blobs out of 12.
  StoredComponent component() {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(pick(40)));
    for (auto& b : payload) b = static_cast<std::uint8_t>(pick(256));
    std::vector<BlobId> blobs;
    // Few distinct blobs, so that several components share one and counts go above one.
    const int n = chance(30) ? 1 + pick(2) : 0;
    for (int i = 0; i < n; ++i) blobs.push_back(blob(pick(12)));
    return *StoredComponent::create(static_cast<std::uint32_t>(1 + pick(3)), std::move(payload), {}, blobs);
  }
  ComponentKey component_key() {
    // Five fixed keys, so later puts often hit an existing key and turn into replacements.
    static const char* const kKeys[] = {"a.one", "a.two", "b.three", "c.four", "c.five"};
    return key(kKeys[pick(5)]);
  }
  ComponentList components() {
    ComponentList l;
    const int n = pick(4);
    for (int i = 0; i < n; ++i) l.put(component_key(), component());
    return l;
  }

  // One operation that is valid on `s` most of the time; the caller drops the ones that are not.
  PatchOperation operation(const SceneState& s) {
    const auto order = s.page_order();
    const int pages = static_cast<int>(order.size());
    for (;;) {
      switch (pick(11)) {
        case 0:
          // The insert position ranges over 0..pages, so pages are also appended at the end.
          return op::CreatePage{fresh_entity(), static_cast<std::uint32_t>(pick(pages + 1)), components()};
        case 1: {
          if (pages == 0) break;
          const int i = pick(pages);
          const PageRecord& r = **s.page_record(order[i]);
          // Only a page whose sole entity is its root is removed, with its root's components
          // recorded as the page components.
          if (r.entities.size() != 1) break;
          return op::RemovePage{order[i], static_cast<std::uint32_t>(i), r.node(r.root).components};
        }
        case 2: {
          if (pages < 2) break;
          const int i = pick(pages);
          // Source and target positions may be equal, which gives a move that stays in place.
          return op::MovePage{order[i], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(pick(pages))};
        }
        case 3:
        case 4: {
          if (pages == 0) break;
          const EntityId page = order[pick(pages)];
          const PageRecord& r = **s.page_record(page);
          const std::vector<EntityId> ids = r.entity_ids();
          const EntityId parent = ids[pick(static_cast<int>(ids.size()))];
          const int children = static_cast<int>((*r.entity(parent))->children.size());
          // The child position ranges over 0..children, so the new entity may go after the last
          // child.
          return op::CreateEntity{page, fresh_entity(), parent, static_cast<std::uint32_t>(pick(children + 1)),
                                  components()};
        }
        case 5: {
          if (pages == 0) break;
          const EntityId page = order[pick(pages)];
          const PageRecord& r = **s.page_record(page);
          const std::vector<EntityId> ids = r.entity_ids();
          const EntityId id = ids[pick(static_cast<int>(ids.size()))];
          const EntityNode& n = **r.entity(id);
          // Only leaves below the root are removed, with their current parent, position and
          // components recorded.
          if (!n.parent || !n.children.empty()) break;
          const ParentPosition at = *s.parent_of(id);
          return op::RemoveEntity{page, id, *at.parent, static_cast<std::uint32_t>(at.position), n.components};
        }
        case 6: {
          if (pages == 0) break;
          const EntityId from_page = order[pick(pages)];
          const PageRecord& r = **s.page_record(from_page);
          const std::vector<EntityId> ids = r.entity_ids();
          const EntityId id = ids[pick(static_cast<int>(ids.size()))];
          // Page roots are never moved; moves into the entity's own subtree are still generated
          // and are refused when applied.
          if (id == from_page) break;
          const ParentPosition at = *s.parent_of(id);
          const EntityId to_page = order[pick(pages)];
          const PageRecord& t = **s.page_record(to_page);
          const std::vector<EntityId> targets = t.entity_ids();
          const EntityId to_parent = targets[pick(static_cast<int>(targets.size()))];
          const int children = static_cast<int>((*t.entity(to_parent))->children.size());
          return op::MoveEntity{id, from_page, *at.parent, static_cast<std::uint32_t>(at.position),
                                to_page, to_parent, static_cast<std::uint32_t>(pick(children + 1))};
        }
        case 7:
        case 8: {
          ComponentOwner owner = ComponentOwner::project();
          // 0 means the project, 1 an entity, 2 a relation; when the chosen kind has no owner, the
          // project is used.
          const int kind = pick(3);
          if (kind == 1 && pages > 0) {
            const PageRecord& r = **s.page_record(order[pick(pages)]);
            const std::vector<EntityId> ids = r.entity_ids();
            owner = ComponentOwner::of(ids[pick(static_cast<int>(ids.size()))]);
          } else if (kind == 2 && s.relation_count() > 0) {
            const auto rels = s.sorted_relation_ids();
            owner = ComponentOwner::of(rels[pick(static_cast<int>(rels.size()))]);
          }
          const ComponentKey k = component_key();
          const StoredComponent* now = *s.component(owner, k.view());
          std::optional<StoredComponent> before;
          if (now) before = *now;
          std::optional<StoredComponent> after;
          // An absent value always gets one, so before and after are never both empty; an existing
          // one is removed in 40% of cases.
          if (!now || chance(60)) after = component();
          return op::SetComponent{owner, k, before, after};
        }
        case 9: {
          if (pages == 0) break;
          const auto endpoint = [&] {
            const PageRecord& r = **s.page_record(order[pick(pages)]);
            const std::vector<EntityId> ids = r.entity_ids();
            return ids[pick(static_cast<int>(ids.size()))];
          };
          // The two ends are drawn separately and may be the same entity or on different pages.
          const EntityId a = endpoint(), b = endpoint();
          return op::CreateRelation{RelationId::generate(), rel("x.link", a, b), components()};
        }
        case 10: {
          if (s.relation_count() == 0) break;
          const auto rels = s.sorted_relation_ids();
          const RelationId id = rels[pick(static_cast<int>(rels.size()))];
          const RelationRecord& r = *s.relation(id);
          // Half removals, half replacements that swap source and target, keeping the kind and
          // components.
          if (chance(50)) return op::RemoveRelation{id, r.relation, r.components};
          Relation after = r.relation;
          std::swap(after.source, after.target);
          return op::ReplaceRelation{id, r.relation, after};
        }
      }
    }
  }

  // A project of `pages` pages with a few entities each, some relations between them.
  SceneState project(int pages) {
    SceneState s = SceneState::empty(DocumentId::generate());
    for (int p = 0; p < pages; ++p) {
      const EntityId page = fresh_entity();
      EXPECT_TRUE(s.insert_page(page, static_cast<std::size_t>(p), components()));
      std::vector<EntityId> inside{page};
      for (int e = 0; e < 6; ++e) {
        const EntityId parent = inside[pick(static_cast<int>(inside.size()))];
        const EntityId id = fresh_entity();
        const std::size_t children = (*(*s.page_record(page))->entity(parent))->children.size();
        EXPECT_TRUE(s.insert_entity(page, id, parent, children, components()));
        inside.push_back(id);
      }
      // From the second page on, half the pages get a relation from the page to its last entity,
      // with one component.
      if (p > 0 && chance(50)) {
        const RelationId r = RelationId::generate();
        EXPECT_TRUE(s.insert_relation(r, rel("x.link", page, inside.back())));
        EXPECT_TRUE(s.insert_relation_component(r, key("r.note"), component()));
      }
    }
    // A random stamp makes sure the encoder writes the state's stamp rather than a default.
    s.set_page_order_stamp(static_cast<std::uint64_t>(pick(1000)));
    for (int i = 0; i < 3; ++i) s.insert_project_component(component_key(), component());
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST(SceneEncoding, MatchesTheStoredFormOverRandomEditSequences) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    Generator g(seed);
    // Seeds 1–4 give projects of 7, 10, 13 and 16 pages.
    auto state = std::make_shared<const SceneState>(g.project(static_cast<int>(4 + seed * 3)));
    ASSERT_EQ(EncodedScene::of(*state).to_bytes(), reference_bytes(*state));
    BlobReferences refs = BlobReferences::count(*state);
    ASSERT_EQ(refs.ids(), state->referenced_blobs());

    // Every state of the sequence with the bytes it had: caches on records shared with later states
    // must keep describing the earlier ones.
    std::vector<std::pair<std::shared_ptr<const SceneState>, std::vector<std::uint8_t>>> history;
    int applied = 0;
    for (int step = 0; step < 300; ++step) {
      std::vector<PatchOperation> ops;
      // Each operation is tried on a copy of the working state first; refused ones are dropped, so
      // `ops` applies cleanly in order.
      SceneState work = *state;
      const int n = 1 + g.pick(4);
      for (int i = 0; i < n; ++i) {
        PatchOperation o = g.operation(work);
        SceneState trial = work;
        if (!ScenePatch::apply_operation(trial, o)) continue;  // refused: drop it
        work = std::move(trial);
        ops.push_back(std::move(o));
      }
      if (ops.empty()) continue;
      ++applied;
      // The same operations on the shared state, as a patch applies them.
      SceneState next = *ScenePatch::apply(*state, ops);
      // Bumps the revision so each state of the history is a distinct revision.
      next.set_revision(state->revision().next());
      auto shared = std::make_shared<const SceneState>(std::move(next));

      const EncodedScene encoded = EncodedScene::of(*shared);
      const std::vector<std::uint8_t> expected = reference_bytes(*shared);
      ASSERT_EQ(encoded.size(), expected.size());
      ASSERT_EQ(encoded.to_bytes(), expected) << "step " << step;
      // Encoding the same state again finds every part cached.
      EXPECT_EQ(EncodedScene::of(*shared).encoded_parts(), 0u);

      // The counts carried through the operations must list the same blobs as the new state itself
      // reports.
      std::optional<BlobReferences> carried = refs.apply(ops);
      ASSERT_TRUE(carried.has_value());
      ASSERT_EQ(carried->ids(), shared->referenced_blobs()) << "step " << step;
      refs = std::move(*carried);

      history.emplace_back(shared, expected);
      state = shared;
    }
    // At least 200 of the 300 steps must yield operations, so the run exercises many edits.
    EXPECT_GT(applied, 200);
    // Re-encodes every earlier state after all later edits: caches shared with later states must
    // still give each state's own bytes.
    for (const auto& [s, bytes] : history) ASSERT_EQ(EncodedScene::of(*s).to_bytes(), bytes);
  }
}

TEST(SceneEncoding, AOneFieldChangeEncodesOnlyItsPage) {
  Generator g(7);
  auto base = std::make_shared<const SceneState>(g.project(40));
  (void)EncodedScene::of(*base);
  EXPECT_EQ(EncodedScene::of(*base).encoded_parts(), 0u);

  const EntityId page = base->page_order()[5];
  const PatchOperation o =
      op::SetComponent{ComponentOwner::of(page), key("z.label"), std::nullopt, comp("relabelled")};
  // One new component on the page at index 5 of 40 replaces only that page record.
  const SceneState next = *ScenePatch::apply(*base, std::span<const PatchOperation>(&o, 1));
  const EncodedScene encoded = EncodedScene::of(next);
  // Exactly one part is encoded: the changed page; the other 39 pages and every relation come from
  // the cache.
  EXPECT_EQ(encoded.encoded_parts(), 1u);
  EXPECT_EQ(encoded.to_bytes(), reference_bytes(next));
  // The base is untouched by the change and still finds its own parts.
  EXPECT_EQ(EncodedScene::of(*base).encoded_parts(), 0u);
  EXPECT_EQ(EncodedScene::of(*base).to_bytes(), reference_bytes(*base));
}

TEST(SceneEncoding, InPlaceChangesOfAPrivateStateDropItsCaches) {
  // A working state that owns its records changes them in place: every change must drop what was
  // cached, including the stamps raised by relation changes and the page order.
  Generator g(11);
  // `s` is a local value, not shared, so operations change its records in place.
  SceneState s = g.project(6);
  const auto check = [&] { ASSERT_EQ(EncodedScene::of(s).to_bytes(), reference_bytes(s)); };
  check();
  for (int i = 0; i < 200; ++i) {
    PatchOperation o = g.operation(s);
    SceneState trial = s;
    // Tried on a copy first, so a refused operation cannot leave partial work in `s`.
    if (!ScenePatch::apply_operation(trial, o)) continue;
    ASSERT_TRUE(ScenePatch::apply_operation(s, o));
    check();
  }
}

// Four threads encode and count one shared state at once, each filling caches the others may be
// reading; every result must equal the single-threaded reference.
TEST(SceneEncoding, ThreadsFillingTheCachesOfOneStateAgree) {
  Generator g(5);
  const auto state = std::make_shared<const SceneState>(g.project(60));
  const std::vector<std::uint8_t> expected = reference_bytes(*state);
  std::vector<std::vector<std::uint8_t>> got(4);
  std::vector<std::vector<BlobId>> blobs(4);
  {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
      threads.emplace_back([&, t] {
        got[t] = EncodedScene::of(*state).to_bytes();
        blobs[t] = BlobReferences::count(*state).ids();
      });
    for (auto& t : threads) t.join();
  }
  for (std::size_t t = 0; t < got.size(); ++t) {
    EXPECT_EQ(got[t], expected);
    EXPECT_EQ(blobs[t], state->referenced_blobs());
  }
}

TEST(SceneEncoding, CountsThatDoNotAddUpAreRefused) {
  // Empty counts: removing any blob must be refused.
  const BlobReferences none;
  const PatchOperation remove = op::SetComponent{ComponentOwner::project(), key("a.one"),
                                                 comp_with_blobs({1}), std::nullopt};
  // The component being removed names blob 1, which was never counted, so apply returns nothing.
  EXPECT_FALSE(none.apply(std::span<const PatchOperation>(&remove, 1)).has_value());

  const PatchOperation add = op::SetComponent{ComponentOwner::project(), key("a.one"), std::nullopt,
                                              comp_with_blobs({1, 2})};
  const PatchOperation add_again = op::SetComponent{ComponentOwner::project(), key("b.two"), std::nullopt,
                                                    comp_with_blobs({2})};
  // Blob 2 is named by both components, so its count is 2 and the set holds blobs 1 and 2.
  auto two = none.apply(std::vector<PatchOperation>{add, add_again});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->references(comp_with_blobs({2}).blobs()[0]), 2u);
  EXPECT_EQ(two->ids().size(), 2u);
  // Dropping one of two references keeps the blob.
  const PatchOperation drop = op::SetComponent{ComponentOwner::project(), key("b.two"), comp_with_blobs({2}),
                                               std::nullopt};
  // Removing one of the two references leaves a count of 1, so the id list must equal the previous
  // one.
  auto one = two->apply(std::span<const PatchOperation>(&drop, 1));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->ids(), two->ids());
  EXPECT_EQ(one->references(comp_with_blobs({2}).blobs()[0]), 1u);
}

}  // namespace
}  // namespace lurafe::scene
