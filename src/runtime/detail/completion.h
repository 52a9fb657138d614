// Internal to the runtime's sources (pulls in Asio): a suspended coroutine's pending completion, and the
// per-context registry that keeps shutdown clean.
//
// Every pending completion is registered with its I/O context. When the context is destroyed, the
// completions of coroutines still waiting on a primitive are dropped (destroying their frames, as Asio
// does with its own pending operations), and completions of jobs still running on a pool are waited for,
// because those jobs write into the waiting frame.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace lurafe::runtime::detail {

struct TrackerState;
class Waiter;

struct Completion {
  // (any_completion_handler's move assignment is broken in Boost 1.81: it recurses. Only ever
  // move-construct it.)
  explicit Completion(boost::asio::any_completion_handler<void(boost::system::error_code)> h)
      : handler(std::move(h)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  // An abandoned completion (its waiter or job destroyed unfinished) leaves the registry.
  ~Completion();

  boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  boost::asio::any_io_executor work;  // keeps the context's work count up while pending
  std::shared_ptr<TrackerState> tracker;
  bool job = false;  // a pool job runs for it: shutdown waits instead of dropping
  Waiter* waiter = nullptr;  // the waiter owning this completion, if any
  bool linked = false;
  Completion* prev = nullptr;
  Completion* next = nullptr;
};

// Builds and registers a completion for the handler of an operation being initiated.
// `executor` is the handler's own (a coroutine's: taken before the handler is type-erased).
std::unique_ptr<Completion> make_completion(
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
    const boost::asio::any_io_executor& executor, bool job, Waiter* waiter = nullptr);

// Ends the wait: posts the handler to its executor, or drops it when the context is shutting down.
void finish(std::unique_ptr<Completion> c, boost::system::error_code ec) noexcept;

}  // namespace lurafe::runtime::detail
