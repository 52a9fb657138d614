// The wire layer's JSON: writing the page list of a 500-page project and a page of 300 layers with
// their outlines, and reading the points of a paint stroke and a batch of typography updates. Each
// case runs beside nlohmann's ordered_json doing the same work on the same value (building the tree
// and dumping it, or parsing the same text); the *_Ratio cases time both sides alike and report
// ours / reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/page_summary.h"
#include "scene/components/app_writers.h"
#include "scene/state/blob_source.h"
#include "scene/state/edit.h"
#include "scene/test_support.h"
#include "wire/args.h"
#include "wire/json_writer.h"
#include "wire/records/editing.h"

namespace {
using namespace lurafe;
using ordered = nlohmann::ordered_json;

// Builds n summaries whose fields vary with i, so both writers meet each shape. over_price and
// over_what appear on every 17th page, script on every 5th, check_order on every 9th and
// not_placed on every 4th; page 0 has all four.
std::vector<project::PageSummary> realistic_pages(int n) {
  std::vector<project::PageSummary> out;
  for (int i = 0; i < n; ++i) {
    project::PageSummary s;
    s.id = record::EntityId::generate();
    s.label = "page " + std::to_string(i + 1) + ".png";
    // Height cycles through 2339, 2340 and 2341, so the written numbers are not all alike.
    s.size = {1654.0, 2339.0 + i % 3};
    Digest32 d{};
    // Only the first digest byte follows i, truncated to 8 bits, so page 300 gets 44.
    d[0] = static_cast<std::uint8_t>(i);
    s.source_asset = record::BlobId(d);
    s.layer_count = 3 + i % 7;
    s.translated = i % 2 == 0;
    s.detected = true;
    s.texts = 5 + i % 11;
    s.retouched = i % 3 == 0;
    if (i % 17 == 0) {
      s.over_price = 2.5;
      s.over_what = "read";
    }
    if (i % 5 == 0) s.script = project::ScriptMark{"script.txt", "12-16"};
    if (i % 9 == 0) s.check_order = project::OrderCount{4, 3};
    if (i % 4 == 0) s.not_placed = {{"ドーン", true}, {"Wait for me!", false}};
    out.push_back(std::move(s));
  }
  return out;
}

// The tree form of the same record, as the page list was built before the writer.
ordered tree_of(const project::PageSummary& s) {
  using J = ordered;
  // JSON has no NaN or infinity, so non-finite numbers become null.
  auto number = [](double v) { return std::isfinite(v) ? J(v) : J(nullptr); };
  J j;
  j["id"] = s.id.to_string();
  j["label"] = s.label;
  j["size"] = J{{"width", number(s.size.width)}, {"height", number(s.size.height)}};
  j["source_asset"] = s.source_asset ? J(s.source_asset->to_string()) : J(nullptr);
  j["layer_count"] = s.layer_count;
  j["translated"] = s.translated;
  j["detected"] = s.detected;
  j["texts"] = s.texts;
  j["retouched"] = s.retouched;
  // These fields keep the defaults left by realistic_pages but are still written, so the tree has
  // every key.
  j["lines_deleted"] = s.lines_deleted;
  j["blocked"] = s.blocked;
  j["blocked_refunded"] = s.blocked_refunded;
  j["over_price"] = s.over_price ? number(*s.over_price) : J(nullptr);
  j["over_what"] = s.over_what ? J(*s.over_what) : J(nullptr);
  j["to_retouch"] = s.to_retouch;
  j["script"] = s.script ? J{{"file", s.script->file}, {"day", s.script->day}} : J(nullptr);
  j["check_order"] = s.check_order ? J{{"lines", s.check_order->lines}, {"boxes", s.check_order->boxes}} : J(nullptr);
  // not_placed is always an array, empty when there are no entries.
  j["not_placed"] = J::array();
  for (const auto& n : s.not_placed) j["not_placed"].push_back(J{{"text", n.text}, {"sfx", n.sfx}});
  return j;
}

std::string pages_ours(const std::vector<project::PageSummary>& pages) {
  // Initial capacity of 64 bytes plus 512 per page, which is 256,064 bytes for 500 pages.
  wire::JsonWriter w(64 + 512 * pages.size());
  w.begin_array();
  for (const auto& p : pages) p.write(w);
  w.end_array();
  // Taking from an rvalue hands the built string out of the writer.
  return std::move(w).take();
}
std::string pages_tree(const std::vector<project::PageSummary>& pages) {
  ordered a = ordered::array();
  for (const auto& p : pages) a.push_back(tree_of(p));
  // dump without indentation gives the compact form.
  return a.dump();
}

// A page of layers, each with a 64-point outline and a few fields, as the page view writes them.
struct Layer {
  record::EntityId id;
  std::vector<wire::Point> points;
  float opacity;
  std::string name;
};
std::vector<Layer> layers(int n, int points) {
  std::vector<Layer> out;
  for (int i = 0; i < n; ++i) {
    Layer l{record::EntityId::generate(), {}, 0.75f, "layer " + std::to_string(i)};
    // All steps and offsets are binary fractions (0.25, 0.125, 3.5, 1.75), so each coordinate is
    // exact in a double; for layer 1, point 2 is (108.25, 1996.625).
    for (int p = 0; p < points; ++p) l.points.push_back({100.25 + p * 3.5 + i, 2000.125 - p * 1.75});
    out.push_back(std::move(l));
  }
  return out;
}
std::string page_ours(const std::vector<Layer>& ls) {
  // 64 KiB initial capacity for the whole page.
  wire::JsonWriter w(64 * 1024);
  w.begin_object().field("label", "p1").key("layers").begin_array();
  for (const Layer& l : ls) {
    // Our writer takes the EntityId itself, while the tree side stores its to_string form.
    w.begin_object().field("type", "text").field("id", l.id);
    w.key("geometry").begin_object().field("points", l.points).end_object();
    w.key("visibility").begin_object().field("visible", true).field("opacity", l.opacity).end_object();
    w.field("name", l.name).end_object();
  }
  w.end_array().end_object();
  return std::move(w).take();
}
std::string page_tree(const std::vector<Layer>& ls) {
  ordered j;
  j["label"] = "p1";
  ordered arr = ordered::array();
  for (const Layer& l : ls) {
    ordered o;
    o["type"] = "text";
    o["id"] = l.id.to_string();
    ordered pts = ordered::array();
    for (const auto& p : l.points) pts.push_back({{"x", p.x}, {"y", p.y}});
    o["geometry"] = {{"points", std::move(pts)}};
    // The float opacity is widened to double for the tree; 0.75 is exact in both types.
    o["visibility"] = {{"visible", true}, {"opacity", static_cast<double>(l.opacity)}};
    o["name"] = l.name;
    arr.push_back(std::move(o));
  }
  j["layers"] = std::move(arr);
  return j.dump();
}

std::string paint_args(int points, bool arrays) {
  // The fixed head of the call holds the revision, a null layer and a brush; only the points grow
  // with the count.
  std::string s = R"({"expectedRevision":12,"layer":null,"brush":{"diameter":12.5,"color":[255,0,0,255]},"points":[)";
  for (int i = 0; i < points; ++i) {
    if (i) s += ',';
    // x is 100 + i % 1000, then a point, then i % 100. For i = 105 that gives 205.5, and y is 2000
    // − 105 with ".5", so 1895.5.
    const std::string x = std::to_string(100 + i % 1000) + "." + std::to_string(i % 100);
    const std::string y = std::to_string(2000 - i % 900) + ".5";
    // The same numbers go out as [x,y] arrays or as {"x":…,"y":…} objects, so the two decodings
    // can be compared.
    s += arrays ? "[" + x + "," + y + "]" : R"({"x":)" + x + R"(,"y":)" + y + "}";
  }
  return s + "]}";
}

std::string typography_args(int n) {
  std::string s = R"({"updates":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // Each update gets a freshly generated layer id, and the typography object is the same in all
    // of them.
    s += R"({"layer":")" + record::EntityId::generate().to_string() +
         R"(","typography":{"preferred_font":"Noto Sans","font_weight":700,"font_style":"italic","size":24.5,)"
         R"("auto_fit":false,"color":[0,0,0,255],"stroke_color":[255,255,255,255],"stroke_width":2,)"
         R"("alignment":"Center","writing_mode":"Vertical","line_height":1.2,"letter_spacing":null}})";
  }
  return s + "]}";
}

template <class F>
double seconds_of(F&& f, int reps) {
  // Returns the mean seconds per call over reps back-to-back calls, loop overhead included.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

void BM_GetPages_Writer(benchmark::State& state) {
  const auto pages = realistic_pages(500);
  for (auto _ : state) benchmark::DoNotOptimize(pages_ours(pages));
}
void BM_GetPages_Tree(benchmark::State& state) {
  const auto pages = realistic_pages(500);
  for (auto _ : state) benchmark::DoNotOptimize(pages_tree(pages));
}
void BM_GetPages_Ratio(benchmark::State& state) {
  const auto pages = realistic_pages(500);
  double ours = 0, tree = 0;
  // Each iteration overwrites ours and tree, so the counters report only the last of the three
  // iterations, each figure a mean of 20 calls.
  for (auto _ : state) {
    ours = seconds_of([&] { benchmark::DoNotOptimize(pages_ours(pages)); }, 20);
    tree = seconds_of([&] { benchmark::DoNotOptimize(pages_tree(pages)); }, 20);
  }
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["tree_ms"] = tree * 1e3;
  // A value below 1 means the writer beats building and dumping the tree.
  state.counters["ours_over_tree"] = ours / tree;
}

// The whole of `get_pages` but the lock: each page's summary computed from the snapshot, then written.
// 500 pages, each with its artwork, a text region and a line in the open edition.
std::shared_ptr<const scene::SceneSnapshot> project_of(int pages) {
  // Starts from an empty scene and adds every page through one edit, which is then finished into a
  // single patch.
  const scene::SceneSnapshot empty = scene::testing::snapshot_of(scene::SceneState::empty(record::DocumentId::generate()));
  scene::SceneEdit edit = empty.edit();
  scene::Geometry box;
  // One 100 × 50 rectangle at (10, 20) serves as every page's text region.
  box.polygon = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  for (int i = 0; i < pages; ++i) {
    // For each page: the page at 1654 × 2339, a source asset of a few bytes, a text region, then
    // text content and its English text layers.
    const record::EntityId page = *edit.create_page(scene::Page{std::to_string(i + 1), 1654, 2339}, scene::SiblingPosition::end());
    (void)edit.add_asset(page, "source", "image/png", {}, Bytes::copy_of(std::string_view("art" + std::to_string(i))));
    (void)scene::app::create_text_region(edit, page, scene::SiblingPosition::end(), box, std::string("bubble"));
    const record::EntityId text = *edit.write_text_content(page, scene::SiblingPosition::end());
    (void)edit.write_text_layers(page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), text, scene::TextLayout{});
  }
  scene::ScenePatch patch = *scene::SceneEdit::finish(std::move(edit));
  scene::BlobSnapshot blobs;
  blobs.document = patch.result()->document();
  blobs.revision = patch.result()->revision();
  // The patch's pending blob ids form the in-memory blob set, so the snapshot's blob source holds
  // exactly the assets that were added.
  std::set<record::BlobId> ids;
  for (const scene::PendingBlob& p : patch.blobs()) ids.insert(p.id);
  blobs.blobs = std::make_shared<scene::MemoryBlobSet>(ids);
  return std::make_shared<const scene::SceneSnapshot>(*scene::SceneSnapshot::create(patch.result(), blobs));
}

void BM_GetPagesCommand500(benchmark::State& state) {
  const auto snapshot = project_of(500);
  for (auto _ : state) {
    // Page order and each summary are computed inside the loop, so the time covers building
    // summaries from the snapshot as well as writing them.
    const auto order = snapshot->state().page_order();
    // Capacity as in pages_ours: 64 bytes plus 512 per page.
    wire::JsonWriter w(64 + 512 * order.size());
    w.begin_array();
    for (const record::EntityId& page : order) project::PageSummary::build(*snapshot, page, "en")->write(w);
    w.end_array();
    benchmark::DoNotOptimize(std::move(w).take());
  }
}

void BM_PageOf300Layers_Writer(benchmark::State& state) {
  const auto ls = layers(300, 64);
  for (auto _ : state) benchmark::DoNotOptimize(page_ours(ls));
}
void BM_PageOf300Layers_Ratio(benchmark::State& state) {
  const auto ls = layers(300, 64);
  double ours = 0, tree = 0;
  for (auto _ : state) {
    ours = seconds_of([&] { benchmark::DoNotOptimize(page_ours(ls)); }, 5);
    tree = seconds_of([&] { benchmark::DoNotOptimize(page_tree(ls)); }, 5);
  }
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["tree_ms"] = tree * 1e3;
  // As with the page list, the figures come from the last iteration, each a mean of 5 calls.
  state.counters["ours_over_tree"] = ours / tree;
}

// Reading the arguments: the text is parsed once into a tree (the reference's whole work), then our
// readers turn the tree into records; the ratio is that second step over the parse.
void paint_ratio(benchmark::State& state, bool arrays) {
  const std::string body = paint_args(10000, arrays);
  double parse = 0, decode = 0;
  for (auto _ : state) {
    parse = seconds_of([&] { benchmark::DoNotOptimize(nlohmann::json::parse(body)); }, 5);
    // The tree for decoding is parsed once outside the timed lambda, so the decode figure holds
    // only our readers' work.
    const nlohmann::json tree = nlohmann::json::parse(body);
    decode = seconds_of(
        [&] {
          auto points = wire::decode<std::vector<wire::Point>>(tree["points"]);
          auto brush = wire::decode<wire::PaintBrush>(tree["brush"]);
          benchmark::DoNotOptimize(points);
          benchmark::DoNotOptimize(brush);
        },
        5);
  }
  state.counters["parse_ms"] = parse * 1e3;
  state.counters["decode_ms"] = decode * 1e3;
  // Example: a parse of 4 ms and a decode of 2 ms give 0.5, so the decoding step costs half of the
  // parse.
  state.counters["decode_over_parse"] = decode / parse;
}
// The object form and the array form carry the same point values.
void BM_CommitPaint10000_Objects_Ratio(benchmark::State& state) { paint_ratio(state, false); }
void BM_CommitPaint10000_Arrays_Ratio(benchmark::State& state) { paint_ratio(state, true); }

void BM_CommitPaint10000_CallArgs(benchmark::State& state) {
  const std::string body = paint_args(10000, false);
  for (auto _ : state) {
    // CallArgs takes the call name and the raw body, so this case times parsing and reading the
    // points together.
    wire::CallArgs args("commit_paint", body);
    auto points = args.required<std::vector<wire::Point>>("points");
    benchmark::DoNotOptimize(points);
  }
}

void BM_TypographyUpdates100_Ratio(benchmark::State& state) {
  const std::string body = typography_args(100);
  double parse = 0, decode = 0;
  for (auto _ : state) {
    parse = seconds_of([&] { benchmark::DoNotOptimize(nlohmann::json::parse(body)); }, 20);
    const nlohmann::json tree = nlohmann::json::parse(body);
    decode = seconds_of(
        [&] {
          // Twenty calls per figure here, against five for the paint body, since this body is far
          // smaller.
          auto updates = wire::decode<std::vector<wire::TypographyUpdate>>(tree["updates"]);
          benchmark::DoNotOptimize(updates);
        },
        20);
  }
  state.counters["parse_ms"] = parse * 1e3;
  state.counters["decode_ms"] = decode * 1e3;
  state.counters["decode_over_parse"] = decode / parse;
}

}  // namespace

BENCHMARK(BM_GetPages_Writer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPages_Tree)->Unit(benchmark::kMicrosecond);
// The ratio cases run 3 iterations, as each iteration already repeats both sides several times.
BENCHMARK(BM_GetPages_Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetPagesCommand500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOf300Layers_Writer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageOf300Layers_Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitPaint10000_Objects_Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitPaint10000_Arrays_Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitPaint10000_CallArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypographyUpdates100_Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);
