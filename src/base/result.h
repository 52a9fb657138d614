// Result<T, E>: a value or an error, in the spirit of std::expected (not in libstdc++ 12).
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.h"

namespace lurafe {

// Carries an error to Result's converting constructor, so it is stored as the error even when T
// and E are the same type.
template <class E>
struct Unexpected {
  E error;
};

// Decays the argument, so passing a const Error& yields Unexpected<Error> and a string literal
// yields a pointer-typed error.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

// Holds either T at variant index 0 or E at index 1. Calling value() or error() on the wrong side
// calls panic, which ends the process instead of throwing. Because of nodiscard, ignoring a
// returned Result draws a warning.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Value-initialised value (asio's co_spawn needs a default-constructible result).
  Result()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  // Converts implicitly from anything T can be built from, except another Result or an Unexpected,
  // so a function returning Result can write return x; or return unexpected(e);.
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, Unexpected<E>>,
                                          int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT(implicit)
  // Accepts Unexpected of any G that E can be built from, which is how LURAFE_TRY passes an error
  // up into a function with a different error type.
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT(implicit)

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { check_value(); return std::get<0>(v_); }
  const T& value() const& { check_value(); return std::get<0>(v_); }
  // Moves the value out, leaving a moved-from T inside the Result.
  T&& value() && { check_value(); return std::get<0>(std::move(v_)); }

  E& error() & { check_error(); return std::get<1>(v_); }
  const E& error() const& { check_error(); return std::get<1>(v_); }
  E&& error() && { check_error(); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    // Returns a copy of the value; the fallback is cast to T only when there is an error.
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Converts the error with f, keeping a value as it is.
  template <class F>
  auto map_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
    // A value passes through unchanged; only the error goes through f, so the new error type is
    // whatever f returns.
    if (has_value()) return std::get<0>(std::move(v_));
    return unexpected(std::forward<F>(f)(std::get<1>(std::move(v_))));
  }

 private:
  void check_value() const {
    if (!has_value()) panic("Result::value() called on an error");
  }
  void check_error() const {
    if (has_value()) panic("Result::error() called on a value");
  }
  // Access is by index, so get<0> and get<1> still work when T and E are the same type.
  std::variant<T, E> v_;
};

// The void case: ok_ marks success, and e_ is default-built even when unused, so E must be
// default-constructible.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : e_(std::move(u.error)), ok_(false) {}  // NOLINT(implicit)

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  // There is nothing to return, so this only checks and panics on an error.
  void value() const {
    if (!ok_) panic("Result::value() called on an error");
  }
  E& error() & { check_error(); return e_; }
  const E& error() const& { check_error(); return e_; }
  E&& error() && { check_error(); return std::move(e_); }

  template <class F>
  auto map_error(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
    // {} builds a success of the converted Result type.
    if (ok_) return {};
    return unexpected(std::forward<F>(f)(std::move(e_)));
  }

 private:
  void check_error() const {
    if (ok_) panic("Result::error() called on a value");
  }
  E e_{};
  bool ok_ = true;
};

}  // namespace lurafe

// Evaluates a Result expression; on error returns the error from the enclosing function (converted to
// the function's error type), otherwise yields the value. GNU statement expression (g++ and clang).
#define LURAFE_TRY(...)                                                       \
  ({                                                                          \
    auto&& lurafe_try_r_ = (__VA_ARGS__);                                     \
    if (!lurafe_try_r_.has_value())                                           \
      return ::lurafe::unexpected(std::move(lurafe_try_r_).error());          \
    std::move(lurafe_try_r_).value();                                         \
  })

// The same for coroutines returning awaitable<Result<...>>.
#define LURAFE_CO_TRY(...)                                                    \
  ({                                                                          \
    auto&& lurafe_try_r_ = (__VA_ARGS__);                                     \
    if (!lurafe_try_r_.has_value())                                           \
      co_return ::lurafe::unexpected(std::move(lurafe_try_r_).error());       \
    std::move(lurafe_try_r_).value();                                         \
  })
