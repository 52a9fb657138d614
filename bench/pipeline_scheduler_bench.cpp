// Handing out and completing work items: 1,000 pages × 4 stages, the run's own loop without stages
// (fill up to the limits, complete the oldest running item, fill again). Time per item.
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "pipeline/scheduler.h"

namespace {

using namespace lurafe;
using pipeline::Stage;

// Each call generates fresh ids, so the pages differ from run to run.
std::vector<record::EntityId> page_ids(int n) {
  std::vector<record::EntityId> out;
  for (int i = 0; i < n; ++i) out.push_back(record::EntityId::generate());
  return out;
}

void BM_SchedulerNextComplete(benchmark::State& state) {
  const auto pages = page_ids(1000);
  const std::vector<Stage> stages = {Stage::Detection, Stage::Ocr, Stage::Translation, Stage::Inpainting};
  // The first argument is the concurrency; the second is passed to the Scheduler as true when
  // nonzero.
  const std::size_t concurrency = static_cast<std::size_t>(state.range(0));
  std::size_t items = 0;
  for (auto _ : state) {
    pipeline::Scheduler s(pages, stages, concurrency, state.range(1) != 0);
    pipeline::InFlight in_flight{};
    std::deque<pipeline::ItemRef> running;
    for (;;) {
      // Counting each handed-out item in in_flight before asking again lets next see the per-stage
      // load and stop at its limits.
      while (auto item = s.next(in_flight)) {
        ++in_flight[pipeline::stage_index(item->stage)];
        running.push_back(*item);
      }
      // Nothing running after a fill means nothing more will be handed out, which ends the run.
      if (running.empty()) break;
      const pipeline::ItemRef done = running.front();
      running.pop_front();
      --in_flight[pipeline::stage_index(done.stage)];
      // The oldest item is completed first, and its stage count drops before complete is called.
      s.complete(done.page, done.stage);
      ++items;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
  // Items add up over all iterations; kIsRate with kInvert reports seconds per item.
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Each pair is {concurrency, flag}.
BENCHMARK(BM_SchedulerNextComplete)->Args({1, 0})->Args({5, 0})->Args({5, 1});

}  // namespace
