// Channels from many senders to one receiver.
//
// ChannelSender<T> is the sending side as other layers see it (the interface's channels implement it
// too). channel<T>() makes an unbounded in-process channel: messages arrive in the order they were
// sent (per sender, and in the order of the sends' completion between senders).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::runtime {

template <class T>
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // False when the message cannot be delivered any more (the receiving side is gone).
  virtual bool send(T message) = 0;
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  Notify arrived;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender final : public ChannelSender<T> {
 public:
  Sender(const Sender& o) : state_(o.state_) { add_ref(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() override { drop(); }

  bool send(T message) override {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(message));
    }
    state_->arrived.notify_all();
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { add_ref(); }
  void add_ref() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mu);
      last = --state_->senders == 0;
    }
    if (last) state_->arrived.notify_all();  // the receiver sees the end
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    state_ = std::move(o.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next message; nullopt once every sender is gone and the queue is drained.
  Task<std::optional<T>> recv() {
    auto state = state_;
    for (;;) {
      auto listener = state->arrived.listen();
      {
        std::lock_guard lock(state->mu);
        if (!state->queue.empty()) {
          std::optional<T> out(std::move(state->queue.front()));
          state->queue.pop_front();
          co_return out;
        }
        if (state->senders == 0) co_return std::nullopt;
      }
      co_await listener.wait();
    }
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mu);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> out(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return out;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mu);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace lurafe::runtime
