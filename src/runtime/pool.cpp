#include "runtime/pool.h"

#include <pthread.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <oneapi/tbb/task_arena.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/detail/completion.h"

namespace lurafe::runtime {

namespace asio = boost::asio;

// ---- BlockingPool

struct BlockingPool::State {
  Options options;
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable all_exited;
  std::deque<detail::UniqueJob> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

void BlockingPool::worker(std::shared_ptr<State> s) {
  pthread_setname_np(pthread_self(), "lurafe-blocking");
  std::unique_lock lock(s->mu);
  for (;;) {
    if (!s->jobs.empty()) {
      detail::UniqueJob job = std::move(s->jobs.front());
      s->jobs.pop_front();
      lock.unlock();
      job();
      job = detail::UniqueJob();  // destroyed before the lock is taken again
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    bool woken = s->work.wait_for(lock, s->options.idle_timeout,
                                  [&] { return !s->jobs.empty() || s->stopping; });
    --s->idle;
    if (!woken) break;  // idle for too long
  }
  if (--s->threads == 0) s->all_exited.notify_all();
}

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  state_->options = options;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->work.notify_all();
  state_->all_exited.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(detail::UniqueJob job) {
  std::unique_lock lock(state_->mu);
  state_->jobs.push_back(std::move(job));
  if (state_->idle >= state_->jobs.size()) {
    state_->work.notify_one();
    return;
  }
  if (state_->threads < state_->options.max_threads) {
    ++state_->threads;
    try {
      // Detached: the thread holds the state and reports its end through `all_exited`.
      std::thread(worker, state_).detach();
    } catch (const std::system_error&) {
      // No thread to be had (a resource limit): the running threads take the job; when there are
      // none, it runs here rather than never.
      if (--state_->threads == 0) {
        detail::UniqueJob inline_job = std::move(state_->jobs.back());
        state_->jobs.pop_back();
        lock.unlock();
        inline_job();
      }
    }
  } else {
    state_->work.notify_one();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

BlockingPool& BlockingPool::global() {
  static auto* pool = new BlockingPool();  // never destroyed: tasks may still use it at exit
  return *pool;
}

// ---- ComputePool

struct ComputePool::State {
  explicit State(int concurrency) : arena(concurrency) {}
  tbb::task_arena arena;
  std::mutex mu;
  std::condition_variable idle;
  // Jobs wait here; each task enqueued in the arena runs the oldest one. Handing jobs over through
  // our own lock keeps their order and makes the hand-over visible to ThreadSanitizer, which cannot
  // see inside the (uninstrumented) TBB library.
  std::deque<detail::UniqueJob> jobs;
  std::size_t running = 0;
};

ComputePool::ComputePool(unsigned concurrency)
    : state_(std::make_unique<State>(concurrency == 0 ? tbb::task_arena::automatic
                                                      : static_cast<int>(concurrency))) {
  state_->arena.initialize();
}

ComputePool::~ComputePool() {
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

void ComputePool::submit(detail::UniqueJob job) {
  State* s = state_.get();
  {
    std::lock_guard lock(s->mu);
    s->jobs.push_back(std::move(job));
    ++s->running;
  }
  s->arena.enqueue([s] {
    detail::UniqueJob next;
    {
      std::lock_guard lock(s->mu);
      next = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    next();
    next = detail::UniqueJob();
    std::lock_guard lock(s->mu);
    if (--s->running == 0) s->idle.notify_all();
  });
}

unsigned ComputePool::concurrency() const {
  return static_cast<unsigned>(state_->arena.max_concurrency());
}

ComputePool& ComputePool::global() {
  static auto* pool = new ComputePool();
  return *pool;
}

// ---- awaiting a job

Task<void> detail::offload(FunctionRef<void(UniqueJob)> submit, UniqueJob job) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [&](auto handler) {
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto c = make_completion(std::move(handler), ex, true);
        submit(UniqueJob([job = std::move(job), c = std::move(c)]() mutable {
          job();
          finish(std::move(c), {});
        }));
      },
      asio::use_awaitable);
}

}  // namespace lurafe::runtime
