// The renderer on a lettered 40-balloon page (a 2480 × 3508 JPEG picture, 20 Latin balloons across and
// 20 Japanese balloons down), beside Cairo alone drawing the same glyph ids at the same positions with
// the same font bytes (cairo-ft, `cairo_show_glyphs` on an ARGB32 page surface), timed in the same run as
// CPU time of the whole process (every thread counted on both sides):
// - cold: a new renderer around the prepared font system (node and image caches empty) renders the page;
//   beside it Cairo with fresh FreeType faces (its glyph caches empty);
// - warm: the page again, every node reused; beside Cairo with its caches warm;
// - update: `apply_update` of the warm frame after a commit changing one translation; beside the same warm
//   Cairo page; `one_layer_vs_cairo` is the changed layer's lettering drawn alone (layout, glyph runs,
//   subsets) over the same Cairo time, the share of the update that no reuse can take away;
// `vs_cairo` is our time over Cairo's. The cold case reports its peak resident memory (the picture is
// probed, never decoded). Then `touched_by` of a one-translation change over every layer of a 300-layer
// frame (no reference: the figure is the time per frame).
#include <benchmark/benchmark.h>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_memory.h"
#include "codec/codec.h"
#include "fonts/font_set.h"
#include "render/keys.h"
#include "render/renderer.h"
#include "render/subset.h"
#include "runtime/runtime.h"
#include "scene/components/app_writers.h"
#include "scene/kinds.h"
#include "scene/state/blob_source.h"
#include "scene/state/edit.h"
#include "scene/state/patch.h"
#include "scene/test_support.h"

namespace {

using namespace lurafe;
using render::Renderer;
using render::SharedFrame;
using scene::EntityId;

constexpr double kPageW = 2480, kPageH = 3508;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class T, class E>
T take(Result<T, E> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + " failed");
  return std::move(r).value();
}

std::shared_ptr<fonts::FontSystem> prepared_fonts() {
  auto sys = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  sys->install(fonts::built_in_font_set(), std::make_shared<fonts::LockedRegistry>(
                                               fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt)));
  return sys;
}

std::vector<scene::Point> ellipse(double cx, double cy, double rx, double ry) {
  std::vector<scene::Point> out;
  for (int i = 0; i < 64; ++i) {
    const double t = 2 * M_PI * i / 64;
    out.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
  return out;
}

struct Page {
  std::map<record::BlobId, Bytes> blobs;
  std::shared_ptr<scene::MemoryBlobSet> blob_set = std::make_shared<scene::MemoryBlobSet>();
  std::shared_ptr<const scene::SceneSnapshot> snapshot;
  EntityId page;
  std::vector<EntityId> layers;
};

std::shared_ptr<const scene::SceneSnapshot> commit(const Page& p, const std::shared_ptr<const scene::SceneSnapshot>& from,
                                                   scene::SceneEdit edit, scene::SceneChanges* changes) {
  auto patch = take(scene::SceneEdit::finish(std::move(edit)), "commit");
  auto next = std::make_shared<const scene::SceneSnapshot>(
      scene::testing::snapshot_of(*scene::testing::committed(patch.result()), p.blob_set));
  if (changes) *changes = scene::SceneChanges::from_operations(from->revision(), next->revision(), patch.operations());
  return next;
}

// The page: its JPEG picture, 40 bubbles in a 5 × 8 grid, each with the line read from it and one text
// layer flowing in it, all in the English text group (English across in the first 20, Japanese kept in
// the others, set down).
Page lettered_page() {
  Page p;
  codec::Rgb8 picture(static_cast<std::uint32_t>(kPageW), static_cast<std::uint32_t>(kPageH));
  for (std::uint32_t y = 0; y < picture.height(); ++y)
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      std::uint8_t* px = picture.pixel(x, y);
      px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = static_cast<std::uint8_t>(x ^ y);
    }
  const Bytes jpeg = Bytes::from_vector(take(codec::encode_jpeg(picture, 85), "jpeg"));
  const record::BlobId jpeg_id = record::BlobId::digest_of(jpeg.span());
  p.blobs.emplace(jpeg_id, jpeg);
  p.blob_set->insert(jpeg_id);

  const std::vector<std::string> english = {
      "I told you we should have taken the other road!", "Wait... is that really you?",
      "Nobody leaves this room until we find out who did it.", "Fine. But you owe me one, and I mean it.",
      "The storm is getting closer, we have to move now!"};
  const std::vector<std::string> japanese = {"ちょっと待って！本当にそれでいいの？", "逃げろ、ここはもう危ない！",
                                             "そんなこと、聞いてないよ。", "今日は一緒に帰ろうか。",
                                             "まさか…あいつが犯人だったなんて！"};
  auto empty = std::make_shared<const scene::SceneSnapshot>(scene::testing::snapshot_of(scene::SceneState::empty({})));
  scene::SceneEdit e = empty->edit();
  p.page = take(e.create_page(scene::Page{"p1", kPageW, kPageH}, scene::SiblingPosition::end()), "page");
  take(e.add_asset(p.page, "source", "image/jpeg", {}, jpeg), "asset");
  for (int i = 0; i < 40; ++i) {
    const bool latin = i < 20;
    const double cx = 250 + 495 * (i % 5), cy = 220 + 430 * (i / 5);
    const double rx = latin ? 210 : 130, ry = latin ? 170 : 200;
    const EntityId bubble = take(e.create_entity(p.page, scene::SiblingPosition::end()), "bubble");
    take(e.write_stamped<scene::kinds::Region>(
             bubble, scene::Region{e.own_origin(), scene::region_kinds::bubble(), std::nullopt}),
         "region");
    take(e.write_stamped<scene::kinds::Geometry>(bubble, scene::Geometry{e.own_origin(), ellipse(cx, cy, rx, ry)}),
         "geometry");
    const std::string language = latin ? "en" : "ja";
    const EntityId region = take(scene::app::create_text_region(e, p.page, scene::SiblingPosition::end(),
                                                                scene::Geometry::rectangle(cx - 40, cy - 20, 80, 40),
                                                                std::string("text")),
                                 "text region");
    const EntityId line = take(e.write_text_content(p.page, scene::SiblingPosition::end()), "line");
    take(e.create_relation(scene::relation_kinds::kRecognizedFrom, line, region), "read from");
    const EntityId layer = take(
        e.write_text_layers(p.page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), line,
                            scene::TextLayout{e.own_origin(), scene::TextLayoutKind::Paragraph, std::nullopt}),
        "text layer");
    take(e.create_relation(scene::relation_kinds::kFlowsIn, layer, bubble), "flows in");
    const std::string& text = latin ? english[i % english.size()] : japanese[i % japanese.size()];
    take(scene::write_text_translation(e, layer, scene::TextRecord{text, e.own_origin(), *scene::parse_language_tag(language)}),
         "translation");
    scene::Typography typography;
    typography.origin = e.own_origin();
    typography.writing_mode = latin ? scene::WritingMode::Horizontal : scene::WritingMode::Vertical;
    typography.alignment = scene::TextAlignment::Center;
    take(scene::write_text_typography(e, layer, typography), "typography");
    p.layers.push_back(layer);
  }
  p.snapshot = commit(p, empty, std::move(e), nullptr);
  return p;
}

struct Bench {
  runtime::Runtime rt{{.worker_threads = 1}};
  std::shared_ptr<fonts::FontSystem> fonts = prepared_fonts();
  Page page = lettered_page();

  Renderer renderer() {
    render::RendererOptions options;
    options.parallelism = 1u;
    options.read_blob = [this](const scene::SceneSnapshot&,
                               const record::BlobId& id) -> runtime::Task<Result<Bytes, scene::SceneError>> {
      auto it = page.blobs.find(id);
      if (it == page.blobs.end()) co_return unexpected(scene::SceneError::invalid("blob not stored"));
      co_return it->second;
    };
    Renderer r = take(Renderer::create(fonts, rt.executor(), std::move(options)), "renderer");
    take(r.worker_pool(), "pool");  // its threads started before any timing
    return r;
  }
  // After a first render: the background preparation of the large faces it subset (once per process,
  // part of preparing the fonts) is over before any timing.
  void await_prepared_faces() {
    const std::pair<const char*, const char*> texts[] = {{"Wait... is that really you?", "en"},
                                                         {"ちょっと待って！本当にそれでいいの？", "ja"}};
    for (const auto& [text, language] : texts) {
      for (const std::optional<std::string>& lang : {std::optional<std::string>(), std::optional<std::string>(language)}) {
        fonts::TextFontRequest request;
        request.families = fonts::default_family_list();
        request.text = text;
        request.language = lang;
        for (const fonts::ResolvedFace& face : take(fonts->fonts_for_text(request), "faces"))
          render::wait_for_preprocessed(face);
      }
    }
    // Nothing of ours may run on behind the timed work: the process idles.
    const double t0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (cpu_seconds() - t0 > 0.01) throw std::runtime_error("background work still runs after the first render");
  }
  SharedFrame render(const Renderer& r, const std::shared_ptr<const scene::SceneSnapshot>& snap) {
    return take(rt.block_on(r.render(page.page, snap, "en")), "render");
  }
};

Bench& bench() {
  static Bench* b = new Bench;
  return *b;
}

// Every glyph run of the frame's vector layers, placed on the page, with its font's bytes.
struct CairoRun {
  std::size_t font = 0;
  std::uint32_t index = 0;
  double size = 0;
  raster::Affine matrix;
  std::vector<cairo_glyph_t> glyphs;
};
struct CairoPage {
  std::vector<raster::SharedBytes> fonts;
  std::vector<CairoRun> runs;
  std::size_t glyphs = 0;
};

CairoPage cairo_page(const raster::PreparedFrame& frame) {
  CairoPage out;
  std::map<raster::ResourceId, std::size_t> font_of;
  for (const raster::PreparedResource& res : frame.resources) {
    if (const auto* f = std::get_if<raster::PreparedFont>(&res)) {
      font_of[f->id] = out.fonts.size();
      out.fonts.push_back(f->bytes);
    }
  }
  for (const raster::PreparedLayer& layer : frame.layers) {
    const auto* items = std::get_if<std::vector<raster::VectorItem>>(&layer.content);
    if (!items) continue;
    for (const raster::VectorItem& item : *items) {
      const auto* run = std::get_if<raster::PreparedGlyphRun>(&item);
      if (!run) continue;
      CairoRun c;
      c.font = font_of.at(run->font);
      c.index = run->font_index;
      c.size = run->font_size;
      c.matrix = raster::compose(layer.placement, run->transform);
      for (const raster::PreparedGlyph& g : run->glyphs) c.glyphs.push_back({g.id, g.x, g.y});
      out.glyphs += c.glyphs.size();
      out.runs.push_back(std::move(c));
    }
  }
  return out;
}

// Cairo's side: FreeType faces of the frame's font bytes and their Cairo faces; `draw` paints every run.
class CairoSide {
 public:
  explicit CairoSide(const CairoPage& page) : page_(page) {
    FT_Init_FreeType(&ft_);
    target_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kPageW), static_cast<int>(kPageH));
  }
  ~CairoSide() {
    drop_faces();
    cairo_surface_destroy(target_);
    FT_Done_FreeType(ft_);
  }
  // New faces: Cairo's glyph caches start empty.
  void open_faces() {
    drop_faces();
    for (const CairoRun& run : page_.runs) {
      const auto key = std::pair{run.font, run.index};
      if (faces_.contains(key)) continue;
      FT_Face face = nullptr;
      const auto& bytes = *page_.fonts[run.font];
      if (FT_New_Memory_Face(ft_, bytes.data(), static_cast<FT_Long>(bytes.size()), run.index, &face) != 0)
        throw std::runtime_error("FreeType cannot open a frame font");
      faces_[key] = {face, cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING)};
    }
  }
  void draw() {
    cairo_t* cr = cairo_create(target_);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    for (const CairoRun& run : page_.runs) {
      cairo_set_font_face(cr, faces_.at({run.font, run.index}).second);
      const cairo_matrix_t m{run.matrix.a, run.matrix.b, run.matrix.c, run.matrix.d, run.matrix.e, run.matrix.f};
      cairo_set_matrix(cr, &m);
      cairo_set_font_size(cr, run.size);
      cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(cairo_status(cr)));
    cairo_destroy(cr);
    cairo_surface_flush(target_);
  }

 private:
  void drop_faces() {
    for (auto& [key, f] : faces_) {
      // Cairo may keep the face's scaled fonts a while; the FreeType face goes with the Cairo face's
      // last reference (`cairo_font_face_set_user_data` would free it then; here both die now, after
      // the scaled-font cache let go of them).
      cairo_font_face_destroy(f.second);
    }
    cairo_debug_reset_static_data();
    for (auto& [key, f] : faces_) FT_Done_Face(f.first);
    faces_.clear();
  }
  const CairoPage& page_;
  FT_Library ft_ = nullptr;
  cairo_surface_t* target_ = nullptr;
  std::map<std::pair<std::size_t, std::uint32_t>, std::pair<FT_Face, cairo_font_face_t*>> faces_;
};

struct Totals {
  double ours = 0, cairo = 0;
  void report(benchmark::State& state, std::size_t glyphs) const {
    state.counters["cairo_ms"] = benchmark::Counter(cairo * 1e3 / static_cast<double>(state.iterations()));
    state.counters["vs_cairo"] = ours / cairo;
    state.counters["glyphs"] = static_cast<double>(glyphs);
  }
};

void BM_RenderCold(benchmark::State& state) {
  Bench& b = bench();
  const CairoPage page = cairo_page(*b.render(b.renderer(), b.page.snapshot)->prepared);
  b.await_prepared_faces();
  CairoSide cairo(page);
  Totals t;
  double peak_mib = 0, grown_mib = 0;
  for (auto _ : state) {
    Renderer r = b.renderer();
    lurafe::bench::reset_peak_memory();
    const long start_kib = lurafe::bench::resident_kib();
    double t0 = cpu_seconds();
    SharedFrame frame = b.render(r, b.page.snapshot);
    const double ours = cpu_seconds() - t0;
    const long peak_kib = lurafe::bench::peak_kib();
    peak_mib = std::max(peak_mib, static_cast<double>(peak_kib) / 1024.0);
    grown_mib = std::max(grown_mib, static_cast<double>(peak_kib - start_kib) / 1024.0);
    if (frame->counts.rendered != frame->layers->size() || frame->layers->size() != 41)
      throw std::runtime_error(fmt::format("cold: {} of {} layers rendered", frame->counts.rendered, frame->layers->size()));
    cairo.open_faces();
    t0 = cpu_seconds();
    cairo.draw();
    const double theirs = cpu_seconds() - t0;
    t.ours += ours, t.cairo += theirs;
    state.SetIterationTime(ours);
  }
  // Our render's own peak (the Cairo side's page surface not counted).
  state.counters["peak_MiB"] = peak_mib;
  state.counters["grown_MiB"] = grown_mib;
  t.report(state, page.glyphs);
}
BENCHMARK(BM_RenderCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RenderWarm(benchmark::State& state) {
  Bench& b = bench();
  Renderer r = b.renderer();
  const CairoPage page = cairo_page(*b.render(r, b.page.snapshot)->prepared);
  b.await_prepared_faces();
  CairoSide cairo(page);
  cairo.open_faces();
  cairo.draw();
  Totals t;
  for (auto _ : state) {
    double t0 = cpu_seconds();
    SharedFrame frame = b.render(r, b.page.snapshot);
    const double ours = cpu_seconds() - t0;
    if (frame->counts.reused != 41) throw std::runtime_error(fmt::format("warm: {} reused", frame->counts.reused));
    t0 = cpu_seconds();
    cairo.draw();
    const double theirs = cpu_seconds() - t0;
    t.ours += ours, t.cairo += theirs;
    state.SetIterationTime(ours);
  }
  t.report(state, page.glyphs);
}
BENCHMARK(BM_RenderWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ApplyUpdate(benchmark::State& state) {
  Bench& b = bench();
  Renderer r = b.renderer();
  const SharedFrame frame = b.render(r, b.page.snapshot);
  b.await_prepared_faces();
  const CairoPage page = cairo_page(*frame->prepared);
  CairoSide cairo(page);
  cairo.open_faces();
  cairo.draw();
  Totals t;
  double one_layer = 0;
  int n = 0;
  for (auto _ : state) {
    // A commit changing the first balloon's translation, another text each time (so that no node
    // of an earlier round is taken over).
    scene::SceneEdit e = b.page.snapshot->edit();
    take(scene::write_text_translation(
             e, b.page.layers[0],
             scene::TextRecord{"I told you we should have taken road " + std::to_string(++n) + "!", e.own_origin(),
                               *scene::parse_language_tag("en")}),
         "translation");
    scene::SceneChanges changes;
    auto next = commit(b.page, b.page.snapshot, std::move(e), &changes);
    double t0 = cpu_seconds();
    SharedFrame updated = take(b.rt.block_on(r.apply_update(frame, std::move(changes), next)), "update");
    const double ours = cpu_seconds() - t0;
    if (updated->counts.rendered != 1) throw std::runtime_error("an update drew more than the changed layer");
    // The changed layer's lettering drawn once more on its own: the part of the update no reuse can skip.
    const auto& element = std::get<render::SharedTextElement>(updated->layer_of(b.page.layers[0])->node->content);
    t0 = cpu_seconds();
    benchmark::DoNotOptimize(render::text_renderer::render_text_layer(*element, *b.fonts));
    one_layer += cpu_seconds() - t0;
    t0 = cpu_seconds();
    cairo.draw();
    const double theirs = cpu_seconds() - t0;
    t.ours += ours, t.cairo += theirs;
    state.SetIterationTime(ours);
  }
  t.report(state, page.glyphs);
  // What the update's one changed layer costs alone beside Cairo drawing the whole page.
  state.counters["one_layer_vs_cairo"] = one_layer / t.cairo;
}
BENCHMARK(BM_ApplyUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// A frame of 300 text layers (75 bubbles of 4) and a one-translation change: `touched_by` of every layer.
void BM_TouchedBy300Layers(benchmark::State& state) {
  Bench& b = bench();
  Page p;
  auto empty = std::make_shared<const scene::SceneSnapshot>(scene::testing::snapshot_of(scene::SceneState::empty({})));
  scene::SceneEdit e = empty->edit();
  p.page = take(e.create_page(scene::Page{"p", kPageW, kPageH}, scene::SiblingPosition::end()), "page");
  for (int i = 0; i < 75; ++i) {
    const double cx = 150 + 300 * (i % 8), cy = 150 + 350 * (i / 8);
    const EntityId bubble = take(e.create_entity(p.page, scene::SiblingPosition::end()), "bubble");
    take(e.write_stamped<scene::kinds::Region>(
             bubble, scene::Region{e.own_origin(), scene::region_kinds::bubble(), std::nullopt}),
         "region");
    take(e.write_stamped<scene::kinds::Geometry>(bubble, scene::Geometry{e.own_origin(), ellipse(cx, cy, 140, 160)}),
         "geometry");
    for (int k = 0; k < 4; ++k) {
      const EntityId region = take(
          scene::app::create_text_region(e, p.page, scene::SiblingPosition::end(),
                                         scene::Geometry::rectangle(cx - 100 + 50 * k, cy - 10, 30, 20), std::string("text")),
          "text region");
      const EntityId line = take(e.write_text_content(p.page, scene::SiblingPosition::end()), "line");
      take(e.create_relation(scene::relation_kinds::kRecognizedFrom, line, region), "read from");
      const EntityId layer = take(
          e.write_text_layers(p.page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), line,
                              scene::TextLayout{e.own_origin(), scene::TextLayoutKind::Paragraph, std::nullopt}),
          "text layer");
      take(e.create_relation(scene::relation_kinds::kFlowsIn, layer, bubble), "flows in");
      take(scene::write_text_translation(e, layer, scene::TextRecord{"Hey " + std::to_string(k), e.own_origin(),
                                                                     *scene::parse_language_tag("en")}),
           "translation");
      p.layers.push_back(layer);
    }
  }
  p.snapshot = commit(p, empty, std::move(e), nullptr);
  Renderer r = b.renderer();
  const SharedFrame frame = take(b.rt.block_on(r.render(p.page, p.snapshot, "en")), "render");
  if (frame->layers->size() != 300) throw std::runtime_error("the frame has not 300 layers");
  scene::SceneEdit change = p.snapshot->edit();
  take(scene::write_text_translation(change, p.layers[150],
                                     scene::TextRecord{"Changed", change.own_origin(), *scene::parse_language_tag("en")}),
       "translation");
  scene::SceneChanges changes;
  auto next = commit(p, p.snapshot, std::move(change), &changes);
  const render::ChangeSet set = take(render::ChangeSet::from_changes(*next, changes), "change set");
  std::size_t keys = 0;
  for (const auto& layer : *frame->layers) keys += layer->deps->size();
  std::size_t touched = 0;
  for (auto _ : state) {
    touched = 0;
    for (const auto& layer : *frame->layers) touched += render::layer_deps::touched_by(set, *layer->deps);
    benchmark::DoNotOptimize(touched);
  }
  state.counters["layers_touched"] = static_cast<double>(touched);
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_TouchedBy300Layers)->Unit(benchmark::kMicrosecond);

}  // namespace
