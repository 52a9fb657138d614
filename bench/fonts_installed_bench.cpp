// The installed-font listing: as a process of its own beside `fc-list : family` (both start, load the
// fontconfig configuration and enumerate the same fonts; ours also reads each family's first face for
// its languages), and in process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_process.h"
#include "fonts/fontconfig_source.h"
#include "fonts/installed.h"

namespace {

using lurafe::bench::ProcessRun;
using lurafe::bench::run_in_turn;
using lurafe::bench::run_process;

// Counts newline characters, so a last line without '\n' is not counted. One family per line is
// assumed.
std::size_t line_count(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

void BM_InstalledFonts_Process_VsFcList(benchmark::State& state) {
  const std::vector<std::string> ours_cmd = {LURAFE_LIST_FONTS_TOOL};
  const std::vector<std::string> ref_cmd = {"fc-list", ":", "family"};
  // One untimed run of each side before the loop. It checks that both programs work, and its
  // output supplies the families counter.
  const ProcessRun warm_ours = run_process(ours_cmd);
  const ProcessRun warm_ref = run_process(ref_cmd);
  if (!warm_ours.ok || !warm_ref.ok) {
    state.SkipWithError("a lister failed (is fontconfig installed?)");
    return;
  }
  // Keeps the fastest run of each side rather than the mean, so one slow process start does not
  // skew the ratio.
  double best_ours = 1e9, best_ref = 1e9;
  bool turn = false;
  for (auto _ : state) {
    auto [ours, ref] = run_in_turn(ours_cmd, ref_cmd, turn);
    if (!ours.ok || !ref.ok) {
      state.SkipWithError("a run failed");
      return;
    }
    best_ours = std::min(best_ours, ours.seconds);
    best_ref = std::min(best_ref, ref.seconds);
  }
  state.counters["families"] = static_cast<double>(line_count(warm_ours.out));
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["fc_list_ms"] = best_ref * 1e3;
  // A zero reference time reports 0 instead of dividing by zero.
  state.counters["ratio"] = best_ref > 0 ? best_ours / best_ref : 0;
}
BENCHMARK(BM_InstalledFonts_Process_VsFcList)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_InstalledFonts_InProcess(benchmark::State& state) {
  std::size_t families = 0;
  for (auto _ : state) {
    // The source is created inside the loop, so each iteration also pays for setting it up.
    lurafe::fonts::FontconfigSource source;
    auto list = lurafe::fonts::list_installed_families(source, lurafe::fonts::FontSet{});
    families = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["families"] = static_cast<double>(families);
}
BENCHMARK(BM_InstalledFonts_InProcess)->Unit(benchmark::kMillisecond);

}  // namespace
