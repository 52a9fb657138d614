// Helpers for the runtime's tests: run a task with a deadline, so that a lost wake-up fails the test
// instead of hanging it.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>
#include <variant>

#include "runtime/runtime.h"

namespace lurafe::runtime::testing {

inline constexpr std::chrono::seconds kDeadline{30};

// Lets other tasks run: the caller resumes from the back of the executor's queue.
inline Task<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

template <class T>
Task<T> before_deadline(Task<T> task, std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto r = co_await (std::move(task) || sleep_for(limit));
  if (r.index() == 1) throw std::runtime_error("deadline passed (a lost wake-up?)");
  if constexpr (!std::is_void_v<T>) co_return std::move(std::get<0>(r));
}

// Runs the task on the runtime; throws when it does not end within the deadline.
template <class T>
T run(Runtime& rt, Task<T> task, std::chrono::steady_clock::duration limit = kDeadline) {
  return rt.block_on(before_deadline(std::move(task), limit));
}

}  // namespace lurafe::runtime::testing
