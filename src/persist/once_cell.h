// A cell filled at most once with a value derived from the object that holds it, for caches kept on
// shared immutable nodes. Readers of a filled cell take no lock; when several threads fill an empty
// cell at once, the first value stays and the others are dropped.
//
// Copies and moves of the cell are empty: a copy of a node is made to be changed, so what was derived
// from the original does not describe it. The holder empties the cell with `reset` whenever it changes
// the node in place, which it may only do while no other thread can see the node.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace lurafe::persist {

template <class T>
class OnceCell {
 public:
  OnceCell() noexcept = default;
  OnceCell(const OnceCell&) noexcept {}
  OnceCell(OnceCell&&) noexcept {}
  OnceCell& operator=(const OnceCell&) noexcept {
    reset();
    return *this;
  }
  OnceCell& operator=(OnceCell&&) noexcept {
    reset();
    return *this;
  }
  ~OnceCell() { delete value_.load(std::memory_order_acquire); }

  // The value, or null while the cell is empty.
  const T* get() const noexcept { return value_.load(std::memory_order_acquire); }

  // The value, made by `make()` when the cell is empty.
  template <class F>
  const T& get_or_init(F&& make) const {
    if (const T* v = get()) return *v;
    auto fresh = std::make_unique<T>(std::forward<F>(make)());
    T* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return *fresh.release();
    }
    return *expected;  // another thread filled it first
  }

  // Empties the cell; only while the holder is private to the calling thread.
  void reset() noexcept { delete value_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  mutable std::atomic<T*> value_{nullptr};
};

}  // namespace lurafe::persist
