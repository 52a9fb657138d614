/*
 * Tests of the limiter: clamping and the effective limit on a bare limiter, then acquiring through
 * limiter_acquire on a two-thread runtime. A wait that must stay blocked is raced with `||`
 * against a short sleep, so the sleep wins and the losing wait is cancelled. A wait that must get
 * through is joined with `&&` to a task that frees a slot or raises the limit, so that change has
 * to wake it. Permits sit in vectors and give their slots back when pop_back or clear destroys
 * them.
 */
#include "cloud/limiter.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::cloud {
namespace {

using runtime::Task;
using namespace boost::asio::experimental::awaitable_operators;

TEST(Limiter, LimitsAndClamping) {
  auto l = Limiter::create();
  EXPECT_EQ(l->limit(), 5u);
  EXPECT_EQ(l->server_limit(), std::nullopt);
  struct Case {
    std::uint64_t limit;
    std::optional<std::uint64_t> server;
    std::size_t stored, effective;
  };
  // The cases run in order on one limiter, and each also sets the server limit, so an empty one
  // clears the last. 0 is clamped up to 1 and 7 down to 5. A server limit of 2 below 5 wins, and 0
  // clears it. With 1 and 4 the reader's 1 wins. A server limit of 2^40 is above 5, so 5 stays.
  for (Case c : std::vector<Case>{{0, {}, 1, 1}, {7, {}, 5, 5}, {3, {}, 3, 3}, {5, 2, 5, 2}, {5, 0, 5, 5},
                                  {1, 4, 1, 1}, {5, std::uint64_t{1} << 40, 5, 5}}) {
    l->set_limit(c.limit);
    l->set_server_limit(c.server);
    EXPECT_EQ(l->limit(), c.stored);
    EXPECT_EQ(l->effective_limit(), c.effective) << c.limit;
  }
}

TEST(Limiter, FivePermitsThenTheSixthWaits) {
  runtime::Runtime rt({.worker_threads = 2});
  auto l = Limiter::create();
  runtime::testing::run(rt, [&]() -> Task<void> {
    std::vector<Permit> permits;
    for (int i = 0; i < 5; ++i) permits.push_back(co_await limiter_acquire(l));
    EXPECT_EQ(l->in_flight(), 5u);
    // The sixth waits; a waiting caller that is dropped takes nothing.
    auto r = co_await (limiter_acquire(l) || runtime::sleep_for(std::chrono::milliseconds(50)));
    // Index 1 means the sleep finished first and the acquire was cancelled.
    EXPECT_EQ(r.index(), 1u);
    // Still 5 proves the cancelled wait took no slot.
    EXPECT_EQ(l->in_flight(), 5u);
    // Dropping one lets the next in.
    auto sixth = [&]() -> Task<Permit> { co_return co_await limiter_acquire(l); };
    auto release_later = [&]() -> Task<void> {
      co_await runtime::sleep_for(std::chrono::milliseconds(20));
      permits.pop_back();
    };
    // The sixth acquire waits until release_later drops a permit after 20 ms. That leaves 4 held
    // plus the sixth, so 5 in flight.
    Permit p = co_await (sixth() && release_later());
    EXPECT_TRUE(p.holds());
    EXPECT_EQ(l->in_flight(), 5u);
  }());
  // Leaving the task destroyed the vector and `p`, so every slot is back.
  EXPECT_EQ(l->in_flight(), 0u);
}

TEST(Limiter, LoweringKeepsPermitsAndRaisingWakesWaiters) {
  runtime::Runtime rt({.worker_threads = 2});
  auto l = Limiter::create();
  runtime::testing::run(rt, [&]() -> Task<void> {
    std::vector<Permit> three;
    for (int i = 0; i < 3; ++i) three.push_back(co_await limiter_acquire(l));
    // Lowering the limit takes no held permit back; the three stay in flight above the new limit.
    l->set_limit(1);
    EXPECT_EQ(l->in_flight(), 3u);
    auto r = co_await (limiter_acquire(l) || runtime::sleep_for(std::chrono::milliseconds(30)));
    EXPECT_EQ(r.index(), 1u);
    three.pop_back();
    three.pop_back();
    // After two pop_backs one permit remains, which already fills a limit of 1.
    r = co_await (limiter_acquire(l) || runtime::sleep_for(std::chrono::milliseconds(30)));
    EXPECT_EQ(r.index(), 1u);  // still 1 in flight against a limit of 1
    three.clear();
    // clear dropped the last permit, so this acquire succeeds at once.
    Permit one = co_await limiter_acquire(l);
    EXPECT_EQ(l->in_flight(), 1u);

    // Two waiters at limit 1 get through when the limit rises to 3, with nothing dropped.
    auto waiter = [&]() -> Task<Permit> { co_return co_await limiter_acquire(l); };
    auto raise = [&]() -> Task<int> {
      co_await runtime::sleep_for(std::chrono::milliseconds(20));
      l->set_limit(3);
      co_return 0;
    };
    // Raising the limit from 1 to 3 leaves room for two more beside `one`, so both waiters finish
    // and 3 are in flight.
    auto [a, b, unused] = co_await (waiter() && waiter() && raise());
    (void)unused;
    EXPECT_TRUE(a.holds());
    EXPECT_TRUE(b.holds());
    EXPECT_EQ(l->in_flight(), 3u);
  }());
}

TEST(Limiter, ReleaseNeverGoesBelowZero) {
  auto l = Limiter::create();
  // Releasing with nothing in flight leaves the count at 0 rather than wrapping, and a slot can
  // still be taken afterwards.
  l->release();
  EXPECT_EQ(l->in_flight(), 0u);
  EXPECT_TRUE(l->try_acquire());
  EXPECT_EQ(l->in_flight(), 1u);
}

}  // namespace
}  // namespace lurafe::cloud
