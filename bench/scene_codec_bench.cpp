// Encoding and decoding a synthetic saved scene (300 pages x 200 entities x 6 components): throughput
// in bytes per second and heap allocations per component, beside a plain copy of the same bytes as the
// baseline the ratio is read against.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "scene/stored/layers.h"
#include "scene/stored/records.h"
#include "scene/stored/stored_state.h"

#include "bench_allocations.h"

namespace {

using namespace lurafe;
using namespace lurafe::scene;

// The scene is 300 pages of 200 entities with 6 components each, 360,000 components in all;
// kComponentCount below is built from these three.
constexpr int kPages = 300;
constexpr int kEntities = 200;
constexpr int kComponents = 6;

// Encodes one value through a RecordWriter into a new vector, then hands the vector to Bytes, so
// each of the six payloads is encoded once before any page is built.
template <class T>
Bytes payload_of(const T& v) {
  std::vector<std::uint8_t> out;
  record::RecordWriter w(out);
  v.encode(w);
  return Bytes::from_vector(std::move(out));
}

const StoredState& synthetic_state() {
  // The immediately invoked lambda runs once, on the first call; the static local then gives every
  // benchmark in this file the same state, which keeps the build out of all timed loops.
  static const StoredState state = [] {
    const Bytes geometry = payload_of(Geometry::rectangle(10, 20, 300, 80));
    const Bytes visibility = payload_of(Visibility{Origin::user(), true, 1.0f});
    const Bytes layout = payload_of(TextLayout{Origin::user(), TextLayoutKind::Paragraph, 0.0f});
    Typography t;
    t.size = 18.0f;
    t.font_weight = 400;
    const Bytes typography = payload_of(t);
    const Bytes text =
        payload_of(TextRecord{"A line of translated dialogue.", Origin::user(), LanguageTag{"en"}});
    const Bytes role = payload_of(TextRole{Origin::user(), "dialogue"});
    // Every entity gets these six (key, payload) pairs; the array is sized by kComponents, so
    // adding a pair means raising that constant too.
    const std::pair<std::string_view, Bytes> parts[kComponents] = {
        {keys::kGeometry, geometry},       {keys::kLayerText, layout},  {keys::kTextRole, role},
        {keys::kTextTranslation, text}, {keys::kTextTypography, typography}, {keys::kVisibility, visibility}};
    StoredState s;
    s.pages.reserve(kPages);
    // Each page gets a fresh root id and its own index as change stamp, so the stamps run from 0
    // to 299.
    for (int p = 0; p < kPages; ++p) {
      StoredPage page;
      page.root = EntityId::generate();
      page.change_stamp = static_cast<std::uint64_t>(p);
      for (int e = 0; e < kEntities; ++e) {
        StoredEntity ent;
        // Entity 0 of every page is the page root itself; the other 199 take the root as parent,
        // giving a flat two-level tree per page.
        ent.id = e == 0 ? page.root : EntityId::generate();
        if (e > 0) ent.parent = page.root;
        for (const auto& [key, bytes] : parts) {
          // Each component has the same key and payload on every entity, is built with 1 as its
          // first field and leaves the last two empty; the key is made unchecked rather than
          // validated.
          ent.components.push_back({ComponentKey::unchecked(std::string(key)), {1, bytes, {}, {}}});
        }
        page.entities.push_back(std::move(ent));
      }
      s.pages.push_back(std::move(page));
    }
    return s;
  }();
  return state;
}

// 300 × 200 × 6 = 360,000, the divisor that turns allocations per iteration into allocations per
// component.
constexpr double kComponentCount = double(kPages) * kEntities * kComponents;

void BM_EncodeScene(benchmark::State& st) {
  const auto& s = synthetic_state();
  std::size_t bytes = 0;
  std::size_t allocs = 0;
  for (auto _ : st) {
    // The allocation counter is read just before and after the encode call, and only the
    // difference is summed, so the counters below cover that call and not the loop's own
    // bookkeeping.
    const std::size_t before = lurafe::bench::allocations();
    auto out = s.encode_to_bytes();
    allocs += lurafe::bench::allocations() - before;
    // Sums the real output sizes, so SetBytesProcessed reports encoded bytes per second.
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Total allocations divided by iterations, then by 360,000: for example 720,000 allocations per
  // iteration reports 2.0.
  st.counters["allocs_per_component"] = double(allocs) / double(st.iterations()) / kComponentCount;
}
BENCHMARK(BM_EncodeScene)->Unit(benchmark::kMillisecond);

// The same into a buffer kept between saves: the codec alone, without fresh pages for the output.
void BM_EncodeSceneReusedBuffer(benchmark::State& st) {
  const auto& s = synthetic_state();
  std::vector<std::uint8_t> out;
  std::size_t bytes = 0;
  for (auto _ : st) {
    // clear keeps the vector's capacity, so after the first iteration the new writer appends into
    // storage that has already grown and the loop times the codec rather than buffer growth.
    out.clear();
    record::RecordWriter w(out);
    s.encode(w);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeSceneReusedBuffer)->Unit(benchmark::kMillisecond);

void BM_DecodeScene(benchmark::State& st) {
  // Encoded once outside the loop; every iteration decodes the same buffer, so throughput is its
  // size times the iteration count.
  const auto encoded = synthetic_state().encode_to_bytes();
  std::size_t allocs = 0;
  for (auto _ : st) {
    const std::size_t before = lurafe::bench::allocations();
    auto s = StoredState::decode_bytes(encoded);
    allocs += lurafe::bench::allocations() - before;
    if (!s) st.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(encoded.size() * st.iterations()));
  st.counters["allocs_per_component"] = double(allocs) / double(st.iterations()) / kComponentCount;
  // The encoded size reported once in MiB, for example 3,145,728 bytes shows as 3.0.
  st.counters["scene_MiB"] = double(encoded.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DecodeScene)->Unit(benchmark::kMillisecond);

// Decoding from shared bytes (as the storage layer holds a state file): payloads are slices.
void BM_DecodeSceneShared(benchmark::State& st) {
  // The input is a Bytes built once outside the loop and read through decode_shared, so its
  // allocations per component can be set beside BM_DecodeScene's.
  const Bytes encoded = Bytes::from_vector(synthetic_state().encode_to_bytes());
  std::size_t allocs = 0;
  for (auto _ : st) {
    const std::size_t before = lurafe::bench::allocations();
    auto s = StoredState::decode_shared(encoded);
    allocs += lurafe::bench::allocations() - before;
    if (!s) st.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(encoded.size() * st.iterations()));
  st.counters["allocs_per_component"] = double(allocs) / double(st.iterations()) / kComponentCount;
}
BENCHMARK(BM_DecodeSceneShared)->Unit(benchmark::kMillisecond);

// Decoding plus turning every stored component into its value (sorting references, hashing).
void BM_DecodeAndBuildComponents(benchmark::State& st) {
  const Bytes encoded = Bytes::from_vector(synthetic_state().encode_to_bytes());
  std::size_t allocs = 0;
  for (auto _ : st) {
    const std::size_t before = lurafe::bench::allocations();
    auto s = StoredState::decode_shared(encoded);
    if (!s) st.SkipWithError("decode failed");
    std::size_t built = 0;
    for (auto& page : s->pages) {
      for (auto& ent : page.entities) {
        // from_stored takes each entity's components by move, leaving the decoded state's lists
        // moved-from; the state is dropped at the end of the iteration, so nothing reads them
        // again.
        auto list = ComponentList::from_stored(std::move(ent.components));
        // Counts built components so the work can't be dropped; a list that fails to build adds 0.
        built += list ? list->size() : 0;
      }
    }
    // Read after the build loop, so the count covers decoding plus building every component, still
    // divided by 360,000.
    allocs += lurafe::bench::allocations() - before;
    benchmark::DoNotOptimize(built);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(encoded.size() * st.iterations()));
  st.counters["allocs_per_component"] = double(allocs) / double(st.iterations()) / kComponentCount;
}
BENCHMARK(BM_DecodeAndBuildComponents)->Unit(benchmark::kMillisecond);

// Baseline: copying the encoded bytes once. Codec throughput divided by this is the ratio to read.
void BM_CopyBaseline(benchmark::State& st) {
  const auto encoded = synthetic_state().encode_to_bytes();
  // The destination is sized once outside the loop, so each iteration is a bare memcpy with no
  // allocation.
  std::vector<std::uint8_t> out(encoded.size());
  for (auto _ : st) {
    std::memcpy(out.data(), encoded.data(), encoded.size());
    // ClobberMemory makes the copied bytes count as written, so the memcpy is not removed.
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(encoded.size() * st.iterations()));
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
