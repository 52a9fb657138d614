// Relation lookups and text areas on growing scenes: a find must cost one index lookup plus one kind
// comparison per relation of the entity, a first-match walk must stop at its first match, and gathering
// a page's text areas must stay linear in its regions.
#include <benchmark/benchmark.h>

#include "scene/components/relation_lookup.h"
#include "scene/test_support.h"
#include "scene/components/text_areas.h"

namespace {

using namespace lurafe;
using namespace lurafe::scene;
using namespace lurafe::scene::testing;

ComponentList text_components() {
  ComponentList l = with_origin();
  put<kinds::TextContent>(l, TextContent{Origin::user()});
  return l;
}

ComponentList region_components(std::string_view kind, double x) {
  ComponentList l = with_origin();
  put<kinds::Region>(l, Region{Origin::user(), RegionKind::unchecked(std::string(kind)), std::nullopt});
  put<kinds::Geometry>(l, Geometry::rectangle(x, x, 10, 10));
  return l;
}

// An entity with `n` outgoing relations: `presents` has the largest id, so a find visits them all;
// every other one is of kind inside.
SceneSnapshot fan_out(int n) {
  SceneState s = SceneState::empty({});
  const EntityId page = eid(1);
  (void)s.insert_page(page, 0, page_list());
  const EntityId source = eid(2);
  (void)s.insert_entity(page, source, page, 0, with_origin());
  for (int i = 0; i < n; ++i) {
    const EntityId target = eid(10 + i);
    (void)s.insert_entity(page, target, page, static_cast<std::size_t>(i + 1), text_components());
    const std::string_view kind = i == n - 1 ? relation_kinds::kPresents : relation_kinds::kInside;
    (void)s.insert_relation(rid(10 + i), rel(std::string(kind), source, target));
  }
  return snapshot_of(std::move(s));
}

void BM_FindPresents(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const SceneSnapshot snap = fan_out(n);
  for (auto _ : state) {
    auto found = find_presents_relation(snap, eid(2));
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);  // relations compared
}
BENCHMARK(BM_FindPresents)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);

// The walk's first item is its first relation: the cost must not depend on how many follow.
void BM_FirstInside(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const SceneSnapshot snap = fan_out(n + 1);
  for (auto _ : state) {
    auto first = first_relation(outgoing_inside_relations(snap, eid(2)));
    benchmark::DoNotOptimize(first);
  }
}
BENCHMARK(BM_FirstInside)->Arg(1)->Arg(256)->Arg(4096);

// A page of `n` text regions, one bubble per four regions, each region read by one text with a role.
SceneSnapshot text_page(int n) {
  SceneState s = SceneState::empty({});
  const EntityId page = eid(1);
  (void)s.insert_page(page, 0, page_list());
  std::size_t at = 0;
  int next_id = 2;
  int next_rel = 1;
  EntityId bubble;
  for (int i = 0; i < n; ++i) {
    if (i % 4 == 0) {
      bubble = eid(next_id++);
      (void)s.insert_entity(page, bubble, page, at++, region_components(region_kinds::kBubble, i));
    }
    const EntityId region = eid(next_id++);
    (void)s.insert_entity(page, region, page, at++, region_components(region_kinds::kText, i));
    (void)s.insert_relation(rid(next_rel++), rel(std::string(relation_kinds::kInside), region, bubble));
    ComponentList t = text_components();
    put<kinds::TextRole>(t, TextRole{Origin::user(), "dev.lurafe.text.dialogue"});
    const EntityId text = eid(next_id++);
    (void)s.insert_entity(page, text, page, at++, t);
    (void)s.insert_relation(rid(next_rel++), rel(std::string(relation_kinds::kRecognizedFrom), text, region));
  }
  return snapshot_of(std::move(s));
}

void BM_CollectTextAreas(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const SceneSnapshot snap = text_page(n);
  // The first gathering fills the decoded-value caches; the loop measures the warm path.
  if (!collect_page_text_areas(snap, eid(1))) state.SkipWithError("gathering failed");
  for (auto _ : state) {
    auto areas = collect_page_text_areas(snap, eid(1));
    benchmark::DoNotOptimize(areas);
  }
  state.SetItemsProcessed(state.iterations() * n);  // regions
}
BENCHMARK(BM_CollectTextAreas)->Arg(16)->Arg(256)->Arg(2048);

}  // namespace
