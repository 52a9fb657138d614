// Page layout, cleaning and alignment on page-sized synthetic inputs, with the peak memory of each case.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "bench_memory.h"

#include "page/align.h"
#include "page/clean.h"
#include "page/convert.h"
#include "page/layout.h"

namespace lurafe::page {
namespace {

// Counts only the calling thread's CPU time, so other threads and processes on the machine add
// nothing.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes the vector by value, so the sort leaves the caller's data alone. Empty gives 0, and an
// even count averages the two middle values: {1,2,3,4} gives 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) * 0.5;
}

// n points at angles 2πi/n (48 by default). The last point does not repeat the first.
Polygon ellipse(float cx, float cy, float rx, float ry, int n = 48) {
  Polygon p;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    p.push_back({static_cast<float>(cx + rx * std::cos(t)), static_cast<float>(cy + ry * std::sin(t))});
  }
  return p;
}

// A page of 30 bubbles (6 rows of 5) with three bars of lettering each, a little art between them, 40
// detector boxes (30 in bubbles, 10 free captions) and 150 glyph polygons.
struct Scene {
  Rgb8 rgb;
  Gray8 grey;
  std::vector<PageRect> boxes;
  Polygons polygons;

  Scene(std::uint32_t w, std::uint32_t h) : rgb(w, h, 255) {
    // The page is split into 5 × 6 cells. Each bubble is centred in its cell with radii 0.35 of
    // the cell width and 0.3 of the cell height; on 2481 × 3508 a cell is about 496 × 585.
    const float cw = w / 5.0f, ch = h / 6.0f;
    for (int row = 0; row < 6; ++row)
      for (int col = 0; col < 5; ++col) {
        const float cx = cw * (col + 0.5f), cy = ch * (row + 0.5f), rx = cw * 0.35f, ry = ch * 0.3f;
        polygons.bubbles.push_back(ellipse(cx, cy, rx, ry));
        for (std::uint32_t y = static_cast<std::uint32_t>(cy - ry - 2); y < cy + ry + 2; ++y)
          for (std::uint32_t x = static_cast<std::uint32_t>(cx - rx - 2); x < cx + rx + 2; ++x) {
            const float dx = (x - cx) / rx, dy = (y - cy) / ry, d = std::sqrt(dx * dx + dy * dy);
            // Only pixels whose normalised distance lies in [0.97, 1) are blackened, giving an
            // outline about 3% of the radius thick. The loops reach 2 px past the ellipse so its
            // edge is covered.
            if (d >= 0.97f && d < 1.0f) std::fill_n(rgb.pixel(x, y), 3, 0);
          }
        // The bars cover the middle half of the bubble's width. Each is 0.18 of the vertical
        // radius tall, and they start 1.6 bar heights apart.
        const float bx0 = cx - rx * 0.5f, bx1 = cx + rx * 0.5f, line = ry * 0.18f;
        for (int k = 0; k < 3; ++k) {
          const float y0 = cy - ry * 0.4f + k * line * 1.6f;
          for (auto y = static_cast<std::uint32_t>(y0); y < y0 + line; ++y)
            for (auto x = static_cast<std::uint32_t>(bx0); x < bx1; ++x)
              if ((x / 7) % 3 != 2) std::fill_n(rgb.pixel(x, y), 3, 0);
          // The middle bar gets one glyph polygon and the others two each, so 5 per bubble and 150
          // in all.
          for (int g = 0; g < (k == 1 ? 1 : 2); ++g) {
            const float gx = bx0 + g * (bx1 - bx0) * 0.5f;
            polygons.glyphs.push_back(
                {{gx, y0}, {gx + (bx1 - bx0) * 0.45f, y0}, {gx + (bx1 - bx0) * 0.45f, y0 + line}, {gx, y0 + line}});
          }
        }
        // The detector box pads the bar span by 6 px on each side and runs from 0.45 of the
        // vertical radius above the centre to 0.55 below.
        boxes.push_back({bx0 - 6, cy - ry * 0.45f, bx1 + 6, cy + ry * 0.55f});
      }
    for (int k = 0; k < 10; ++k) {
      // The ten captions use columns k % 5 and cell rows 0 and 3 (k / 5 * 3). Each is 30 px tall
      // and 0.3 of a cell wide.
      const float x0 = cw * (k % 5) + 10, y0 = ch * (k / 5 * 3) + 5;
      boxes.push_back({x0, y0, x0 + cw * 0.3f, y0 + 30});
    }
    polygons.sfx.push_back(ellipse(w * 0.5f, h * 0.5f, w * 0.1f, h * 0.05f));
    // The grey copy is taken after all drawing, so it matches the RGB page.
    grey = to_gray(rgb);
  }
};

// The page's analysis; on an A4 page at 300 dpi (2481 × 3508) its time is printed beside the target
// (the median over the iterations, in the thread's CPU time so that other work on the machine does not
// count, with the wall time beside it).
void BM_AnalyzePage(benchmark::State& state) {
  const Scene s(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  std::size_t blocks = 0;
  std::vector<double> cpu, wall;
  const lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const layout::PageLayout l =
        layout::analyze_page(s.boxes, s.polygons, s.grey, {.right_to_left = true, .search_empty_bubbles = true});
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(thread_cpu_seconds() - c0);
    blocks = l.blocks.size();
    benchmark::DoNotOptimize(l);
  }
  memory.report(state);
  state.counters["blocks"] = static_cast<double>(blocks);
  const double ms = median(cpu) * 1e3;
  state.counters["median_cpu_ms"] = ms;
  state.counters["median_wall_ms"] = median(wall) * 1e3;
  // The target label is set only for the A4 300 dpi case.
  if (state.range(0) == 2481 && state.range(1) == 3508) {
    constexpr double kTargetMs = 25.0;
    char label[128];
    if (ms <= kTargetMs)
      std::snprintf(label, sizeof label, "%.1f ms (target <= %.0f ms): met", ms, kTargetMs);
    else
      std::snprintf(label, sizeof label, "%.1f ms (target <= %.0f ms): MISSED by %.1f ms", ms, kTargetMs,
                    ms - kTargetMs);
    state.SetLabel(label);
  }
}
BENCHMARK(BM_AnalyzePage)->Args({1600, 2400})->Args({2481, 3508})->Unit(benchmark::kMillisecond);

void BM_CleanBubbles(benchmark::State& state) {
  const Scene s(3000, 4500);
  // The layout is computed once, with default options, outside the timed loop.
  const layout::PageLayout l = layout::analyze_page(s.boxes, s.polygons, s.grey, {});
  std::vector<drawn::CleanBlock> blocks;
  // The first 30 boxes are the in-bubble ones, since they were pushed first. Every third of them
  // (keys 2, 5, 8, …) is marked as a patch.
  for (std::size_t i = 0; i < 30 && i < s.boxes.size(); ++i)
    blocks.push_back({.key = i, .rect = s.boxes[i], .patch = i % 3 == 2, .dialogue = true});
  // The text-free raster is a copy of the page itself.
  Rgb8 text_free = s.rgb;
  const clean::TextFreeRaster tf{text_free, std::nullopt};
  const clean::CleanRequest req{.page = s.rgb, .layout = l, .blocks = blocks, .text_free = &tf, .fill_check = true};
  const lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    clean::CleanResult r = clean::clean_bubbles(req);
    benchmark::DoNotOptimize(r);
  }
  memory.report(state);
}
BENCHMARK(BM_CleanBubbles)->Unit(benchmark::kMillisecond);

void BM_AlignToPage(benchmark::State& state) {
  const std::uint32_t w = 2000, h = 3000;
  Rgb8 page(w, h), patched(w, h);
  const double k = 2 * std::numbers::pi;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = [&](double dx) {
        const double u = x - dx;
        return static_cast<std::uint8_t>(128 + 60 * std::sin(k * u / 90) * std::cos(k * y / 120) +
                                         50 * std::sin(k * (u + 0.5 * y) / 70));
      };
      std::fill_n(page.pixel(x, y), 3, v(0));
      // `patched` samples the same pattern at x − 6, so it is the page shifted 6 px to the right.
      std::fill_n(patched.pixel(x, y), 3, v(6));
    }
  Mask mask(w, h, 255);
  // The mask is 255 everywhere except a zeroed 1400 × 2000 block covering x 300–1699 and y
  // 500–2499.
  for (std::uint32_t y = 500; y < 2500; ++y) std::fill_n(mask.row(y) + 300, 1400, 0);
  const lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    Rgb8 out = align::align_to_page(patched, page, mask);
    benchmark::DoNotOptimize(out);
  }
  memory.report(state);
}
BENCHMARK(BM_AlignToPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lurafe::page
