#include "runtime/decode_budget.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::runtime {
namespace {

using namespace std::chrono_literals;

TEST(DecodeBudget, TheProcessBudgetIsAQuarterOfMemoryAtMostTwoGiB) {
  const std::uint64_t bytes = DecodeBudget::default_bytes();
  EXPECT_LE(bytes, 2ull << 30);
  EXPECT_GE(bytes, 64ull << 20);
}

TEST(DecodeBudget, HoldersWaitInArrivalOrderAndOversizeRunsAlone) {
  DecodeBudget budget(100);
  auto a = budget.acquire(60);
  EXPECT_EQ(budget.available(), 40u);
  // A request behind a waiting one is not served first, even when it would fit.
  EXPECT_FALSE(budget.try_acquire(90));
  std::atomic<int> order{0};
  int big_at = 0, small_at = 0;
  std::thread big([&] {
    auto p = budget.acquire(500);  // more than the whole budget: waits until nothing is held
    big_at = ++order;
    EXPECT_EQ(p.bytes(), 100u);
    EXPECT_EQ(budget.available(), 0u);
  });
  while (budget.try_acquire(1)) {
    // until the big request is in line (try_acquire then fails while it waits)
    std::this_thread::sleep_for(1ms);
  }
  std::thread small([&] {
    auto p = budget.acquire(10);
    small_at = ++order;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(order.load(), 0);
  a.release();
  big.join();
  small.join();
  EXPECT_EQ(big_at, 1);
  EXPECT_EQ(small_at, 2);
  EXPECT_EQ(budget.available(), 100u);
  EXPECT_TRUE(budget.set_total(50));
  auto held = budget.acquire(5);
  EXPECT_FALSE(budget.set_total(70));
  EXPECT_EQ(budget.total(), 50u);
}

TEST(DecodeBudget, ReserveWaitsOffTheRuntime) {
  Runtime rt;
  DecodeBudget budget(10);
  auto first = budget.acquire(10);
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    first.release();
  });
  auto second = testing::run(rt, budget.reserve(4));
  releaser.join();
  EXPECT_EQ(second.bytes(), 4u);
  EXPECT_EQ(budget.available(), 6u);
}

}  // namespace
}  // namespace lurafe::runtime
