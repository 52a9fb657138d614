// Dense slot map: elements live in one contiguous array, found through a table of versioned slots.
// A key stays valid while its element lives; once the element is removed its key designates nothing,
// even after the slot is reused.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace lurafe::persist {

struct SlotKey {
  std::uint32_t version = 0;  // 0 never designates anything
  std::uint32_t index = 0;

  friend bool operator==(const SlotKey&, const SlotKey&) = default;
  friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
};

template <class T>
class SlotMap {
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  struct Slot {
    std::uint32_t version;  // odd: occupied; even: vacant
    std::uint32_t link;     // occupied: index into values_; vacant: next free slot
  };

 public:
  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }
  void reserve(std::size_t n) {
    values_.reserve(n);
    keys_.reserve(n);
    slots_.reserve(n);
  }

  SlotKey insert(T value) {
    if (values_.size() >= kNone - 1) panic("slot map is full");
    std::uint32_t idx;
    if (free_ != kNone) {
      idx = free_;
      free_ = slots_[idx].link;
      slots_[idx].version += 1;
    } else {
      idx = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(Slot{1, 0});
    }
    slots_[idx].link = static_cast<std::uint32_t>(values_.size());
    SlotKey key{slots_[idx].version, idx};
    values_.push_back(std::move(value));
    keys_.push_back(key);
    return key;
  }

  bool contains(SlotKey key) const noexcept {
    return key.index < slots_.size() && slots_[key.index].version == key.version &&
           (key.version & 1u);
  }

  const T* get(SlotKey key) const noexcept {
    return contains(key) ? &values_[slots_[key.index].link] : nullptr;
  }
  T* get(SlotKey key) noexcept {
    return contains(key) ? &values_[slots_[key.index].link] : nullptr;
  }

  // The element of a key that must be live; a stale or foreign key is a programming error.
  const T& at(SlotKey key) const {
    const T* v = get(key);
    if (!v) panic("slot key designates no element");
    return *v;
  }
  T& at(SlotKey key) {
    T* v = get(key);
    if (!v) panic("slot key designates no element");
    return *v;
  }

  std::optional<T> remove(SlotKey key) {
    if (!contains(key)) return std::nullopt;
    Slot& slot = slots_[key.index];
    const std::uint32_t dense = slot.link;
    std::optional<T> out(std::move(values_[dense]));
    const std::uint32_t last = static_cast<std::uint32_t>(values_.size() - 1);
    if (dense != last) {
      values_[dense] = std::move(values_[last]);
      keys_[dense] = keys_[last];
      slots_[keys_[dense].index].link = dense;
    }
    values_.pop_back();
    keys_.pop_back();
    slot.version += 1;
    // A slot whose version would wrap is retired rather than reused, so old keys stay dead.
    if (slot.version < kNone - 1) {
      slot.link = free_;
      free_ = key.index;
    }
    return out;
  }

  void clear() {
    while (!keys_.empty()) remove(keys_.back());
  }

  // Dense order: arbitrary, changes with removals.
  std::span<const T> values() const noexcept { return values_; }
  std::span<T> values() noexcept { return values_; }
  std::span<const SlotKey> keys() const noexcept { return keys_; }

 private:
  std::vector<T> values_;
  std::vector<SlotKey> keys_;  // key of each dense element
  std::vector<Slot> slots_;
  std::uint32_t free_ = kNone;
};

}  // namespace lurafe::persist
