// The dispatcher's own cost per call: matching a name, and a whole call of a trivial body (spawned on
// the runtime, arguments read, answered) measured from handle() to the answer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "runtime/runtime.h"
#include "wire/catalogue.h"

namespace {

using namespace lurafe;

// Each iteration matches every catalogued command name plus the two names appended below, so one
// item is one match and each iteration adds that many items.
void BM_MatchEveryName(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& s : wire::command_specs()) names.emplace_back(s.name);
  names.emplace_back("Undo");
  names.emplace_back("plugin:window|close");
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(app::Dispatcher::match(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_MatchEveryName);

// The body under test only reads the "name" argument and answers it as JSON, so nearly all of the
// measured time is spent spawning, dispatching and replying.
runtime::Task<shell::IpcReply> trivial(app::Call& call) {
  auto name = LURAFE_ARG(call.arg<std::string>("name"));
  co_return app::json_reply(name);
}

void BM_TrivialCallRoundTrip(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  runtime::StateRegistry states;
  app::AppHandle handle(states, rt.executor());
  app::CommandTable table;
  // Registering this body under "open_project" means a request with that name reaches it instead
  // of the real command.
  table.set("open_project", trivial);
  app::Dispatcher dispatcher(handle, table, {});
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // handle() returns before the answer arrives, so the loop waits on the condition variable until
  // the responder runs. `done` is reset under the lock first, so the previous iteration's true
  // cannot end the wait early.
  for (auto _ : state) {
    {
      std::lock_guard lock(mu);
      done = false;
    }
    shell::Responder responder([&](shell::IpcReply) {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_one();
    });
    dispatcher.handle(shell::IpcRequest{"open_project", R"({"name":"Vol. 1"})", false, "main"}, responder);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
}
// The call runs on the runtime's worker threads, so CPU time on the benchmark thread would miss
// most of it.
BENCHMARK(BM_TrivialCallRoundTrip)->UseRealTime();

void BM_ReportTimingInPlace(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 1});
  runtime::StateRegistry states;
  app::AppHandle handle(states, rt.executor());
  // The command table is empty and the loop never waits for the responder. The two-string_view
  // callback passed here ignores what it receives.
  app::Dispatcher dispatcher(handle, app::CommandTable{}, [](std::string_view, std::string_view) {});
  for (auto _ : state) {
    shell::Responder responder([](shell::IpcReply r) { benchmark::DoNotOptimize(r); });
    dispatcher.handle(shell::IpcRequest{"report_timing", R"({"label":"first screen","detail":"12 ms"})", false, "main"},
                      responder);
  }
}
BENCHMARK(BM_ReportTimingInPlace);

}  // namespace
