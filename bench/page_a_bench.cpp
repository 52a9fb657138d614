// Page analysis, first half: panel finding on tall and ordinary pages, and page resampling next to
// ImageMagick's -resize with the same filter (a ratio, measured in the same run).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "page/panels.h"
#include "page/resample.h"

namespace {

using namespace lurafe::page;

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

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
  for (auto _ : state) {
    auto p = panels::find_panels(page);
    found = p.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["panels"] = static_cast<double>(found);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = peak_rss_mib();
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

// Ours and ImageMagick's, each iteration timing both on the same 5000 × 7000 RGB page.
void BM_ResampleVsImageMagick(benchmark::State& state) {
  const Filter filter = state.range(0) == 0 ? Filter::CatmullRom : Filter::Lanczos3;
  const char* im_filter = state.range(0) == 0 ? "Catrom" : "Lanczos";
  constexpr std::uint32_t kW = 5000, kH = 7000, kNW = 1143, kNH = 1600;
  static const Rgb8 page = photo_page(kW, kH);
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("lurafe-bench-page-" + std::to_string(getpid()) + ".rgb")).string();
  const std::string out = in + ".out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.vector().size()));
  }
  const bool have_im = std::system("/usr/bin/convert -version >/dev/null 2>&1") == 0;
  const std::string cmd = "/usr/bin/convert -limit thread 1 -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                          " -depth 8 rgb:" + in + " -filter " + im_filter + " -resize " + std::to_string(kNW) + "x" +
                          std::to_string(kNH) + "! -depth 8 rgb:" + out + " >/dev/null 2>&1";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Rgb8 r = resample(page, kNW, kNH, filter);
    benchmark::DoNotOptimize(r);
    auto t1 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    if (have_im) {
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("ImageMagick failed");
      theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  const double mpx = static_cast<double>(kW) * kH / 1e6 * static_cast<double>(state.iterations());
  state.counters["ours_Mpx/s"] = mpx / ours;
  if (have_im) {
    state.counters["imagemagick_Mpx/s"] = mpx / theirs;
    state.counters["speed_vs_imagemagick"] = theirs / ours;
  }
  state.counters["peak_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ResampleVsImageMagick)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
