/*
 * Counts requests in flight under one mutex against an effective limit: the local limit, lowered
 * to the server's when one is set, never below 1. Every release and limit change wakes waiters,
 * and limiter_acquire retries try_acquire after each wake.
 */
#include "cloud/limiter.h"

#include <algorithm>

namespace lurafe::cloud {

std::shared_ptr<Limiter> Limiter::create() { return std::shared_ptr<Limiter>(new Limiter()); }

std::size_t Limiter::effective_locked() const noexcept {
  std::size_t n = limit_;
  if (server_limit_) n = std::min(n, *server_limit_);
  // Limit 4 with a server limit of 2 gives 2; with no server limit it gives 4.
  return std::max<std::size_t>(n, 1);
}

bool Limiter::try_acquire() {
  std::lock_guard lock(mutex_);
  if (in_flight_ >= effective_locked()) return false;
  ++in_flight_;
  return true;
}

void Limiter::release() {
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
  }
  wake_.notify_all();
}

void Limiter::set_limit(std::uint64_t n) {
  {
    std::lock_guard lock(mutex_);
    // 0 becomes 1, and anything above kMaxConcurrency is cut to it.
    limit_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, kMaxConcurrency));
  }
  wake_.notify_all();
}

void Limiter::set_server_limit(std::optional<std::uint64_t> n) {
  {
    std::lock_guard lock(mutex_);
    // 0 or none removes the server limit instead of blocking every request.
    if (n && *n > 0)
      server_limit_ = static_cast<std::size_t>(std::min<std::uint64_t>(*n, SIZE_MAX));
    else
      server_limit_.reset();
  }
  wake_.notify_all();
}

std::size_t Limiter::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::optional<std::size_t> Limiter::server_limit() const {
  std::lock_guard lock(mutex_);
  return server_limit_;
}

std::size_t Limiter::effective_limit() const {
  std::lock_guard lock(mutex_);
  return effective_locked();
}

std::size_t Limiter::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

runtime::Task<Permit> limiter_acquire(std::shared_ptr<Limiter> limiter) {
  for (;;) {
    // The listener is taken before the attempt, so a release between a failed attempt and the wait
    // still wakes this loop.
    auto listener = limiter->wake().listen();
    if (limiter->try_acquire()) co_return Permit(limiter);
    co_await listener.wait();
  }
}

}  // namespace lurafe::cloud
