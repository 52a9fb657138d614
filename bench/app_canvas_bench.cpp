// The canvas commands' hot paths, each beside a reference in the same run:
//   BM_CommitPaint     `commit_paint` of a 1,000-point stroke on a 2481 × 3508 paint layer end to end
//                      (decode, draw, PNG, commit and save), and the same four steps timed one by one,
//                      beside Pillow decoding the same PNG and writing the same pixels as PNG at zlib
//                      level 6, timed inside its own process (per_pillow: the command over Pillow's
//                      decode + encode, the target is at most 1.3); peak_growth_mib is the growth of the
//                      resident set while painting, beside one decoded layer and its PNG (layer_mib).
//   BM_DeleteLines     `delete_lines` of every line of a page of 200 lines read from 200 regions, and
//   BM_RetranslatePage `retranslate_page`'s reset of such a page: the command's milliseconds and the
//                      share of them its commit takes (commit_share).
// The project sits on tmpfs where there is one, so the file work is a copy and not the disk's fsync.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "app/commands/canvas_edits.h"
#include "app/commands/editing.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "bench_memory.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "library/raster_brush.h"
#include "runtime/runtime.h"
#include "scene/components/app_writers.h"
#include "scene/kinds.h"
#include "session/canvas_patches.h"
#include "session/open_project.h"
#include "session_fixture.h"
#include "wire/catalogue.h"
#include "desktop/test_support.h"

namespace {

using namespace lurafe;
using record::EntityId;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}
runtime::Runtime& rt() { return bench::session_runtime(); }

constexpr std::uint32_t kW = 2481, kH = 3508;

// A layer with something on it already: soft bands, so the PNG compresses like a painted layer.
codec::Rgba8 painted_layer() {
  codec::Rgba8 image(kW, kH);
  for (std::uint32_t y = 0; y < kH; ++y) {
    std::uint8_t* row = image.row(y);
    for (std::uint32_t x = 0; x < kW; ++x) {
      const bool band = ((x / 97 + y / 131) % 5) == 0;
      row[x * 4 + 0] = static_cast<std::uint8_t>(x * 255 / kW);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y * 255 / kH);
      row[x * 4 + 2] = 90;
      row[x * 4 + 3] = band ? 200 : 0;
    }
  }
  return image;
}

std::vector<wire::Point> stroke_points() {
  std::vector<wire::Point> pts;
  for (int i = 0; i < 1000; ++i) {
    const double t = i / 999.0;
    pts.push_back({100.0 + t * 2200.0, 1750.0 + 1400.0 * std::sin(t * 19.0)});
  }
  return pts;
}

struct Commands {
  bench::ScratchLibrary library{"lurafe-canvas-bench", true};
  runtime::StateRegistry states;
  app::AppHandle handle{states, rt().executor()};
  app::CommandTable table;
  std::shared_ptr<app::CurrentProject> current = std::make_shared<app::CurrentProject>();

  Commands() {
    states.manage(current);
    states.manage(std::make_shared<app::Processing>());
    states.manage(std::make_shared<app::CanvasChannel>());
    states.manage(std::make_shared<app::JobChannel>());
    states.manage(desktop::testing::blank_desktop());
    app::commands::register_editing_commands(table);
    app::commands::register_canvas_gesture_commands(table);
    app::commands::register_canvas_line_commands(table);
    app::commands::register_canvas_priced_commands(table);
  }

  // Creates the project, lets `build` fill it in one commit, and opens it with its first page shown.
  template <class F>
  void open(F build) {
    auto created = rt().block_on(project::create_session(library.root(), "Bench"));
    if (!created) throw std::runtime_error(created.error().to_string());
    scene::SceneEdit edit = created->session.current_snapshot()->edit();
    build(edit);
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch) throw std::runtime_error(patch.error().message());
    auto committed = rt().block_on(created->commit_patch(std::move(patch).value()));
    if (!committed) throw std::runtime_error(committed.error().to_string());
    created->repair_active_page();
    auto install = [](app::CurrentProject* c, session::OpenProject* p) -> runtime::Task<void> {
      auto guard = co_await c->slot.lock();
      guard->emplace(std::move(*p));
    };
    session::OpenProject project = std::move(created).value();
    rt().block_on(install(current.get(), &project));
  }

  shell::IpcReply call(const std::string& name, std::string body) {
    auto run = [](app::CommandBody b, shell::IpcRequest request, app::AppHandle* a) -> runtime::Task<shell::IpcReply> {
      app::Call c(std::move(request), *a);
      co_return co_await b(c);
    };
    return rt().block_on(run(table.body(*wire::find_command(name)), shell::IpcRequest{name, std::move(body), false, "main"}, &handle));
  }

  template <class F>
  auto with_project(F f) {
    auto run = [](app::CurrentProject* c, F f) -> runtime::Task<decltype(f(std::declval<session::OpenProject&>()))> {
      auto guard = co_await c->slot.lock();
      co_return f(**guard);
    };
    return rt().block_on(run(current.get(), std::move(f)));
  }
};

// Commits the patch `build` makes of the open project, under the lock.
template <class F>
Result<session::CommitOutcome, Error> commit_with(Commands& c, F build) {
  auto run = [](app::CurrentProject* current, F build) -> runtime::Task<Result<session::CommitOutcome, Error>> {
    auto guard = co_await current->slot.lock();
    session::OpenProject& p = **guard;
    scene::ScenePatch patch = build(p);
    co_return co_await p.commit_patch(std::move(patch));
  };
  return rt().block_on(run(c.current.get(), std::move(build)));
}

// Pillow's median decode + encode of the PNG, in milliseconds, timed in its own process.
double pillow_ms(const fs::path& png, int rounds) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import io,sys,time; from PIL import Image\n"
      "data=open(sys.argv[1],'rb').read(); ts=[]\n"
      "for _ in range(int(sys.argv[2])):\n"
      "  t=time.perf_counter(); im=Image.open(io.BytesIO(data)); im.load(); out=io.BytesIO(); im.save(out,'PNG',compress_level=6); ts.append(time.perf_counter()-t)\n"
      "ts.sort(); print(ts[len(ts)//2]*1000)\" '" +
      png.string() + "' " + std::to_string(rounds);
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  double v = 0;
  if (std::fscanf(p, "%lf", &v) != 1) v = 0;
  ::pclose(p);
  return v;
}

void BM_CommitPaint(benchmark::State& state) {
  Commands c;
  const codec::Rgba8 start = painted_layer();
  const std::vector<std::uint8_t> start_png = *codec::encode_png(start);
  EntityId page, layer;
  c.open([&](scene::SceneEdit& e) {
    page = *e.create_page(scene::Page{"1", kW, kH}, scene::SiblingPosition::end());
    layer = *e.create_entity(page, scene::SiblingPosition::end());
    (void)scene::app::write_layer_raster(e, layer, scene::RasterLayer{{}, "Paint 1", scene::RasterLayerKind::Paint});
    (void)e.add_asset(layer, "source", "image/png", scene::AssetMetadata{kW, kH, {}}, Bytes::copy_of(start_png));
  });
  const std::vector<wire::Point> points = stroke_points();
  nlohmann::json pts = nlohmann::json::array();
  for (const wire::Point& p : points) pts.push_back({p.x, p.y});
  std::vector<project::StrokePoint> brush_points;
  for (const wire::Point& p : points) brush_points.push_back({p.x, p.y});

  std::vector<double> full, decode, draw, encode, commit;
  long growth = 0;
  for (auto _ : state) {
    bench::reset_peak_memory();
    const long rss0 = bench::resident_kib();
    const std::uint64_t at = c.with_project([](session::OpenProject& p) { return p.session.revision().value(); });
    const std::string body = nlohmann::json{{"expectedRevision", at}, {"layer", layer.to_string()}, {"points", pts},
                                            {"brush", {{"diameter", 24}, {"color", {30, 60, 200, 220}}}}}
                                 .dump();
    auto t0 = Clock::now();
    const shell::IpcReply reply = c.call("commit_paint", body);
    auto t1 = Clock::now();
    if (reply.kind == shell::IpcReply::Kind::Error) {
      state.SkipWithError(reply.text.c_str());
      return;
    }
    full.push_back(ms(t1 - t0));
    growth = std::max(growth, bench::peak_kib() - rss0);

    // The same work step by step, on the layer as it is now.
    const session::SnapshotPtr s = c.with_project([](session::OpenProject& p) { return p.session.current_snapshot(); });
    auto read = rt().block_on(storage::read_blob(session::storage_blobs(*s).view, (**s->asset(layer, "source")).blob));
    t0 = Clock::now();
    auto decoded = codec::decode(read->span());
    codec::Rgba8 image = codec::to_rgba8(*decoded);
    t1 = Clock::now();
    decode.push_back(ms(t1 - t0));
    t0 = Clock::now();
    project::RasterLayer::draw_stroke(image, project::StrokeMode::Paint, 0xDCC83C1Eu, 24.0f, brush_points);
    t1 = Clock::now();
    draw.push_back(ms(t1 - t0));
    t0 = Clock::now();
    auto png = codec::encode_png(image);
    t1 = Clock::now();
    encode.push_back(ms(t1 - t0));
    t0 = Clock::now();
    auto committed = commit_with(c, [&](session::OpenProject& p) {
      patch::RasterWrite w;
      w.png = Bytes::from_vector(std::move(*png));
      w.target = layer;
      w.page = page;
      w.width = kW;
      w.height = kH;
      return std::move(patch::write_raster_layer(*p.session.current_snapshot(), std::move(w))->patch);
    });
    t1 = Clock::now();
    (void)committed;
    commit.push_back(ms(t1 - t0));
  }
  // Pillow on the layer's last stored PNG.
  const session::SnapshotPtr s = c.with_project([](session::OpenProject& p) { return p.session.current_snapshot(); });
  auto last = rt().block_on(storage::read_blob(session::storage_blobs(*s).view, (**s->asset(layer, "source")).blob));
  const fs::path file = c.library / "layer.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(last->data()), static_cast<std::streamsize>(last->size()));
  const double pillow = pillow_ms(file, 5);
  state.counters["command_ms"] = median(full);
  state.counters["decode_ms"] = median(decode);
  state.counters["draw_ms"] = median(draw);
  state.counters["encode_ms"] = median(encode);
  state.counters["commit_ms"] = median(commit);
  state.counters["pillow_ms"] = pillow;
  state.counters["per_pillow"] = pillow > 0 ? median(full) / pillow : 0;
  state.counters["layer_mib"] = (kW * kH * 4.0 + static_cast<double>(last->size())) / (1 << 20);
  state.counters["peak_growth_mib"] = growth / 1024.0;
}
BENCHMARK(BM_CommitPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// A page of 200 lines, each in a text box the reader drew (lines the reader may delete).
void two_hundred_lines(Commands& c, EntityId& page, std::vector<EntityId>& lines) {
  c.open([&](scene::SceneEdit& e) {
    page = *e.create_page(scene::Page{"1", 2000, 3000}, scene::SiblingPosition::end());
    for (int i = 0; i < 200; ++i) {
      const EntityId region = *scene::app::create_text_region(
          e, page, scene::SiblingPosition::end(), scene::Geometry::rectangle(10.0 * (i % 20), 10.0 * (i / 20), 8, 8),
          std::string("text"));
      const EntityId content = *e.write_text_content(page, scene::SiblingPosition::end());
      (void)e.create_relation(scene::relation_kinds::kRecognizedFrom, content, region);
      lines.push_back(*e.write_text_layers(page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), content, {}));
    }
  });
}

template <class Build>
void page_command(benchmark::State& state, const std::string& name, Build args_of) {
  std::vector<double> full, commit;
  for (auto _ : state) {
    state.PauseTiming();
    Commands c;
    EntityId page;
    std::vector<EntityId> lines;
    two_hundred_lines(c, page, lines);
    state.ResumeTiming();
    auto t0 = Clock::now();
    const shell::IpcReply reply = c.call(name, args_of(page, lines).dump());
    auto t1 = Clock::now();
    state.PauseTiming();
    // Without a pipeline the job start of `retranslate_page` is refused after its reset committed.
    if (reply.kind == shell::IpcReply::Kind::Error && reply.text != "Lurafe is not ready") {
      state.SkipWithError(reply.text.c_str());
      return;
    }
    full.push_back(ms(t1 - t0));
    // The commit alone: the same patch as the command's, on a fresh copy of the page, built untimed.
    Commands bare;
    EntityId p2;
    std::vector<EntityId> l2;
    two_hundred_lines(bare, p2, l2);
    const session::SnapshotPtr s2 = bare.with_project([](session::OpenProject& p) { return p.session.current_snapshot(); });
    scene::ScenePatch again = name == "delete_lines"
                                  ? *patch::delete_lines(*s2, line::collect_deletion(*s2, l2)->removal, line::collect_deletion(*s2, l2)->pages)
                                  : *patch::reset_page(*s2, *retranslate::reset_set(*s2, p2), p2, false, false);
    t0 = Clock::now();
    (void)commit_with(bare, [&](session::OpenProject&) { return std::move(again); });
    t1 = Clock::now();
    commit.push_back(ms(t1 - t0));
    state.ResumeTiming();
  }
  state.counters["command_ms"] = median(full);
  state.counters["commit_ms"] = median(commit);
  state.counters["commit_share"] = median(commit) / median(full);
}

void BM_DeleteLines(benchmark::State& state) {
  page_command(state, "delete_lines", [](const EntityId& page, const std::vector<EntityId>& lines) {
    nlohmann::json list = nlohmann::json::array();
    for (const EntityId& l : lines) list.push_back(l.to_string());
    return nlohmann::json{{"page", page.to_string()}, {"layers", list}};
  });
}
BENCHMARK(BM_DeleteLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RetranslatePage(benchmark::State& state) {
  page_command(state, "retranslate_page",
               [](const EntityId& page, const std::vector<EntityId>&) { return nlohmann::json{{"page", page.to_string()}}; });
}
BENCHMARK(BM_RetranslatePage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
