// The service-backed steps' pixel work.
//
// BM_PageJpeg_VsConvert: the page JPEG and its hash of a 2480 x 3508 page as a process of its own
// (lurafe_page_jpeg: read raw RGB, downscale to 1600 on the longer side with Catmull-Rom, JPEG at
// quality 75, SHA-256) beside `convert -limit thread 1 -size 2480x3508 -depth 8 rgb:IN -filter Catrom
// -resize 1600x1600 -quality 75 OUT.jpg` followed by `sha256sum`: the same bytes in, the same work, one
// thread, process start on both sides. `vs_convert` is our best time over theirs (below 1: faster).
//
// BM_SegmentRegions: the regions of a 1600 x 2400 page with 100 segments (half in bubbles, half over
// glyphs), in-process, beside the NumPy and SciPy reference of the tests on the same page, layout and
// glyphs: the best run on each side, both timed inside their process with the input in memory. The
// reference is handed the outlines' fills (ours fills the polygons itself), so the ratio flatters it.
//
// BM_BlockedPageMasks_VsNumPy: a blocked 4000 x 6000 page with 40 reader-made text regions and 10 masks,
// painted by row spans, beside the pixel-by-pixel NumPy script of the tests (its own compute time only,
// measured inside the script, as ours is inside the process).
//
// BM_SplitColumns_VsNumPy: the analysis and layout of the removed lettering of a 300 x 600 block (three
// columns of glyphs) beside the NumPy and SciPy reference of the tests: the best of five runs on each
// side, both timed in their own process with the input already in memory (no process start, no parsing
// on either side). The reference's ink and colour steps are plain Python loops, so the ratio flatters us
// there.
//
// BM_CropAndPaste_VsConvert: a 1000 x 800 crop cut out of a raw 1600 x 1200 page and scaled for a
// redraw (Lanczos-3 to 1008 x 800, PNG written), then the redrawn crop (a PNG) pasted back over the
// rectangle (stretched with Lanczos-3; ours also aligns it to the page around it) and the rectangle
// written raw, as a process of its own (lurafe_redraw_crop), beside one `convert -limit thread 1` doing
// the same: crop, Lanczos resize to PNG, the redrawn PNG resized back and composited, the rectangle
// written raw. The same bytes in, one thread, process start on both sides (convert_start_ms is its
// bare start); `vs_convert` is our best over theirs.
//
// BM_Retouch10_VsCurl: the retouch of ten blocks of a 1600 x 2400 page in a busy tone against the
// stand-in ("white" redraws, two 202 polls each; the 3 s waits between polls on a clock 1000 times
// faster), through `run_retouch`: the page's registration, then per block the crop, the redraw call and
// its upload, the polls and the paste-back. Beside it, curl replays the calls the retouch made, as
// logged, one kind of call per process, one call at a time (the retouch holds one permit), uploads with
// fresh tickets; its replayed polls of a finished task each get the PNG. `vs_curl` is ours over curl's
// (process starts on their side only); `vs_curl_net` takes curl's bare starts (`curl_processes` times
// `curl_start_ms`) off theirs and our poll waits off ours.
//
// BM_FullJob20_VsCurl: a whole job (detection, reading, translation, cleaning) of a project of 20 PNG
// pages of 1600 x 2400 through the job start, with the service-backed steps against the stand-in
// (100 ms on every request, the reader's limit and the account's 3). Beside it, curl replays the calls
// the job made, as logged by the stand-in: one wave per kind of call in the order the job first made
// it, each wave's calls three at a time (--parallel --parallel-max 3), every upload with the fresh
// ticket its call's replay was given. `vs_curl` is the job's time over the waves' (curl's process
// starts included). `cpu_ms_per_page`: the process's user and system time over the job, per page.
// `most_pages_open`: the most pages the job's records listed as open at once (started, not finished).
// `peak_growth_per_open_page`: the resident peak over the job minus the resident size before it, per
// page open at once (`most_pages_open`), in decoded pages (1600 x 2400 RGB), after a first job of one
// more page (what loads once is not counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "app/commands/processing.h"
#include "app/state.h"
#include "cloud/clock.h"
#include "cloud/context.h"
#include "cloud/standin_support.h"
#include "codec/png.h"
#include "page/layout_test_support.h"
#include "pipeline/run.h"
#include "pipeline/stages/service/service_steps.h"
#include "pipeline/stages/table.h"
#include "scene/components/app_writers.h"
#include "session/open_project.h"
#include "shell/updater.h"

#include "bench_memory.h"
#include "bench_process.h"
#include "session_fixture.h"
#include "base/hex.h"
#include "page/layout.h"
#include "pipeline/columns.h"
#include "pipeline/stages/service/masks.h"
#include "pipeline/stages/service/redraw_crops.h"
#include "pipeline/stages/service/retouch.h"
#include "pipeline/stages/service/segment_regions.h"
#include "desktop/test_support.h"
#include "scene/components/component_ops.h"
#include "scene/state/edit.h"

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
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(segment_regions(gray, layout, glyphs, {}));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["us_per_segment"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 100, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
  state.counters["ours_ms"] = best * 1e3;

  // The reference: the same page, layout and glyphs, each outline's fill given as the part of the canvas
  // that holds it (the polygon fill is the page library's, taken as given, so the script does less).
  nlohmann::json input = {{"width", W}, {"height", H}, {"gray", to_hex(gray.samples())}, {"panels", nlohmann::json::array()}};
  const auto points = [](const page::Polygon& p) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& q : p) out.push_back({q.x, q.y});
    return out;
  };
  const auto fill = [&](const page::Polygon& p) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const auto& q : p) {
      x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    }
    const auto fx = static_cast<std::uint32_t>(std::max(0.0f, std::floor(x0)));
    const auto fy = static_cast<std::uint32_t>(std::max(0.0f, std::floor(y0)));
    const auto fw = std::min<std::uint32_t>(W + 1, static_cast<std::uint32_t>(std::max(0.0f, x1)) + 2) - fx;
    const auto fh = std::min<std::uint32_t>(H + 1, static_cast<std::uint32_t>(std::max(0.0f, y1)) + 2) - fy;
    page::Mask m(fw, fh);
    page::layout::fill_polygon_mask(p, m, static_cast<float>(fx), static_cast<float>(fy));
    return nlohmann::json{{"at", {fx, fy}}, {"w", fw}, {"h", fh}, {"hex", to_hex(m.samples())}};
  };
  input["bubbles"] = nlohmann::json::array();
  input["fills"] = nlohmann::json::array();
  for (const auto& b : layout.bubbles) {
    input["bubbles"].push_back(points(b));
    input["fills"].push_back(fill(b));
  }
  input["glyphs"] = nlohmann::json::array();
  input["glyph_fills"] = nlohmann::json::array();
  for (const auto& g : glyphs) {
    input["glyphs"].push_back(points(g));
    input["glyph_fills"].push_back(fill(g));
  }
  input["segments"] = nlohmann::json::array();
  for (const auto& b : layout.blocks)
    input["segments"].push_back({{"rect", {b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1}},
                                 {"bubble", b.placement.is_bubble() ? nlohmann::json(b.placement.index) : nlohmann::json(nullptr)},
                                 {"sfx", b.in_sfx}});
  const fs::path spec = scratch() / "segments.json";
  std::ofstream(spec) << input.dump();
  // Its best of as many runs as ours, timed inside the script once its input is read: no process start
  // and no parsing on either side.
  const auto runs = std::to_string(std::min<benchmark::IterationCount>(state.iterations(), 20));
  const auto run = bench::run_process({"sh", "-c", "LURAFE_REFERENCE_TIMING=" + runs + " /usr/bin/python3 " LURAFE_SOURCE_DIR
                                                   "/testdata/service/segment_regions_reference.py < " + spec.string()});
  if (run.ok) {
    const double numpy = std::strtod(run.out.c_str(), nullptr);
    state.counters["numpy_ms"] = numpy * 1e3;
    if (numpy > 0) state.counters["vs_numpy"] = best / numpy;
  }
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
  // The reference's best of as many runs as ours, timed inside the script once its input is read.
  const auto run = bench::run_process({"sh", "-c", "LURAFE_REFERENCE_TIMING=" + std::to_string(state.iterations()) +
                                                       " /usr/bin/python3 " LURAFE_SOURCE_DIR
                                                       "/testdata/service/columns_reference.py < " + spec.string()});
  state.counters["ours_ms"] = best * 1e3;
  if (run.ok) {
    const double numpy = std::strtod(run.out.c_str(), nullptr);
    state.counters["numpy_ms"] = numpy * 1e3;
    if (numpy > 0) state.counters["vs_numpy"] = best / numpy;
  }
}
BENCHMARK(BM_SplitColumns_VsNumPy)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CropAndPaste_VsConvert(benchmark::State& state) {
  const std::uint32_t W = 1600, H = 1200;
  page::Rgb8 page(W, H);
  std::mt19937 rng(11);
  for (auto& v : page.vector()) v = static_cast<std::uint8_t>(rng() & 0xFF);
  const page::PixelRect rect{300, 200, 1300, 1000};
  // The redrawn crop both sides paste back: the crop as sent (what an echoing service gives back).
  const fs::path raw = scratch() / "crop-page.rgb", redrawn = scratch() / "redrawn.png";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(page.samples().data()), static_cast<std::streamsize>(page.samples().size()));
  {
    auto sent = crop_for_redraw(page, rect);
    if (!sent) {
      state.SkipWithError("crop");
      return;
    }
    std::ofstream(redrawn, std::ios::binary)
        .write(reinterpret_cast<const char*>(sent->png.data()), static_cast<std::streamsize>(sent->png.size()));
  }
  const auto n = [](std::uint32_t v) { return std::to_string(v); };
  const fs::path ours_crop = scratch() / "ours-crop.png", ours_out = scratch() / "ours-paste.rgb";
  const fs::path ref_crop = scratch() / "ref-crop.png", ref_out = scratch() / "ref-paste.rgb";
  const std::vector<std::string> ours = {LURAFE_REDRAW_CROP_TOOL, raw.string(), n(W), n(H), n(rect.x0), n(rect.y0),
                                         n(rect.x1), n(rect.y1), redrawn.string(), ours_crop.string(), ours_out.string()};
  const std::string geometry = fmt::format("{}x{}+{}+{}", rect.width(), rect.height(), rect.x0, rect.y0);
  const std::vector<std::string> ref = {
      "sh", "-c",
      fmt::format("convert -limit thread 1 -size {}x{} -depth 8 rgb:{} \\( +clone -crop {} +repage -filter Lanczos "
                  "-resize '1008x800!' -write {} +delete \\) -crop {} +repage \\( {} -filter Lanczos -resize "
                  "'{}x{}!' \\) -composite -depth 8 rgb:{}",
                  W, H, raw.string(), geometry, ref_crop.string(), geometry, redrawn.string(), rect.width(),
                  rect.height(), ref_out.string())};
  const std::vector<std::string> start = {"sh", "-c", "convert -limit thread 1 -size 1x1 xc:black " +
                                                          (scratch() / "start.png").string()};
  const std::size_t rect_bytes = std::size_t{rect.width()} * rect.height() * 3;
  const auto wrote = [rect_bytes](const fs::path& out) {
    return [rect_bytes, out](const bench::ProcessRun& r) {
      std::error_code ec;
      return r.ok && fs::file_size(out, ec) == rect_bytes;
    };
  };
  bench::time_against_convert(state, ours, ref, start, wrote(ours_out), wrote(ref_out));
}
BENCHMARK(BM_CropAndPaste_VsConvert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- the whole job beside curl -------------------------------------------------------------------------

constexpr int kJobPages = 20;
// The retouch's waits between polls (3 s) run on a clock this much faster.
constexpr double kRetouchClockSpeed = 1000.0;
constexpr std::uint32_t kJobWidth = 1600, kJobHeight = 2400;

// A white page with the two bubbles of the stand-in's comic segmentation and bars of lettering in them;
// the bars' lengths tell the pages apart (so no two hash alike).
std::vector<std::uint8_t> job_page(int i) {
  constexpr float W = kJobWidth, H = kJobHeight;
  page::Rgb8 art(kJobWidth, kJobHeight, 255);
  page::testing::fill_ellipse_ring(art, 0.25f * W, 0.15f * H, 0.2f * W, 0.09f * H, 0.99f, 1.0f, {0, 0, 0});
  page::testing::fill_ellipse_ring(art, 0.10f * W, 0.65f * H, 0.09f * W, 0.09f * H, 0.98f, 1.0f, {0, 0, 0});
  for (float y : {0.12f, 0.15f, 0.18f})
    page::testing::fill_rect(art, 192, static_cast<std::uint32_t>(y * H), 480 + 6 * static_cast<std::uint32_t>(i),
                             static_cast<std::uint32_t>(y * H) + 16, {20, 20, 20});
  for (float y : {0.62f, 0.66f})
    page::testing::fill_rect(art, 96, static_cast<std::uint32_t>(y * H), 224, static_cast<std::uint32_t>(y * H) + 13,
                             {20, 20, 20});
  return *codec::encode_png(art, {});
}

// The interface's end of `onJob`: the last record sent, and the most pages any record listed as open
// (started, not yet finished) since the last reset.
struct LastRecord : shell::ChannelHub {
  std::mutex mu;
  std::string last;
  std::size_t most_open = 0;
  bool send(std::uint32_t, std::string json) override {
    const nlohmann::json record = nlohmann::json::parse(json, nullptr, false);
    std::lock_guard lock(mu);
    if (record.is_object() && record.contains("pages") && record["pages"].is_array())
      most_open = std::max(most_open, record["pages"].size());
    last = std::move(json);
    return true;
  }
  std::string get() {
    std::lock_guard lock(mu);
    return last;
  }
  std::size_t take_most_open() {
    std::lock_guard lock(mu);
    return std::exchange(most_open, 0);
  }
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string cfg_text(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Replays the logged calls in waves, `parallel` at a time (one after the other for 1); the seconds the
// waves took, or a negative value when a wave could not be made. `replayed` counts the calls sent,
// `processes` the curl processes started.
double replay_with_curl(const nlohmann::json& log, const std::string& api_base, int& replayed, int& missing,
                        int parallel = 3, int* processes = nullptr) {
  using nlohmann::json;
  const fs::path dir = scratch() / "replay";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The call that issued each ticket, and each entry's wave.
  std::map<std::int64_t, std::string> issued_by;
  for (const json& e : log)
    if (e.contains("issued")) issued_by[e["issued"].get<std::int64_t>()] = e["path"].get<std::string>();
  std::vector<std::string> order;
  std::map<std::string, std::vector<const json*>> waves;
  for (const json& e : log) {
    std::string key;
    if (e["port"] == "upload") {
      const std::string path = e["path"];
      const auto n = std::strtoll(path.c_str() + path.rfind('/') + 1, nullptr, 10);
      auto it = issued_by.find(n);
      if (it == issued_by.end()) continue;  // an upload whose call is not in the log
      key = "upload " + it->second;
    } else {
      key = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
    }
    if (!waves.count(key)) order.push_back(key);
    waves[key].push_back(&e);
  }
  // Old ticket → the replayed call's fresh ticket (url, ticket).
  std::map<std::int64_t, std::pair<std::string, std::string>> fresh;
  double seconds = 0;
  int file = 0;
  for (const std::string& key : order) {
    const fs::path cfg = dir / ("wave" + std::to_string(file) + ".cfg");
    std::ofstream out(cfg);
    std::vector<std::pair<std::int64_t, fs::path>> outputs;  // old ticket issued → reply file
    int calls = 0;
    for (const json* e : waves[key]) {
      if ((*e)["body_b64"].is_null()) {
        ++missing;
        continue;
      }
      const std::string body = shell::base64_decode((*e)["body_b64"].get<std::string>());
      const fs::path body_file = dir / ("body" + std::to_string(++file));
      std::ofstream(body_file, std::ios::binary) << body;
      std::string url, bearer;
      if ((*e)["port"] == "upload") {
        const std::string path = (*e)["path"];
        auto it = fresh.find(std::strtoll(path.c_str() + path.rfind('/') + 1, nullptr, 10));
        if (it == fresh.end()) {
          ++missing;
          continue;
        }
        url = it->second.first;
        bearer = it->second.second;
      } else {
        url = api_base + (*e)["path"].get<std::string>();
        const json& h = (*e)["headers"];
        if (h.contains("Authorization")) bearer = h["Authorization"].get<std::string>().substr(7);
      }
      if (calls++ > 0) out << "next\n";
      out << "url = " << cfg_text(url) << "\n";
      out << "request = " << cfg_text((*e)["method"].get<std::string>()) << "\n";
      if (!bearer.empty()) out << "header = " << cfg_text("Authorization: Bearer " + bearer) << "\n";
      if ((*e)["headers"].contains("Content-Type"))
        out << "header = " << cfg_text("Content-Type: " + (*e)["headers"]["Content-Type"].get<std::string>()) << "\n";
      if (!body.empty()) out << "data-binary = " << cfg_text("@" + body_file.string()) << "\n";
      const fs::path reply = dir / ("reply" + std::to_string(file));
      out << "output = " << cfg_text(reply.string()) << "\n";
      if (e->contains("issued")) outputs.emplace_back((*e)["issued"].get<std::int64_t>(), reply);
    }
    out.close();
    if (calls == 0) continue;
    std::vector<std::string> cmd = {"curl", "-s", "--no-progress-meter"};
    if (parallel > 1) cmd.insert(cmd.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    cmd.insert(cmd.end(), {"-K", cfg.string()});
    const auto run = bench::run_process(cmd);
    if (!run.ok) return -1;
    if (processes != nullptr) ++*processes;
    seconds += run.seconds;
    replayed += calls;
    for (const auto& [old, reply] : outputs) {
      std::ifstream in(reply);
      const json r = json::parse(in, nullptr, false);
      if (r.is_object() && r.contains("url") && r.contains("ticket"))
        fresh[old] = {r["url"].get<std::string>(), r["ticket"].get<std::string>()};
    }
  }
  return seconds;
}

double best_bare_start(const std::vector<std::string>& cmd) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, bench::run_process(cmd).seconds);
  return best;
}

void BM_Retouch10_VsCurl(benchmark::State& state) {
  cloud::testing::StandIn standin;
  standin.account({{"credits", 1e9}, {"redraw", "white"}, {"redraw_polls", 2}});
  runtime::Runtime rt({.worker_threads = 3});
  cloud::GatewayOptions options;
  options.base_address = standin.url();
  options.clock = std::make_shared<cloud::ScaledClock>(kRetouchClockSpeed);
  auto gateway = cloud::Gateway::create("1.0.21", std::move(options));
  if (!gateway) {
    state.SkipWithError("gateway");
    return;
  }
  gateway->set_token(SecretString(standin.issue_token()));
  auto context = std::make_shared<cloud::LurafeContext>(std::move(*gateway),
                                                        fs::path(LURAFE_BINARY_DIR) / "models" / "detector.onnx");
  if (!cloud::LurafeContext::install(context)) {
    state.SkipWithError("service context");
    return;
  }

  // A page in a busy tone (no plain background: every block is cut and sent) with ten reader-drawn text
  // regions.
  constexpr std::uint32_t W = 1600, H = 2400;
  page::Rgb8 art(W, H);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (unsigned c = 0; c < 3; ++c) art.at(x, y, c) = ((x / 2 + y / 2) % 2) ? 40 : 200;
  bench::ScratchLibrary library{"lurafe-retouch-bench"};
  bench::ProjectPages pages;
  pages.images.push_back(session::DecodedImage{"p1", Bytes::from_vector(*codec::encode_png(art, {})), W, H,
                                               session::ImageFormat::Png});
  session::OpenProject made = bench::create_project(rt, library.root(), "Retouch", pages);
  const record::EntityId page = made.session.current_snapshot()->state().page_order()[0];
  std::vector<record::EntityId> regions;
  {
    scene::SceneEdit edit = made.session.current_snapshot()->edit();
    for (int i = 0; i < 10; ++i) {
      const record::EntityId id = *edit.create_entity(page, scene::SiblingPosition::end());
      const double x = 100 + (i % 2) * 800, y = 100 + (i / 2) * 450;
      (void)edit.write_stamped<scene::kinds::Geometry>(id, scene::Geometry::rectangle(x, y, 300 + 20 * i, 160));
      (void)edit.write_stamped<scene::kinds::Region>(
          id, scene::Region{scene::Origin::user(), scene::RegionKind::unchecked(std::string(scene::region_kinds::kText)),
                            std::nullopt});
      regions.push_back(id);
    }
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch || !rt.block_on(made.commit_patch(std::move(patch).value()))) {
      state.SkipWithError("regions");
      return;
    }
  }
  const auto image = std::make_shared<const page::DecodedImage>(art);
  pipeline::StageContext c;
  c.page = page;
  c.stage = pipeline::Stage::Inpainting;
  c.snapshot = made.session.current_snapshot();
  c.edition_language = std::make_shared<const std::string>("en");
  c.page_cache = std::make_shared<pipeline::PageCache>();
  c.image_cache = page_images::SourceImageCachePtr(c.page_cache, &c.page_cache->images);
  c.retouch = std::make_shared<const pipeline::RetouchOrder>(pipeline::RetouchOrder{page, regions, {}});

  double ours = 1e9, theirs = 1e9;
  int replayed = 0, missing = 0, processes = 0;
  std::size_t areas = 0;
  for (auto _ : state) {
    // Every pass registers the page again, as the first retouch of a page does.
    context->forget_service_page_id(page);
    standin.clear_log();
    const auto t0 = std::chrono::steady_clock::now();
    auto done = rt.block_on(run_retouch(c, image));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!done || !*done || !(*done)->areas) {
      state.SkipWithError(done ? "no retouched raster" : done.error().to_string().c_str());
      break;
    }
    areas = (*done)->areas->size();
    ours = std::min(ours, took);
    state.SetIterationTime(took);
    // The account's limit is lifted for curl: its tickets stay open from one wave to the next.
    replayed = missing = processes = 0;
    standin.account({{"concurrency", nullptr}});
    const double replay = replay_with_curl(standin.log(), standin.url(), replayed, missing, 1, &processes);
    standin.account({{"concurrency", 3}});
    if (replay > 0) theirs = std::min(theirs, replay);
  }
  const double curl_start = best_bare_start({"curl", "--version"});
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["areas"] = static_cast<double>(areas);
  // Ours waits between polls on the fast clock; curl sends its polls back to back.
  state.counters["ours_poll_waits_ms"] = 10.0 * 2 * 3000.0 / kRetouchClockSpeed;
  state.counters["calls"] = replayed;
  state.counters["calls_not_replayed"] = missing;
  if (theirs < 1e9) {
    state.counters["curl_ms"] = theirs * 1e3;
    state.counters["curl_processes"] = processes;
    state.counters["curl_start_ms"] = curl_start * 1e3;
    state.counters["vs_curl"] = ours / theirs;
    // Both sides without process starts and waits: curl's bare starts and our poll waits taken off.
    const double curl_net = theirs - processes * curl_start;
    const double ours_net = ours - 10.0 * 2 * 3.0 / kRetouchClockSpeed;
    if (curl_net > 0) state.counters["vs_curl_net"] = ours_net / curl_net;
  }
  cloud::LurafeContext::uninstall_for_tests();
}
BENCHMARK(BM_Retouch10_VsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullJob20_VsCurl(benchmark::State& state) {
  cloud::testing::StandIn standin(
      {"--latency-ms", "100", "--segmentation", LURAFE_SOURCE_DIR "/tools/standin/comic-segmentation.json"});
  standin.account({{"credits", 1e9}, {"concurrency", 3}});
  runtime::Runtime rt({.worker_threads = 3});
  auto gateway = cloud::Gateway::create("1.0.21", {.base_address = standin.url()});
  if (!gateway) {
    state.SkipWithError("gateway");
    return;
  }
  gateway->set_token(SecretString(standin.issue_token()));
  gateway->set_limit_of(3);
  auto context = std::make_shared<cloud::LurafeContext>(std::move(*gateway),
                                                        fs::path(LURAFE_BINARY_DIR) / "models" / "detector.onnx");
  if (!cloud::LurafeContext::install(context)) {
    state.SkipWithError("service context");
    return;
  }

  runtime::StateRegistry states;
  app::AppHandle app{states, rt.executor()};
  auto hub = std::make_shared<LastRecord>();
  states.manage(std::make_shared<app::CurrentProject>());
  states.manage(std::make_shared<app::Processing>());
  states.manage(std::make_shared<app::JobChannel>());
  states.manage(desktop::testing::blank_desktop());
  states.manage(std::make_shared<pipeline::Pipeline>(
      pipeline::stages::make_stage_resources(pipeline::stages::service::make_service_steps()),
      pipeline::stages::make_stage_table()));
  app.state<app::JobChannel>().set(shell::Channel(hub, 2));

  bench::ScratchLibrary library{"lurafe-full-job-bench"};
  bench::ProjectPages pages;
  // One more page, processed first on its own: what the first job loads once (the detector's model,
  // the fonts) is not counted as the job's growth.
  for (int i = 0; i <= kJobPages; ++i) {
    std::vector<std::uint8_t> png = job_page(i);
    pages.images.push_back(session::DecodedImage{"p" + std::to_string(i + 1), Bytes::from_vector(std::move(png)),
                                                 kJobWidth, kJobHeight, session::ImageFormat::Png});
  }
  fs::path folder;
  {
    session::OpenProject made = bench::create_project(rt, library.root(), "Job", pages);
    scene::SceneEdit edit = made.session.current_snapshot()->edit();
    (void)scene::app::write_project(edit, scene::Project{*scene::parse_language_tag("ja"), {*scene::parse_language_tag("en")}});
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch || !rt.block_on(made.commit_patch(std::move(patch).value()))) {
      state.SkipWithError("project languages");
      return;
    }
    folder = made.folder();
  }
  auto opened = rt.block_on(project::open_session_at(folder, "Job"));
  if (!opened) {
    state.SkipWithError(opened.error().to_string().c_str());
    return;
  }
  auto install = [](app::CurrentProject* current, session::OpenProject p) -> runtime::Task<void> {
    auto guard = co_await current->slot.lock();
    guard->emplace(std::move(p));
  };
  rt.block_on(install(&app.state<app::CurrentProject>(), std::move(opened).value()));
  std::vector<record::EntityId> order;
  {
    auto read = [](app::CurrentProject* current) -> runtime::Task<std::vector<record::EntityId>> {
      auto guard = co_await current->slot.lock();
      const auto o = (**guard).session.current_snapshot()->state().page_order();
      co_return std::vector<record::EntityId>(o.begin(), o.end());
    };
    order = rt.block_on(read(&app.state<app::CurrentProject>()));
  }
  app::Processing& registry = app.state<app::Processing>();
  const auto run_job = [&](std::vector<record::EntityId> pages) -> bool {
    auto id = rt.block_on(app::processing::start_job(
        app, app::processing::presets::process(wire::ScopePages{std::move(pages)}, wire::OperationFull{})));
    if (!id) {
      state.SkipWithError(id.error().to_string().c_str());
      return false;
    }
    while (registry.registered() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  if (order.size() != kJobPages + 1 || !run_job({order.back()})) return;
  order.pop_back();

  for (auto _ : state) {
    standin.clear_log();
    hub->take_most_open();
    bench::reset_peak_memory();
    const long rss0 = bench::resident_kib();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run_job(order)) return;
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    const long peak = bench::peak_kib();
    const nlohmann::json last = nlohmann::json::parse(hub->get(), nullptr, false);
    const std::size_t open = hub->take_most_open();

    // The account's limit is lifted for curl: its tickets stay open from one wave to the next.
    int replayed = 0, missing = 0;
    standin.account({{"concurrency", nullptr}});
    const double theirs = replay_with_curl(standin.log(), standin.url(), replayed, missing);
    standin.account({{"concurrency", 3}});

    const double decoded_page = double{kJobWidth} * kJobHeight * 3;
    state.counters["job_s"] = ours;
    state.counters["finished"] = last.is_object() && last["state"] == "finished";
    state.counters["completed"] = last.is_object() ? last["completed"].get<double>() : 0;
    state.counters["cpu_ms_per_page"] = cpu * 1e3 / kJobPages;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - rss0) / 1024.0;
    // Per page open at once, as the job's records listed them (the scheduler allows the account's limit
    // plus one page per stage after the first).
    state.counters["most_pages_open"] = static_cast<double>(open);
    if (open > 0)
      state.counters["peak_growth_per_open_page"] =
          static_cast<double>(peak - rss0) * 1024.0 / static_cast<double>(open) / decoded_page;
    state.counters["calls"] = replayed;
    state.counters["calls_not_replayed"] = missing;
    if (theirs > 0) {
      state.counters["curl_s"] = theirs;
      state.counters["vs_curl"] = ours / theirs;
    }
  }
  cloud::LurafeContext::uninstall_for_tests();
}
BENCHMARK(BM_FullJob20_VsCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
