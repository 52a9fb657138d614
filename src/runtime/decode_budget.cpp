/*
 * Implements the ticketed byte budget: acquire takes a ticket and blocks on the condition variable
 * until that ticket is being served and enough bytes are free, try_acquire succeeds only when no
 * acquire is waiting, and reserve falls back to running acquire on the blocking pool. Permits hand
 * their bytes back through give_back, which wakes every waiter to recheck.
 */
#include "runtime/decode_budget.h"

#include <unistd.h>

#include <algorithm>

namespace lurafe::runtime {

std::uint64_t DecodeBudget::default_bytes() {
  constexpr std::uint64_t kCeiling = 2ull << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kCeiling;
  const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  // For example, 16 GiB of memory gives 4 GiB, lowered to 2 GiB; 128 MiB gives 32 MiB, raised to
  // 64 MiB.
  return std::clamp<std::uint64_t>(memory / 4, 64ull << 20, kCeiling);
}

DecodeBudget& DecodeBudget::global() {
  static DecodeBudget budget(default_bytes());
  return budget;
}

DecodeBudget::Permit DecodeBudget::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mu_);
  const std::uint64_t n = clamp(bytes);
  const std::uint64_t ticket = next_ticket_++;
  // Because n is clamped to total_, an oversize request waits until free_ equals total_, that is,
  // until nothing is held.
  cv_.wait(lock, [&] { return serving_ == ticket && free_ >= n; });
  free_ -= n;
  ++serving_;
  lock.unlock();
  // The next in line may fit too.
  cv_.notify_all();
  return Permit(this, n);
}

std::optional<DecodeBudget::Permit> DecodeBudget::try_acquire(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  const std::uint64_t n = clamp(bytes);
  // A waiting acquire leaves serving_ behind next_ticket_; granting here would let this request
  // overtake it.
  if (serving_ != next_ticket_ || free_ < n) return std::nullopt;
  free_ -= n;
  return Permit(this, n);
}

Task<DecodeBudget::Permit> DecodeBudget::reserve(std::uint64_t bytes) {
  if (auto now = try_acquire(bytes)) co_return std::move(*now);
  auto wait = [this, bytes] { return acquire(bytes); };
  co_return co_await blocking(std::move(wait));
}

std::uint64_t DecodeBudget::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

bool DecodeBudget::set_total(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (free_ != total_ || serving_ != next_ticket_) return false;
  total_ = free_ = bytes > 0 ? bytes : 1;
  return true;
}

std::uint64_t DecodeBudget::available() const {
  std::lock_guard lock(mu_);
  return free_;
}

void DecodeBudget::give_back(std::uint64_t bytes) noexcept {
  {
    std::lock_guard lock(mu_);
    free_ += bytes;
  }
  cv_.notify_all();
}

}  // namespace lurafe::runtime
