/*
 * Tests for the async primitives, run either on a single io_context driven by poll() and run(),
 * where spawn order fixes the order of the queue, or on a multi-threaded Runtime for stress and
 * timing cases. Stress tests count tasks inside a section with atomics and check the bound on
 * every entry, and a Gate opened by the last finishing task ends each run. Cancellation is
 * exercised by racing a wait against a timer or yield with the || operator, whose loser is
 * cancelled.
 */
#include "runtime/sync.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <vector>

#include "runtime/cancel.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"
#include "runtime/watch.h"

namespace lurafe::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::yield;

// ---- AsyncMutex

TEST(AsyncMutex, GrantsTheLockInTheOrderOfTheCalls) {
  // One thread: the tasks start in spawn order, so their lock() calls are queued in that order.
  boost::asio::io_context ctx;
  AsyncMutex mutex;
  // Held outside any coroutine, so every task spawned below has to queue.
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());
  std::vector<int> order;
  auto waiter = [&](int i) -> Task<void> {
    auto g = co_await mutex.lock();
    order.push_back(i);
    co_await yield();  // held across an await
    order.push_back(i);
  };
  for (int i = 0; i < 8; ++i) spawn(ctx.get_executor(), waiter(i));
  // poll() runs each task up to its suspension in lock(), queuing them 0 to 7 without finishing
  // any.
  ctx.poll();
  EXPECT_TRUE(order.empty());
  // Releasing the first guard hands the lock to task 0; each task then passes it on when its guard
  // is destroyed at the end of the coroutine.
  first.reset();
  ctx.run();
  // The pairs show that no task got in between another's two pushes, even with the yield between
  // them.
  EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, NewcomersDoNotOvertakeWaiters) {
  boost::asio::io_context ctx;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  std::vector<int> order;
  auto waiter = [&](int i) -> Task<void> {
    auto g = co_await mutex.lock();
    order.push_back(i);
  };
  spawn(ctx.get_executor(), waiter(1));
  ctx.poll();
  held.reset();  // handed to waiter 1, not free
  // Still locked although the guard is gone: ownership moved to waiter 1, which has not run yet.
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());
  // Waiter 2 arrives while waiter 1 owns the lock but before it runs, and must not get in first.
  spawn(ctx.get_executor(), waiter(2));
  ctx.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsyncMutex, KeepsMutualExclusionUnderStress) {
  Runtime rt({.worker_threads = 4});
  AsyncMutex mutex;
  constexpr int kTasks = 64;
  constexpr int kRounds = 200;
  long counter = 0;  // guarded only by the async mutex
  // inside counts tasks in the critical section; each entry expects 0 before it and each exit 1,
  // so any overlap fails.
  std::atomic<int> inside{0};
  std::atomic<int> finished{0};
  Gate done;
  auto body = [&]() -> Task<void> {
    for (int r = 0; r < kRounds; ++r) {
      auto g = co_await mutex.lock();
      EXPECT_EQ(inside.fetch_add(1), 0);
      long seen = counter;
      // Yielding every fourth round lets other workers run while the lock is held, so a lost
      // update would show in counter.
      if (r % 4 == 0) co_await yield();
      counter = seen + 1;
      EXPECT_EQ(inside.fetch_sub(1), 1);
    }
    // The last task to finish opens done, which is what the test thread waits on.
    if (finished.fetch_add(1) + 1 == kTasks) done.open();
  };
  for (int t = 0; t < kTasks; ++t) rt.spawn(body());
  testing::run(rt, done.wait());
  // 64 tasks times 200 rounds: 12800 increments if none was lost.
  EXPECT_EQ(counter, long{kTasks} * kRounds);
}

TEST(AsyncMutex, ACancelledWaitLeavesTheQueue) {
  Runtime rt({.worker_threads = 2});
  AsyncMutex mutex;
  auto body = [&]() -> Task<void> {
    auto held = co_await mutex.lock();
    // A wait given up by timeout: the waiter is gone, the lock still held by us.
    auto r = co_await (mutex.lock() || sleep_for(5ms));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_TRUE(mutex.is_locked());
    held.unlock();
    EXPECT_FALSE(mutex.is_locked());  // no phantom owner
    auto again = mutex.try_lock();
    EXPECT_TRUE(again.has_value());
  };
  testing::run(rt, body());
}

TEST(AsyncMutex, AsyncLockedGivesAccessOnlyUnderTheLock) {
  Runtime rt({.worker_threads = 2});
  AsyncLocked<std::vector<int>> values;
  auto body = [&]() -> Task<void> {
    {
      auto g = co_await values.lock();
      g->push_back(1);
      // The guard from lock() is still alive in this block, so try_lock fails.
      EXPECT_FALSE(values.try_lock().has_value());
    }
    // The inner guard has ended, so the lock is free again.
    auto g = values.try_lock();
    EXPECT_TRUE(g.has_value());
    EXPECT_EQ((**g).size(), 1u);
  };
  testing::run(rt, body());
}

// ---- AsyncRwLock

TEST(AsyncRwLock, ReadersShareAndWritersExcludeUnderStress) {
  Runtime rt({.worker_threads = 4});
  AsyncRwLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> max_readers{0};
  std::atomic<int> finished{0};
  long value = 0;
  Gate done;
  constexpr int kTasks = 32;
  auto body = [&](int t) -> Task<void> {
    for (int r = 0; r < 100; ++r) {
      // (t + r) % 5 == 0 picks one round in five as a write, so each of the 32 tasks writes 20
      // times across its 100 rounds.
      if ((t + r) % 5 == 0) {
        auto g = co_await lock.write();
        EXPECT_EQ(writers.fetch_add(1), 0);
        EXPECT_EQ(readers.load(), 0);
        long seen = value;
        co_await yield();
        value = seen + 1;
        writers.fetch_sub(1);
      } else {
        auto g = co_await lock.read();
        int now = readers.fetch_add(1) + 1;
        int prev = max_readers.load();
        // Raises max_readers to now unless another thread already recorded a larger value;
        // compare_exchange_weak reloads prev on failure.
        while (now > prev && !max_readers.compare_exchange_weak(prev, now)) {
        }
        EXPECT_EQ(writers.load(), 0);
        co_await yield();
        readers.fetch_sub(1);
      }
    }
    if (finished.fetch_add(1) + 1 == kTasks) done.open();
  };
  for (int t = 0; t < kTasks; ++t) rt.spawn(body(t));
  testing::run(rt, done.wait());
  // 32 * 100 / 5 = 640 writes, each adding one.
  EXPECT_EQ(value, kTasks * 100 / 5);
  // More than one reader inside at once shows that reads do share.
  EXPECT_GT(max_readers.load(), 1);
}

TEST(AsyncRwLock, AReaderArrivingAfterAWaitingWriterWaitsBehindIt) {
  boost::asio::io_context ctx;
  AsyncRwLock lock;
  std::vector<std::string> order;
  auto first = lock.try_read();
  ASSERT_TRUE(first);
  auto writer = [&]() -> Task<void> {
    auto g = co_await lock.write();
    order.push_back("w");
  };
  auto reader = [&](std::string name) -> Task<void> {
    auto g = co_await lock.read();
    order.push_back(name);
    co_await yield();
  };
  spawn(ctx.get_executor(), writer());
  // The writer queues behind the held read lock.
  ctx.poll();
  EXPECT_FALSE(lock.try_read());  // the writer is queued: no new reader gets in
  spawn(ctx.get_executor(), reader("r1"));
  spawn(ctx.get_executor(), reader("r2"));
  // r1 and r2 queue behind the writer, in that order.
  ctx.poll();
  EXPECT_TRUE(order.empty());
  // With the last reader gone, grant() admits the writer alone; when its guard ends, r1 and r2
  // enter together.
  first.reset();
  ctx.run();
  EXPECT_EQ(order, (std::vector<std::string>{"w", "r1", "r2"}));
  EXPECT_TRUE(lock.try_write().has_value());
}

TEST(AsyncRwLock, CancellingTheWaitingWriterLetsTheReadersBehindItIn) {
  Runtime rt({.worker_threads = 2});
  AsyncRwLock lock;
  auto body = [&]() -> Task<void> {
    auto r1 = co_await lock.read();
    Gate writer_gave_up;
    std::atomic<bool> second_reader_in{false};
    auto give_up = [&]() -> Task<void> {
      // The writer queues behind r1's read lock and gives up after 20 ms.
      auto r = co_await (lock.write() || sleep_for(20ms));
      EXPECT_EQ(r.index(), 1u);
      writer_gave_up.open();
    };
    auto second = [&]() -> Task<void> {
      co_await sleep_for(5ms);  // queued behind the writer
      auto g = co_await lock.read();
      second_reader_in = true;
    };
    // If cancelling the writer did not re-grant, the second reader would stay queued behind a
    // writer that is gone and this would never finish.
    co_await (give_up() && second());
    EXPECT_TRUE(writer_gave_up.is_open());
    EXPECT_TRUE(second_reader_in.load());
  };
  testing::run(rt, body());
}

// ---- AsyncSemaphore

TEST(Semaphore, PermitsBoundTheTasksInsideUnderStress) {
  Runtime rt({.worker_threads = 4});
  AsyncSemaphore sem(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  Gate done;
  auto body = [&]() -> Task<void> {
    for (int r = 0; r < 50; ++r) {
      auto p = co_await sem.acquire();
      int now = inside.fetch_add(1) + 1;
      // Three permits, so never more than three tasks inside.
      EXPECT_LE(now, 3);
      int prev = most.load();
      while (now > prev && !most.compare_exchange_weak(prev, now)) {
      }
      co_await yield();
      inside.fetch_sub(1);
    }
    // 40 tasks of 50 rounds each; the last to finish opens done.
    if (finished.fetch_add(1) + 1 == 40) done.open();
  };
  for (int t = 0; t < 40; ++t) rt.spawn(body());
  testing::run(rt, done.wait());
  EXPECT_EQ(sem.available(), 3u);
  EXPECT_GT(most.load(), 1);
}

TEST(Semaphore, OnePermitIsAGateAndLargeRequestsAreNotOvertaken) {
  boost::asio::io_context ctx;
  AsyncSemaphore sem(1);
  std::vector<std::string> order;
  auto take = [&](std::string name, std::size_t n) -> Task<void> {
    auto p = co_await sem.acquire(n);
    order.push_back(name);
  };
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  EXPECT_FALSE(sem.try_acquire());
  // Both requests queue behind the held permit: "two" first, then "one".
  spawn(ctx.get_executor(), take("two", 2));
  spawn(ctx.get_executor(), take("one", 1));
  ctx.poll();
  held->release();  // 1 free: not enough for "two", and "one" must not pass it
  ctx.poll();
  EXPECT_TRUE(order.empty());
  // Now 2 are free: "two" takes both, and when its Permit ends they return and "one" takes one.
  sem.add_permits(1);
  ctx.run();
  EXPECT_EQ(order, (std::vector<std::string>{"two", "one"}));
  // Both permits came back: the initial one plus the one added.
  EXPECT_EQ(sem.available(), 2u);

  auto p = sem.try_acquire(2);
  ASSERT_TRUE(p);
  // forget() drops the permits without returning them, so the count stays at zero after the Permit
  // is gone.
  p->forget();
  EXPECT_EQ(sem.available(), 0u);
}

TEST(Semaphore, GivingUpALargeRequestLetsTheSmallerOnesBehindItThrough) {
  Runtime rt({.worker_threads = 2});
  AsyncSemaphore sem(1);
  auto body = [&]() -> Task<void> {
    auto big = [&]() -> Task<void> {
      // Five permits can never be had from one, so only the timer can end this wait.
      auto r = co_await (sem.acquire(5) || sleep_for(20ms));
      EXPECT_EQ(r.index(), 1u);
    };
    auto small = [&]() -> Task<void> {
      co_await sleep_for(5ms);  // queued behind the big request
      auto p = co_await sem.acquire(1);
      EXPECT_EQ(p.count(), 1u);
    };
    // small finishes only because cancelling big lets grant() serve the request behind it.
    co_await (big() && small());
    // small's permit came back when it ended; big never took any.
    EXPECT_EQ(sem.available(), 1u);
  };
  testing::run(rt, body());
}

// ---- Watch and Gate

TEST(Watch, WakesEveryWaiterExactlyOnce) {
  Runtime rt({.worker_threads = 4});
  Watch<int> ready;
  constexpr int kWaiters = 100;
  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  std::atomic<int> finished{0};
  Gate all_waiting;
  Gate done;
  auto waiter = [&]() -> Task<void> {
    if (waiting.fetch_add(1) + 1 == kWaiters) all_waiting.open();
    int v = co_await ready.wait();
    EXPECT_EQ(v, 7);
    woken.fetch_add(1);
    if (finished.fetch_add(1) + 1 == kWaiters) done.open();
  };
  for (int i = 0; i < kWaiters; ++i) rt.spawn(waiter());
  testing::run(rt, all_waiting.wait());
  EXPECT_FALSE(ready.is_ready());
  EXPECT_TRUE(ready.set(7));
  EXPECT_FALSE(ready.set(8));  // opens once; the value stays
  testing::run(rt, done.wait());
  EXPECT_EQ(woken.load(), kWaiters);
  // A late waiter gets the value at once.
  EXPECT_EQ(testing::run(rt, ready.wait()), 7);
  EXPECT_EQ(ready.try_get(), 7);
}

TEST(Watch, GateOpensOnceWhenRacedFromManyThreads) {
  Gate gate;
  std::atomic<int> openers{0};
  std::vector<std::thread> threads;
  // Each thread adds one only when its open() call returned true.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { openers += gate.open() ? 1 : 0; });
  for (auto& t : threads) t.join();
  // Exactly one of the eight open() calls wins.
  EXPECT_EQ(openers.load(), 1);
  EXPECT_TRUE(gate.is_open());
}

TEST(Watch, ChangeWatchReportsChangesAndConditions) {
  Runtime rt({.worker_threads = 2});
  ChangeWatch<int> progress(0);
  auto body = [&]() -> Task<void> {
    auto first = progress.get();
    EXPECT_EQ(first.version, 0u);
    auto producer = [&]() -> Task<void> {
      for (int i = 1; i <= 10; ++i) {
        co_await sleep_for(1ms);
        progress.set(i);
      }
    };
    auto consumer = [&]() -> Task<void> {
      auto seen = co_await progress.changed(first.version);
      EXPECT_GE(seen.value, 1);
      EXPECT_GT(seen.version, first.version);
      int at_least_five = co_await progress.wait_for([](int v) { return v >= 5; });
      EXPECT_GE(at_least_five, 5);
    };
    co_await (producer() && consumer());
    progress.modify([](int& v) { v += 5; });
    EXPECT_EQ(progress.get().value, 15);
    // Ten set() calls and one modify() each moved the version on, from 0 to 11.
    EXPECT_EQ(progress.get().version, 11u);
  };
  testing::run(rt, body());
}

// ---- Notify

TEST(Notify, NoWakeUpIsLostUnderStress) {
  Runtime rt({.worker_threads = 4});
  Notify notify;
  std::atomic<int> value{0};
  constexpr int kTarget = 2000;
  constexpr int kConsumers = 8;
  std::atomic<int> finished{0};
  Gate done;
  auto consumer = [&]() -> Task<void> {
    int last = 0;
    while (last < kTarget) {
      // Listening before reading value means an increment after the read still ends the wait, so
      // no notification is lost.
      auto listener = notify.listen();
      int now = value.load();
      // Waits only when nothing new is seen; consumers may skip values, as they only need to reach
      // kTarget.
      if (now == last) {
        co_await listener.wait();
        continue;
      }
      last = now;
    }
    if (finished.fetch_add(1) + 1 == kConsumers) done.open();
  };
  auto producer = [&]() -> Task<void> {
    for (int i = 0; i < kTarget; ++i) {
      value.fetch_add(1);
      notify.notify_all();
      // Yields now and then so consumers run between bursts of notifications.
      if (i % 16 == 0) co_await yield();
    }
  };
  for (int c = 0; c < kConsumers; ++c) rt.spawn(consumer());
  rt.spawn(producer());
  testing::run(rt, done.wait());
}

TEST(Notify, ANotificationBetweenListenAndWaitIsKept) {
  Runtime rt({.worker_threads = 1});
  Notify notify;
  auto body = [&]() -> Task<void> {
    auto listener = notify.listen();
    notify.notify_all();
    co_await listener.wait();  // completes: registered before the notification
    // A later wait needs a later notification.
    auto r = co_await (notify.wait() || sleep_for(5ms));
    // The earlier notification does not count for a listener made after it.
    EXPECT_EQ(r.index(), 1u);
  };
  testing::run(rt, body());
}

TEST(Notify, ManyCancelledWaitsThenANotificationStillWakes) {
  Runtime rt({.worker_threads = 2});
  Notify notify;
  auto body = [&]() -> Task<void> {
    for (int i = 0; i < 200; ++i) {
      // yield() wins each race, so 200 waits are cancelled before the real one.
      auto r = co_await (notify.wait() || yield());
      EXPECT_EQ(r.index(), 1u);
    }
    auto waiter = [&]() -> Task<void> { co_await notify.wait(); };
    auto notifier = [&]() -> Task<void> {
      co_await sleep_for(2ms);
      notify.notify_all();
    };
    // The waiter must still be woken by the single notify_all().
    co_await (waiter() && notifier());
  };
  testing::run(rt, body());
}

// ---- Cancellation

TEST(AsyncCancellation, TokensSeeTheSourceAndAwaitingWakes) {
  Runtime rt({.worker_threads = 2});
  CancellationSource source;
  CancellationToken token = source.token();
  EXPECT_FALSE(token.is_cancelled());
  // A default token has no source and reports not cancelled.
  EXPECT_FALSE(CancellationToken().is_cancelled());
  auto body = [&]() -> Task<void> {
    auto loop = [&]() -> Task<int> {
      int steps = 0;
      while (!token.is_cancelled()) {
        ++steps;
        co_await sleep_for(100us);
      }
      co_return steps;
    };
    auto canceller = [&]() -> Task<void> {
      co_await sleep_for(3ms);
      EXPECT_TRUE(source.cancel());
      EXPECT_FALSE(source.cancel());
    };
    auto awaiting = [&]() -> Task<void> { co_await token.cancelled(); };
    // All three run at once; loop ends only when it sees the cancel.
    int steps = co_await (loop() && (canceller() && awaiting()));
    EXPECT_GT(steps, 0);
    EXPECT_TRUE(token.is_cancelled());
    co_await token.cancelled();  // at once, once cancelled
    // A token without a source never fires.
    auto r = co_await (CancellationToken().cancelled() || sleep_for(2ms));
    EXPECT_EQ(r.index(), 1u);
  };
  testing::run(rt, body());
}

}  // namespace
}  // namespace lurafe::runtime
