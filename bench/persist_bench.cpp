// Persistent containers next to the standard ones: lookups and inserts at growing sizes, and the cost
// of keeping an old version (a copy before each change).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "persist/hamt.h"

namespace {

// A fixed seed gives every benchmark and every run the same key sequence, so the maps compared
// hold the same contents; a repeated 64-bit key would leave one entry and a size below n.
std::vector<std::uint64_t> keys(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> out(n);
  for (auto& k : out) k = rng();
  return out;
}

void BM_HamtInsert(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  // The map is made inside the loop, so each iteration times n inserts into an empty map plus its
  // destruction at the iteration's end.
  for (auto _ : state) {
    lurafe::persist::HamtMap<std::uint64_t, std::uint64_t> m;
    for (auto k : ks) m.set(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  // Iterations times n makes the reported rate inserts per second, comparable across sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::uint64_t, std::uint64_t> m;
    for (auto k : ks) m.emplace(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsert(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::map<std::uint64_t, std::uint64_t> m;
    for (auto k : ks) m.emplace(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HamtLookup(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  // The map is filled once before the loop, so only the lookups are timed.
  lurafe::persist::HamtMap<std::uint64_t, std::uint64_t> m;
  for (auto k : ks) m.set(k, k);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(ks[i]));
    // Cycles through the keys in insertion order so every lookup hits; with n = 1000 the 1001st
    // iteration looks up ks[0] again.
    i = (i + 1) % ks.size();
  }
}

void BM_UnorderedMapLookup(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::uint64_t, std::uint64_t> m;
  for (auto k : ks) m.emplace(k, k);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(ks[i]));
    i = (i + 1) % ks.size();
  }
}

// Keeping the previous version before every change: O(1) copy plus a path copy for the HAMT, a full
// copy for the standard map.
void BM_HamtVersionedWrite(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  lurafe::persist::HamtMap<std::uint64_t, std::uint64_t> m;
  for (auto k : ks) m.set(k, k);
  std::size_t i = 0;
  for (auto _ : state) {
    // The copy is timed with the write, and m never changes, so every iteration starts from the
    // same n entries; setting an existing key keeps the size at n.
    auto next = m;
    next.set(ks[i], i);
    benchmark::DoNotOptimize(next.size());
    i = (i + 1) % ks.size();
  }
}

void BM_UnorderedMapVersionedWrite(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::uint64_t, std::uint64_t> m;
  for (auto k : ks) m.emplace(k, k);
  std::size_t i = 0;
  for (auto _ : state) {
    // Copies all n entries each iteration, and operator[] on a key already present only assigns.
    auto next = m;
    next[ks[i]] = i;
    benchmark::DoNotOptimize(next.size());
    i = (i + 1) % ks.size();
  }
}

}  // namespace

// Multiplier 10 over 1000 to 1000000 gives four sizes: 1000, 10000, 100000, 1000000.
BENCHMARK(BM_HamtInsert)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsert)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HamtLookup)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_UnorderedMapLookup)->RangeMultiplier(10)->Range(1000, 1000000);
// The versioned writes stop at 100000, so they run at three sizes.
BENCHMARK(BM_HamtVersionedWrite)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_UnorderedMapVersionedWrite)->RangeMultiplier(10)->Range(1000, 100000);
