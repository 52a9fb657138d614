// The font system's hot paths: building the registry of the built-in set, load-once on a filled cell
// from 8 callers at once, and face resolution from the cache and past it. The face download is
// cloud_font_catalogue_bench.cpp.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/hash.h"
#include "base/hex.h"
#include "bench_memory.h"
#include "bench_process.h"
#include "fonts/catalogue.h"
#include "fonts/system.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"

namespace {

namespace fs = std::filesystem;
namespace lf = lurafe::fonts;
using lurafe::runtime::Task;

// The set is built once, outside the loop, so only FontRegistry::build is timed. Using the result
// keeps the build from being optimised away.
void BM_RegistryBuild_BuiltInSet(benchmark::State& state) {
  const auto set = lf::built_in_font_set();
  for (auto _ : state) {
    auto r = lf::FontRegistry::build(set, std::nullopt);
    benchmark::DoNotOptimize(r.registered_files().size());
  }
}
BENCHMARK(BM_RegistryBuild_BuiltInSet)->Unit(benchmark::kMillisecond);

// Each task awaits load_once `each` times. The atomic decrement lets exactly one task, the last to
// finish, see zero and open the gate.
Task<void> callers(const lf::FontSystem& system, int each, std::atomic<int>& left, lurafe::runtime::Gate& done) {
  for (int i = 0; i < each; ++i) benchmark::DoNotOptimize(co_await lf::load_once(system));
  if (--left == 0) done.open();
}

Task<void> run_callers(lurafe::runtime::Runtime& rt, const lf::FontSystem& system, int each) {
  // Must equal the number of tasks spawned below. A smaller count opens the gate early, and a
  // larger one never opens it.
  std::atomic<int> left{8};
  lurafe::runtime::Gate done;
  for (int c = 0; c < 8; ++c) rt.spawn(callers(system, each, left, done));
  // Waiting here keeps left and done alive in this frame until every spawned task has used them.
  // It also means block_on returns only after all 8 have finished.
  co_await done.wait();
}

void BM_LoadOnce_FilledCell_8Callers(benchmark::State& state) {
  lurafe::runtime::Runtime rt({.worker_threads = 8});
  lf::FontSystem system(lf::built_in_font_set(), std::nullopt);
  // Fills the cell before timing, so the loop measures only the already-filled path.
  rt.block_on(lf::load_once(system));
  constexpr int kEach = 1000;
  for (auto _ : state) rt.block_on(run_callers(rt, system, kEach));
  // Each iteration makes 8 × 1000 = 8000 calls.
  state.SetItemsProcessed(state.iterations() * 8 * kEach);
}
BENCHMARK(BM_LoadOnce_FilledCell_8Callers)->Unit(benchmark::kMillisecond);

// Function-local statics: the runtime, the system and one load_once are created on the first call
// only. C++ makes the initialisation of ready run once even under concurrent callers.
lf::FontSystem& prepared_system() {
  static lurafe::runtime::Runtime rt({.worker_threads = 2});
  static lf::FontSystem system(lf::built_in_font_set(), std::nullopt);
  static const bool ready = [] {
    rt.block_on(lf::load_once(system));
    return true;
  }();
  (void)ready;
  return system;
}

void BM_FontsForText_CacheHit(benchmark::State& state) {
  lf::FontSystem& system = prepared_system();
  lf::TextFontRequest request;
  request.preferred_family = "Comic Neue";
  request.text = "Where did you put the map? We need it before sunset!";
  request.language = "en";
  (void)system.fonts_for_text(request);
  for (auto _ : state) benchmark::DoNotOptimize(system.fonts_for_text(request));
}
BENCHMARK(BM_FontsForText_CacheHit);

void BM_FontsForText_CacheMiss(benchmark::State& state) {
  lf::FontSystem& system = prepared_system();
  lf::TextFontRequest request;
  request.preferred_family = "Comic Neue";
  request.text = "Where did you put the map? 地図はどこ?";
  request.language = "ja";
  std::uint16_t weight = 100;
  for (auto _ : state) {
    // A new weight each time: never in the cache (which empties itself every 256 stores).
    request.weight = weight = static_cast<std::uint16_t>(weight == 900 ? 100 : weight + 1);
    benchmark::DoNotOptimize(system.fonts_for_text(request));
  }
}
BENCHMARK(BM_FontsForText_CacheMiss);


}  // namespace
