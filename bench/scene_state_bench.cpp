// Scene state costs that must not grow with the scene: one edit with one component write, the memory
// that retained snapshots hold, and the identity hash of a patch.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "scene/state/edit.h"
#include "scene/stored/typed_cache.h"

namespace {

// g_allocated only grows, so the difference of two reads is the bytes allocated in between; g_live
// falls on delete and can dip below a reading taken earlier, so it is signed.
std::atomic<std::size_t> g_allocated{0};  // bytes ever allocated
std::atomic<std::ptrdiff_t> g_live{0};    // bytes currently held

}  // namespace

// Counting replacements of the global allocation functions (malloc-backed on purpose).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// A zero-byte request becomes one byte so each call still returns its own block; the counters add
// malloc_usable_size, the block's real size, which can exceed n.
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t real = malloc_usable_size(p);
  g_allocated.fetch_add(real, std::memory_order_relaxed);
  g_live.fetch_add(static_cast<std::ptrdiff_t>(real), std::memory_order_relaxed);
  return p;
}
// Subtracts the same usable size the matching new added, so g_live stays balanced for blocks from
// operator new; null is a no-op.
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(static_cast<std::ptrdiff_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
// The sized form ignores the size and goes through the unsized one, so both paths subtract the
// usable size.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace lurafe;
using namespace lurafe::scene;

// Reference context that answers yes to every entity and blob, so build's reference checks pass
// for any value.
class Anything final : public ReferenceContext {
 public:
  bool has_entity(const EntityId&) const override { return true; }
  bool has_blob(const BlobId&) const override { return true; }
};

// A group component whose text is n in decimal; distinct n give distinct payloads, so the edits
// below write a value different from the stored one.
StoredComponent group_comp(int n) {
  return *build<kinds::Group>(Group{Origin::user(), std::to_string(n)}, Anything{});
}

// pages × 50 entities, each with an origin and a group component.
SceneSnapshot synthetic(int pages) {
  SceneState s = SceneState::empty(DocumentId::generate());
  const StoredComponent origin = *build<kinds::EntityOrigin>(EntityOrigin{Origin::user()}, Anything{});
  const StoredComponent page = *build<kinds::Page>(Page{"p", 100, 100}, Anything{});
  for (int p = 0; p < pages; ++p) {
    const EntityId pid = EntityId::generate();
    ComponentList root;
    root.put(keys::key(keys::kEntityOrigin), origin);
    root.put(keys::key(keys::kPage), page);
    (void)s.insert_page(pid, static_cast<std::size_t>(p), root);
    // Every page gets 50 children, each with an origin and a group numbered 0 to 49; insert
    // results are ignored.
    for (int e = 0; e < 50; ++e) {
      ComponentList l;
      l.put(keys::key(keys::kEntityOrigin), origin);
      l.put(keys::key(keys::kGroup), group_comp(e));
      (void)s.insert_entity(pid, EntityId::generate(), pid, static_cast<std::size_t>(e), l);
    }
  }
  BlobSnapshot b;
  b.document = s.document();
  b.revision = s.revision();
  return *SceneSnapshot::create(std::make_shared<const SceneState>(std::move(s)), std::move(b));
}

void BM_EditOneComponent(benchmark::State& state) {
  const SceneSnapshot snap = synthetic(static_cast<int>(state.range(0)));
  // The target is the fourth child of the first page, the same position at every scene size.
  const EntityId target = (*snap.state().children(snap.state().page_order()[0]))[3];
  const StoredComponent value = group_comp(-1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Bytes allocated from opening the edit through finish, averaged per iteration; comparing 10,
    // 100 and 1000 pages shows whether one edit's cost grows with the scene.
    const std::size_t before = g_allocated.load();
    SceneEdit e = snap.edit();
    (void)e.put_component(ComponentOwner::of(target), keys::key(keys::kGroup), value);
    auto p = SceneEdit::finish(std::move(e));
    benchmark::DoNotOptimize(p);
    bytes += g_allocated.load() - before;
  }
  state.counters["entities"] = static_cast<double>(snap.state().entity_count());
  state.counters["bytes_per_edit"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_RetainedSnapshots(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SceneSnapshot> kept;
    kept.push_back(synthetic(100));
    // Read after the first snapshot is built, so the counter is only what the 100 further
    // snapshots add on top of it.
    const std::ptrdiff_t base = g_live.load();
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) {
      const SceneSnapshot& cur = kept.back();
      // Edit i changes the first child of page i, so each of the 100 pages is changed once; this
      // needs at least 100 pages, which synthetic(100) gives.
      const EntityId page = cur.state().page_order()[static_cast<std::size_t>(i)];
      const EntityId target = (*cur.state().children(page))[0];
      SceneEdit e = cur.edit();
      (void)e.put_component(ComponentOwner::of(target), keys::key(keys::kGroup), group_comp(1000 + i));
      ScenePatch p = *SceneEdit::finish(std::move(e));
      SceneState next = *p.result();
      // Each new state takes the next revision after the current snapshot's, so the 100 kept
      // snapshots carry successive revisions.
      next.set_revision(cur.revision().next());
      BlobSnapshot b;
      b.document = next.document();
      b.revision = next.revision();
      kept.push_back(*SceneSnapshot::create(std::make_shared<const SceneState>(std::move(next)), b));
    }
    // Overwritten on each iteration; Iterations(1) at registration leaves a single value.
    state.counters["bytes_held_by_100_snapshots"] = static_cast<double>(g_live.load() - base);
  }
}

void BM_PatchIdentity(benchmark::State& state) {
  const SceneSnapshot snap = synthetic(1);
  SceneEdit e = snap.edit();
  const EntityId page = snap.state().page_order()[0];
  // Spreads range(0) writes over the 50 children in turn: with 50 each child gets one write, with
  // 1 only the first child does.
  for (int i = 0; i < state.range(0); ++i)
    (void)e.put_component(ComponentOwner::of((*snap.state().children(page))[static_cast<std::size_t>(i % 50)]),
                          keys::key(keys::kGroup), group_comp(5000 + i));
  ScenePatch p = *SceneEdit::finish(std::move(e));
  for (auto _ : state) {
    // Only the identity computation is timed; the patch is built once before the loop.
    p.compute_identity();
    benchmark::DoNotOptimize(p.id());
  }
  state.counters["operations"] = static_cast<double>(p.operations().size());
}

}  // namespace

// 10, 100 and 1000 pages, that is 500, 5,000 and 50,000 child entities, for the edit's allocation
// size.
BENCHMARK(BM_EditOneComponent)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_RetainedSnapshots)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchIdentity)->Arg(1)->Arg(50);
