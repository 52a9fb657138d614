// The service-backed steps' pixel work.
//
// BM_PageJpeg_VsConvert: the page JPEG and its hash of a 2480 x 3508 page as a process of its own
// (lurafe_page_jpeg: read raw RGB, downscale to 1600 on the longer side with Catmull-Rom, JPEG at
// quality 75, SHA-256) beside `convert -limit thread 1 -size 2480x3508 -depth 8 rgb:IN -filter Catrom
// -resize 1600x1600 -quality 75 OUT.jpg` followed by `sha256sum`: the same bytes in, the same work, one
// thread, process start on both sides. `vs_convert` is our best time over theirs (below 1: faster).
//
// BM_SegmentRegions: the regions of a 1600 x 2400 page with 100 segments (half in bubbles, half over
// glyphs), in-process.
//
// BM_BlockedPageMasks_VsNumPy: a blocked 4000 x 6000 page with 40 reader-made text regions and 10 masks,
// painted by row spans, beside the pixel-by-pixel NumPy script of the tests (its own compute time only,
// measured inside the script, as ours is inside the process).
//
// BM_SplitColumns_VsNumPy: the analysis and layout of the removed lettering of a 300 x 600 block (three
// columns of glyphs) beside the NumPy and SciPy reference of the tests (its compute time only, measured
// inside the script; its ink and colour steps are plain Python loops, so the ratio flatters us there).
//
// BM_CropAndPaste_VsConvert: a 1000 x 800 crop cut and scaled for a redraw (Lanczos-3 to 1008 x 800,
// PNG) and a redrawn crop pasted back with its alignment, in-process, beside `convert -limit thread 1
// -filter Lanczos -resize 1008x800!` of the same raw crop to PNG as a process (process start included).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench_process.h"
#include "base/hex.h"
#include "page/layout.h"
#include "pipeline/columns.h"
#include "pipeline/stages/service/masks.h"
#include "pipeline/stages/service/redraw_crops.h"
#include "pipeline/stages/service/segment_regions.h"

namespace fs = std::filesystem;
using namespace lurafe;
using namespace lurafe::pipeline::stages::service;

namespace {

constexpr std::uint32_t kWidth = 2480, kHeight = 3508;

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lurafe-service-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_PageJpeg_VsConvert(benchmark::State& state) {
  const fs::path in = scratch() / "page.rgb";
  {
    std::vector<char> rgb(std::size_t{kWidth} * kHeight * 3);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = static_cast<char>(((i / 3) % kWidth / 7 + (i / 3) / kWidth / 5) % 2 ? 240 : (rng() & 63));
    std::ofstream(in, std::ios::binary).write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  }
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const fs::path ours_out = scratch() / "ours.jpg", ref_out = scratch() / "ref.jpg";
  const std::vector<std::string> ours = {LURAFE_PAGE_JPEG_TOOL, in.string(), std::to_string(kWidth),
                                         std::to_string(kHeight), ours_out.string()};
  const std::vector<std::string> ref = {
      "sh", "-c",
      "convert -limit thread 1 -size " + size + " -depth 8 rgb:" + in.string() +
          " -filter Catrom -resize 1600x1600 -quality 75 " + ref_out.string() + " && sha256sum " + ref_out.string()};
  const std::vector<std::string> start = {"sh", "-c", "convert -limit thread 1 -size 1x1 xc:black " +
                                                          (scratch() / "start.jpg").string() + " && sha256sum " +
                                                          (scratch() / "start.jpg").string()};
  const auto hashed = [](const bench::ProcessRun& r) { return r.ok && r.out.size() >= 64; };
  bench::time_against_convert(state, ours, ref, start, hashed, hashed);
}
BENCHMARK(BM_PageJpeg_VsConvert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SegmentRegions(benchmark::State& state) {
  const std::uint32_t W = 1600, H = 2400;
  page::Gray8 gray(W, H, 245);
  std::mt19937 rng(5);
  for (auto& v : gray.vector())
    if ((rng() & 7) == 0) v = 40;
  page::layout::PageLayout layout;
  std::vector<page::Polygon> glyphs;
  for (int i = 0; i < 100; ++i) {
    const float x = static_cast<float>(rng() % (W - 200)), y = static_cast<float>(rng() % (H - 150));
    page::layout::LayoutBlock b;
    b.rect = {x + 20, y + 20, x + 160, y + 110};
    if (i % 2 == 0) {
      page::Polygon e;
      for (int k = 0; k < 64; ++k)
        e.push_back({x + 90 + 90 * std::cos(k * 0.0982f), y + 65 + 65 * std::sin(k * 0.0982f)});
      b.placement = page::layout::Placement::bubble(layout.bubbles.size());
      layout.bubbles.push_back(std::move(e));
    } else {
      for (int g = 0; g < 6; ++g) {
        const float gx = x + 25 + g * 22;
        glyphs.push_back({{gx, y + 30}, {gx + 18, y + 30}, {gx + 18, y + 90}, {gx, y + 90}});
      }
    }
    layout.blocks.push_back(b);
  }
  for (auto _ : state) benchmark::DoNotOptimize(segment_regions(gray, layout, glyphs, {}));
  state.counters["us_per_segment"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 100, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_SegmentRegions)->Unit(benchmark::kMillisecond);

void BM_BlockedPageMasks_VsNumPy(benchmark::State& state) {
  const std::uint32_t W = 4000, H = 6000;
  std::mt19937 rng(9);
  std::vector<scene::MaskBox> open, masks;
  for (int i = 0; i < 40; ++i) {
    const double x = rng() % (W - 300), y = rng() % (H - 200);
    open.push_back({x + 0.5, y, x + 250.25, y + 180});
  }
  for (int i = 0; i < 10; ++i) {
    const double x = rng() % (W - 300), y = rng() % (H - 200);
    masks.push_back({x, y + 0.5, x + 120.7, y + 90});
  }
  page::Rgba8 image(W, H, 100);
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    paint_masks(image, masks, true, open);
    benchmark::DoNotOptimize(image.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::string boxes_open = "[", boxes_masks = "[";
  for (const auto& b : open) boxes_open += fmt::format("{}[{},{},{},{}]", boxes_open.size() > 1 ? "," : "", b.min_x, b.min_y, b.max_x, b.max_y);
  for (const auto& b : masks) boxes_masks += fmt::format("{}[{},{},{},{}]", boxes_masks.size() > 1 ? "," : "", b.min_x, b.min_y, b.max_x, b.max_y);
  const fs::path spec = scratch() / "masks.json";
  std::ofstream(spec) << fmt::format(R"({{"width":{},"height":{},"blocked":true,"open":{}],"masks":{}]}})", W, H,
                                     boxes_open, boxes_masks);
  const auto run = bench::run_process({"sh", "-c", "LURAFE_REFERENCE_TIMING=1 /usr/bin/python3 " LURAFE_SOURCE_DIR
                                                   "/testdata/service/masks_reference.py < " + spec.string()});
  if (run.ok) {
    const double numpy_ms = std::strtod(run.out.c_str(), nullptr) * 1e3;
    state.counters["numpy_ms"] = numpy_ms;
    state.counters["ours_ms"] = best * 1e3;
    if (numpy_ms > 0) state.counters["vs_numpy"] = best * 1e3 / numpy_ms;
  }
}
BENCHMARK(BM_BlockedPageMasks_VsNumPy)->Unit(benchmark::kMillisecond);

void BM_SplitColumns_VsNumPy(benchmark::State& state) {
  const std::uint32_t W = 400, H = 700;
  page::Rgb8 page(W, H, 255), free(W, H, 255);
  std::uint32_t x = 80;
  for (std::uint32_t w : {60u, 64u, 68u}) {
    for (std::uint32_t y = 80; y < 620; y += 60)
      for (std::uint32_t yy = y; yy < y + 48; ++yy)
        for (std::uint32_t xx = x; xx < x + w; ++xx)
          for (unsigned c = 0; c < 3; ++c) page.at(xx, yy, c) = 10;
    x += w + 24;
  }
  const page::Gray8 cleaned(W, H, 255);
  const columns::Rect block{50, 50, 350, 650};
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(columns::split_columns(page, free, cleaned, block, "你好", "", "zh-Hans",
                                                    scene::Origin::user(), {}, {}));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const fs::path spec = scratch() / "columns.json";
  std::ofstream(spec) << fmt::format(R"({{"w":{},"h":{},"page":"{}","free":"{}","block":[50,50,350,650]}})", W, H,
                                     to_hex(page.samples()), to_hex(free.samples()));
  const auto t0 = std::chrono::steady_clock::now();
  const auto run = bench::run_process({"sh", "-c", "/usr/bin/python3 " LURAFE_SOURCE_DIR
                                                   "/testdata/service/columns_reference.py < " + spec.string()});
  const double numpy = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ours_ms"] = best * 1e3;
  if (run.ok) {
    state.counters["numpy_process_ms"] = numpy * 1e3;
    state.counters["vs_numpy"] = best / numpy;
  }
}
BENCHMARK(BM_SplitColumns_VsNumPy)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CropAndPaste_VsConvert(benchmark::State& state) {
  const std::uint32_t W = 1600, H = 1200;
  page::Rgb8 page(W, H);
  std::mt19937 rng(11);
  for (auto& v : page.vector()) v = static_cast<std::uint8_t>(rng() & 0xFF);
  const page::PixelRect rect{300, 200, 1300, 1000};
  page::Rgb8 redrawn(1008, 800, 250);
  const std::vector<page::PixelRect> areas{{500, 400, 1100, 800}};
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto crop = crop_for_redraw(page, rect);
    benchmark::DoNotOptimize(crop);
    benchmark::DoNotOptimize(paste_redrawn_crop(page, page, rect, areas, page::DecodedImage(redrawn), false));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const fs::path raw = scratch() / "crop.rgb";
  {
    std::ofstream out(raw, std::ios::binary);
    for (std::uint32_t y = rect.y0; y < rect.y1; ++y)
      out.write(reinterpret_cast<const char*>(page.pixel(rect.x0, y)), std::streamsize{rect.width()} * 3);
  }
  double theirs = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto run = bench::run_process({"sh", "-c", "convert -limit thread 1 -size 1000x800 -depth 8 rgb:" +
                                                         raw.string() + " -filter Lanczos -resize '1008x800!' " +
                                                         (scratch() / "crop.png").string()});
    if (run.ok) theirs = std::min(theirs, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["ours_ms"] = best * 1e3;
  state.counters["convert_ms"] = theirs * 1e3;
  state.counters["vs_convert"] = best / theirs;
}
BENCHMARK(BM_CropAndPaste_VsConvert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
