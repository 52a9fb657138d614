// Typed component reads on a snapshot: a read served from the component's cache cell against one that
// has to decode, validate and check the payload first, for a text region's geometry and a line's
// typography; and the cached read under 8 threads reading the same component at once.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "scene/components/component_access.h"
#include "scene/state/snapshot.h"

namespace {

using namespace lurafe;
using namespace lurafe::scene;

constexpr int kEntities = 1 << 14;

EntityId entity_id(int n) {
  Uuid b{};
  b[0] = static_cast<std::uint8_t>(n >> 16);
  b[1] = static_cast<std::uint8_t>(n >> 8);
  b[2] = static_cast<std::uint8_t>(n);
  b[6] = 0x70;
  return EntityId(b);
}

template <class T>
std::vector<std::uint8_t> payload_of(const T& v) {
  std::vector<std::uint8_t> out;
  record::RecordWriter w(out);
  v.encode(w);
  return out;
}

Geometry region_outline() {
  // A bubble outline as detection leaves it: a few dozen points.
  Geometry g;
  g.origin = Origin::generated(Generation{ProducerId::unchecked("dev.lurafe.pipeline.detection"), std::nullopt, 0.9f});
  for (int i = 0; i < 48; ++i) g.polygon.push_back(Point{100.0 + i * 3.5, 200.0 + (i % 7) * 11.25});
  return g;
}

Typography line_typography() {
  Typography t;
  t.preferred_font = "Lettering Regular";
  t.font_weight = 700;
  t.size = 18.0f;
  t.color = Color{0, 0, 0, 255};
  t.stroke_color = Color{255, 255, 255, 255};
  t.stroke_width = 2.0f;
  t.alignment = TextAlignment::Center;
  t.line_height = 1.2f;
  return t;
}

// A snapshot of one page with `kEntities` children, each carrying its own freshly built (uncached)
// component of kind K.
template <class K>
SceneSnapshot snapshot_of_many(const typename K::Value& value) {
  const std::vector<std::uint8_t> payload = payload_of(value);
  const auto origin = [] {
    std::vector<std::uint8_t> p = payload_of(EntityOrigin{Origin::user()});
    return *StoredComponent::create(1, std::move(p));
  }();
  SceneState s = SceneState::empty(DocumentId(entity_id(1 << 20).bytes()));
  ComponentList page;
  page.put(keys::key(keys::kEntityOrigin), origin);
  page.put(keys::key(keys::kPage), *StoredComponent::create(1, payload_of(Page{"p", 1000, 1500})));
  const EntityId root = entity_id(0);
  if (!s.insert_page(root, 0, std::move(page))) std::abort();
  for (int i = 1; i <= kEntities; ++i) {
    ComponentList l;
    l.put(keys::key(keys::kEntityOrigin), origin);
    l.put(keys::key(K::kKey), *StoredComponent::create(K::kWritten, payload));
    if (!s.insert_entity(root, entity_id(i), root, static_cast<std::size_t>(i - 1), std::move(l))) std::abort();
  }
  BlobSnapshot b;
  b.document = s.document();
  b.revision = s.revision();
  return *SceneSnapshot::create(std::make_shared<const SceneState>(std::move(s)), std::move(b));
}

template <class K>
void read_cached(benchmark::State& state, const typename K::Value& value) {
  static const SceneSnapshot snap = snapshot_of_many<K>(value);
  const EntityId id = entity_id(1);
  if (!read_component<K>(snap, id)) std::abort();  // fills the cell
  for (auto _ : state) {
    auto v = read_component<K>(snap, id);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class K>
void read_uncached(benchmark::State& state, const typename K::Value& value) {
  std::unique_ptr<SceneSnapshot> snap;
  int next = kEntities + 1;
  for (auto _ : state) {
    if (next > kEntities) {
      // Every entity's cell has been filled: start over on a fresh snapshot.
      state.PauseTiming();
      snap.reset();
      snap = std::make_unique<SceneSnapshot>(snapshot_of_many<K>(value));
      next = 1;
      state.ResumeTiming();
    }
    auto v = read_component<K>(*snap, entity_id(next++));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadGeometryCached(benchmark::State& state) { read_cached<kinds::Geometry>(state, region_outline()); }
void BM_ReadGeometryUncached(benchmark::State& state) { read_uncached<kinds::Geometry>(state, region_outline()); }
void BM_ReadTypographyCached(benchmark::State& state) { read_cached<kinds::Typography>(state, line_typography()); }
void BM_ReadTypographyUncached(benchmark::State& state) {
  read_uncached<kinds::Typography>(state, line_typography());
}

BENCHMARK(BM_ReadGeometryCached);
BENCHMARK(BM_ReadGeometryCached)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReadGeometryUncached);
BENCHMARK(BM_ReadTypographyCached);
BENCHMARK(BM_ReadTypographyCached)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReadTypographyUncached);

}  // namespace
