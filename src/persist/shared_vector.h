// A copy-on-write vector: copying a handle shares the elements; the first change through a handle
// that still shares them gives it a private copy.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace lurafe::persist {

// A null p_ stands for the empty vector, so default construction and clear allocate nothing, and
// every reader treats null as zero elements.
template <class T>
class SharedVector {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SharedVector() = default;
  SharedVector(std::initializer_list<T> init) : p_(std::make_shared<std::vector<T>>(init)) {}
  explicit SharedVector(std::vector<T> v) : p_(std::make_shared<std::vector<T>>(std::move(v))) {}

  std::size_t size() const noexcept { return p_ ? p_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::size_t i) const noexcept { return (*p_)[i]; }
  const T& at(std::size_t i) const {
    if (i >= size()) panic("shared vector index out of range");
    return (*p_)[i];
  }
  const_iterator begin() const noexcept { return p_ ? p_->cbegin() : const_iterator(); }
  const_iterator end() const noexcept { return p_ ? p_->cend() : const_iterator(); }
  std::span<const T> span() const noexcept {
    return p_ ? std::span<const T>(*p_) : std::span<const T>();
  }
  // A null handle yields a function-local static empty vector (one per T), so the returned
  // reference outlives the call.
  const std::vector<T>& vector() const noexcept {
    static const std::vector<T> kEmpty;
    return p_ ? *p_ : kEmpty;
  }

  // The elements for changing, private to this handle.
  std::vector<T>& mut() {
    // A use_count of 1 means no other handle holds these elements; otherwise the contents are
    // copied first, so handles copied earlier keep the old elements.
    if (!p_)
      p_ = std::make_shared<std::vector<T>>();
    else if (p_.use_count() != 1)
      p_ = std::make_shared<std::vector<T>>(*p_);
    return *p_;
  }

  void push_back(T v) { mut().push_back(std::move(v)); }
  void insert(std::size_t pos, T v) {
    auto& m = mut();
    m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), std::move(v));
  }
  // The element is moved out before the erase, so the caller receives the removed value.
  T erase(std::size_t pos) {
    auto& m = mut();
    T out = std::move(m[pos]);
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
  }
  // Drops this handle's share rather than emptying shared elements in place, so other handles keep
  // theirs.
  void clear() { p_.reset(); }

  bool shares(const SharedVector& o) const noexcept { return p_ == o.p_; }

  // The same pointer short-circuits the element comparison; otherwise contents are compared, a
  // null handle counting as empty.
  friend bool operator==(const SharedVector& a, const SharedVector& b) {
    return a.p_ == b.p_ || a.vector() == b.vector();
  }

 private:
  std::shared_ptr<std::vector<T>> p_;
};

}  // namespace lurafe::persist
