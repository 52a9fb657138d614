// Jobs: the cost of one `onJob` record of a 500-page job (the copy taken under the registry's lock and
// its JSON text), and a whole job of 200 pages × 4 stages whose stages cost nothing (each finds nothing
// to do), started through the job start on a real project, once with the interface subscribed to
// `onJob` and once without: the ratio of the two is what sending a record per event costs the run.
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "app/commands/processing.h"
#include "app/state.h"
#include "pipeline/run.h"
#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "session/open_project.h"
#include "session_fixture.h"
#include "wire/json_writer.h"
#include "desktop/test_support.h"

namespace {

using namespace lurafe;
using pipeline::Stage;
using record::EntityId;
namespace fs = std::filesystem;

// The final record of a 500-page job at its worst: every page failed with a note, a few in hand.
wire::Job big_record() {
  wire::Job j;
  j.id = app::processing::new_job_id();
  j.state = wire::JobState::Failed;
  j.completed = 1500;
  j.total = 2000;
  j.page = EntityId::generate();
  j.stage = Stage::Translation;
  j.model = "lurafe";
  j.error = "pipeline translation failed: lurafe failed: the service is busy";
  for (int i = 0; i < 500; ++i) {
    const EntityId page = EntityId::generate();
    if (i < 4) j.pages.push_back(page);
    j.failed.push_back(page);
    j.notes.push_back(wire::JobNote{page, EntityId::generate(), "block_refunded", std::string("no text was found")});
  }
  j.changes = 1500;
  j.blocks = wire::BlockProgress{3, 12};
  return j;
}

void BM_JobRecord500Pages(benchmark::State& state) {
  const wire::Job record = big_record();
  std::size_t bytes = 0;
  for (auto _ : state) {
    wire::Job copy = record;
    std::string text = wire::to_json_text(copy, 700 + 40 * (copy.pages.size() + copy.failed.size()) + 160 * copy.notes.size());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JobRecord500Pages)->Unit(benchmark::kMicrosecond);

class NothingToDo final : public pipeline::StageRunner {
 public:
  std::string_view name() const override { return "lurafe"; }
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const pipeline::StageContext&) const override {
    return true;
  }
  runtime::Task<Result<pipeline::StageOutput, Error>> run(pipeline::StageResourcesPtr,
                                                          pipeline::StageContext) const override {
    co_return unexpected(Error("not reached"));
  }
};

// The page's end of `onJob`: counts what arrives.
struct CountingHub : shell::ChannelHub {
  std::atomic<std::uint64_t> messages{0}, bytes{0};
  bool send(std::uint32_t, std::string json) override {
    ++messages;
    bytes += json.size();
    return true;
  }
};

struct JobWorld {
  runtime::Runtime rt{{.worker_threads = 2}};
  runtime::StateRegistry states;
  app::AppHandle app{states, rt.executor()};
  bench::ScratchLibrary library{"lurafe-jobs-bench"};
  std::shared_ptr<CountingHub> hub = std::make_shared<CountingHub>();

  explicit JobWorld(int pages) {
    states.manage(std::make_shared<app::CurrentProject>());
    states.manage(std::make_shared<app::Processing>());
    states.manage(std::make_shared<app::JobChannel>());
    states.manage(desktop::testing::blank_desktop());
    auto table = std::make_shared<pipeline::StageTable>();
    for (auto& slot : *table) slot = std::make_shared<NothingToDo>();
    states.manage(std::make_shared<pipeline::Pipeline>(nullptr, std::move(table)));

    session::OpenProject created = bench::create_project(rt, library.root(), "Bench", bench::ProjectPages{.blank = pages});
    auto install = [](app::CurrentProject* current, session::OpenProject p) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->emplace(std::move(p));
    };
    rt.block_on(install(&app.state<app::CurrentProject>(), std::move(created)));
  }

  void run_one() {
    app::processing::JobRequest request =
        app::processing::presets::process(wire::ScopeProject{}, wire::OperationFull{});
    auto id = rt.block_on(app::processing::start_job(app, std::move(request)));
    if (!id) throw std::runtime_error(id.error().to_string());
    app::Processing& registry = app.state<app::Processing>();
    // The final record goes out right after the job leaves both maps.
    while (registry.registered() > 0 || !registry.records().empty()) std::this_thread::yield();
  }
};

void BM_Job200x4(benchmark::State& state) {
  const bool subscribed = state.range(0) != 0;
  JobWorld world(200);
  if (subscribed) world.app.state<app::JobChannel>().set(shell::Channel(world.hub, 2));
  for (auto _ : state) world.run_one();
  state.counters["records"] = benchmark::Counter(static_cast<double>(world.hub->messages.load()) /
                                                 static_cast<double>(state.iterations()));
  state.counters["record_bytes"] = benchmark::Counter(static_cast<double>(world.hub->bytes.load()) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Job200x4)->ArgName("subscribed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
