// Costs of the async primitives, each next to the std:: or thread-based equivalent where one exists:
// an uncontended async mutex against std::mutex, a contended one against std::mutex under the same
// number of threads, waking waiters through a Watch, and a blocking-pool round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/pool.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "runtime/watch.h"

namespace {

using lurafe::runtime::AsyncMutex;
using lurafe::runtime::Gate;
using lurafe::runtime::Runtime;
using lurafe::runtime::Task;

// Number of lock or unlock rounds per task per iteration. The items-processed counts multiply by
// it.
constexpr int kBatch = 1000;

// The guard ends with each loop body, so every lock is released before the next one. This is what
// lets other tasks interleave when several run.
Task<void> lock_batch(AsyncMutex& m, long& counter) {
  for (int i = 0; i < kBatch; ++i) {
    auto g = co_await m.lock();
    ++counter;
  }
}

// A single task on one worker never finds the lock held. block_on drives each batch to completion
// before the next iteration.
void BM_AsyncMutexUncontended(benchmark::State& state) {
  Runtime rt({.worker_threads = 1});
  AsyncMutex m;
  long counter = 0;
  for (auto _ : state) rt.block_on(lock_batch(m, counter));
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsyncMutexUncontended)->UseRealTime();

void BM_StdMutexUncontended(benchmark::State& state) {
  std::mutex m;
  long counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::lock_guard g(m);
      ++counter;
    }
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StdMutexUncontended)->UseRealTime();

// `tasks` coroutines on 4 workers, each taking the lock kBatch times.
void BM_AsyncMutexContended(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  Runtime rt({.worker_threads = 4});
  AsyncMutex m;
  long counter = 0;
  for (auto _ : state) {
    // Both are fresh each iteration. fetch_sub returns the previous value, so seeing 1 means this
    // task finished last and opens the gate.
    std::atomic<int> left{tasks};
    Gate done;
    auto body = [&]() -> Task<void> {
      co_await lock_batch(m, counter);
      if (left.fetch_sub(1) == 1) done.open();
    };
    // The tasks are spawned onto the four workers. The calling thread only waits on the gate, and
    // with Arg(64) there are 16 tasks per worker.
    for (int t = 0; t < tasks; ++t) rt.spawn(body());
    rt.block_on(done.wait());
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * tasks * kBatch);
}
BENCHMARK(BM_AsyncMutexContended)->Arg(4)->Arg(64)->UseRealTime();

void BM_StdMutexContended(benchmark::State& state) {
  std::mutex m;
  long counter = 0;
  for (auto _ : state) {
    // The four threads are created and joined inside the timed loop, so thread start-up is part of
    // this figure.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kBatch; ++i) {
          std::lock_guard g(m);
          ++counter;
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * 4 * kBatch);
}
BENCHMARK(BM_StdMutexContended)->UseRealTime();

// Time from set() until all `waiters` tasks have resumed.
void BM_WatchWakeUp(benchmark::State& state) {
  const int waiters = static_cast<int>(state.range(0));
  Runtime rt({.worker_threads = 4});
  for (auto _ : state) {
    // Creating the watch, spawning the waiters and waiting for all of them to start are kept out
    // of the timing.
    state.PauseTiming();
    lurafe::runtime::Watch<int> watch;
    std::atomic<int> parked{0};
    std::atomic<int> left{waiters};
    Gate all_parked;
    Gate done;
    auto body = [&]() -> Task<void> {
      if (parked.fetch_add(1) + 1 == waiters) all_parked.open();
      (void)co_await watch.wait();
      if (left.fetch_sub(1) == 1) done.open();
    };
    for (int w = 0; w < waiters; ++w) rt.spawn(body());
    rt.block_on(all_parked.wait());
    state.ResumeTiming();
    // Timing covers only set() through the last waiter's resumption.
    watch.set(1);
    rt.block_on(done.wait());
  }
  state.SetItemsProcessed(state.iterations() * waiters);
}
BENCHMARK(BM_WatchWakeUp)->Arg(1)->Arg(100)->UseRealTime();

Task<void> blocking_batch(lurafe::runtime::BlockingPool& pool, int n) {
  for (int i = 0; i < n; ++i) {
    // Each call runs the lambda on the pool and resumes this task with its result. The 100 round
    // trips run one after another, matching the items count below.
    int v = co_await lurafe::runtime::blocking(pool, [i] { return i; });
    benchmark::DoNotOptimize(v);
  }
}

void BM_BlockingRoundTrip(benchmark::State& state) {
  Runtime rt({.worker_threads = 1});
  lurafe::runtime::BlockingPool pool;
  for (auto _ : state) rt.block_on(blocking_batch(pool, 100));
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BlockingRoundTrip)->UseRealTime();

}  // namespace
