// A whole run with stages that cost nothing (each relabels its page) over 200 pages × 4 stages on a
// project in tmpfs, committed through the run's committer (rebase under the project lock, commit, save),
// next to building and committing the same 800 patches directly with `OpenProject::commit_patch` in
// the same process. Reported: both times, their ratio, and the run's peak resident memory.
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "bench_memory.h"
#include "pipeline/run.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "scene/state/edit.h"
#include "session/open_project.h"
#include "session_fixture.h"

namespace {

using namespace lurafe;
using pipeline::Stage;
namespace fs = std::filesystem;

constexpr int kPages = 200;

scene::SceneResult<scene::ScenePatch> relabel(const scene::SceneSnapshot& s, const record::EntityId& page, Stage stage) {
  scene::SceneEdit edit = s.edit();
  scene::Page value = *s.page_ref(page)->page();
  value.label = std::string(pipeline::stage_text(stage));
  LURAFE_TRY(edit.set_page(page, value));
  return scene::SceneEdit::finish(std::move(edit));
}

class Relabel final : public pipeline::StageRunner {
 public:
  std::string_view name() const override { return "lurafe"; }
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const pipeline::StageContext&) const override {
    return false;
  }
  runtime::Task<Result<pipeline::StageOutput, Error>> run(pipeline::StageResourcesPtr,
                                                          pipeline::StageContext c) const override {
    auto patch = relabel(*c.snapshot, c.page, c.stage);
    if (!patch) co_return unexpected(patch.error().to_error());
    co_return pipeline::StageOutput{std::move(patch).value()};
  }
};

// What the application's committer does short of the canvas: under the project lock, rebase onto the
// project's scene, commit and save, record the undo step.
class ProjectCommitter final : public pipeline::Committer {
 public:
  explicit ProjectCommitter(session::OpenProject* p) : project_(p) {}
  runtime::Task<Result<pipeline::CommitResult, Error>> commit(pipeline::PipelineOutput out) override {
    auto guard = co_await lock_.lock();
    auto rebased = scene::ScenePatch::rebase(out.patch, project_->session.current_snapshot()->shared_state());
    if (!rebased) co_return unexpected(rebased.error().to_error());
    auto committed = co_await project_->commit_patch(std::move(rebased).value());
    if (!committed) co_return unexpected(std::move(committed).error());
    project_->record_current_revision(*committed);
    co_return pipeline::CommitResult{pipeline::CommitStatus::Committed, committed->snapshot};
  }

 private:
  session::OpenProject* project_;
  runtime::AsyncMutex lock_;
};

session::OpenProject fresh_project(runtime::Runtime& rt, const fs::path& library) {
  fs::remove_all(library);
  return bench::create_project(rt, library, "P", bench::ProjectPages{.blank = kPages, .width = 1000, .height = 1500});
}

void BM_RunBesideDirectCommits(benchmark::State& state) {
  runtime::Runtime rt;
  const bench::ScratchLibrary scratch("lurafe-pipeline-bench", true);  // in tmpfs
  const fs::path library = scratch.root();
  auto table = std::make_shared<pipeline::StageTable>();
  for (auto& slot : *table) slot = std::make_shared<Relabel>();
  pipeline::Pipeline pipe(nullptr, table);
  double run_s = 0, direct_s = 0;
  std::int64_t rounds = 0;
  lurafe::bench::PeakMemory peak;
  for (auto _ : state) {
    state.PauseTiming();
    session::OpenProject run_project = fresh_project(rt, library / "run");
    session::OpenProject direct_project = fresh_project(rt, library / "direct");
    auto committer = std::make_shared<ProjectCommitter>(&run_project);
    state.ResumeTiming();

    auto t0 = std::chrono::steady_clock::now();
    pipeline::RunRequest request{wire::ScopeProject{}, wire::OperationFull{}, std::make_shared<pipeline::JobControl>()};
    auto r = rt.block_on(pipe.run(run_project.session.current_snapshot(), std::move(request), committer));
    if (!r || r->items_done != kPages * 4) state.SkipWithError("run failed");
    auto t1 = std::chrono::steady_clock::now();
    auto direct = [](session::OpenProject* p) -> runtime::Task<bool> {
      const auto order = p->session.current_snapshot()->state().page_order();
      const std::vector<record::EntityId> pages(order.begin(), order.end());
      for (const record::EntityId& page : pages)
        for (Stage s : pipeline::kPipelineOrder) {
          auto patch = relabel(*p->session.current_snapshot(), page, s);
          if (!patch) co_return false;
          auto c = co_await p->commit_patch(std::move(patch).value());
          if (!c) co_return false;
          p->record_current_revision(*c);
        }
      co_return true;
    };
    if (!rt.block_on(direct(&direct_project))) state.SkipWithError("direct commits failed");
    auto t2 = std::chrono::steady_clock::now();
    run_s += std::chrono::duration<double>(t1 - t0).count();
    direct_s += std::chrono::duration<double>(t2 - t1).count();
    ++rounds;
  }
  state.counters["run_ms"] = run_s * 1000 / static_cast<double>(rounds);
  state.counters["direct_ms"] = direct_s * 1000 / static_cast<double>(rounds);
  state.counters["ratio"] = run_s / direct_s;
  peak.report(state);
}
BENCHMARK(BM_RunBesideDirectCommits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
