// Persistent hash array mapped trie (compressed, canonical form): O(1) copies that share structure,
// updates that copy only the path from the root to the changed entry. A path that no other copy
// shares is changed in place, so building a map in one handle does not copy at every step.
//
// Every map draws its own hasher key, so iteration order is arbitrary and differs between maps and
// runs: sort wherever order reaches stored bytes or results.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "persist/keyed_hash.h"
#include "persist/seed.h"

namespace lurafe::persist {

template <class K, class V, class H = Hash<K>, class Eq = std::equal_to<K>>
class HamtMap {
  static constexpr unsigned kBits = 5;
  static constexpr std::uint64_t kMask = (1u << kBits) - 1;
  static constexpr unsigned kMaxShift = 64;  // at or beyond: a collision node
  static constexpr std::size_t kMaxDepth = 16;

  struct Node;

  class NodeRef {
   public:
    NodeRef() = default;
    explicit NodeRef(Node* n) noexcept : n_(n) {}  // adopts one count
    NodeRef(const NodeRef& o) noexcept : n_(o.n_) {
      if (n_) n_->rc.fetch_add(1, std::memory_order_relaxed);
    }
    NodeRef(NodeRef&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    NodeRef& operator=(NodeRef o) noexcept {
      std::swap(n_, o.n_);
      return *this;
    }
    ~NodeRef() {
      if (n_ && n_->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete n_;
    }
    Node* get() const noexcept { return n_; }
    Node* operator->() const noexcept { return n_; }
    Node& operator*() const noexcept { return *n_; }
    explicit operator bool() const noexcept { return n_ != nullptr; }
    bool unique() const noexcept { return n_->rc.load(std::memory_order_acquire) == 1; }

   private:
    Node* n_ = nullptr;
  };

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;

 private:
  struct Entry {
    std::uint64_t hash;
    value_type kv;
  };

  struct Node {
    std::atomic<std::uint32_t> rc{1};
    std::uint32_t datamap = 0;
    std::uint32_t nodemap = 0;
    bool collision = false;
    std::vector<Entry> entries;    // ordered by bit position (collision node: any order)
    std::vector<NodeRef> children;  // ordered by bit position

    Node() = default;
    Node(const Node& o)
        : datamap(o.datamap),
          nodemap(o.nodemap),
          collision(o.collision),
          entries(o.entries),
          children(o.children) {}
  };

  static unsigned frag(std::uint64_t hash, unsigned shift) noexcept {
    return static_cast<unsigned>((hash >> shift) & kMask);
  }
  static unsigned index(std::uint32_t map, std::uint32_t bit) noexcept {
    return static_cast<unsigned>(std::popcount(map & (bit - 1)));
  }

 public:
  HamtMap() : seed_(new_hash_key()) {}
  explicit HamtMap(std::uint64_t seed) : seed_(seed) {}

  // Builds the map of `items` in one pass, without the path copies of one insert after another. The
  // keys must be distinct (a repeated key is a programming error). The trie is the one the same items
  // inserted one by one under the same hash key give, so lookups and iteration agree with it.
  static HamtMap from_distinct(std::vector<value_type> items) { return from_distinct(std::move(items), new_hash_key()); }
  static HamtMap from_distinct(std::vector<value_type> items, std::uint64_t seed) {
    HamtMap m(seed);
    if (items.empty()) return m;
    if (items.size() > 0xffff'ffffu) panic("persistent map is too large");
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (value_type& kv : items) {
      const std::uint64_t h = m.hash_of(kv.first);
      entries.push_back(Entry{h, std::move(kv)});
    }
    items = {};
    std::vector<std::uint32_t> order(entries.size()), scratch(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    m.root_ = build(entries, order.data(), order.data() + order.size(), scratch.data(), 0);
    m.size_ = entries.size();
    return m;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint64_t hash_key() const noexcept { return seed_; }

  // Both handles share their whole tree (a cheap "unchanged since the copy" test).
  bool shares_root(const HamtMap& o) const noexcept { return root_.get() == o.root_.get(); }

  const V* find(const K& key) const noexcept {
    if (!root_) return nullptr;
    const std::uint64_t h = hash_of(key);
    const Node* n = root_.get();
    for (unsigned shift = 0;; shift += kBits) {
      if (n->collision) {
        for (const Entry& e : n->entries)
          if (e.hash == h && Eq{}(e.kv.first, key)) return &e.kv.second;
        return nullptr;
      }
      const std::uint32_t bit = 1u << frag(h, shift);
      if (n->datamap & bit) {
        const Entry& e = n->entries[index(n->datamap, bit)];
        return (e.hash == h && Eq{}(e.kv.first, key)) ? &e.kv.second : nullptr;
      }
      if (!(n->nodemap & bit)) return nullptr;
      n = n->children[index(n->nodemap, bit)].get();
    }
  }

  bool contains(const K& key) const noexcept { return find(key) != nullptr; }

  // The value under a key that must be present; an absent key is a programming error.
  const V& at(const K& key) const {
    const V* v = find(key);
    if (!v) panic("persistent map key is not present");
    return *v;
  }

  // Inserts or replaces; true when the key was new.
  bool set(const K& key, V value) {
    const std::uint64_t h = hash_of(key);
    if (!root_) root_ = NodeRef(new Node());
    bool inserted = set_in(root_, h, key, std::move(value), 0);
    if (inserted) ++size_;
    return inserted;
  }

  // Removes the key; false when it was absent (nothing is copied then).
  bool erase(const K& key) {
    if (!find(key)) return false;
    erase_in(root_, hash_of(key), key, 0);
    --size_;
    if (size_ == 0) root_ = NodeRef();
    return true;
  }

  // Removes and returns the value.
  std::optional<V> take(const K& key) {
    const V* v = find(key);
    if (!v) return std::nullopt;
    std::optional<V> out(*v);
    erase(key);
    return out;
  }

  // A mutable reference to a present value, after making its path private to this handle; nullptr
  // when the key is absent (nothing is copied then).
  V* find_mut(const K& key) {
    if (!find(key)) return nullptr;
    const std::uint64_t h = hash_of(key);
    NodeRef* slot = &root_;
    for (unsigned shift = 0;; shift += kBits) {
      make_unique(*slot);
      Node* n = slot->get();
      if (n->collision) {
        for (Entry& e : n->entries)
          if (e.hash == h && Eq{}(e.kv.first, key)) return &e.kv.second;
        return nullptr;
      }
      const std::uint32_t bit = 1u << frag(h, shift);
      if (n->datamap & bit) return &n->entries[index(n->datamap, bit)].kv.second;
      slot = &n->children[index(n->nodemap, bit)];
    }
  }

  void clear() noexcept {
    root_ = NodeRef();
    size_ = 0;
  }

  template <class F>
  void for_each(F&& f) const {
    if (root_) for_each_in(*root_, f);
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = HamtMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const noexcept { return current_->kv; }
    pointer operator->() const noexcept { return &current_->kv; }
    const_iterator& operator++() {
      advance();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      advance();
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.current_ == b.current_;
    }

   private:
    friend class HamtMap;
    struct Frame {
      const Node* node;
      std::uint32_t entry;
      std::uint32_t child;
    };
    explicit const_iterator(const Node* root) {
      if (!root) return;
      stack_[0] = Frame{root, 0, 0};
      depth_ = 1;
      advance();
    }
    void advance() {
      while (depth_ > 0) {
        Frame& f = stack_[depth_ - 1];
        if (f.entry < f.node->entries.size()) {
          current_ = &f.node->entries[f.entry++];
          return;
        }
        if (f.child < f.node->children.size()) {
          const Node* c = f.node->children[f.child++].get();
          stack_[depth_++] = Frame{c, 0, 0};
          continue;
        }
        --depth_;
      }
      current_ = nullptr;
    }
    std::array<Frame, kMaxDepth> stack_{};
    std::size_t depth_ = 0;
    const Entry* current_ = nullptr;
  };

  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  std::uint64_t hash_of(const K& key) const noexcept { return H{}(key, seed_); }

  static void make_unique(NodeRef& slot) {
    if (!slot.unique()) slot = NodeRef(new Node(*slot));
  }

  static NodeRef merge(Entry a, Entry b, unsigned shift) {
    NodeRef n(new Node());
    if (shift >= kMaxShift) {
      n->collision = true;
      n->entries.push_back(std::move(a));
      n->entries.push_back(std::move(b));
      return n;
    }
    const unsigned fa = frag(a.hash, shift), fb = frag(b.hash, shift);
    if (fa != fb) {
      n->datamap = (1u << fa) | (1u << fb);
      if (fa < fb) {
        n->entries.push_back(std::move(a));
        n->entries.push_back(std::move(b));
      } else {
        n->entries.push_back(std::move(b));
        n->entries.push_back(std::move(a));
      }
    } else {
      n->nodemap = 1u << fa;
      n->children.push_back(merge(std::move(a), std::move(b), shift + kBits));
    }
    return n;
  }

  // The node of the entries whose positions are in [first, last), all equal in the fragments below
  // `shift`; `scratch` has room for as many positions. An entry goes where inserts would put it: into
  // this node when no other entry shares its fragment, else into the child of its fragment.
  static NodeRef build(std::vector<Entry>& entries, std::uint32_t* first, std::uint32_t* last,
                       std::uint32_t* scratch, unsigned shift) {
    NodeRef n(new Node());
    if (shift >= kMaxShift) {
      n->collision = true;
      n->entries.reserve(static_cast<std::size_t>(last - first));
      for (std::uint32_t* i = first; i != last; ++i) {
        for (const Entry& seen : n->entries)
          if (Eq{}(seen.kv.first, entries[*i].kv.first)) panic("persistent map built from a repeated key");
        n->entries.push_back(std::move(entries[*i]));
      }
      return n;
    }
    // A stable counting sort of the positions by fragment.
    std::array<std::uint32_t, 33> start{};
    for (std::uint32_t* i = first; i != last; ++i) ++start[frag(entries[*i].hash, shift) + 1];
    for (unsigned f = 0; f < 32; ++f) start[f + 1] += start[f];
    std::array<std::uint32_t, 32> next{};
    std::uint32_t singles = 0, groups = 0;
    for (unsigned f = 0; f < 32; ++f) {
      next[f] = start[f];
      const std::uint32_t c = start[f + 1] - start[f];
      if (c == 1) {
        n->datamap |= 1u << f;
        ++singles;
      } else if (c > 1) {
        n->nodemap |= 1u << f;
        ++groups;
      }
    }
    for (std::uint32_t* i = first; i != last; ++i) scratch[next[frag(entries[*i].hash, shift)]++] = *i;
    std::copy(scratch, scratch + (last - first), first);
    n->entries.reserve(singles);
    n->children.reserve(groups);
    for (unsigned f = 0; f < 32; ++f) {
      const std::uint32_t b = start[f], c = start[f + 1] - start[f];
      if (c == 1)
        n->entries.push_back(std::move(entries[first[b]]));
      else if (c > 1)
        n->children.push_back(build(entries, first + b, first + b + c, scratch + b, shift + kBits));
    }
    return n;
  }

  static bool set_in(NodeRef& slot, std::uint64_t h, const K& key, V&& value, unsigned shift) {
    make_unique(slot);
    Node* n = slot.get();
    if (n->collision) {
      for (Entry& e : n->entries) {
        if (e.hash == h && Eq{}(e.kv.first, key)) {
          e.kv.second = std::move(value);
          return false;
        }
      }
      n->entries.push_back(Entry{h, value_type(key, std::move(value))});
      return true;
    }
    const std::uint32_t bit = 1u << frag(h, shift);
    if (n->datamap & bit) {
      const unsigned i = index(n->datamap, bit);
      Entry& e = n->entries[i];
      if (e.hash == h && Eq{}(e.kv.first, key)) {
        e.kv.second = std::move(value);
        return false;
      }
      Entry old = std::move(e);
      n->entries.erase(n->entries.begin() + i);
      n->datamap &= ~bit;
      NodeRef child =
          merge(std::move(old), Entry{h, value_type(key, std::move(value))}, shift + kBits);
      n->nodemap |= bit;
      n->children.insert(n->children.begin() + index(n->nodemap, bit), std::move(child));
      return true;
    }
    if (n->nodemap & bit) {
      return set_in(n->children[index(n->nodemap, bit)], h, key, std::move(value), shift + kBits);
    }
    n->datamap |= bit;
    n->entries.insert(n->entries.begin() + index(n->datamap, bit),
                      Entry{h, value_type(key, std::move(value))});
    return true;
  }

  // The key is known to be present.
  static void erase_in(NodeRef& slot, std::uint64_t h, const K& key, unsigned shift) {
    make_unique(slot);
    Node* n = slot.get();
    if (n->collision) {
      for (std::size_t i = 0; i < n->entries.size(); ++i) {
        if (n->entries[i].hash == h && Eq{}(n->entries[i].kv.first, key)) {
          n->entries.erase(n->entries.begin() + static_cast<std::ptrdiff_t>(i));
          return;
        }
      }
      return;
    }
    const std::uint32_t bit = 1u << frag(h, shift);
    if (n->datamap & bit) {
      n->entries.erase(n->entries.begin() + index(n->datamap, bit));
      n->datamap &= ~bit;
      return;
    }
    const unsigned ci = index(n->nodemap, bit);
    erase_in(n->children[ci], h, key, shift + kBits);
    Node* c = n->children[ci].get();
    // Keep the canonical form: a child left with a single entry is folded into this node.
    if (c->children.empty() && c->entries.size() == 1) {
      Entry e = std::move(c->entries.front());
      n->children.erase(n->children.begin() + ci);
      n->nodemap &= ~bit;
      n->datamap |= bit;
      n->entries.insert(n->entries.begin() + index(n->datamap, bit), std::move(e));
    }
  }

  template <class F>
  static void for_each_in(const Node& n, F& f) {
    for (const Entry& e : n.entries) f(e.kv.first, e.kv.second);
    for (const NodeRef& c : n.children) for_each_in(*c, f);
  }

  NodeRef root_;
  std::size_t size_ = 0;
  std::uint64_t seed_;
};

struct Unit {
  friend bool operator==(Unit, Unit) noexcept { return true; }
};

// Persistent set on the same trie.
template <class K, class H = Hash<K>, class Eq = std::equal_to<K>>
class HamtSet {
  using Map = HamtMap<K, Unit, H, Eq>;

 public:
  HamtSet() = default;
  explicit HamtSet(std::uint64_t seed) : map_(seed) {}

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  bool contains(const K& k) const noexcept { return map_.contains(k); }
  bool insert(const K& k) { return map_.set(k, Unit{}); }
  bool erase(const K& k) { return map_.erase(k); }
  void clear() noexcept { map_.clear(); }

  template <class F>
  void for_each(F&& f) const {
    map_.for_each([&](const K& k, const Unit&) { f(k); });
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = K;
    using difference_type = std::ptrdiff_t;
    using pointer = const K*;
    using reference = const K&;
    const_iterator() = default;
    explicit const_iterator(typename Map::const_iterator it) : it_(it) {}
    reference operator*() const noexcept { return it_->first; }
    pointer operator->() const noexcept { return &it_->first; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.it_ == b.it_;
    }

   private:
    typename Map::const_iterator it_;
  };
  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }

 private:
  Map map_;
};

}  // namespace lurafe::persist
