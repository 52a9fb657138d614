/*
 * Checks the pools from both sides. Coroutines run on a Runtime through testing::run and await
 * blocking and compute jobs: values, move-only results and callables, and exceptions come back,
 * and the caller resumes on a runtime worker. Other tests drive BlockingPool::submit directly with
 * latches and atomics to check three things: growth to max_threads before queueing, idle threads
 * ending, and the queue draining in order before destruction. A last test shows Runtime::shutdown
 * returning only after a pool job that writes into a suspended frame has finished.
 */
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "runtime/test_support.h"

namespace lurafe::runtime {
namespace {

using namespace std::chrono_literals;

Task<void> blocking_round_trip(BlockingPool& pool) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  // Capturing the caller's locals by reference works because the coroutine stays suspended in
  // offload until the job has run.
  int value = co_await blocking(pool, [&] {
    ran_on = std::this_thread::get_id();
    EXPECT_FALSE(Runtime::on_worker_thread());
    return 41 + 1;
  });
  EXPECT_EQ(value, 42);
  // The job ran on a pool thread, not on the worker that awaited it.
  EXPECT_NE(ran_on, caller);
  EXPECT_TRUE(Runtime::on_worker_thread());  // back on the runtime

  // Move-only results and callables.
  // (Named first: g++ 12 destroys the captures of a lambda built inside a co_await expression twice.)
  auto owned = std::make_unique<int>(5);
  // The lambda is move-only because it owns a unique_ptr, so blocking must take F by value and
  // Outcome must hold the unique_ptr in its optional.
  auto give_back = [p = std::move(owned)]() mutable { return std::move(p); };
  auto out = co_await blocking(pool, std::move(give_back));
  EXPECT_EQ(*out, 5);

  bool threw = false;
  try {
    // Outcome::capture catches the exception on the pool thread as an exception_ptr, and take()
    // rethrows it in the coroutine, so its type and message are kept.
    co_await blocking(pool, []() -> int { throw std::invalid_argument("unreadable file"); });
  } catch (const std::invalid_argument& e) {
    threw = true;
    EXPECT_STREQ(e.what(), "unreadable file");
  }
  EXPECT_TRUE(threw);

  int side = 0;
  // A void callable goes through Outcome<void>, which only records that it ran.
  co_await blocking(pool, [&] { side = 3; });
  EXPECT_EQ(side, 3);
}

TEST(Pool, BlockingJobsReturnResultsAndExceptionsToTheCaller) {
  Runtime rt({.worker_threads = 2});
  BlockingPool pool;
  testing::run(rt, blocking_round_trip(pool));
  // The process-wide pool serves the overload without a pool.
  EXPECT_EQ(rt.block_on(blocking([] { return 7; })), 7);
}

TEST(Pool, BlockingPoolGrowsToItsBoundThenQueues) {
  // The 50 ms idle timeout lets the threads end soon after the jobs do.
  BlockingPool pool({.max_threads = 2, .idle_timeout = std::chrono::milliseconds(50)});
  std::latch release(1);
  std::atomic<int> started{0};
  std::latch all_done(6);
  for (int i = 0; i < 6; ++i) {
    pool.submit(detail::UniqueJob([&] {
      // The first two jobs (fetch_add gives 0 and 1) hold both threads until release. Jobs 3 to 6
      // stay queued because submit starts no third thread and no thread is idle.
      if (started.fetch_add(1) < 2) release.wait();
      all_done.count_down();
    }));
  }
  while (started.load() < 2) std::this_thread::yield();
  // The pause gives a wrongly started third thread time to bump started past 2.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(started.load(), 2);  // the other jobs wait for a free thread
  release.count_down();
  all_done.wait();
  // Idle threads end after the timeout.
  for (int i = 0; i < 200 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  // Each worker's wait_for times out after 50 ms idle, it leaves its loop and decrements threads.
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Pool, BlockingPoolRunsQueuedJobsInOrderBeforeItIsDestroyed) {
  std::vector<int> order;  // one thread: no lock needed
  {
    BlockingPool pool({.max_threads = 1});
    // The destructor sets stopping, but the worker empties the deque before it checks stopping, so
    // all 20 run in FIFO order before the pool is gone.
    for (int i = 0; i < 20; ++i) pool.submit(detail::UniqueJob([&order, i] { order.push_back(i); }));
  }
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

Task<void> compute_round_trip(ComputePool& pool) {
  // The job is enqueued into the arena, so it reports the arena's concurrency of 3, not the
  // machine's.
  int arena = co_await compute(pool, [] { return tbb::this_task_arena::max_concurrency(); });
  EXPECT_EQ(arena, 3);
  // Parallel algorithms inside a job stay in the pool's arena.
  std::vector<int> squares(1000);
  co_await compute(pool, [&] {
    tbb::parallel_for(0, 1000, [&](int i) {
      // Nested parallel_for tasks stay inside the job's arena.
      EXPECT_EQ(tbb::this_task_arena::max_concurrency(), 3);
      squares[i] = i * i;
    });
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(squares[i], i * i);
  EXPECT_TRUE(Runtime::on_worker_thread());

  bool threw = false;
  try {
    co_await compute(pool, []() -> int { throw std::length_error("image too large"); });
  } catch (const std::length_error& e) {
    threw = true;
    EXPECT_STREQ(e.what(), "image too large");
  }
  EXPECT_TRUE(threw);
}

TEST(Pool, ComputeJobsRunInTheArenaAndReturnResultsAndExceptions) {
  Runtime rt({.worker_threads = 2});
  ComputePool pool(3);
  EXPECT_EQ(pool.concurrency(), 3u);
  testing::run(rt, compute_round_trip(pool));
}

Task<void> many_jobs(ComputePool& compute_pool, BlockingPool& blocking_pool, std::atomic<int>& sum) {
  for (int i = 0; i < 20; ++i) {
    // Each task awaits its jobs one after another, while the 50 tasks interleave over both pools.
    sum += co_await compute(compute_pool, [i] { return i; });
    sum += co_await blocking(blocking_pool, [i] { return i; });
  }
}

TEST(Pool, ManyTasksAwaitJobsAtOnce) {
  Runtime rt({.worker_threads = 4});
  ComputePool compute_pool(2);
  BlockingPool blocking_pool({.max_threads = 4});
  std::atomic<int> sum{0};
  std::atomic<int> finished{0};
  Gate done;
  auto body = [&]() -> Task<void> {
    co_await many_jobs(compute_pool, blocking_pool, sum);
    // Only the 50th task to finish opens the gate.
    if (finished.fetch_add(1) + 1 == 50) done.open();
  };
  for (int t = 0; t < 50; ++t) rt.spawn(body());
  testing::run(rt, done.wait());
  // Each task adds twice 0+1+…+19 = 190, so 380; 50 tasks give 19000.
  EXPECT_EQ(sum.load(), 50 * 2 * (19 * 20 / 2));
}

TEST(Pool, ShutdownWaitsForAJobStillRunningForAWaitingTask) {
  BlockingPool pool;
  std::atomic<bool> job_started{false};
  std::atomic<bool> job_finished{false};
  {
    Runtime rt({.worker_threads = 1});
    auto body = [&]() -> Task<void> {
      std::vector<int> local(16);
      co_await blocking(pool, [&] {
        job_started = true;
        std::this_thread::sleep_for(50ms);
        local.assign(16, 1);  // writes into the waiting frame
        job_finished = true;
      });
      ADD_FAILURE() << "the task went on after shutdown";
    };
    rt.spawn(body());
    while (!job_started) std::this_thread::yield();
    // shutdown destroys the suspended frame holding local, yet job_finished must already be true:
    // it waits for the running job instead of freeing memory the job still writes.
    rt.shutdown();
    EXPECT_TRUE(job_finished.load());
  }
}

}  // namespace
}  // namespace lurafe::runtime
