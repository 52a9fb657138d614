// PDF volumes: pages rendered at 300 dpi, trimmed and kept as PNG, next to `pdftoppm -r 300 -png` of
// the same file: one thread each side, and N threads against N pdftoppm processes each given its share
// of the pages (pdftoppm's start-up on a one-page file is taken off in "ratio_net").
#include <benchmark/benchmark.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <tbb/task_arena.h>

#include "bench_memory.h"
#include "import/pdf.h"

namespace {

namespace fs = std::filesystem;

// `pages` letter-size pages of panels, lines of text-like strokes and a grey wash.
fs::path document(int pages) {
  const fs::path dir = fs::temp_directory_path() / "lurafe-pdf-bench";
  fs::create_directories(dir);
  const fs::path out = dir / ("pages" + std::to_string(pages) + ".pdf");
  if (fs::exists(out)) return out;
  cairo_surface_t* s = cairo_pdf_surface_create(out.c_str(), 612, 792);
  cairo_t* cr = cairo_create(s);
  for (int p = 0; p < pages; ++p) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_line_width(cr, 3);
    for (int panel = 0; panel < 6; ++panel) {
      const double x = 36 + (panel % 2) * 276, y = 36 + (panel / 2) * 240;
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      cairo_rectangle(cr, x, y, 264, 228);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
      for (int l = 0; l < 8; ++l) {
        cairo_move_to(cr, x + 20, y + 30 + l * 22);
        cairo_curve_to(cr, x + 80, y + 10 + l * 22 + p % 7, x + 160, y + 50 + l * 22, x + 240, y + 30 + l * 22);
      }
      cairo_stroke(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PdfVsPdftoppm(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const fs::path in = document(pages);
  const fs::path one = document(1);
  const fs::path out = in.parent_path() / "out";
  // N processes at once, each with its run of pages.
  std::string cmd;
  for (int t = 0; t < threads; ++t) {
    const int first = 1 + pages * t / threads, last = pages * (t + 1) / threads;
    if (first > last) continue;
    cmd += "pdftoppm -r 300 -png -f " + std::to_string(first) + " -l " + std::to_string(last) + " '" + in.string() +
           "' '" + out.string() + std::to_string(t) + "' & ";
  }
  cmd += "wait";
  std::string start;
  for (int t = 0; t < threads; ++t) start += "pdftoppm -r 1 -png '" + one.string() + "' '" + out.string() + "' & ";
  start += "wait";
  tbb::task_arena arena(threads);
  double ours = 0, theirs = 0, startup = 0;
  lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto entries = arena.execute([&] { return lurafe::import::pdf::read_pdf(in, nullptr); });
    const auto t1 = std::chrono::steady_clock::now();
    if (!entries) {
      state.SkipWithError("rendering failed");
      break;
    }
    benchmark::DoNotOptimize(entries);
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += seconds(cmd);
    startup += seconds(start);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  memory.report(state);
  state.counters["pages"] = pages;
  state.counters["threads"] = threads;
  state.counters["ratio"] = ours / theirs;
  state.counters["ratio_net"] = ours / std::max(theirs - startup, 1e-9);
}
BENCHMARK(BM_PdfVsPdftoppm)->Args({10, 1})->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfVsPdftoppm)->Args({100, 1})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfVsPdftoppm)->Args({100, 4})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
