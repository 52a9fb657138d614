// A shared, copy-on-write value: copies share one immutable object until a handle asks to change it,
// and then gets a private copy (only when someone else still shares it).
#pragma once

#include <memory>
#include <utility>

namespace lurafe::persist {

template <class T>
class Cow {
 public:
  Cow() : p_(std::make_shared<T>()) {}
  explicit Cow(T value) : p_(std::make_shared<T>(std::move(value))) {}

  const T& get() const noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_.get(); }

  // A private object for this handle; copies it first when shared.
  T& mut() {
    if (p_.use_count() != 1) p_ = std::make_shared<T>(*p_);
    return *p_;
  }

  // Moves the object out when this handle is its only owner, else copies it.
  T take() && {
    if (p_.use_count() == 1) return std::move(*p_);
    return *p_;
  }

  bool shares(const Cow& o) const noexcept { return p_ == o.p_; }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace lurafe::persist
