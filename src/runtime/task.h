// The small vocabulary every asynchronous interface uses: coroutine tasks and their executor.
//
// Only the light coroutine header of Asio is pulled in here; the runtime's own sources hold the rest.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <utility>

namespace lurafe::runtime {

// A coroutine task: `Task<int> f() { co_return 1; }`, awaited with `co_await f()`.
//
// Compiler caveat (g++ 12): an aggregate or a lambda with init-captures built *inside* a co_await
// expression has its members destroyed twice: `co_await f(Args{std::move(p)})` or
// `co_await blocking([p = std::move(p)] {...})` double-frees. Build such values in a named local first
// and move it in. Factory calls, strings and `[&]` lambdas are not affected.
template <class T = void>
using Task = boost::asio::awaitable<T>;

// The executor a task runs on (the runtime's, or any Asio I/O executor).
using Executor = boost::asio::any_io_executor;

// A non-owning reference to a callable, for calls that do not keep it past their return.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, std::remove_reference_t<F>&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT(implicit)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
        }) {}

  R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

}  // namespace lurafe::runtime
