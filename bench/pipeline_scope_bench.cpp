// Entity-scope resolution on one page of 20,000 entities, each linked to the next by a relation of a
// followed kind (so widening from one listed entity reaches them all), and from 100 listed entities.
#include <benchmark/benchmark.h>

#include "pipeline/scope.h"
#include "scene/test_support.h"

namespace {

using namespace lurafe;

// The ids are kept in insertion order, which is also the chain's order.
struct Scene {
  scene::SceneSnapshot snapshot;
  std::vector<record::EntityId> entities;
};

Scene build(int n) {
  using namespace scene::testing;
  scene::SceneState s = scene::SceneState::empty(record::DocumentId::generate());
  // Return values of the inserts are ignored.
  const record::EntityId page = record::EntityId::generate();
  (void)s.insert_page(page, 0, page_list("1"));
  std::vector<record::EntityId> ids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(record::EntityId::generate());
    (void)s.insert_entity(page, ids.back(), page, static_cast<std::size_t>(i), with_origin());
  }
  // Links ids[i-1] to ids[i], n - 1 relations in all, forming one chain through every entity.
  for (int i = 1; i < n; ++i)
    (void)s.insert_relation(record::RelationId::generate(),
                            rel(std::string(scene::relation_kinds::kRecognizedFrom), ids[i - 1], ids[i]));
  return Scene{snapshot_of(std::move(s)), std::move(ids)};
}

void BM_EntityScopeResolve(benchmark::State& state) {
  // Static, so the 20,000-entity scene is built once and shared by both arguments.
  static const Scene scene = build(20000);
  const std::size_t listed = static_cast<std::size_t>(state.range(0));
  wire::ScopeEntities scope;
  // The listed ids are spread evenly: with 100 the stride is 200 (ids 0, 200, …, 19800); with 1 it
  // is ids[0].
  for (std::size_t i = 0; i < listed; ++i) scope.entities.push_back(scene.entities[i * (scene.entities.size() / listed)]);
  const pipeline::Scope s = scope;
  const pipeline::Operation op = wire::OperationStages{{pipeline::Stage::Ocr}};
  for (auto _ : state) {
    auto r = pipeline::resolve_scope(s, op, nullptr, scene.snapshot);
    // Anything but the full 20,000 entities after resolution counts as a failure.
    if (!r || r->scope->entities->size() != scene.entities.size()) state.SkipWithError("resolution failed");
    benchmark::DoNotOptimize(r);
  }
  // Items are counted as entities resolved per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.entities.size()));
}
BENCHMARK(BM_EntityScopeResolve)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
