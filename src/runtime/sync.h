// Async locks and signals for coroutines on the runtime. A lock may be held across awaits; waiting never
// blocks a thread. Every wait below can be cancelled through Asio's per-operation cancellation (for
// instance `co_await (notify.wait() || timer.async_wait(use_awaitable))`); a cancelled wait throws
// boost::system::system_error with operation_aborted and leaves the primitive as if it had never waited.
//
// The primitive must outlive every wait on it. All member functions are thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/task.h"

namespace lurafe::runtime {

namespace detail {
class WaitQueue;
struct MutexCore;
struct RwCore;
struct SemaphoreCore;
struct NotifyCore;
struct GateCore;
}  // namespace detail

// Mutual exclusion, granted strictly in the order of the calls to lock(): unlocking hands the lock to
// the oldest waiter directly, so no newcomer can overtake it.
class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { unlock(); }
    // Releases early; the destructor then does nothing.
    void unlock() noexcept;
    bool owns_lock() const noexcept { return m_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;

 private:
  void unlock() noexcept;
  std::shared_ptr<detail::MutexCore> core_;
};

// Shared/exclusive lock, granted in arrival order: a reader that arrives after a waiting writer waits
// behind it, so writers are never starved; readers queued together are let in together.
class AsyncRwLock {
 public:
  class [[nodiscard]] ReadGuard {
   public:
    ReadGuard() = default;
    ReadGuard(ReadGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& o) noexcept;
    ~ReadGuard() { unlock(); }
    void unlock() noexcept;
    bool owns_lock() const noexcept { return l_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* l) : l_(l) {}
    AsyncRwLock* l_ = nullptr;
  };
  class [[nodiscard]] WriteGuard {
   public:
    WriteGuard() = default;
    WriteGuard(WriteGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& o) noexcept;
    ~WriteGuard() { unlock(); }
    void unlock() noexcept;
    bool owns_lock() const noexcept { return l_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* l) : l_(l) {}
    AsyncRwLock* l_ = nullptr;
  };

  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  Task<ReadGuard> read();
  Task<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  void read_unlock() noexcept;
  void write_unlock() noexcept;
  std::shared_ptr<detail::RwCore> core_;
};

// Counting semaphore, granted in arrival order (a large request at the front is not overtaken by
// smaller ones behind it). AsyncSemaphore(1) is the one-permit gate.
class AsyncSemaphore {
 public:
  class [[nodiscard]] Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept
        : s_(std::exchange(o.s_, nullptr)), count_(std::exchange(o.count_, 0)) {}
    Permit& operator=(Permit&& o) noexcept;
    ~Permit() { release(); }
    // Gives the permits back early.
    void release() noexcept;
    // Keeps the permits out of the semaphore for good.
    void forget() noexcept { s_ = nullptr, count_ = 0; }
    std::size_t count() const noexcept { return count_; }

   private:
    friend class AsyncSemaphore;
    Permit(AsyncSemaphore* s, std::size_t n) : s_(s), count_(n) {}
    AsyncSemaphore* s_ = nullptr;
    std::size_t count_ = 0;
  };

  explicit AsyncSemaphore(std::size_t permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for `n` permits (n >= 1).
  Task<Permit> acquire(std::size_t n = 1);
  std::optional<Permit> try_acquire(std::size_t n = 1);
  void add_permits(std::size_t n);
  std::size_t available() const;

 private:
  void release(std::size_t n) noexcept;
  std::shared_ptr<detail::SemaphoreCore> core_;
};

// Wakes every coroutine waiting at the time of notify_all(). To wait for a condition without losing a
// wake-up, register first, then check, then wait:
//
//   for (;;) {
//     auto listener = notify.listen();
//     if (condition()) break;
//     co_await listener.wait();
//   }
//
// A notify_all() after listen() ends that listener's wait, even when it happens before wait() is called.
class Notify {
 public:
  class Listener {
   public:
    // Completes once a notify_all() has happened since listen().
    Task<void> wait();

   private:
    friend class Notify;
    Listener(detail::NotifyCore* core, std::uint64_t generation)
        : core_(core), generation_(generation) {}
    detail::NotifyCore* core_;
    std::uint64_t generation_;
  };

  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Listener listen() const;
  // Shorthand for listen().wait(): wakes on the next notify_all().
  Task<void> wait() const;
  void notify_all() noexcept;

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

// A gate that opens once and stays open; opening wakes every waiter.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // True for the call that opened the gate.
  bool open() noexcept;
  bool is_open() const noexcept;
  // Completes at once when open, else when the gate opens.
  Task<void> wait() const;

 private:
  std::shared_ptr<detail::GateCore> core_;
};

// A value behind an AsyncMutex, reached only through the guard.
template <class T>
class AsyncLocked {
 public:
  class [[nodiscard]] Guard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class AsyncLocked;
    Guard(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Task<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }
  std::optional<Guard> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Guard(std::move(*g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

// A value behind an AsyncRwLock.
template <class T>
class AsyncRwLocked {
 public:
  class [[nodiscard]] ReadGuard {
   public:
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }

   private:
    friend class AsyncRwLocked;
    ReadGuard(AsyncRwLock::ReadGuard g, const T* v) : guard_(std::move(g)), value_(v) {}
    AsyncRwLock::ReadGuard guard_;
    const T* value_;
  };
  class [[nodiscard]] WriteGuard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class AsyncRwLocked;
    WriteGuard(AsyncRwLock::WriteGuard g, T* v) : guard_(std::move(g)), value_(v) {}
    AsyncRwLock::WriteGuard guard_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncRwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Task<ReadGuard> read() { co_return ReadGuard(co_await lock_.read(), &value_); }
  Task<WriteGuard> write() { co_return WriteGuard(co_await lock_.write(), &value_); }

 private:
  AsyncRwLock lock_;
  T value_;
};

}  // namespace lurafe::runtime
