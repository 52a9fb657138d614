// The multi-threaded runtime that runs coroutine tasks: an Asio I/O context with its worker threads.
//
//   runtime::Runtime rt;                       // one worker per processor
//   rt.spawn(handle_call(std::move(call)));    // detached
//   int n = rt.block_on(count_pages());        // from a thread that is not a worker
//
// Each task runs on a strand of its own (so the branches of `a || b` and `a && b` inside one task never
// run at once), and may move to another worker at each await. An exception that escapes a spawned task
// ends the process through lurafe::panic with the exception's message; it is never lost.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/task.h"

namespace lurafe::runtime {

class Runtime {
 public:
  struct Options {
    unsigned worker_threads = 0;  // 0: one per processor
    std::string thread_name = "lurafe-rt";  // workers are named "<name>-<index>" (cut to 15 bytes)
  };

  Runtime();
  explicit Runtime(Options options);
  // shutdown().
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The context's own executor (not a strand): for timers, sockets and spawn(executor, task).
  Executor executor() const;
  unsigned worker_count() const noexcept;

  // Starts the task detached (after shutdown() it is dropped unstarted).
  void spawn(Task<void> task);
  template <class T>
    requires(!std::is_void_v<T>)
  void spawn(Task<T> task) {
    spawn(discard(std::move(task)));
  }

  // Runs the task to its end and returns its result or rethrows its exception. Blocks the calling
  // thread, which must not be one of this runtime's workers.
  template <class T>
  T block_on(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      block_on_void(std::move(task));
    } else {
      std::optional<T> out;
      block_on_void(store(std::move(task), out));
      return std::move(*out);
    }
  }

  // Stops the workers and ends the tasks still waiting (their frames are destroyed; jobs still running
  // on a pool for them are waited for). Idempotent; must not be called from a worker.
  void shutdown();

  // True on a worker thread of any runtime.
  static bool on_worker_thread() noexcept;

 private:
  template <class T>
  static Task<void> discard(Task<T> task) {
    (void)co_await std::move(task);
  }
  template <class T>
  static Task<void> store(Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
  }
  void block_on_void(Task<void> task);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts a task detached on a new strand of the executor's context (so a task spawned from inside
// another one runs beside it, not behind it), with the same exception rule as Runtime::spawn.
void spawn(const Executor& executor, Task<void> task);

// The shell's runtime: created at first use with one worker per processor, alive for the whole process.
Runtime& shell_runtime();

// Waits for the duration on the calling task's executor (cancellable like any Asio wait).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// The calling task's executor.
Task<Executor> current_executor();

}  // namespace lurafe::runtime
