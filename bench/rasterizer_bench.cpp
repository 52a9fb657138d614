// Prepared frames and their rendering, each beside a reference doing the same work:
// - validating a frame (every resource hashed once) beside `b3sum --num-threads 1` over the same bytes;
//   b3sum runs as a process, so its start (b3sum over an empty file) is taken off its time;
// - building and encoding the frame's manifest (no reference: the figure is the time per manifest);
// - rendering a 2481 × 3508 page frame (an opaque page image and 40 lettered balloons) with
//   `render_frame_rgba`, cold (a new rasterizer, tiles uploaded) and warm (tiles resident), beside Cairo alone
//   painting the same image and filling the same balloon paths and glyph outlines on an ARGB32 surface, one
//   thread each; `vs_cairo` is our time over Cairo's;
// - the same warm render of N pages on N = min(4, cores) threads at once; `speedup` is N × one page's time
//   over the time for all N.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bench_process.h"
#include "raster/packets.h"
#include "raster/prepared.h"
#include "raster/test_support.h"
#include "rasterizer/native.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;
using namespace lurafe::raster;
using namespace lurafe::rasterizer;

// These are the page pixel dimensions, shared by the prepared frame, the native pixel buffer and
// every Cairo surface.
constexpr std::uint32_t kPageW = 2481, kPageH = 3508;

// The buffer is filled 8 bytes per generator draw, so when n is not a multiple of 8 the last bytes
// stay zero. Both sizes used here (3 MiB and 256 MiB) are multiples of 8. The same seed always
// gives the same bytes.
SharedBytes random_bytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t x = rng();
    std::memcpy(v.data() + i, &x, 8);
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// A missing or unreadable file yields an empty vector rather than an error.
SharedBytes read_font() {
  std::ifstream in(std::string(LURAFE_SOURCE_DIR) + "/third_party/fonts/catalogue/Bangers-Regular.ttf", std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

// The page frame: the page image (its encoded bytes stand in as random bytes of a page PNG's size) and 40
// balloons, each a white ellipse with 3 lines of 12 glyphs.
struct PageFrame {
  PreparedFrame frame;
  NativeRasters native;
  // Each balloon and run repeats a vector layer's shape and glyph run with the layer placement
  // folded into its own transform. Only the Cairo side reads them. balloons[b] and runs[b] belong
  // to the same layer b.
  std::vector<PreparedPath> balloons;
  std::vector<PreparedGlyphRun> runs;
};

PreparedPath ellipse(double cx, double cy, double rx, double ry) {
  // k ≈ 0.5523 is the usual control distance for approximating a quarter circle with one cubic.
  // Four such curves trace the ellipse from its right point through bottom, left and top, then
  // back.
  const double k = 0.5522847498;
  PreparedPath p;
  p.color = {255, 255, 255, 255};
  p.elements = {PathElement::move_to(cx + rx, cy),
                PathElement::curve_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry),
                PathElement::curve_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy),
                PathElement::curve_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry),
                PathElement::curve_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy),
                PathElement::close()};
  return p;
}

PageFrame make_page(std::uint64_t seed) {
  PageFrame p;
  p.frame.width = kPageW;
  p.frame.height = kPageH;
  p.frame.serial = seed;
  // The encoded bytes are random and the id is recomputed from them, so each seed gets a distinct
  // resource key.
  auto image = testing::encoded_raster(kPageW, kPageH, "page " + std::to_string(seed));
  image.bytes = random_bytes(3u << 20, seed);
  image.id = encoded_raster_key(kPageW, kPageH, image.media_type, *image.bytes);
  std::vector<std::uint8_t> pixels(std::size_t{kPageW} * kPageH * 4);
  std::mt19937 rng(static_cast<std::uint32_t>(seed));
  // These are the decoded pixels the rasterizer uses: opaque grey between 200 and 255, stored in
  // native under the image id.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::uint8_t g = static_cast<std::uint8_t>(200 + rng() % 56);
    pixels[i] = pixels[i + 1] = pixels[i + 2] = g;
    pixels[i + 3] = 255;
  }
  p.native[image.id] = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
  p.frame.layers.push_back(testing::raster_layer(1, image));
  p.frame.resources.push_back(image);
  PreparedFont font = font_resource_from_shared(read_font());
  // The font must be the second resource, because cairo_page reads resources[1] as a PreparedFont.
  p.frame.resources.push_back(font);
  for (int b = 0; b < 40; ++b) {
    // The grid is 5 columns by 8 rows. For b = 39 the centre is (2100, 3140), and the ±170 × ±120
    // ellipse spans 1930 to 2270 and 3020 to 3260, inside the page.
    const double cx = 180 + (b % 5) * 480, cy = 200 + (b / 5) * 420;
    PreparedPath shape = ellipse(0, 0, 170, 120);
    PreparedGlyphRun run;
    run.font = font.id;
    run.font_size = 34;
    run.color = {0, 0, 0, 255};
    // Glyph ids cycle through 36 to 61. Pens run from x = −130 to 101 in steps of 21, on baselines
    // −20, 18 and 56, in layer-local coordinates.
    for (int line = 0; line < 3; ++line)
      for (int g = 0; g < 12; ++g)
        run.glyphs.push_back({static_cast<std::uint32_t>(36 + (b + line * 12 + g) % 26), -130.0f + g * 21.0f,
                              -20.0f + line * 38.0f});
    // Layer ids 2 to 41 follow the image layer's id 1 and fit the uint8_t cast. Shape and run stay
    // centred on the origin, and the placement moves them to (cx, cy).
    PreparedLayer layer = testing::vector_layer(static_cast<std::uint8_t>(2 + b), {shape, run}, 340, 240);
    layer.placement = Affine::translation(cx, cy);
    layer.geometry = {{-170, -120}, {170, -120}, {170, 120}, {-170, 120}};
    layer.local_bounds = {-170, -120, 340, 240};
    layer.bounds = {static_cast<float>(cx - 170), static_cast<float>(cy - 120), 340, 240};
    p.frame.layers.push_back(layer);
    // Cairo has no layers, so its copies carry the placement as their own transform.
    shape.transform = layer.placement;
    run.transform = layer.placement;
    p.balloons.push_back(shape);
    p.runs.push_back(run);
  }
  return p;
}

void BM_ValidateFrame_VsB3sum(benchmark::State& state) {
  PreparedFrame frame;
  frame.width = 100;
  frame.height = 100;
  auto image = testing::encoded_raster(4096, 4096);
  // The 256 MiB resource on a 100 × 100 frame makes validation's run time dominated by hashing the
  // resource bytes.
  image.bytes = random_bytes(256u << 20, 7);
  image.id = encoded_raster_key(image.width, image.height, image.media_type, *image.bytes);
  frame.resources.push_back(image);
  frame.layers.push_back(testing::raster_layer(1, image));
  // b3sum over the bytes it would hash here: domain, size, media type and the image.
  const fs::path file = fs::temp_directory_path() / ("lurafe-raster-bench-" + std::to_string(::getpid()));
  const fs::path empty = file.string() + ".empty";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.bytes->data()), static_cast<std::streamsize>(image.bytes->size()));
    // The empty file lets the start-up time of b3sum be measured separately.
    std::ofstream(empty, std::ios::binary).flush();
  }
  const std::vector<std::string> ref = {"b3sum", "--num-threads", "1", "--no-names", file.string()};
  const std::vector<std::string> start = {"b3sum", "--num-threads", "1", "--no-names", empty.string()};
  // One untimed run comes first, before the loop; no timing is recorded from it.
  lurafe::bench::run_process(ref);
  // 1e9 seconds is the starting point for each best-of-iterations minimum.
  double best_ours = 1e9, best_ref = 1e9, best_start = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto ok = validate_prepared_frame(frame);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      state.SkipWithError(ok.error().to_string().c_str());
      break;
    }
    best_ours = std::min(best_ours, ours);
    // The full and empty runs are minimised independently, then subtracted. For example, 180 ms −
    // 2 ms reports b3sum_ms = 178.
    best_ref = std::min(best_ref, lurafe::bench::run_process(ref).seconds);
    best_start = std::min(best_start, lurafe::bench::run_process(start).seconds);
    // Only our validation counts as the iteration time; the b3sum runs in the same iteration are
    // excluded.
    state.SetIterationTime(ours);
  }
  fs::remove(file);
  fs::remove(empty);
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["b3sum_ms"] = (best_ref - best_start) * 1e3;
  state.counters["vs_b3sum"] = best_ours / (best_ref - best_start);
}
// The count is fixed at 5 because each iteration also launches b3sum twice.
BENCHMARK(BM_ValidateFrame_VsB3sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ManifestBuildAndEncode(benchmark::State& state) {
  PageFrame page = make_page(1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto m = manifest_of_frame(page.frame);
    auto packet = encode_frame_manifest(*m);
    // Each iteration rebuilds and re-encodes the same manifest; the size from the last one is
    // reported.
    bytes = packet->size();
    benchmark::DoNotOptimize(packet);
  }
  state.counters["manifest_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ManifestBuildAndEncode)->Unit(benchmark::kMicrosecond);

// Cairo alone: the page image painted, then the same balloon paths and glyph outlines filled.
struct CairoPage {
  cairo_surface_t* image = nullptr;
  // The destructor frees every path and the surface, so the CairoPage must outlive every
  // cairo_render using it.
  std::vector<cairo_path_t*> paths;  // per balloon: its shape, then its glyphs
  ~CairoPage() {
    for (auto* p : paths) cairo_path_destroy(p);
    if (image) cairo_surface_destroy(image);
  }
};

void add_elements(cairo_t* cr, const Path& path, const Affine& m) {
  // Points map as x' = a·x + c·y + e and y' = b·x + d·y + f. A QuadTo is raised to a cubic with
  // controls two-thirds of the way from each end toward the quadratic control. Start (0,0),
  // control (3,0), end (3,3) gives controls (2,0) and (3,1). This needs a current point, so a
  // QuadTo must follow a point.
  auto map = [&](double x, double y) { return std::pair{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; };
  for (const PathElement& e : path.elements()) {
    switch (e.kind) {
      case PathElement::Kind::MoveTo: { auto [x, y] = map(e.p[0], e.p[1]); cairo_move_to(cr, x, y); break; }
      case PathElement::Kind::LineTo: { auto [x, y] = map(e.p[0], e.p[1]); cairo_line_to(cr, x, y); break; }
      case PathElement::Kind::QuadTo: {
        double cx0, cy0;
        cairo_get_current_point(cr, &cx0, &cy0);
        auto [qx, qy] = map(e.p[0], e.p[1]);
        auto [x, y] = map(e.p[2], e.p[3]);
        cairo_curve_to(cr, cx0 + 2.0 / 3 * (qx - cx0), cy0 + 2.0 / 3 * (qy - cy0), x + 2.0 / 3 * (qx - x),
                       y + 2.0 / 3 * (qy - y), x, y);
        break;
      }
      case PathElement::Kind::CurveTo: {
        auto [x1, y1] = map(e.p[0], e.p[1]);
        auto [x2, y2] = map(e.p[2], e.p[3]);
        auto [x, y] = map(e.p[4], e.p[5]);
        cairo_curve_to(cr, x1, y1, x2, y2, x, y);
        break;
      }
      case PathElement::Kind::ClosePath: cairo_close_path(cr); break;
    }
  }
}

// All conversion is done once, outside timing. RGBA is repacked into ARGB32 words with red in bits
// 16 to 23 and blue in the low byte. Opaque pixels need no premultiplication. The first native
// entry is the page image, the only one make_page stores.
std::unique_ptr<CairoPage> cairo_page(const PageFrame& page) {
  auto out = std::make_unique<CairoPage>();
  out->image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPageW, kPageH);
  auto* data = cairo_image_surface_get_data(out->image);
  const int stride = cairo_image_surface_get_stride(out->image);
  const auto& px = *page.native.begin()->second;
  for (std::uint32_t y = 0; y < kPageH; ++y)
    for (std::uint32_t x = 0; x < kPageW; ++x) {
      const std::uint8_t* s = &px[(std::size_t{y} * kPageW + x) * 4];
      reinterpret_cast<std::uint32_t*>(data + std::size_t{y} * stride)[x] =
          0xFF000000u | std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
    }
  // Writing into the surface data directly requires this call before Cairo reads the surface.
  cairo_surface_mark_dirty(out->image);
  // The 1 × 1 surface only supplies a context for building paths; nothing is drawn on it.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  FontBlob blob(std::get<PreparedFont>(page.frame.resources[1]).bytes);
  const unsigned upem = blob.units_per_em(0);
  for (std::size_t b = 0; b < page.balloons.size(); ++b) {
    Path shape;
    for (const auto& e : page.balloons[b].elements) shape.append(e);
    cairo_new_path(cr);
    add_elements(cr, shape, page.balloons[b].transform);
    out->paths.push_back(cairo_copy_path(cr));
    // Clearing here keeps the balloon shape out of the glyph path copied next.
    cairo_new_path(cr);
    const PreparedGlyphRun& run = page.runs[b];
    // s converts font units to pixels. With 1000 units per em, 34 / 1000 = 0.034.
    const double s = run.font_size / upem;
    for (const PreparedGlyph& g : run.glyphs) {
      auto outline = blob.outline(0, {}, g.id);
      // −s flips the font's upward y onto the page's downward y. Each glyph's pen offset is then
      // combined with the run's placement.
      add_elements(cr, *outline, compose(run.transform, Affine{s, 0, 0, -s, g.x, g.y}));
      // A new sub-path stops one glyph's outline from joining the next.
      cairo_new_sub_path(cr);
    }
    out->paths.push_back(cairo_copy_path(cr));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return out;
}

// SOURCE replaces the target with the page image. OVER then fills the paths, even indices white
// (shapes) and odd black (glyphs), matching the order cairo_page stored them.
void cairo_render(const CairoPage& page, cairo_surface_t* target) {
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, page.image, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  for (std::size_t i = 0; i < page.paths.size(); ++i) {
    cairo_new_path(cr);
    cairo_append_path(cr, page.paths[i]);
    if (i % 2 == 0) cairo_set_source_rgb(cr, 1, 1, 1);
    else cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RenderPage_VsCairo(benchmark::State& state) {
  // With warm = 1, one rasterizer is reused after an untimed first render. With warm = 0, a new
  // one is made each iteration, outside the timed lambda.
  const bool warm = state.range(0) == 1;
  PageFrame page = make_page(1);
  auto scene = scene_for_prepared_frame(page.frame, &page.native).value();
  auto reference = cairo_page(page);
  // The target surface is reused in every iteration; the SOURCE paint overwrites it each time.
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPageW, kPageH);
  auto shared = NativeRasterizer::create().value();
  if (warm) (void)shared->render_frame_rgba(scene, 1, DownsampleFilter::Lanczos3);
  double best_ours = 1e9, best_ref = 1e9;
  for (auto _ : state) {
    auto r = warm ? shared : NativeRasterizer::create().value();
    bool ok = true;
    const double ours = seconds_of([&] { ok = r->render_frame_rgba(scene, 1, DownsampleFilter::Lanczos3).has_value(); });
    if (!ok) {
      state.SkipWithError("render failed");
      break;
    }
    best_ours = std::min(best_ours, ours);
    // Cairo is timed in the same iteration, so both minimums come from comparable conditions.
    best_ref = std::min(best_ref, seconds_of([&] { cairo_render(*reference, target); }));
    state.SetIterationTime(ours);
  }
  cairo_surface_destroy(target);
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["cairo_ms"] = best_ref * 1e3;
  // A ratio below 1 means our best time beat Cairo's.
  state.counters["vs_cairo"] = best_ours / best_ref;
}
BENCHMARK(BM_RenderPage_VsCairo)->Arg(0)->Arg(1)->ArgNames({"warm"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RenderPages_Parallel(benchmark::State& state) {
  // hardware_concurrency may return 0, and the outer max then still runs one thread.
  const unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<PageFrame> pages;
  std::vector<std::shared_ptr<const PreparedScene>> scenes;
  for (unsigned i = 0; i < n; ++i) {
    pages.push_back(make_page(10 + i));
    scenes.push_back(scene_for_prepared_frame(pages.back().frame, &pages.back().native).value());
  }
  auto r = NativeRasterizer::create().value();
  // Every scene is rendered once here, so all the timed renders are warm.
  for (auto& s : scenes) (void)r->render_frame_rgba(s, 1, DownsampleFilter::Lanczos3);
  double best_one = 1e9, best_all = 1e9;
  for (auto _ : state) {
    // The single-page time comes from the same shared rasterizer as the parallel case.
    best_one = std::min(best_one, seconds_of([&] { (void)r->render_frame_rgba(scenes[0], 1, DownsampleFilter::Lanczos3); }));
    const double all = seconds_of([&] {
      std::vector<std::thread> threads;
      for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([&, i] { (void)r->render_frame_rgba(scenes[i], 1, DownsampleFilter::Lanczos3); });
      for (auto& t : threads) t.join();
    });
    best_all = std::min(best_all, all);
    state.SetIterationTime(all);
  }
  state.counters["threads"] = n;
  // For n = 4, one page in 50 ms and all four in 60 ms, the speedup is 4 × 50 / 60 ≈ 3.3; n would
  // be ideal.
  state.counters["speedup"] = n * best_one / best_all;
}
BENCHMARK(BM_RenderPages_Parallel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
