// A vector that keeps up to N elements inside itself and only allocates beyond that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/panic.h"

namespace lurafe::persist {

// data_ points either into the inline_ bytes or to a heap block from grow_to, and is_inline tells
// which. cap_ is N exactly while inline, because release_heap and steal reset both together.
template <class T, std::size_t N = 8>
class SmallVector {
  static_assert(N > 0);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using size_type = std::size_t;

  SmallVector() noexcept : data_(inline_data()), cap_(N) {}
  SmallVector(std::initializer_list<T> init) : SmallVector() {
    reserve(init.size());
    for (const T& v : init) push_back(v);
  }
  SmallVector(const SmallVector& o) : SmallVector() {
    reserve(o.size_);
    std::uninitialized_copy(o.begin(), o.end(), data_);
    size_ = o.size_;
  }
  SmallVector(SmallVector&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : SmallVector() {
    steal(std::move(o));
  }
  // Copies into a temporary first, so a throwing element copy leaves this vector unchanged; only
  // then are the old contents freed and the temporary's buffer taken.
  SmallVector& operator=(const SmallVector& o) {
    if (this != &o) {
      SmallVector t(o);
      clear();
      release_heap();
      steal(std::move(t));
    }
    return *this;
  }
  SmallVector& operator=(SmallVector&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      clear();
      release_heap();
      steal(std::move(o));
    }
    return *this;
  }
  ~SmallVector() {
    clear();
    release_heap();
  }

  size_type size() const noexcept { return size_; }
  size_type capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return size_ == 0; }
  bool is_inline() const noexcept { return data_ == inline_data(); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  T& operator[](size_type i) noexcept { return data_[i]; }
  const T& operator[](size_type i) const noexcept { return data_[i]; }
  T& front() noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& front() const noexcept { return data_[0]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void reserve(size_type n) {
    if (n > cap_) grow_to(n);
  }

  template <class... A>
  T& emplace_back(A&&... args) {
    if (size_ == cap_) {
      // Build first: an argument may refer to an element that the growth moves.
      T tmp(std::forward<A>(args)...);
      // Capacity doubles: with N = 8, the ninth element grows the buffer to 16 and the seventeenth
      // to 32.
      grow_to(cap_ * 2);
      ::new (static_cast<void*>(data_ + size_)) T(std::move(tmp));
    } else {
      ::new (static_cast<void*>(data_ + size_)) T(std::forward<A>(args)...);
    }
    return data_[size_++];
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }

  void pop_back() noexcept {
    --size_;
    std::destroy_at(data_ + size_);
  }

  iterator insert(const_iterator pos, T value) {
    // The position becomes an index before any growth, since grow_to moves the elements and would
    // leave pos dangling.
    const size_type at = static_cast<size_type>(pos - data_);
    if (at > size_) panic("small vector insert position out of range");
    if (size_ == cap_) grow_to(cap_ * 2);
    if (at == size_) {
      ::new (static_cast<void*>(data_ + size_)) T(std::move(value));
    } else {
      ::new (static_cast<void*>(data_ + size_)) T(std::move(data_[size_ - 1]));
      // The last element was move-constructed into the raw slot past the end. The rest shift up
      // one by move assignment, and the value is assigned over the moved-from element at the
      // position.
      std::move_backward(data_ + at, data_ + size_ - 1, data_ + size_);
      data_[at] = std::move(value);
    }
    ++size_;
    return data_ + at;
  }

  iterator erase(const_iterator pos) {
    const size_type at = static_cast<size_type>(pos - data_);
    if (at >= size_) panic("small vector erase position out of range");
    // The tail shifts down over the erased element, then pop_back destroys the moved-from last
    // slot.
    std::move(data_ + at + 1, data_ + size_, data_ + at);
    pop_back();
    return data_ + at;
  }

  void clear() noexcept {
    std::destroy(data_, data_ + size_);
    size_ = 0;
  }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inline_data() const noexcept {
    return std::launder(reinterpret_cast<const T*>(inline_));
  }

  // Allocates with T's alignment, matching the aligned delete in release_heap. It is only reached
  // with n above the current capacity: from reserve, or doubling when full.
  void grow_to(size_type n) {
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    std::uninitialized_move(data_, data_ + size_, fresh);
    std::destroy(data_, data_ + size_);
    release_heap();
    data_ = fresh;
    cap_ = n;
  }

  // Returning to inline also resets cap_ to N, so clear plus release_heap leaves the object as if
  // default-constructed.
  void release_heap() noexcept {
    if (!is_inline()) {
      ::operator delete(data_, std::align_val_t(alignof(T)));
      data_ = inline_data();
      cap_ = N;
    }
  }

  // Precondition: this is empty and inline.
  void steal(SmallVector&& o) {
    if (!o.is_inline()) {
      // A heap buffer is handed over by pointer, leaving the source empty and inline. Inline
      // elements cannot move that way and are moved one by one, then destroyed in the source.
      data_ = std::exchange(o.data_, o.inline_data());
      cap_ = std::exchange(o.cap_, N);
      size_ = std::exchange(o.size_, 0);
      return;
    }
    std::uninitialized_move(o.begin(), o.end(), data_);
    size_ = o.size_;
    o.clear();
  }

  T* data_;
  size_type size_ = 0;
  size_type cap_;
  // Raw storage: only [0, size_) holds live elements, constructed and destroyed by hand.
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace lurafe::persist
