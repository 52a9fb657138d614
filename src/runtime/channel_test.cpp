/*
 * Tests the channel from four sides: many threads sending through copies of one Sender while a
 * single coroutine receives, draining messages queued before the last sender went, sends failing
 * once the Receiver is destroyed, and a suspended recv woken by a send made through the
 * ChannelSender interface. Receiving coroutines run on a Runtime through testing::run, while
 * senders act from plain threads or from the same runtime.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::runtime {
namespace {

TEST(Channel, DeliversEveryMessageInOrderPerSenderFromManyThreads) {
  Runtime rt({.worker_threads = 2});
  auto pair = channel<std::pair<int, int>>();
  auto& tx = pair.first;
  auto& rx = pair.second;
  constexpr int kSenders = 6;
  constexpr int kMessages = 500;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread captures its own copy of tx, so the channel counts one sender per thread, and
    // recv can only return nullopt once every one of those copies is destroyed.
    threads.emplace_back([s, sender = tx] () mutable {
      for (int i = 0; i < kMessages; ++i) EXPECT_TRUE(sender.send({s, i}));
    });
  }
  { auto drop = std::move(tx); }  // the receiver ends once the thread's senders are gone
  auto receive = [&]() -> Task<std::map<int, int>> {
    std::map<int, int> next;
    while (auto m = co_await rx.recv()) {
      // next holds the index expected from each sender; because a sender's messages arrive in send
      // order, each index must match, and after the loop every sender's entry reaches 500.
      EXPECT_EQ(next[m->first], m->second) << "sender " << m->first;
      next[m->first] = m->second + 1;
    }
    co_return next;
  };
  // The receiver may start while threads are still sending; it ends only after the last sender
  // copy drops and the queue is empty.
  auto next = testing::run(rt, receive());
  for (auto& t : threads) t.join();
  ASSERT_EQ(next.size(), std::size_t{kSenders});
  for (auto& [s, n] : next) EXPECT_EQ(n, kMessages) << "sender " << s;
}

TEST(Channel, DrainsQueuedMessagesAfterTheLastSenderIsGone) {
  Runtime rt({.worker_threads = 1});
  auto pair = channel<std::string>();
  auto& tx = pair.first;
  auto& rx = pair.second;
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  { auto drop = std::move(tx); }
  auto receive = [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> got;
    while (auto m = co_await rx.recv()) got.push_back(*m);
    co_return got;
  };
  EXPECT_EQ(testing::run(rt, receive()), (std::vector<std::string>{"a", "b"}));
}

TEST(Channel, SendingFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send(1));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto drop = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(2));
  // A copy made after the receiver is gone shares the closed state, so its sends fail too.
  Sender<int> copy = tx;
  EXPECT_FALSE(copy.send(3));
}

TEST(Channel, AWaitingReceiverWakesForASendThroughTheInterface) {
  Runtime rt({.worker_threads = 2});
  auto pair = channel<int>();
  auto& tx = pair.first;
  auto& rx = pair.second;
  // The interface pointer owns a second Sender copied from tx, so the channel stays open while it
  // lives.
  std::unique_ptr<ChannelSender<int>> sender = std::make_unique<Sender<int>>(tx);
  auto body = [&]() -> Task<void> {
    auto receive = [&]() -> Task<std::optional<int>> { co_return co_await rx.recv(); };
    auto send = [&]() -> Task<void> {
      co_await sleep_for(std::chrono::milliseconds(2));
      EXPECT_TRUE(sender->send(9));
    };
    using namespace boost::asio::experimental::awaitable_operators;
    // The awaitable && runs both tasks at once and waits for both; the 2 ms sleep lets recv
    // suspend on arrived before the send notifies it.
    auto got = co_await (receive() && send());
    EXPECT_EQ(got, 9);
  };
  testing::run(rt, body());
}

}  // namespace
}  // namespace lurafe::runtime
