// The cost of a log event: rejected by the filter, and written (console tree buffer and trace file).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "log/log.h"
#include "log/subscriber.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe::log;

// The console layer gets a fixed width of 100 and a clock stuck at zero. Its line writer only
// passes each line to DoNotOptimize, so no terminal output is timed. A null `file` means no trace
// file.
std::shared_ptr<Subscriber> subscriber(std::string_view filter, std::unique_ptr<TraceFile> file) {
  ConsoleOptions o;
  o.width = [] { return 100; };
  o.now = [] { return std::chrono::nanoseconds(0); };
  o.write_line = [](std::string_view line) { benchmark::DoNotOptimize(line.data()); };
  return std::make_shared<Subscriber>(Filter::parse(filter, {}), std::make_unique<ConsoleLayer>(o), std::move(file));
}

void BM_Event_FilteredOut(benchmark::State& state) {
  // The info event below is meant to fall outside this filter, so this case times only the
  // rejection path.
  ScopedSubscriber scope(subscriber("warn,lurafe_pipeline=debug", nullptr));
  int n = 0;
  for (auto _ : state) {
    info("lurafe_app::app", "project opened", {{"pages", ++n}, {"path", "/tmp/project"}});
  }
}
BENCHMARK(BM_Event_FilteredOut);

void BM_Event_Written(benchmark::State& state) {
  // The process id in the directory name keeps concurrent runs from sharing a trace directory.
  const fs::path dir = fs::temp_directory_path() / ("lurafe-log-bench-" + std::to_string(::getpid()));
  {
    // The inner scope ends the subscriber and its trace file before the directory is removed.
    ScopedSubscriber scope(subscriber("info", TraceFile::open(dir)));
    int n = 0;
    for (auto _ : state) {
      info("lurafe_app::app", "project opened", {{"pages", ++n}, {"path", "/tmp/project"}});
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Event_Written);

void BM_Event_InSpan(benchmark::State& state) {
  ScopedSubscriber scope(subscriber("info", nullptr));
  for (auto _ : state) {
    // The span is opened and closed on every iteration, with one event inside it.
    Span span(Level::Info, "lurafe_pipeline::runner", "stage", {{"page", 3}});
    info("lurafe_pipeline::runner", "done", {{"ms", 12}});
  }
}
BENCHMARK(BM_Event_InSpan);

}  // namespace
