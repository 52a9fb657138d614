// Watched values.
//
// Watch<T>: a value that turns ready once; every waiter, present or future, gets it. (The start-up
// gate is a Watch: closed until the start-up work is done, then open for good.)
//
// ChangeWatch<T>: a value that changes over time; waiters see the latest value once it has changed
// since the version they saw, or once it satisfies a condition. Intermediate values may be skipped.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::runtime {

template <class T>
class Watch {
 public:
  Watch() = default;

  // Makes the value ready and wakes every waiter. Only the first call sets it: the later ones change
  // nothing and return false.
  bool set(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(std::move(value));
    }
    ready_.open();
    return true;
  }

  bool is_ready() const noexcept { return ready_.is_open(); }

  std::optional<T> try_get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // The value, once ready.
  Task<T> wait() const {
    co_await ready_.wait();
    std::lock_guard lock(mu_);
    co_return *value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
  Gate ready_;
};

template <class T>
class ChangeWatch {
 public:
  struct Versioned {
    T value;
    std::uint64_t version;
  };

  explicit ChangeWatch(T initial = T()) : value_(std::move(initial)) {}

  void set(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
      ++version_;
    }
    changed_.notify_all();
  }

  // Changes the value in place with f(T&), as one step.
  template <class F>
  void modify(F&& f) {
    {
      std::lock_guard lock(mu_);
      std::forward<F>(f)(value_);
      ++version_;
    }
    changed_.notify_all();
  }

  Versioned get() const {
    std::lock_guard lock(mu_);
    return Versioned{value_, version_};
  }

  // The value once its version differs from `seen` (at once if it already does).
  Task<Versioned> changed(std::uint64_t seen) const {
    for (;;) {
      auto listener = changed_.listen();
      {
        std::lock_guard lock(mu_);
        if (version_ != seen) co_return Versioned{value_, version_};
      }
      co_await listener.wait();
    }
  }

  // The first value for which pred(const T&) holds (at once if the current one does).
  template <class Pred>
  Task<T> wait_for(Pred pred) const {
    for (;;) {
      auto listener = changed_.listen();
      {
        std::lock_guard lock(mu_);
        if (pred(std::as_const(value_))) co_return value_;
      }
      co_await listener.wait();
    }
  }

 private:
  mutable std::mutex mu_;
  T value_;
  std::uint64_t version_ = 0;
  Notify changed_;
};

}  // namespace lurafe::runtime
