// The collect step the application runs once before its event loop: the 96 catalogue entries built in
// order, filling the type registry (every payload type, the generic result and channel forms). Counters:
// registered types, and heap allocations per step, split into the one of the entries' own vector and
// the rest (argument lists, declared types and the registry's entries).
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "wire/catalogue.h"
#include "wire/types/registry.h"

#include "bench_allocations.h"

namespace {

void BM_CollectCatalogue(benchmark::State& state) {
  std::size_t types = 0, forms = 0, allocations = 0;
  for (auto _ : state) {
    const std::size_t before = lurafe::bench::allocations();
    lurafe::wire::types::Registry registry;
    auto entries = lurafe::wire::command_list(registry);
    allocations = lurafe::bench::allocations() - before;
    benchmark::DoNotOptimize(entries.data());
    types = registry.entries().size();
    forms = registry.result_forms().size() + registry.channel_forms().size();
  }
  state.counters["types"] = static_cast<double>(types);
  state.counters["forms"] = static_cast<double>(forms);
  state.counters["allocs"] = static_cast<double>(allocations);
}
BENCHMARK(BM_CollectCatalogue)->Unit(benchmark::kMicrosecond);

// The entries alone, with the registry already filled: one allocation for the 96 entries, then only
// what the argument lists need.
void BM_CollectEntriesIntoFilledRegistry(benchmark::State& state) {
  lurafe::wire::types::Registry registry;
  (void)lurafe::wire::command_list(registry);
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = lurafe::bench::allocations();
    auto entries = lurafe::wire::command_list(registry);
    allocations = lurafe::bench::allocations() - before;
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["allocs"] = static_cast<double>(allocations);
}
BENCHMARK(BM_CollectEntriesIntoFilledRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace
