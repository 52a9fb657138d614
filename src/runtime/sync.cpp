/*
 * Implements the async primitives of sync.h: each object owns a shared core holding its state and
 * a queue of parked coroutines, guarded by the core's mu. Waiting tries a fast path under mu, and
 * otherwise calls detail::suspend with a callback that checks the state again and either takes the
 * resource on the spot (returning false) or appends the waiter (returning true). Releasing updates
 * the state under mu, collects the waiters that may now proceed, and resumes them only after mu is
 * released.
 */
#include "runtime/sync.h"

#include "base/panic.h"
#include "runtime/detail/wait.h"

namespace lurafe::runtime {

namespace detail {

struct MutexCore final : WaitQueue {
  bool locked = false;  // with a non-empty queue always true: unlocking hands over
};

// readers counts shared holders, writer marks the exclusive holder, and each queued waiter's tag
// records which kind it asked for.
struct RwCore final : WaitQueue {
  static constexpr std::uint64_t kRead = 0;
  static constexpr std::uint64_t kWrite = 1;
  std::size_t readers = 0;
  bool writer = false;

  // With mu held: lets in the waiters at the front that can enter now, in order.
  std::vector<WaiterPtr> grant() {
    std::vector<WaiterPtr> out;
    for (;;) {
      // A cancelled waiter at the front must not block the queue, so it is removed before the
      // front is examined.
      drop_cancelled_front();
      if (waiters.empty() || writer) break;
      const WaiterPtr& w = waiters.front();
      // A writer at the front waits for readers to drain, and since grant stops there, readers
      // behind it stay out too. Example: free lock, queue [R, R, W, R]: both readers enter and the
      // loop stops at W.
      if (w->tag == kWrite && readers > 0) break;
      if (!w->try_claim()) continue;  // cancelled meanwhile; dropped on the next round
      if (w->tag == kWrite) writer = true; else ++readers;
      out.push_back(std::move(waiters.front()));
      waiters.pop_front();
    }
    return out;
  }
  // Cancelling a waiter can unblock the ones behind it, such as readers behind a cancelled writer,
  // so the grant is rerun and the winners resumed.
  void after_cancel() override {
    auto ws = grant();
    resume_all(ws);
  }
};

struct SemaphoreCore final : WaitQueue {
  // Free permits; a queued waiter's tag holds how many it asked for.
  std::size_t permits = 0;

  std::vector<WaiterPtr> grant() {
    std::vector<WaiterPtr> out;
    for (;;) {
      drop_cancelled_front();
      // Stops at the first request that cannot be met, even when smaller ones behind it could be:
      // with 1 permit free and queue [2, 1], nobody is granted.
      if (waiters.empty() || permits < waiters.front()->tag) break;
      if (!waiters.front()->try_claim()) continue;
      permits -= waiters.front()->tag;
      out.push_back(std::move(waiters.front()));
      waiters.pop_front();
    }
    return out;
  }
  void after_cancel() override {
    auto ws = grant();
    resume_all(ws);
  }
};

struct NotifyCore final : WaitQueue {
  // Counts notify_all() calls; a listener remembers the value it saw and treats any change as its
  // wake-up. Atomic so listen() and the fast path of wait() can read it without taking mu.
  std::atomic<std::uint64_t> generation{0};  // written with mu held
};

struct GateCore final : WaitQueue {
  // Read without mu on the fast paths; set only once, by open().
  std::atomic<bool> open{false};  // written with mu held
};

}  // namespace detail

// ---- AsyncMutex

AsyncMutex::AsyncMutex() : core_(std::make_shared<detail::MutexCore>()) {}
AsyncMutex::~AsyncMutex() = default;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    m_ = std::exchange(o.m_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
  if (auto* m = std::exchange(m_, nullptr)) m->unlock();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(core_->mu);
  if (core_->locked) return std::nullopt;
  core_->locked = true;
  return Guard(this);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  // The fast path takes the lock outright; otherwise the callback checks again, because the holder
  // may have unlocked since try_lock.
  if (auto g = try_lock()) co_return std::move(*g);
  auto& core = *core_;
  co_await detail::suspend(core, [&](const detail::WaiterPtr& w) {
    if (!core.locked) {
      core.locked = true;
      return false;
    }
    core.waiters.push_back(w);
    return true;
  });
  co_return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(core_->mu);
  return core_->locked;
}

void AsyncMutex::unlock() noexcept {
  detail::WaiterPtr next;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->locked) panic("AsyncMutex unlocked while not locked");
    next = core_->claim_front();
    if (!next) core_->locked = false;  // else the lock passes straight to `next`
  }
  if (next) next->resume();
}

// ---- AsyncRwLock

AsyncRwLock::AsyncRwLock() : core_(std::make_shared<detail::RwCore>()) {}
AsyncRwLock::~AsyncRwLock() = default;

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& o) noexcept {
  if (this != &o) {
    unlock();
    l_ = std::exchange(o.l_, nullptr);
  }
  return *this;
}
void AsyncRwLock::ReadGuard::unlock() noexcept {
  if (auto* l = std::exchange(l_, nullptr)) l->read_unlock();
}
AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& o) noexcept {
  if (this != &o) {
    unlock();
    l_ = std::exchange(o.l_, nullptr);
  }
  return *this;
}
void AsyncRwLock::WriteGuard::unlock() noexcept {
  if (auto* l = std::exchange(l_, nullptr)) l->write_unlock();
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(core_->mu);
  core_->drop_cancelled_front();
  // A non-empty queue blocks a new reader even when only readers hold the lock, so try_read never
  // overtakes a waiting writer.
  if (core_->writer || !core_->waiters.empty()) return std::nullopt;
  ++core_->readers;
  return ReadGuard(this);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(core_->mu);
  core_->drop_cancelled_front();
  if (core_->writer || core_->readers > 0 || !core_->waiters.empty()) return std::nullopt;
  core_->writer = true;
  return WriteGuard(this);
}

Task<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  if (auto g = try_read()) co_return std::move(*g);
  auto& core = *core_;
  co_await detail::suspend(core, [&](const detail::WaiterPtr& w) {
    core.drop_cancelled_front();
    if (!core.writer && core.waiters.empty()) {
      ++core.readers;
      return false;
    }
    w->tag = detail::RwCore::kRead;
    core.waiters.push_back(w);
    return true;
  });
  co_return ReadGuard(this);
}

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  if (auto g = try_write()) co_return std::move(*g);
  auto& core = *core_;
  co_await detail::suspend(core, [&](const detail::WaiterPtr& w) {
    core.drop_cancelled_front();
    if (!core.writer && core.readers == 0 && core.waiters.empty()) {
      core.writer = true;
      return false;
    }
    w->tag = detail::RwCore::kWrite;
    core.waiters.push_back(w);
    return true;
  });
  co_return WriteGuard(this);
}

void AsyncRwLock::read_unlock() noexcept {
  std::vector<detail::WaiterPtr> ws;
  {
    std::lock_guard lock(core_->mu);
    if (core_->readers == 0) panic("AsyncRwLock read lock released while not held");
    --core_->readers;
    ws = core_->grant();
  }
  detail::resume_all(ws);
}

void AsyncRwLock::write_unlock() noexcept {
  std::vector<detail::WaiterPtr> ws;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->writer) panic("AsyncRwLock write lock released while not held");
    core_->writer = false;
    ws = core_->grant();
  }
  detail::resume_all(ws);
}

// ---- AsyncSemaphore

AsyncSemaphore::AsyncSemaphore(std::size_t permits)
    : core_(std::make_shared<detail::SemaphoreCore>()) {
  core_->permits = permits;
}
AsyncSemaphore::~AsyncSemaphore() = default;

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::exchange(o.s_, nullptr);
    count_ = std::exchange(o.count_, 0);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() noexcept {
  // The exchange makes release idempotent: a second call, or the destructor after release(), finds
  // s_ null and gives nothing back.
  if (auto* s = std::exchange(s_, nullptr)) s->release(std::exchange(count_, 0));
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire(std::size_t n) {
  // A zero-count request ends the process; acquire() reaches this check too through its fast path.
  if (n == 0) panic("AsyncSemaphore: a request for zero permits");
  std::lock_guard lock(core_->mu);
  core_->drop_cancelled_front();
  // Waiters already queued win over a caller arriving now, even if enough permits are free.
  if (!core_->waiters.empty() || core_->permits < n) return std::nullopt;
  core_->permits -= n;
  return Permit(this, n);
}

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::size_t n) {
  if (auto p = try_acquire(n)) co_return std::move(*p);
  auto& core = *core_;
  co_await detail::suspend(core, [&](const detail::WaiterPtr& w) {
    core.drop_cancelled_front();
    if (core.waiters.empty() && core.permits >= n) {
      core.permits -= n;
      return false;
    }
    w->tag = n;
    core.waiters.push_back(w);
    return true;
  });
  co_return Permit(this, n);
}

// The same as a release that no Permit owned, so queued requests are granted at once where the
// count allows.
void AsyncSemaphore::add_permits(std::size_t n) { release(n); }

void AsyncSemaphore::release(std::size_t n) noexcept {
  std::vector<detail::WaiterPtr> ws;
  {
    std::lock_guard lock(core_->mu);
    core_->permits += n;
    ws = core_->grant();
  }
  detail::resume_all(ws);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(core_->mu);
  return core_->permits;
}

// ---- Notify

Notify::Notify() : core_(std::make_shared<detail::NotifyCore>()) {}
Notify::~Notify() = default;

Notify::Listener Notify::listen() const {
  return Listener(core_.get(), core_->generation.load(std::memory_order_acquire));
}

Task<void> Notify::wait() const {
  auto listener = listen();
  co_await listener.wait();
}

Task<void> Notify::Listener::wait() {
  auto* core = core_;
  const std::uint64_t seen = generation_;
  // A notification already happened since listen(), so there is nothing to wait for.
  if (core->generation.load(std::memory_order_acquire) != seen) co_return;
  co_await detail::suspend(*core, [&](const detail::WaiterPtr& w) {
    if (core->generation.load(std::memory_order_relaxed) != seen) return false;
    core->waiters.push_back(w);
    return true;
  });
}

void Notify::notify_all() noexcept {
  std::vector<detail::WaiterPtr> ws;
  {
    std::lock_guard lock(core_->mu);
    // Bumped before the waiters are collected, so a listener that checks afterwards sees the new
    // value instead of queueing.
    core_->generation.fetch_add(1, std::memory_order_acq_rel);
    ws = core_->claim_all();
  }
  detail::resume_all(ws);
}

// ---- Gate

Gate::Gate() : core_(std::make_shared<detail::GateCore>()) {}
Gate::~Gate() = default;

bool Gate::open() noexcept {
  std::vector<detail::WaiterPtr> ws;
  {
    std::lock_guard lock(core_->mu);
    // Only the first opener gets past this check; later calls return false without touching the
    // waiters.
    if (core_->open.load(std::memory_order_relaxed)) return false;
    core_->open.store(true, std::memory_order_release);
    ws = core_->claim_all();
  }
  detail::resume_all(ws);
  return true;
}

bool Gate::is_open() const noexcept { return core_->open.load(std::memory_order_acquire); }

Task<void> Gate::wait() const {
  auto& core = *core_;
  if (core.open.load(std::memory_order_acquire)) co_return;
  co_await detail::suspend(core, [&](const detail::WaiterPtr& w) {
    if (core.open.load(std::memory_order_relaxed)) return false;
    core.waiters.push_back(w);
    return true;
  });
}

}  // namespace lurafe::runtime
