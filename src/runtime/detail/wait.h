// The queue of suspended coroutines that every async primitive of this library is built on.
//
// A primitive keeps its own state and a WaitQueue behind one mutex (`WaitQueue::mu`). A coroutine that
// has to wait enlists a Waiter under that mutex and suspends; whoever releases it (a wake-up, or the
// cancellation of the wait) first claims the Waiter, so each wait ends exactly once, and then resumes
// the coroutine on its own executor, never inline.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task.h"

namespace lurafe::runtime::detail {

struct Completion;

class Waiter {
 public:
  Waiter() noexcept;
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Owner's data: the kind of access, a number of permits.
  std::uint64_t tag = 0;

  // True for the one caller that may end this wait.
  bool try_claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  bool claimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

  // After a successful claim: schedules the coroutine's resumption; `aborted` makes its wait throw
  // boost::system::system_error (operation_aborted).
  void resume(bool aborted = false) noexcept;

 private:
  friend struct WaiterAccess;
  std::atomic<bool> claimed_{false};
  std::unique_ptr<Completion> completion_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  WaitQueue() = default;
  virtual ~WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Guards `waiters` and the owner's own state.
  std::mutex mu;
  // Oldest first. Only touched with `mu` held.
  std::list<WaiterPtr> waiters;

  // With `mu` held: pops waiters from the front until one can be claimed; null when none is left.
  WaiterPtr claim_front();
  // With `mu` held: empties the queue, returning the waiters claimed here (resume them after unlocking).
  std::vector<WaiterPtr> claim_all();
  // With `mu` held: drops cancelled waiters from the front.
  void drop_cancelled_front();

  // Called with `mu` held after a cancelled waiter left the queue, so that an owner granting in order
  // can serve the waiters that stood behind it.
  virtual void after_cancel() {}
};

// Resumes every waiter of the list (claimed beforehand).
void resume_all(std::vector<WaiterPtr>& waiters) noexcept;

// Suspends the calling coroutine until its waiter is claimed and resumed. `enlist` runs with `q.mu`
// held: it appends the waiter to `q.waiters` and returns true, or returns false when there is nothing
// to wait for after all (then the call completes at once). `q` must be owned by a shared_ptr and must
// outlive the wait. Cancelling the wait through Asio's per-operation cancellation removes the waiter
// and throws boost::system::system_error (operation_aborted).
Task<void> suspend(WaitQueue& q, FunctionRef<bool(const WaiterPtr&)> enlist);

}  // namespace lurafe::runtime::detail
