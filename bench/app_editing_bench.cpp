// The editing commands on a 1000-page project (one line on every page), each timed beside the bare
// work it wraps, in the same iterations:
//   BM_UndoOneLine         `undo_many` of a one-line translation edit beside `commit_patch` of that same
//                          edit's patch (undo_per_commit: the target is at most 1.3)
//   BM_SetTranslation      the `set_translation` command end to end (arguments, frame, commit, canvas
//                          refresh on the default desktop, push) beside building and committing its patch
//                          (frame_overhead: end to end / bare - 1, the target is at most 0.10)
//   BM_TranslationPreview  the preview snapshot of a typed translation beside a commit of the same patch
//                          (the target: at most 16 ms, a keystroke)
//   BM_PageView            the page view of a page of 400 layers and 200 regions beside writing the same
//                          JSON tree, already built, with nlohmann::json (view_per_dump)
// The project sits on tmpfs where there is one, so the file work is a copy and not the disk's fsync.
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "app/commands/common.h"
#include "app/commands/editing.h"
#include "app/commands/text_edits.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "runtime/runtime.h"
#include "scene/components/app_writers.h"
#include "scene/kinds.h"
#include "session/open_project.h"
#include "session_fixture.h"
#include "wire/catalogue.h"
#include "desktop/test_support.h"

namespace {

using namespace lurafe;
using record::EntityId;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Converts a duration to fractional milliseconds.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes the vector by value, so sorting leaves the caller's samples in order. With an even count
// it returns the upper middle value: for 4 samples that is index 2. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

runtime::Runtime& rt() { return bench::session_runtime(); }

// A project of `pages` pages, each with one line (content, layer in the "en" text group, translation),
// open, with the first page active. The lines are returned in page order.
struct LineProject {
  bench::ScratchLibrary library{"lurafe-editing-bench", true};
  // Optional, so BM_SetTranslation can move the open project out into Commands after setup.
  std::optional<session::OpenProject> project;
  std::vector<EntityId> lines;

  // All pages go into one SceneEdit and a single commit, so setup is one revision however many
  // pages there are. Any failure throws before a benchmark starts.
  explicit LineProject(int pages) {
    auto created = rt().block_on(project::create_session(library.root(), "Bench"));
    if (!created) throw std::runtime_error(created.error().to_string());
    scene::SceneEdit edit = created->session.current_snapshot()->edit();
    for (int i = 0; i < pages; ++i) {
      const EntityId page = *edit.create_page(scene::Page{std::to_string(i + 1), 800, 1200}, scene::SiblingPosition::end());
      const EntityId content = *edit.write_text_content(page, scene::SiblingPosition::end());
      const EntityId layer =
          *edit.write_text_layers(page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), content, scene::TextLayout{});
      (void)scene::app::write_text_translation(edit, layer, scene::TextRecord{"LINE", {}, std::nullopt});
      lines.push_back(layer);
    }
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch) throw std::runtime_error(patch.error().message());
    auto committed = rt().block_on(created->commit_patch(std::move(patch).value()));
    if (!committed) throw std::runtime_error(committed.error().to_string());
    created->repair_active_page();
    project.emplace(std::move(created).value());
  }

  // Builds the patch against the current snapshot. The text carries `n`, so each call sets a value
  // the line does not already hold, e.g. "text 7".
  scene::ScenePatch translation(const EntityId& line, int n) {
    auto patch = app::translation::set_text_patch(*project->session.current_snapshot(), line,
                                                  "text " + std::to_string(n), project->edition.text);
    if (!patch) throw std::runtime_error(patch.error().to_string());
    return std::move(patch).value();
  }
};

// Each iteration commits an edit and then undoes exactly that revision, so the scene returns to
// its starting state and the two timings measure comparable work.
void BM_UndoOneLine(benchmark::State& state) {
  LineProject p(static_cast<int>(state.range(0)));
  std::vector<double> undos, commits;
  int n = 0;
  for (auto _ : state) {
    const EntityId line = p.lines[static_cast<std::size_t>(n) % p.lines.size()];
    auto t0 = Clock::now();
    auto committed = rt().block_on(p.project->commit_patch(p.translation(line, ++n)));
    auto t1 = Clock::now();
    if (!committed) {
      state.SkipWithError(committed.error().to_string().c_str());
      break;
    }
    commits.push_back(ms(t1 - t0));
    t0 = Clock::now();
    auto undone = rt().block_on(p.project->session.undo_many({committed->revision}));
    t1 = Clock::now();
    if (!undone) {
      state.SkipWithError(undone.error().message().c_str());
      break;
    }
    undos.push_back(ms(t1 - t0));
  }
  state.counters["undo_ms"] = median(undos);
  state.counters["commit_ms"] = median(commits);
  // This is a ratio of medians, not the median of per-iteration ratios.
  state.counters["undo_per_commit"] = median(undos) / median(commits);
}

// The commands over the state registry, as the dispatcher runs them.
struct Commands {
  runtime::StateRegistry states;
  app::AppHandle handle{states, rt().executor()};
  app::CommandTable table;
  std::shared_ptr<app::CurrentProject> current = std::make_shared<app::CurrentProject>();

  explicit Commands(session::OpenProject project) {
    states.manage(current);
    states.manage(std::make_shared<app::Processing>());
    states.manage(std::make_shared<app::CanvasChannel>());
    states.manage(desktop::testing::blank_desktop());
    app::commands::register_editing_commands(table);
    auto install = [](app::CurrentProject* c, session::OpenProject* p) -> runtime::Task<void> {
      auto guard = co_await c->slot.lock();
      guard->emplace(std::move(*p));
    };
    rt().block_on(install(current.get(), &project));
  }

  shell::IpcReply call(const std::string& name, std::string body) {
    auto run = [](app::CommandBody b, shell::IpcRequest request, app::AppHandle* a) -> runtime::Task<shell::IpcReply> {
      app::Call c(std::move(request), *a);
      co_return co_await b(c);
    };
    return rt().block_on(run(table.body(*wire::find_command(name)), shell::IpcRequest{name, std::move(body), false, "main"}, &handle));
  }

  using Commit = std::function<runtime::Task<Result<session::CommitOutcome, Error>>(session::OpenProject&)>;
  Result<session::CommitOutcome, Error> with_project(Commit f) {
    auto run = [](app::CurrentProject* c, Commit f) -> runtime::Task<Result<session::CommitOutcome, Error>> {
      auto guard = co_await c->slot.lock();
      co_return co_await f(**guard);
    };
    return rt().block_on(run(current.get(), std::move(f)));
  }
};

void BM_SetTranslation(benchmark::State& state) {
  LineProject p(static_cast<int>(state.range(0)));
  // The line ids are copied first because the project is moved into Commands on the next line,
  // after which `p` is not used.
  const std::vector<EntityId> lines = p.lines;
  Commands commands(std::move(*p.project));
  std::vector<double> full, bare;
  int n = 0;
  for (auto _ : state) {
    const EntityId line = lines[static_cast<std::size_t>(n) % lines.size()];
    const std::string body = nlohmann::json{{"layer", line.to_string()}, {"text", "typed " + std::to_string(++n)}}.dump();
    auto t0 = Clock::now();
    const shell::IpcReply reply = commands.call("set_translation", body);
    auto t1 = Clock::now();
    if ((reply.kind == shell::IpcReply::Kind::Error)) {
      state.SkipWithError(reply.text.c_str());
      break;
    }
    full.push_back(ms(t1 - t0));
    const std::string text = "bare " + std::to_string(++n);
    t0 = Clock::now();
    // The bare side builds and commits the same kind of patch under the CurrentProject lock. It
    // has no argument parsing, canvas refresh or push, which is what frame_overhead isolates.
    auto committed = commands.with_project([&](session::OpenProject& o) -> runtime::Task<Result<session::CommitOutcome, Error>> {
      auto patch = app::translation::set_text_patch(*o.session.current_snapshot(), line, text, o.edition.text);
      if (!patch) co_return unexpected(std::move(patch).error());
      co_return co_await o.commit_patch(std::move(patch).value());
    });
    t1 = Clock::now();
    if (!committed) {
      state.SkipWithError(committed.error().to_string().c_str());
      break;
    }
    bare.push_back(ms(t1 - t0));
  }
  state.counters["command_ms"] = median(full);
  state.counters["bare_commit_ms"] = median(bare);
  // For example, 11 ms end to end against 10 ms bare gives 0.10, the stated limit.
  state.counters["frame_overhead"] = median(full) / median(bare) - 1.0;
}

void BM_TranslationPreview(benchmark::State& state) {
  LineProject p(static_cast<int>(state.range(0)));
  std::vector<double> previews, commits;
  int n = 0;
  for (auto _ : state) {
    const EntityId line = p.lines[static_cast<std::size_t>(n) % p.lines.size()];
    auto t0 = Clock::now();
    // The preview is computed directly on the open project, with no command layer and no lock, and
    // only its duration is kept.
    auto preview = app::preview::translation_snapshot(*p.project, line, "typed " + std::to_string(++n));
    auto t1 = Clock::now();
    if (!preview) {
      state.SkipWithError(preview.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(preview);
    previews.push_back(ms(t1 - t0));
    // The patch is built before t0, so commit_ms covers commit_patch alone. This commit also moves
    // the project on, so the next preview runs against a changed scene.
    scene::ScenePatch patch = p.translation(line, ++n);
    t0 = Clock::now();
    auto committed = rt().block_on(p.project->commit_patch(std::move(patch)));
    t1 = Clock::now();
    if (!committed) {
      state.SkipWithError(committed.error().to_string().c_str());
      break;
    }
    commits.push_back(ms(t1 - t0));
  }
  state.counters["preview_ms"] = median(previews);
  state.counters["commit_ms"] = median(commits);
  state.counters["preview_per_commit"] = median(previews) / median(commits);
}

// One page of 200 lines and 200 paint layers (400 layers) and 200 regions (the lines' bubbles).
void BM_PageView(benchmark::State& state) {
  // An empty in-memory scene with a freshly generated document id. The BlobSnapshot carries the
  // same document and revision as the state it accompanies.
  const scene::SceneSnapshot empty = [] {
    scene::BlobSnapshot blobs;
    auto s = scene::SceneState::empty(record::DocumentId::generate());
    blobs.document = s.document();
    blobs.revision = s.revision();
    return *scene::SceneSnapshot::create(std::make_shared<const scene::SceneState>(std::move(s)), blobs);
  }();
  scene::SceneEdit edit = empty.edit();
  const EntityId page = *edit.create_page(scene::Page{"p", 800, 1200}, scene::SiblingPosition::end());
  for (int i = 0; i < 200; ++i) {
    // Paint layers are inserted at the start and everything else at the end, so the 200 paint
    // layers end up ahead of the lines, in reverse order of creation.
    const EntityId paint = *edit.create_entity(page, scene::SiblingPosition::start());
    (void)scene::app::write_layer_raster(edit, paint, scene::RasterLayer{{}, "Paint", scene::RasterLayerKind::Paint});
    const EntityId region = *edit.create_entity(page, scene::SiblingPosition::end());
    (void)scene::app::write_geometry(edit, region, scene::Geometry::rectangle(i, i, 30, 20));
    (void)scene::app::write_analysis_region(edit, region, scene::Region{{}, scene::region_kinds::bubble(), "bubble"});
    // Each line's content is related to its bubble region through kRecognizedFrom, so the view has
    // regions linked to lines.
    const EntityId content = *edit.write_text_content(page, scene::SiblingPosition::end());
    (void)scene::app::write_text_source(edit, content, scene::TextRecord{"source text", {}, std::nullopt});
    (void)edit.create_relation(scene::relation_kinds::kRecognizedFrom, content, region);
    const EntityId line =
        *edit.write_text_layers(page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), content, scene::TextLayout{});
    (void)scene::app::write_text_translation(edit, line, scene::TextRecord{"TRANSLATION", {}, std::nullopt});
  }
  auto patch = scene::SceneEdit::finish(std::move(edit));
  if (!patch) {
    state.SkipWithError(patch.error().message().c_str());
    return;
  }
  // The snapshot wraps the patch's resulting state directly, with nothing committed or written to
  // disk.
  scene::BlobSnapshot blobs;
  blobs.document = patch->result()->document();
  blobs.revision = patch->result()->revision();
  const scene::SceneSnapshot snapshot = *scene::SceneSnapshot::create(patch->result(), blobs);
  // This first untimed call checks that the view succeeds and supplies the reference tree. Parsing
  // into ordered_json keeps the view's key order, so the dump writes the same layout.
  auto first = app::commands::page_view(snapshot, page, "en");
  if (!first) {
    state.SkipWithError(first.error().to_string().c_str());
    return;
  }
  const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(*first);
  std::vector<double> views, dumps;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto view = app::commands::page_view(snapshot, page, "en");
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(view);
    views.push_back(ms(t1 - t0));
    t0 = Clock::now();
    // The reference is serialising an already-built tree; view_per_dump shows what the view costs
    // beyond that.
    std::string dumped = tree.dump();
    t1 = Clock::now();
    benchmark::DoNotOptimize(dumped);
    dumps.push_back(ms(t1 - t0));
  }
  state.counters["view_ms"] = median(views);
  state.counters["dump_ms"] = median(dumps);
  state.counters["view_per_dump"] = median(views) / median(dumps);
  // Both counts are read from the view's own output, so a run shows how many layers and regions it
  // actually returned.
  state.counters["layers"] = static_cast<double>(tree["layers"].size());
  state.counters["regions"] = static_cast<double>(tree["regions"].size());
}

// Arg is the page count. 41 iterations is odd, so the median is the exact middle sample, index 20.
// Real time is used because the work runs on the runtime's threads through block_on.
BENCHMARK(BM_UndoOneLine)->Arg(1000)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetTranslation)->Arg(1000)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TranslationPreview)->Arg(1000)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();
// 31 iterations again give an odd count and an exact middle median, index 15.
BENCHMARK(BM_PageView)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
