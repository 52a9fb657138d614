// The slot keys of one page's entities by entity id: an open-addressing table in one array (linear
// probing, deletion by shifting the run back), so a page of n entities costs one block, not n nodes,
// and a copy of the page record copies one array. Hashing is keyed per process, so a file cannot choose
// ids that all land in one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/panic.h"
#include "persist/keyed_hash.h"
#include "persist/seed.h"
#include "persist/slot_map.h"
#include "record/ids.h"

namespace lurafe::scene {

class EntityKeys {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Room for `n` entries without growing.
  void reserve(std::size_t n) {
    if (capacity_for(n) > slots_.size()) rehash(capacity_for(n));
  }

  const persist::SlotKey* find(const record::EntityId& id) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = start(id);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.key.version == 0) return nullptr;
      if (s.id == id) return &s.key;
    }
  }
  std::size_t count(const record::EntityId& id) const noexcept { return find(id) ? 1 : 0; }
  persist::SlotKey at(const record::EntityId& id) const {
    const persist::SlotKey* k = find(id);
    if (!k) panic("entity id is not in the page");
    return *k;
  }

  // False (and nothing changed) when the id is already there. `key` must designate something.
  bool emplace(const record::EntityId& id, persist::SlotKey key) {
    if (key.version == 0) panic("entity slot key designates nothing");
    if (find(id)) return false;
    if (capacity_for(size_ + 1) > slots_.size()) rehash(capacity_for(size_ + 1));
    place(id, key);
    ++size_;
    return true;
  }

  std::size_t erase(const record::EntityId& id) noexcept {
    if (slots_.empty()) return 0;
    std::size_t i = start(id);
    for (;; i = (i + 1) & mask()) {
      if (slots_[i].key.version == 0) return 0;
      if (slots_[i].id == id) break;
    }
    // Shifts back every later entry of the run that may move into the hole.
    for (std::size_t j = (i + 1) & mask();; j = (j + 1) & mask()) {
      if (slots_[j].key.version == 0) break;
      const std::size_t home = start(slots_[j].id);
      // j may fill i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --size_;
    return 1;
  }

  friend bool operator==(const EntityKeys& a, const EntityKeys& b) noexcept {
    if (a.size_ != b.size_) return false;
    for (const Slot& s : a.slots_)
      if (s.key.version != 0) {
        const persist::SlotKey* other = b.find(s.id);
        if (!other || *other != s.key) return false;
      }
    return true;
  }

 private:
  struct Slot {
    record::EntityId id{};
    persist::SlotKey key{};  // version 0: the slot is empty
  };

  // At most three quarters full.
  static std::size_t capacity_for(std::size_t n) noexcept {
    std::size_t cap = 8;
    while (cap * 3 < n * 4) cap *= 2;
    return cap;
  }
  static std::uint64_t process_key() noexcept {
    static const std::uint64_t key = persist::new_hash_key();
    return key;
  }
  std::size_t mask() const noexcept { return slots_.size() - 1; }
  std::size_t start(const record::EntityId& id) const noexcept {
    return static_cast<std::size_t>(persist::Hash<record::EntityId>{}(id, process_key())) & mask();
  }
  void place(const record::EntityId& id, persist::SlotKey key) noexcept {
    std::size_t i = start(id);
    while (slots_[i].key.version != 0) i = (i + 1) & mask();
    slots_[i] = Slot{id, key};
  }
  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& s : old)
      if (s.key.version != 0) place(s.id, s.key);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace lurafe::scene
