// Running a list of tasks at once and waiting for all of them, or for the first failure:
//
//   auto frames = co_await runtime::join_first_error(std::move(renders));
//
// Every task starts at once on a strand of its own. The result is every value in the tasks' order, or
// the first error to arrive; tasks still running then go on to their end detached and their results are
// dropped (work handed to a pool is never interrupted). With a limit, at most that many run at a time,
// started in list order as others end, and none is started after an error. An exception escaping a task
// takes the panic path of detached tasks.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::runtime {

namespace detail {

template <class T, class E>
struct JoinState {
  std::mutex mutex;
  std::vector<std::optional<T>> slots;
  std::optional<E> error;
  std::size_t remaining = 0;
  std::size_t running = 0;
  Notify changed;
};

template <class T, class E>
Task<void> join_member(std::shared_ptr<JoinState<T, E>> state, std::size_t index, Task<Result<T, E>> task) {
  Result<T, E> r = co_await std::move(task);
  {
    std::lock_guard lock(state->mutex);
    if (r) {
      state->slots[index].emplace(std::move(r).value());
    } else if (!state->error) {
      state->error.emplace(std::move(r).error());
    }
    --state->remaining;
    --state->running;
  }
  state->changed.notify_all();
}

}  // namespace detail

// limit 0: no limit.
template <class T, class E>
Task<Result<std::vector<T>, E>> join_first_error(std::vector<Task<Result<T, E>>> tasks, std::size_t limit = 0) {
  auto state = std::make_shared<detail::JoinState<T, E>>();
  const std::size_t n = tasks.size();
  state->slots.resize(n);
  state->remaining = n;
  if (limit == 0) limit = n;
  const Executor executor = co_await current_executor();
  std::size_t next = 0;
  for (;;) {
    auto listener = state->changed.listen();
    std::size_t start = 0;
    {
      std::lock_guard lock(state->mutex);
      if (state->error) co_return unexpected(std::move(*state->error));
      if (state->remaining == 0) break;
      while (next + start < n && state->running < limit) {
        ++state->running;
        ++start;
      }
    }
    for (; start > 0; --start, ++next) {
      auto member = detail::join_member<T, E>(state, next, std::move(tasks[next]));
      spawn(executor, std::move(member));
    }
    co_await listener.wait();
  }
  std::vector<T> values;
  std::lock_guard lock(state->mutex);
  values.reserve(state->slots.size());
  for (auto& s : state->slots) values.push_back(std::move(*s));
  co_return values;
}

}  // namespace lurafe::runtime
