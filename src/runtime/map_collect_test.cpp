// Ordered parallel collection inside compute jobs, and joining tasks with the first failure.
#include "runtime/map_collect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/join.h"
#include "runtime/pool.h"
#include "runtime/test_support.h"

namespace lurafe::runtime {
namespace {

using Collected = Result<std::vector<int>, std::string>;

TEST(MapCollect, ValuesKeepInputOrderWhateverFinishesFirst) {
  ComputePool pool(4);
  std::vector<int> items(64);
  for (int i = 0; i < 64; ++i) items[static_cast<std::size_t>(i)] = i;
  Runtime rt({.worker_threads = 1});
  auto job = [&] {
    // Item 0 sleeps 64 × 20 = 1280 µs and item 63 only 20 µs, so later items tend to finish first.
    return map_collect(items, [](const int& v, std::size_t index) -> Result<int, std::string> {
      // Early items take longest, so later ones finish first.
      std::this_thread::sleep_for(std::chrono::microseconds(64 - v) * 20);
      // The +1 appears only when the index passed equals the item's own position, so item 5 must
      // come back as 51, checking both the index and the slot.
      return v * 10 + static_cast<int>(index == static_cast<std::size_t>(v));
    });
  };
  // compute hands the job to the pool, so map_collect's parallel_for runs on the pool's threads.
  Collected out = testing::run(rt, compute(pool, job));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ((*out)[static_cast<std::size_t>(i)], i * 10 + 1);

  // An empty input skips parallel_for and gives an empty vector, not an error.
  std::vector<int> none;
  auto empty = [&] { return map_collect(none, [](const int&, std::size_t) -> Result<int, std::string> { return 1; }); };
  Collected nothing = testing::run(rt, compute(pool, empty));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST(MapCollect, TheFirstErrorIsKeptAndNoItemStartsAfterIt) {
  ComputePool pool(2);
  Runtime rt({.worker_threads = 1});
  std::vector<int> items(1000, 0);
  std::atomic<int> started{0};
  auto job = [&] {
    return map_collect(items, [&](const int&, std::size_t index) -> Result<int, std::string> {
      started.fetch_add(1);
      // Index 0 fails at once; with a grain of 1 and simple_partitioner, items not yet begun see
      // the failed flag and return without calling fn.
      if (index == 0) return unexpected(std::string("page 1 failed"));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return 1;
    });
  };
  Collected out = testing::run(rt, compute(pool, job));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "page 1 failed");
  // Two threads: the failing item and at most a few already begun on the other thread.
  EXPECT_LT(started.load(), 20);

  // Every item failing: exactly one of the errors comes back.
  auto all = [&] {
    // Every item fails; only the error whose thread takes the mutex while failed is still unset is
    // kept, so which index comes back is not fixed.
    return map_collect(items, [](const int&, std::size_t index) -> Result<int, std::string> {
      return unexpected("item " + std::to_string(index));
    });
  };
  Collected failed = testing::run(rt, compute(pool, all));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("item "));
}

// ran is bumped when the body first runs, so it counts the tasks join_first_error actually
// started; the sleep sets the completion order.
Task<Result<int, std::string>> after(std::chrono::milliseconds wait, Result<int, std::string> r,
                                     std::shared_ptr<std::atomic<int>> ran) {
  ran->fetch_add(1);
  co_await sleep_for(wait);
  co_return r;
}

TEST(JoinFirstError, AllValuesInOrderOrTheFirstFailure) {
  Runtime rt({.worker_threads = 2});
  using namespace std::chrono_literals;
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    std::vector<Task<Result<int, std::string>>> tasks;
    // Completion order is 2, 3, 1, yet values come back in list order because each lands in its
    // own slot.
    tasks.push_back(after(30ms, 1, ran));
    tasks.push_back(after(1ms, 2, ran));
    tasks.push_back(after(10ms, 3, ran));
    const auto start = std::chrono::steady_clock::now();
    auto all = testing::run(rt, join_first_error(std::move(tasks)));
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<int>{1, 2, 3}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "the tasks ran at once";
  }
  {
    std::vector<Task<Result<int, std::string>>> tasks;
    tasks.push_back(after(300ms, 1, ran));
    // The error at 5 ms arrives long before the 300 ms task ends, so the join returns then and the
    // slow task runs on detached.
    tasks.push_back(after(5ms, unexpected(std::string("third page")), ran));
    tasks.push_back(after(1ms, 3, ran));
    const auto start = std::chrono::steady_clock::now();
    auto failed = testing::run(rt, join_first_error(std::move(tasks)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "third page");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms) << "the slow task is not waited for";
  }
  // With no tasks, remaining starts at 0 and the loop breaks at once with an empty vector.
  auto none = testing::run(rt, join_first_error(std::vector<Task<Result<int, std::string>>>{}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  std::this_thread::sleep_for(350ms);  // the abandoned task ends before the runtime goes
}

TEST(JoinFirstError, ALimitRunsTasksInTurnsAndStartsNoneAfterAFailure) {
  Runtime rt({.worker_threads = 2});
  using namespace std::chrono_literals;
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto counted = [](std::shared_ptr<std::atomic<int>> now, std::shared_ptr<std::atomic<int>> peak,
                    Result<int, std::string> r) -> Task<Result<int, std::string>> {
    const int n = now->fetch_add(1) + 1;
    int seen = peak->load();
    // This raises peak to n unless another task already recorded a higher count;
    // compare_exchange_weak reloads seen when it fails.
    while (n > seen && !peak->compare_exchange_weak(seen, n)) {
    }
    co_await sleep_for(3ms);
    now->fetch_sub(1);
    co_return r;
  };
  std::vector<Task<Result<int, std::string>>> tasks;
  for (int i = 0; i < 12; ++i) tasks.push_back(counted(in_flight, most, i));
  // With a limit of 3, the twelve 3 ms tasks start in list order, a new one each time another
  // ends.
  auto all = testing::run(rt, join_first_error(std::move(tasks), 3));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 12u);
  EXPECT_EQ((*all)[11], 11);
  // At most three may be in flight at once; a peak of at least two shows the tasks really
  // overlapped.
  EXPECT_LE(most->load(), 3);
  EXPECT_GE(most->load(), 2);

  auto ran = std::make_shared<std::atomic<int>>(0);
  std::vector<Task<Result<int, std::string>>> failing;
  failing.push_back(after(1ms, unexpected(std::string("first")), ran));
  for (int i = 0; i < 5; ++i) failing.push_back(after(1ms, i, ran));
  // With a limit of 1 the failing task runs alone; once its error is recorded the loop returns
  // before starting the next, so ran stays at 1.
  auto failed = testing::run(rt, join_first_error(std::move(failing), 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "first");
  EXPECT_EQ(ran->load(), 1) << "nothing starts after the failure";
}

}  // namespace
}  // namespace lurafe::runtime
