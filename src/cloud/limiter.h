// The call limiter: bounds how many page-processing calls to the service run at once. The effective
// limit is the smaller of the reader's limit (1 to 5) and the account's server limit, and at least 1.
// Waiters are not queued: every release or change wakes them all and they compete again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::cloud {

// The largest reader's limit; the concurrency commands report it as the maximum.
inline constexpr std::size_t kMaxConcurrency = 5;

class Limiter {
 public:
  // Limit 5, no server limit, nothing in flight.
  static std::shared_ptr<Limiter> create();

  // Takes a slot when one is free.
  bool try_acquire();
  // Gives a slot back (never below 0) and wakes every waiter.
  void release();

  // Stores n clamped to 1..5 and wakes every waiter.
  void set_limit(std::uint64_t n);
  // The account's limit; none or 0 clears it. Wakes every waiter.
  void set_server_limit(std::optional<std::uint64_t> n);

  std::size_t limit() const;
  std::optional<std::size_t> server_limit() const;
  std::size_t effective_limit() const;
  std::size_t in_flight() const;

  const runtime::Notify& wake() const noexcept { return wake_; }

 private:
  Limiter() = default;
  std::size_t effective_locked() const noexcept;

  runtime::Notify wake_;
  mutable std::mutex mutex_;
  std::size_t in_flight_ = 0;
  std::size_t limit_ = kMaxConcurrency;
  std::optional<std::size_t> server_limit_;
};

// One slot of a limiter, given back when dropped.
class [[nodiscard]] Permit {
 public:
  Permit() = default;
  explicit Permit(std::shared_ptr<Limiter> limiter) : limiter_(std::move(limiter)) {}
  Permit(Permit&& o) noexcept = default;
  Permit& operator=(Permit&& o) noexcept {
    if (this != &o) {
      release();
      limiter_ = std::move(o.limiter_);
    }
    return *this;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  void release() noexcept {
    if (auto l = std::move(limiter_)) l->release();
  }
  bool holds() const noexcept { return limiter_ != nullptr; }

 private:
  std::shared_ptr<Limiter> limiter_;
};

// Waits without time limit until a slot is free. A cancelled wait takes nothing.
runtime::Task<Permit> limiter_acquire(std::shared_ptr<Limiter> limiter);

}  // namespace lurafe::cloud
