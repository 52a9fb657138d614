// Page analysis, first half: panel finding on tall and ordinary pages, and page resampling next to
// ImageMagick's -resize with the same filter (a ratio, measured in the same run). Peak memory is that of
// each case.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "bench_memory.h"
#include "page/cpu.h"
#include "page/panels.h"
#include "page/resample.h"

namespace {

using namespace lurafe::page;

// A page of framed panels on white, with some texture inside, `rows` × 2 panels.
Gray8 comic_page(std::uint32_t w, std::uint32_t h, std::uint32_t rows) {
  Gray8 g(w, h, 255);
  const std::uint32_t ph = h / rows;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < 2; ++c) {
      const std::uint32_t x0 = c * w / 2 + 20, x1 = (c + 1) * w / 2 - 20, y0 = r * ph + 20, y1 = (r + 1) * ph - 20;
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
          const bool frame = x < x0 + 5 || x >= x1 - 5 || y < y0 + 5 || y >= y1 - 5;
          g.at(x, y) = frame ? 0 : static_cast<std::uint8_t>(((x * 7) ^ (y * 13)) & 0xff);
        }
    }
  return g;
}

void BM_FindPanels(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const Gray8 page = comic_page(w, h, static_cast<std::uint32_t>(state.range(2)));
  std::size_t found = 0;
  const lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    auto p = panels::find_panels(page);
    found = p.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["panels"] = static_cast<double>(found);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  memory.report(state);
}
BENCHMARK(BM_FindPanels)->Args({2481, 3508, 4})->Args({800, 12000, 12})->Unit(benchmark::kMillisecond);

Rgb8 photo_page(std::uint32_t w, std::uint32_t h) {
  Rgb8 r(w, h);
  std::uint32_t s = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = r.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const std::uint8_t n = static_cast<std::uint8_t>(s >> 27);
      p[3 * x] = static_cast<std::uint8_t>((x / 8 + n) & 0xff);
      p[3 * x + 1] = static_cast<std::uint8_t>((y / 8 + n) & 0xff);
      p[3 * x + 2] = static_cast<std::uint8_t>(((x + y) / 16) & 0xff);
    }
  }
  return r;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Timed {
  double wall = 0, cpu = 0;
  bool ok = false;
};

// One run of a command; its CPU time is that of the waited-for children (the shell and the tool).
Timed run_timed(const std::string& cmd) {
  const double c0 = children_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  Timed t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = children_cpu_seconds() - c0;
  t.ok = rc == 0;
  return t;
}

// Ours against ImageMagick's resize alone, on the same 5000 × 7000 RGB page, the same filter, one thread on
// both sides. ImageMagick's figure is its resizing run minus a run that reads the same input and writes
// an output of the same size without resizing (a crop), so reading, writing and process start cancel;
// ours runs in process on the decoded raster. Each side keeps its best of the iterations, in CPU time
// (robust to other work on the machine) and in wall time.
void BM_ResampleVsImageMagick(benchmark::State& state) {
  const Filter filter = state.range(0) == 0 ? Filter::CatmullRom : Filter::Lanczos3;
  const char* im_filter = state.range(0) == 0 ? "Catrom" : "Lanczos";
  constexpr std::uint32_t kW = 5000, kH = 7000;
  const auto nw = static_cast<std::uint32_t>(state.range(1)), nh = static_cast<std::uint32_t>(state.range(2));
  static const Rgb8 page = photo_page(kW, kH);
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("lurafe-bench-page-" + std::to_string(getpid()) + ".rgb")).string();
  const std::string out = in + ".out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.vector().size()));
  }
  const bool have_im = std::system("/usr/bin/convert -version >/dev/null 2>&1") == 0;
  const std::string size = std::to_string(nw) + "x" + std::to_string(nh);
  const std::string head = "/usr/bin/convert -limit thread 1 -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                           " -depth 8 rgb:" + in;
  const std::string tail = " -depth 8 rgb:" + out + " >/dev/null 2>&1";
  const std::string resize_cmd = head + " -filter " + im_filter + " -resize " + size + "!" + tail;
  const std::string io_cmd = head + " -crop " + size + "+0+0 +repage" + tail;

  // The generic x86-64 path alone, where the case asks for it (otherwise the best this processor runs).
  if (state.range(3) != 0) lurafe::page::cpu::pin_for_testing(lurafe::page::cpu::Level::Baseline);
  const lurafe::bench::PeakMemory memory;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Timed ours{kInf, kInf, true}, resize{kInf, kInf, true}, io{kInf, kInf, true};
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    Rgb8 r = resample(page, nw, nh, filter);
    benchmark::DoNotOptimize(r);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ours.wall = std::min(ours.wall, wall);
    ours.cpu = std::min(ours.cpu, thread_cpu_seconds() - c0);
    state.SetIterationTime(wall);
    if (have_im) {
      for (auto [cmd, best] : {std::pair{&resize_cmd, &resize}, std::pair{&io_cmd, &io}}) {
        const Timed t = run_timed(*cmd);
        if (!t.ok) state.SkipWithError("ImageMagick failed");
        best->wall = std::min(best->wall, t.wall);
        best->cpu = std::min(best->cpu, t.cpu);
      }
    }
  }
  memory.report(state);
  lurafe::page::cpu::pin_for_testing(std::nullopt);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  state.counters["ours_ms"] = ours.cpu * 1e3;
  if (!have_im) {
    state.SetLabel("ImageMagick not installed: no ratio");
    return;
  }
  const double theirs_cpu = resize.cpu - io.cpu, theirs_wall = resize.wall - io.wall;
  const double ratio = theirs_cpu / ours.cpu;
  state.counters["imagemagick_resize_ms"] = theirs_cpu * 1e3;
  state.counters["imagemagick_io_ms"] = io.cpu * 1e3;
  state.counters["speed_vs_imagemagick"] = ratio;
  state.counters["speed_vs_imagemagick_wall"] = theirs_wall / ours.wall;
  constexpr double kTarget = 2.5;
  char label[160];
  std::snprintf(label, sizeof label, "%.2fx ImageMagick's resize (target >= %.1fx): %s", ratio, kTarget,
                ratio >= kTarget ? "met" : "MISSED");
  if (ratio < kTarget)
    std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label), " by %.0f%%",
                  (kTarget / ratio - 1.0) * 100.0);
  state.SetLabel(label);
}
// 1600 wide (the aspect kept) with both filters, also without the AVX2 path; and the detector's input
// size, longer side 1600.
BENCHMARK(BM_ResampleVsImageMagick)
    ->Args({0, 1600, 2240, 0})
    ->Args({0, 1600, 2240, 1})
    ->Args({1, 1600, 2240, 0})
    ->Args({0, 1143, 1600, 0})
    ->ArgNames({"lanczos", "w", "h", "baseline"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
