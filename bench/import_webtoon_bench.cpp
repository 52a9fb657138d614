// Row scoring of an 800 × 100,000 RGB strip (rows per second; the sample buffers are made once per
// call, so the allocations of a call do not grow with its rows), and the planner on the strip's scores
// with a detector that finds nothing (detector calls per cut).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <random>

#include "import/webtoon.h"

#include "bench_allocations.h"

namespace {

using namespace lurafe;

const codec::Rgb8& strip() {
  static const codec::Rgb8 image = [] {
    codec::Rgb8 img(800, 100'000, 255);
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < img.height(); ++y) {
      if (y % 2400 < 30) continue;  // a white gutter every 2400 rows
      std::uint8_t* row = img.row(y);
      for (std::size_t i = 0; i < img.stride(); ++i) row[i] = static_cast<std::uint8_t>(rng());
    }
    return img;
  }();
  return image;
}

void BM_ScanRows(benchmark::State& state) {
  const codec::Rgb8& img = strip();
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = lurafe::bench::allocations();
    auto scores = webtoon::scan_rgb_rows(img);
    allocations = lurafe::bench::allocations() - before;
    benchmark::DoNotOptimize(scores);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(img.height()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocations_per_call"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ScanRows)->Unit(benchmark::kMillisecond);

void BM_PlanCuts(benchmark::State& state) {
  const bool gutters = state.range(0) != 0;
  std::vector<double> scores = webtoon::scan_rgb_rows(strip());
  if (!gutters)
    for (double& s : scores) s = std::min(s, 0.5);
  std::size_t calls = 0, cuts = 0;
  for (auto _ : state) {
    calls = 0;
    const webtoon::CutPlan plan = webtoon::plan_cuts(800, scores, [&](std::uint64_t, std::uint64_t) {
      ++calls;
      return webtoon::TextRows{};
    });
    cuts = plan.pages.size() - 1;
    benchmark::DoNotOptimize(plan);
  }
  state.SetLabel(gutters ? "gutters" : "no gutters");
  state.counters["cuts"] = static_cast<double>(cuts);
  state.counters["detector_calls_per_cut"] = cuts ? static_cast<double>(calls) / static_cast<double>(cuts) : 0;
}
BENCHMARK(BM_PlanCuts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
