// The detection stage's text mask: render_region_mask on a 1600 × 2400 page with 10, 50 and 200 text
// regions (on the pool), the same masks on one thread beside the same work done with NumPy and SciPy
// (testdata/stages/region_mask_timing.py: grouping, pasting, two dilations and an erosion per group with
// SciPy's exact transform; in-process time on both sides, the masks compared byte for byte), and the
// exact distance transform beside SciPy's on one mask (one thread each; ours includes turning squares
// into distances as SciPy returns them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <tbb/task_arena.h>

#include "bench_process.h"
#include "page/distance.h"
#include "pipeline/stages/region_mask.h"

namespace {

using lurafe::pipeline::stages::DetectedRegion;

// Page size for every case; the generated regions always stay inside it.
constexpr std::uint32_t kWidth = 1600, kHeight = 2400;

// Text-like regions: rects of a few lines, masks of letter strokes (horizontal runs).
std::vector<DetectedRegion> text_regions(int count) {
  // Fixed seed: each call with the same count yields the same regions, so the timed cases, the
  // SciPy input and page_mask are reproducible.
  std::mt19937 rng(7);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<DetectedRegion> out;
  for (int i = 0; i < count; ++i) {
    DetectedRegion r;
    r.kind = "text";
    // x ≤ 1400 with width ≤ 200, and y ≤ 2280 with height ≤ 120, so every rect ends at or before
    // 1600 × 2400.
    r.rect = {static_cast<std::uint32_t>(uniform(0, kWidth - 200)), static_cast<std::uint32_t>(uniform(0, kHeight - 120)),
              static_cast<std::uint32_t>(uniform(60, 200)), static_cast<std::uint32_t>(uniform(30, 120))};
    r.mask.assign(std::size_t{r.rect.width} * r.rect.height, 0);
    // Rows with y % 14 below 9 hold strokes, which is 9 of every 14 rows. In those rows each pixel
    // is set with chance 1/4; the other rows stay 0 and draw no random number.
    for (std::uint32_t y = 0; y < r.rect.height; ++y)
      for (std::uint32_t x = 0; x < r.rect.width; ++x)
        if ((y % 14) < 9 && uniform(0, 3) == 0) r.mask[y * r.rect.width + x] = 255;
    out.push_back(std::move(r));
  }
  return out;
}

void BM_RenderRegionMask(benchmark::State& state) {
  const auto regions = text_regions(static_cast<int>(state.range(0)));
  // The stroke width is derived from the page size once, outside the loop, and passed to every
  // render.
  const std::uint32_t stroke = lurafe::pipeline::stages::stroke_width(kWidth, kHeight);
  for (auto _ : state) {
    auto mask = lurafe::pipeline::stages::render_region_mask(regions, "text", kWidth, kHeight, stroke);
    benchmark::DoNotOptimize(mask.data());
  }
  state.counters["regions"] = static_cast<double>(regions.size());
  state.counters["stroke"] = stroke;
}
// Real time, since render_region_mask runs on the pool and the calling thread's CPU time would
// miss that work.
BENCHMARK(BM_RenderRegionMask)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our mask on one thread, then the NumPy + SciPy one on the same regions: both in-process times, and
// whether the masks are the same bytes.
void BM_RenderRegionMaskVsSciPy(benchmark::State& state) {
  const auto regions = text_regions(static_cast<int>(state.range(0)));
  const std::uint32_t stroke = lurafe::pipeline::stages::stroke_width(kWidth, kHeight);
  // An arena of one thread, so any parallel work inside render_region_mask runs serially and
  // matches the single-threaded SciPy side.
  tbb::task_arena one(1);
  lurafe::page::Gray8 mask;
  double ours = 0;
  for (auto _ : state) {
    // Timed by hand as well, because the mean must be set beside the script's own figure after the
    // loop.
    const auto t0 = std::chrono::steady_clock::now();
    one.execute([&] { mask = lurafe::pipeline::stages::render_region_mask(regions, "text", kWidth, kHeight, stroke); });
    benchmark::DoNotOptimize(mask.data());
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  ours /= static_cast<double>(state.iterations());
  // The process id in the name keeps parallel runs from sharing temporary files.
  const std::string base = "/tmp/lurafe-mask-bench-" + std::to_string(::getpid());
  {
    std::ofstream out(base + ".bin", std::ios::binary);
    for (const auto& r : regions) {
      // Each region is written as five native-order 32-bit words (x, y, width, height and a
      // constant 1), followed by its width × height mask bytes.
      const std::uint32_t head[5] = {r.rect.x, r.rect.y, r.rect.width, r.rect.height, 1};
      out.write(reinterpret_cast<const char*>(head), sizeof head);
      out.write(reinterpret_cast<const char*>(r.mask.data()), static_cast<std::streamsize>(r.mask.size()));
    }
  }
  // Arguments: region file, page width and height, stroke width, "2", and the path for the
  // script's output mask. Its stdout is read as its time in seconds.
  const auto scipy = lurafe::bench::run_process({"/usr/bin/python3",
                                                 LURAFE_SOURCE_DIR "/testdata/stages/region_mask_timing.py",
                                                 base + ".bin", std::to_string(kWidth), std::to_string(kHeight),
                                                 std::to_string(stroke), "2", base + ".raw"});
  std::string theirs_mask;
  {
    std::ifstream in(base + ".raw", std::ios::binary);
    theirs_mask.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Both files are removed before the status is checked, so they are gone on every path out.
  std::remove((base + ".bin").c_str());
  std::remove((base + ".raw").c_str());
  if (!scipy.ok) {
    state.SkipWithError("the SciPy reference did not run");
    return;
  }
  // The sizes are compared first, then the bytes one by one. char is cast to uint8_t so that bytes
  // above 127 compare correctly where char is signed.
  const bool same = theirs_mask.size() == mask.samples().size() &&
                    std::equal(theirs_mask.begin(), theirs_mask.end(), mask.data(),
                               [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  if (!same) {
    state.SkipWithError("the masks differ");
    return;
  }
  const double theirs = std::stod(scipy.out);
  state.counters["scipy_ms"] = theirs * 1e3;
  state.counters["ours_ms"] = ours * 1e3;
  // A value below 1 means our mask took less time than the SciPy one.
  state.counters["ours_to_scipy"] = ours / theirs;
}
BENCHMARK(BM_RenderRegionMaskVsSciPy)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1600 × 2400 mask with the same 50 regions pasted with offsets 0, 0; it is the input of the
// distance transform case.
lurafe::page::Gray8 page_mask() {
  lurafe::page::Gray8 mask(kWidth, kHeight);
  for (const auto& r : text_regions(50)) lurafe::pipeline::stages::paste_region_mask(mask, r, 0, 0);
  return mask;
}

void BM_DistanceTransformVsSciPy(benchmark::State& state) {
  const lurafe::page::Gray8 mask = page_mask();
  // Allocated once, so the loop times only the transform and the square roots.
  std::vector<double> distances(mask.samples().size());
  double ours = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto squares = lurafe::page::squared_distance_transform(mask, true);
    // The transform yields squared distances, while SciPy returns plain distances as doubles, so
    // the square roots are part of our timed work.
    for (std::size_t i = 0; i < squares.size(); ++i) distances[i] = std::sqrt(static_cast<double>(squares[i]));
    benchmark::DoNotOptimize(distances.data());
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  ours /= static_cast<double>(state.iterations());
  const std::string path = "/tmp/lurafe-edt-bench-" + std::to_string(::getpid()) + ".raw";
  // The raw mask bytes, width × height of them, are the script's whole input.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mask.data()), static_cast<std::streamsize>(mask.samples().size()));
  const auto scipy = lurafe::bench::run_process({"/usr/bin/python3", LURAFE_SOURCE_DIR "/testdata/stages/edt_timing.py",
                                                 path, std::to_string(kWidth), std::to_string(kHeight), "5"});
  std::remove(path.c_str());
  if (!scipy.ok) {
    state.SkipWithError("the SciPy reference did not run");
    return;
  }
  const double theirs = std::stod(scipy.out);
  state.counters["scipy_ms"] = theirs * 1e3;
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["ours_to_scipy"] = ours / theirs;
}
BENCHMARK(BM_DistanceTransformVsSciPy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
