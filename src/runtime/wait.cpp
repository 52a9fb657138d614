#include "runtime/detail/wait.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>

#include "runtime/detail/completion.h"

namespace lurafe::runtime::detail {

namespace asio = boost::asio;
using boost::system::error_code;

struct TrackerState {
  std::mutex mu;
  std::condition_variable drained;
  Completion* head = nullptr;
  std::size_t linked = 0;
  bool shutting_down = false;

  void link(Completion* c) {
    c->next = head;
    c->prev = nullptr;
    if (head) head->prev = c;
    head = c;
    c->linked = true;
    ++linked;
  }
  void unlink(Completion* c) {
    if (!c->linked) return;
    if (c->prev) c->prev->next = c->next; else head = c->next;
    if (c->next) c->next->prev = c->prev;
    c->linked = false;
    if (--linked == 0) drained.notify_all();
  }
};

namespace {

class Tracker final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit Tracker(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), state_(std::make_shared<TrackerState>()) {}

  const std::shared_ptr<TrackerState>& state() const { return state_; }

 private:
  void shutdown() override {
    struct Dropped {
      asio::any_completion_handler<void(error_code)> handler;
      asio::any_io_executor work;
    };
    std::vector<Dropped> dropped;
    std::unique_lock lock(state_->mu);
    state_->shutting_down = true;
    for (Completion* c = state_->head; c;) {
      Completion* next = c->next;
      // A waiter is claimed first, so that no wake-up hands it a lock it can no longer release;
      // one claimed already is being resumed, and its finish() drops it.
      if (!c->job && (!c->waiter || c->waiter->try_claim())) {
        dropped.push_back({std::move(c->handler), std::move(c->work)});
        state_->unlink(c);
      }
      c = next;
    }
    lock.unlock();
    // Frames are destroyed outside the lock: their destructors may end other waits.
    dropped.clear();
    lock.lock();
    // What is left is finishing elsewhere: jobs still running, waiters just woken. They release
    // their frame and their hold on the context before they leave the list.
    state_->drained.wait(lock, [&] { return state_->linked == 0; });
  }

  std::shared_ptr<TrackerState> state_;
};

asio::execution_context::id Tracker::id;

// Installed in the cancellation slot of a waiting coroutine.
struct CancelWait {
  CancelWait(std::weak_ptr<WaitQueue> q, WaiterPtr w) : queue(std::move(q)), waiter(std::move(w)) {}
  std::weak_ptr<WaitQueue> queue;
  WaiterPtr waiter;

  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    if (!waiter->try_claim()) return;  // already woken
    if (auto q = queue.lock()) {
      std::lock_guard lock(q->mu);
      auto it = std::find(q->waiters.begin(), q->waiters.end(), waiter);
      if (it != q->waiters.end()) q->waiters.erase(it);
      q->after_cancel();
    }
    waiter->resume(true);
  }
};

}  // namespace

struct WaiterAccess {
  static void set(Waiter& w, std::unique_ptr<Completion> c) { w.completion_ = std::move(c); }
};

std::unique_ptr<Completion> make_completion(asio::any_completion_handler<void(error_code)> handler,
                                            const asio::any_io_executor& ex, bool job,
                                            Waiter* waiter) {
  auto c = std::make_unique<Completion>(std::move(handler));
  auto& tracker = asio::use_service<Tracker>(asio::query(ex, asio::execution::context));
  c->work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
  c->tracker = tracker.state();
  c->job = job;
  c->waiter = waiter;
  std::lock_guard lock(c->tracker->mu);
  if (!c->tracker->shutting_down) c->tracker->link(c.get());
  return c;
}

// Releases the frame and the hold on the context, then leaves the registry: a context being destroyed
// waits for that last step, so nothing here outlives it.
static void release(Completion& c) noexcept {
  { auto handler = std::move(c.handler); }
  { auto work = std::move(c.work); }
  if (auto tracker = std::move(c.tracker)) {
    std::lock_guard lock(tracker->mu);
    tracker->unlink(&c);
  }
}

Completion::~Completion() { release(*this); }

void finish(std::unique_ptr<Completion> c, error_code ec) noexcept {
  if (!c) return;
  auto tracker = c->tracker;
  std::unique_lock lock(tracker->mu);
  if (tracker->shutting_down || !c->handler) {
    lock.unlock();
    release(*c);  // the context is going away: the frame goes with it
    return;
  }
  // Posted with the registry locked, so that a shutdown starting now cannot destroy the context
  // under the post; once queued, the context owns the handler.
  tracker->unlink(c.get());
  c->tracker.reset();
  asio::any_io_executor work = std::move(c->work);
  asio::post(work, [c = std::move(c), ec]() mutable { std::move(c->handler)(ec); });
}

Waiter::Waiter() noexcept = default;
Waiter::~Waiter() = default;

void Waiter::resume(bool aborted) noexcept {
  finish(std::move(completion_),
         aborted ? error_code(asio::error::operation_aborted) : error_code());
}

WaiterPtr WaitQueue::claim_front() {
  while (!waiters.empty()) {
    WaiterPtr w = std::move(waiters.front());
    waiters.pop_front();
    if (w->try_claim()) return w;
  }
  return nullptr;
}

std::vector<WaiterPtr> WaitQueue::claim_all() {
  std::vector<WaiterPtr> out;
  out.reserve(waiters.size());
  for (auto& w : waiters) {
    if (w->try_claim()) out.push_back(std::move(w));
  }
  waiters.clear();
  return out;
}

void WaitQueue::drop_cancelled_front() {
  while (!waiters.empty() && waiters.front()->claimed()) waiters.pop_front();
}

void resume_all(std::vector<WaiterPtr>& waiters) noexcept {
  for (auto& w : waiters) w->resume();
  waiters.clear();
}

Task<void> suspend(WaitQueue& q, FunctionRef<bool(const WaiterPtr&)> enlist) {
  auto waiter = std::make_shared<Waiter>();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(error_code)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        WaiterAccess::set(*waiter, make_completion(std::move(handler), ex, false, waiter.get()));
        // The cancellation handler goes in before the waiter becomes visible to wakers: once it is
        // queued, another thread may resume the coroutine at any moment.
        if (slot.is_connected()) slot.template emplace<CancelWait>(q.weak_from_this(), waiter);
        bool queued;
        {
          std::lock_guard lock(q.mu);
          queued = waiter->claimed() || enlist(waiter);
        }
        if (!queued && waiter->try_claim()) waiter->resume();
      },
      asio::use_awaitable);
}

}  // namespace lurafe::runtime::detail
