// A move-only nullary job, for work handed to the pools (std::move_only_function is not in libstdc++ 12).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace lurafe::runtime::detail {

class UniqueJob {
 public:
  UniqueJob() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueJob>)
  explicit UniqueJob(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : f(std::move(f)) {}
    explicit Impl(const F& f) : f(f) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace lurafe::runtime::detail
