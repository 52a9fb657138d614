#include "runtime/runtime.h"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/panic.h"

namespace lurafe::runtime {

namespace asio = boost::asio;

namespace {

thread_local bool t_worker = false;

// An exception that escaped a detached task: the process ends, the message kept.
void on_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    panic(x.what());
  } catch (...) {
    panic("a task ended with an exception that is not a std::exception");
  }
}

}  // namespace

struct Runtime::Impl {
  Options options;
  unsigned workers = 0;
  std::mutex mu;  // guards shutdown against itself
  std::atomic<bool> stopped{false};
  std::unique_ptr<asio::io_context> context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_alive;
  std::vector<std::thread> threads;
  Executor executor;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  unsigned n = options.worker_threads;
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  impl_->options = std::move(options);
  impl_->workers = n;
  impl_->context = std::make_unique<asio::io_context>(static_cast<int>(n));
  impl_->executor = impl_->context->get_executor();
  impl_->keep_alive.emplace(impl_->context->get_executor());
  impl_->threads.reserve(n);
  try {
    for (unsigned i = 0; i < n; ++i) {
      std::string name = impl_->options.thread_name + "-" + std::to_string(i);
      if (name.size() > 15) name.resize(15);
      impl_->threads.emplace_back([ctx = impl_->context.get(), name] {
        pthread_setname_np(pthread_self(), name.c_str());
        t_worker = true;
        ctx->run();
      });
    }
  } catch (...) {
    // A worker could not be started: stop the ones that were, so the failure reaches the caller.
    impl_->keep_alive.reset();
    impl_->context->stop();
    for (auto& t : impl_->threads) t.join();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::executor() const { return impl_->executor; }
unsigned Runtime::worker_count() const noexcept { return impl_->workers; }

// Each task runs on a strand of its own: the branches of one task (Asio's awaitable operators run them
// as sub-tasks) never run at the same time, while separate tasks still spread over the workers. (A
// strand of the context's own executor fits inside any_io_executor without a shared heap copy.)
static Executor task_executor(asio::io_context& context) { return asio::make_strand(context); }

static Executor task_executor(const Executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  if (auto* io = executor.target<IoExecutor>()) return task_executor(io->context());
  if (auto* strand = executor.target<asio::strand<IoExecutor>>()) {
    return task_executor(strand->get_inner_executor().context());
  }
  return asio::make_strand(executor);
}

void Runtime::spawn(Task<void> task) {
  // After shutdown the task is dropped unstarted: the process is ending and nothing could run it.
  if (impl_->stopped.load(std::memory_order_acquire)) return;
  asio::co_spawn(task_executor(*impl_->context), std::move(task), on_task_end);
}

void spawn(const Executor& executor, Task<void> task) {
  asio::co_spawn(task_executor(executor), std::move(task), on_task_end);
}

void Runtime::block_on_void(Task<void> task) {
  if (t_worker) panic("block_on called from a runtime worker thread");
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->context) panic("block_on called on a runtime that was shut down");
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(task_executor(*impl_->context), std::move(task), [done](std::exception_ptr e) {
    if (e) done->set_exception(e); else done->set_value();
  });
  finished.get();
}

void Runtime::shutdown() {
  if (t_worker) panic("a runtime shut down from its own worker thread");
  std::lock_guard lock(impl_->mu);
  if (!impl_->context) return;
  impl_->stopped.store(true, std::memory_order_release);
  impl_->keep_alive.reset();
  impl_->context->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->executor = Executor();
  // Destroying the context destroys the frames of the tasks that are still suspended.
  impl_->context.reset();
}

bool Runtime::on_worker_thread() noexcept { return t_worker; }

Runtime& shell_runtime() {
  static auto* rt = new Runtime();  // never destroyed: the process ends with it running
  return *rt;
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<Executor> current_executor() { co_return co_await asio::this_coro::executor; }

}  // namespace lurafe::runtime
