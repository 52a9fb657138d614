/*
 * Checks Runtime end to end. block_on returns a task's result or rethrows its exception, and
 * spawned tasks spread over the workers. Death tests cover an escaping exception and block_on from
 * a worker. Shutdown destroys the frames of tasks still waiting and can be repeated; a spawn after
 * it is dropped. Further tests cover sleep_for, tasks on a plain io_context, a child task running
 * on a strand of its own beside a blocked parent, and the single shell runtime.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/sync.h"
#include "runtime/test_support.h"

namespace lurafe::runtime {
namespace {

using namespace std::chrono_literals;

Task<int> add(int a, int b) { co_return a + b; }

Task<int> fails() {
  // The throw is inside a coroutine (the co_return makes it one), so it is stored and only
  // surfaces when the task is awaited.
  throw std::runtime_error("no such page");
  co_return 0;
}

TEST(Runtime, BlockOnReturnsTheResultOrRethrows) {
  Runtime rt({.worker_threads = 2});
  EXPECT_EQ(rt.block_on(add(2, 3)), 5);
  EXPECT_THROW(
      {
        try {
          // block_on_void stores the exception in its promise, and future::get rethrows it on this
          // thread.
          rt.block_on(fails());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no such page");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(rt.worker_count(), 2u);
}

TEST(Runtime, SpawnedTasksRunConcurrentlyOnTheWorkers) {
  Runtime rt({.worker_threads = 4});
  constexpr int kTasks = 200;
  std::atomic<int> done{0};
  Gate all_done;
  // Named: a coroutine lambda's captures live in the lambda object, which must outlive the task.
  auto body = [&]() -> Task<void> {
    for (int step = 0; step < 5; ++step) {
      EXPECT_TRUE(Runtime::on_worker_thread());
      co_await testing::yield();
    }
    if (done.fetch_add(1) + 1 == kTasks) all_done.open();
  };
  for (int i = 0; i < kTasks; ++i) rt.spawn(body());
  testing::run(rt, all_done.wait());
  EXPECT_EQ(done.load(), kTasks);
  // The test thread itself is no worker, so on_worker_thread is false here.
  EXPECT_FALSE(Runtime::on_worker_thread());

  // Two tasks that can only finish together: they must be on two workers at once.
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  // Each copy spins until both have arrived, which needs them on two workers at once; on one
  // worker the first would spin for 10 s and met would stay below 2.
  auto rendezvous = [&]() -> Task<void> {
    arrived.fetch_add(1);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (arrived.load() == 2) met.fetch_add(1);
    co_return;
  };
  rt.spawn(rendezvous());
  rt.block_on(rendezvous());
  // block_on returns when its own copy ends; the spawned copy may still be finishing, so poll for
  // up to about a second.
  for (int i = 0; i < 1000 && met.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(met.load(), 2);
}

TEST(Runtime, SpawnDiscardsAResult) {
  Runtime rt({.worker_threads = 1});
  Gate ran;
  auto body = [&]() -> Task<int> {
    ran.open();
    co_return 7;
  };
  // A Task<int> goes through discard, which awaits it and drops the 7.
  rt.spawn(body());
  testing::run(rt, ran.wait());
}

TEST(RuntimeDeathTest, AnExceptionEscapingASpawnedTaskEndsTheProcessWithItsMessage) {
  // The threadsafe style re-runs the test binary for the death check, needed because runtime
  // threads already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime rt({.worker_threads = 2});
        rt.spawn(fails());
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(1), "no such page");
}

TEST(RuntimeDeathTest, BlockOnFromAWorkerIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime rt({.worker_threads = 1});
        auto body = [&]() -> Task<void> {
          // Inside a worker t_worker is true, so block_on_void panics before spawning anything.
          rt.block_on(add(1, 1));
          co_return;
        };
        rt.spawn(body());
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(1), "block_on called from a runtime worker thread");
}

// Sets a flag when destroyed: shows that a task's frame was released.
struct Witness {
  std::atomic<int>* destroyed;
  ~Witness() { destroyed->fetch_add(1); }
};

TEST(Runtime, ShutdownReleasesTasksStillWaiting) {
  std::atomic<int> destroyed{0};
  Gate never;
  AsyncMutex mutex;
  // The held guard keeps the mutex locked, so the even-numbered tasks suspend in m.lock().
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  {
    Runtime rt({.worker_threads = 2});
    Gate started;
    std::atomic<int> count{0};
    for (int i = 0; i < 4; ++i) {
      rt.spawn([](Gate& never, AsyncMutex& m, Gate& started, std::atomic<int>& count,
                  std::atomic<int>* destroyed, int i) -> Task<void> {
        Witness w{destroyed};
        // The fourth task to start opens started, so shutdown begins only after all four bodies
        // have begun.
        if (count.fetch_add(1) == 3) started.open();
        if (i % 2) {
          co_await never.wait();
        } else {
          auto g = co_await m.lock();
        }
        ADD_FAILURE() << "a waiting task went on after shutdown";
      }(never, mutex, started, count, &destroyed, i));
    }
    testing::run(rt, started.wait());
    // Destroying the context destroys each suspended frame, running its Witness destructor, so all
    // four count.
    rt.shutdown();
    EXPECT_EQ(destroyed.load(), 4);
  }
  // The primitives still work after their waiters went away with the runtime.
  held.reset();
  // Releasing held must leave the mutex free, not handed to a waiter whose frame is gone.
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(Runtime, ShutdownTwiceAndDestroyAfterShutdownAreHarmless) {
  Runtime rt({.worker_threads = 1});
  EXPECT_EQ(rt.block_on(add(1, 2)), 3);
  rt.shutdown();
  rt.shutdown();
  // stopped is already set, so spawn returns without co_spawn and the task never starts.
  rt.spawn(add(1, 2));  // dropped: nothing runs it any more
}

TEST(Runtime, SleepForWaitsOnTheTasksExecutor) {
  Runtime rt({.worker_threads = 1});
  auto start = std::chrono::steady_clock::now();
  rt.block_on(sleep_for(5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

TEST(Runtime, TasksCanRunOnAPlainIoContext) {
  boost::asio::io_context ctx;
  int result = 0;
  auto body = [&]() -> Task<void> { result = co_await add(20, 22); };
  // task_executor finds the io_context executor inside and makes a strand on it; ctx.run returns
  // once the task's work is done.
  spawn(ctx.get_executor(), body());
  ctx.run();
  EXPECT_EQ(result, 42);
}

TEST(Runtime, ATaskSpawnedFromATaskRunsBesideIt) {
  Runtime rt({.worker_threads = 2});
  std::atomic<bool> child_ran{false};
  auto child = [&]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // Asio's || runs both branches as sub-tasks; the child's strand keeps them from running at
    // once.
    co_await (sleep_for(1ms) || sleep_for(2ms));  // its own strand keeps the branches apart
    child_ran = true;
  };
  auto parent = [&]() -> Task<bool> {
    // current_executor gives the parent's strand. spawn unwraps it to its io_context and makes a
    // new strand, so the child is not queued behind the blocked parent.
    spawn(co_await current_executor(), child());
    // Blocks this worker on purpose: the child can only run elsewhere.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!child_ran && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    co_return child_ran.load();
  };
  // With two workers, the child can run on the one the parent is not blocking.
  EXPECT_TRUE(rt.block_on(parent()));
}

TEST(Runtime, ShellRuntimeIsOneProcessWideInstance) {
  Runtime& a = shell_runtime();
  Runtime& b = shell_runtime();
  // The function-local static pointer is created once, so both calls return the same runtime.
  EXPECT_EQ(&a, &b);
  EXPECT_GE(a.worker_count(), 1u);
  EXPECT_EQ(a.block_on(add(1, 1)), 2);
}

}  // namespace
}  // namespace lurafe::runtime
