// Pools for work that must not run on a runtime thread, awaited from coroutines:
//
//   Bytes data = co_await runtime::blocking([&] { return read_file(path); });   // file work
//   Image out = co_await runtime::compute([&] { return resample(img); });        // pixel work
//
// The callable runs on the pool; its result (or the exception it threw) comes back to the awaiting
// coroutine, which resumes on its own executor. The callable may capture the caller's locals by
// reference: the caller stays suspended until it has finished.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/detail/unique_function.h"
#include "runtime/task.h"

namespace lurafe::runtime {

// Threads for blocking calls (files, processes). Threads are started on demand up to a bound and end
// after being idle for a while; jobs beyond the bound wait in order.
class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  BlockingPool();
  explicit BlockingPool(Options options);
  // Runs the jobs still queued, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(detail::UniqueJob job);
  std::size_t thread_count() const;

  // The process-wide pool (created at first use, never destroyed).
  static BlockingPool& global();

 private:
  struct State;
  static void worker(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

// The work-stealing pool for pixel work (a oneTBB arena). Jobs may use TBB's parallel algorithms inside;
// they stay within the arena's concurrency.
class ComputePool {
 public:
  // 0: one thread per processor.
  explicit ComputePool(unsigned concurrency = 0);
  // Waits for the jobs it runs.
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  void submit(detail::UniqueJob job);
  unsigned concurrency() const;

  // The process-wide pool (created at first use, never destroyed).
  static ComputePool& global();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {

// The outcome of a job: its value or the exception it threw.
template <class R>
class Outcome {
 public:
  template <class F>
  void capture(F& f) noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        value_ = true;
      } else {
        value_.emplace(f());
      }
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  R take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value_{};
  std::exception_ptr error_;
};

// Runs `job` through `submit` and suspends until it has run.
Task<void> offload(FunctionRef<void(UniqueJob)> submit, UniqueJob job);

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> blocking(BlockingPool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  detail::Outcome<R> outcome;
  co_await detail::offload([&](detail::UniqueJob job) { pool.submit(std::move(job)); },
                           detail::UniqueJob([&] { outcome.capture(fn); }));
  co_return outcome.take();
}

template <class F>
Task<std::invoke_result_t<F&>> blocking(F fn) {
  return blocking(BlockingPool::global(), std::move(fn));
}

template <class F>
Task<std::invoke_result_t<F&>> compute(ComputePool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  detail::Outcome<R> outcome;
  co_await detail::offload([&](detail::UniqueJob job) { pool.submit(std::move(job)); },
                           detail::UniqueJob([&] { outcome.capture(fn); }));
  co_return outcome.take();
}

template <class F>
Task<std::invoke_result_t<F&>> compute(F fn) {
  return compute(ComputePool::global(), std::move(fn));
}

}  // namespace lurafe::runtime
