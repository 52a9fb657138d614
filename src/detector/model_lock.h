// The lock around one model's session. A run that ends by an exception while it holds the lock leaves
// the session in an unknown state, so the lock is poisoned for the rest of the process: later runs fail
// "detector lock is poisoned" at once. A run that fails with an error value (the runtime's own errors
// among them) leaves it usable.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::detector {

class ModelLock {
 public:
  // `body` runs while the lock is held and returns a Result<..., Error>, which is handed back; an
  // exception from it poisons the lock and goes on to the caller.
  template <class F>
  auto run(F&& body) -> decltype(std::forward<F>(body)()) {
    std::lock_guard lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return unexpected(Error("detector lock is poisoned"));
    try {
      return std::forward<F>(body)();
    } catch (...) {
      poisoned_.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace lurafe::detector
