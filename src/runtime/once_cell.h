// A cell that an asynchronous task fills at most once: the first caller fills it, callers arriving
// meanwhile wait without blocking a thread and share the value. A fill that fails (throws) or is
// cancelled leaves the cell empty, and the next waiter or caller fills it instead.
//
//   runtime::OnceCell<std::shared_ptr<Registry>> cell;
//   auto registry = co_await cell.get_or_fill([&]() -> Task<std::shared_ptr<Registry>> { ... });
//
// The cell must outlive every call on it (hold it by shared_ptr when callers may outlive its owner).
#pragma once

#include <atomic>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::runtime {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  // A cell that is filled from the start.
  explicit OnceCell(T value) : value_(std::move(value)) { filled_.store(true, std::memory_order_release); }
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  bool filled() const noexcept { return filled_.load(std::memory_order_acquire); }

  // The value, or null while the cell is empty. A filled cell never changes.
  const T* get() const noexcept { return filled() ? &*value_ : nullptr; }

  // The value; when the cell is empty, `fill()` (a callable giving Task<T>) is awaited by one caller
  // at a time until one succeeds.
  template <class F>
  Task<T> get_or_fill(F fill) {
    if (const T* v = get()) co_return *v;
    auto permit = co_await permit_.acquire();
    if (const T* v = get()) co_return *v;
    T value = co_await fill();
    // A caller cancelled while its fill ran (work on a pool is not interrupted) stores nothing: the
    // cell stays for the next caller, as if the fill had never finished.
    const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    value_.emplace(std::move(value));
    filled_.store(true, std::memory_order_release);
    co_return *value_;
  }

 private:
  std::optional<T> value_;
  std::atomic<bool> filled_{false};
  AsyncSemaphore permit_{1};
};

}  // namespace lurafe::runtime
