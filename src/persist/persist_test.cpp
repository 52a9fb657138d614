/*
 * Checks the persistent containers against standard-library references. Randomized differential
 * runs drive HamtMap, SharedVector, SlotMap and SmallVector with seeded engines and compare
 * results, while saved copies must still show their old contents afterwards. Two hashers that
 * ignore the seed push HamtMap into deep single-child paths and full-hash collisions, and the
 * one-pass builder from_distinct must produce the exact trie that one-by-one inserts produce.
 * Smaller tests pin down copy sharing, per-map hash keys, emptying, set semantics, Cow
 * copy-on-write and SmallVector's inline capacity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "persist/cow.h"
#include "persist/hamt.h"
#include "persist/shared_vector.h"
#include "persist/slot_map.h"
#include "persist/small_vector.h"

namespace lurafe::persist {
namespace {

// Squeezes every key into a handful of hash values, so collision nodes and deep paths get exercised.
struct CrowdedHash {
  std::uint64_t operator()(std::uint32_t k, std::uint64_t seed) const noexcept {
    // The seed term is always zero, so only k % 7 matters: there are seven distinct hashes, and
    // keys such as 1, 8 and 15 share a full 64-bit hash. Their paths never split, so merge and
    // build keep descending until the shift reaches 64 and they land in one collision node.
    return (static_cast<std::uint64_t>(k % 7) * 0x9e3779b97f4a7c15ULL) ^ (seed & 0);
  }
};

template <class Map>
void expect_equal(const Map& m, const std::unordered_map<std::uint32_t, std::string>& ref) {
  // Lookups show that every reference key is present with its value; the iteration pass then shows
  // that nothing extra or repeated is listed, and its count must equal the size.
  ASSERT_EQ(m.size(), ref.size());
  for (const auto& [k, v] : ref) {
    const std::string* got = m.find(k);
    ASSERT_NE(got, nullptr) << k;
    ASSERT_EQ(*got, v);
  }
  std::size_t n = 0;
  std::set<std::uint32_t> seen;
  for (const auto& [k, v] : m) {
    ++n;
    ASSERT_TRUE(seen.insert(k).second) << "key listed twice: " << k;
    auto it = ref.find(k);
    ASSERT_NE(it, ref.end());
    ASSERT_EQ(v, it->second);
  }
  ASSERT_EQ(n, ref.size());
}

template <class Map>
void differential(std::uint32_t key_space, int steps, unsigned seed) {
  std::mt19937 rng(seed);
  Map m;
  std::unordered_map<std::uint32_t, std::string> ref;
  // Each snapshot pairs a map copy with a reference copy taken at the same step, so later set,
  // erase and find_mut calls on m must copy shared paths rather than change nodes the snapshot
  // still holds.
  std::vector<std::pair<Map, std::unordered_map<std::uint32_t, std::string>>> history;
  for (int step = 0; step < steps; ++step) {
    const std::uint32_t k = rng() % key_space;
    // Half of the steps set, a quarter erase, and a quarter edit in place through find_mut; set
    // and erase must report new or absent keys exactly as the reference does.
    switch (rng() % 4) {
      case 0:
      case 1: {
        std::string v = std::to_string(rng());
        EXPECT_EQ(m.set(k, v), ref.find(k) == ref.end());
        ref[k] = v;
        break;
      }
      case 2:
        EXPECT_EQ(m.erase(k), ref.erase(k) == 1);
        break;
      case 3:
        if (std::string* v = m.find_mut(k)) {
          *v += "!";
          ref[k] += "!";
        } else {
          EXPECT_EQ(ref.count(k), 0u);
        }
        break;
    }
    if (step % 97 == 0) {
      history.emplace_back(m, ref);  // an O(1) copy that must never see later changes
      // Only the newest 50 snapshots are kept, which bounds memory on the 40000-step run.
      if (history.size() > 50) history.erase(history.begin());
    }
  }
  expect_equal(m, ref);
  for (const auto& [old, old_ref] : history) expect_equal(old, old_ref);
}

TEST(HamtMap, MatchesUnorderedMapAndKeepsOldVersions) {
  differential<HamtMap<std::uint32_t, std::string>>(5000, 40000, 1);
  // A key space of 60 makes most operations hit keys already present, so replacements, erases and
  // in-place edits dominate; 5000 keys mostly grow the trie.
  differential<HamtMap<std::uint32_t, std::string>>(60, 20000, 2);
}

// Keys that agree in their low hash bits, so the trie has long single-child paths.
struct SharedLowBits {
  std::uint64_t operator()(std::uint32_t k, std::uint64_t seed) const noexcept {
    // The low 40 bits are always zero, so the fragments at shifts 0 through 35 are 0 for every key
    // and the first eight levels are single-child chains. Keys split only from bit 40: keys 3 and
    // 35 share fragment 3 at shift 40 and differ at shift 45, with fragments 0 and 1.
    return (static_cast<std::uint64_t>(k) << 40) ^ (seed & 0);
  }
};

// A map built in one pass against the same items inserted one by one under the same hash key: every
// lookup and the whole iteration order agree, and both take later changes alike.
template <class Map>
void bulk_matches_inserts(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::uint32_t, std::string>> items;
  std::set<std::uint32_t> used;
  while (items.size() < count) {
    const std::uint32_t k = rng() % (count * 4 + 10);
    if (used.insert(k).second) items.emplace_back(k, "v" + std::to_string(k));
  }
  // Both maps use this fixed hash key, because the trie shape and iteration order depend on it;
  // maps that drew their own keys could not be compared by order.
  const std::uint64_t hash_key = 0x1234'5678'9abc'def0ULL + seed;
  Map inserted(hash_key);
  for (const auto& [k, v] : items) inserted.set(k, v);
  Map bulk = Map::from_distinct(items, hash_key);
  ASSERT_EQ(bulk.size(), inserted.size());
  using Items = std::vector<std::pair<std::uint32_t, std::string>>;
  // Equal vectors here mean the two tries list entries in the same order, which holds only when
  // build places every entry where the inserts placed it.
  const Items a(bulk.begin(), bulk.end()), b(inserted.begin(), inserted.end());
  EXPECT_EQ(a, b);
  std::vector<std::uint32_t> fa, fb;
  bulk.for_each([&](std::uint32_t k, const std::string&) { fa.push_back(k); });
  inserted.for_each([&](std::uint32_t k, const std::string&) { fb.push_back(k); });
  EXPECT_EQ(fa, fb);
  // The scan covers the whole range the keys were drawn from, so absent keys are checked as well
  // as present ones.
  for (std::uint32_t k = 0; k < count * 4 + 10; ++k) {
    const std::string* x = bulk.find(k);
    const std::string* y = inserted.find(k);
    ASSERT_EQ(x == nullptr, y == nullptr) << k;
    if (x) {
      EXPECT_EQ(*x, *y);
    }
  }
  // The same edits on both keep them equal, and the bulk map's copy keeps its old version.
  const Map before = bulk;
  for (int i = 0; i < 200 && !items.empty(); ++i) {
    const std::uint32_t k = items[rng() % items.size()].first;
    if (i % 3 == 0) {
      bulk.erase(k);
      inserted.erase(k);
    } else {
      // The key k + 1 may or may not already exist, so this mixes inserts and replacements on both
      // maps.
      bulk.set(k + 1, "w");
      inserted.set(k + 1, "w");
    }
  }
  const Items c(bulk.begin(), bulk.end()), d(inserted.begin(), inserted.end());
  EXPECT_EQ(c, d);
  const Items kept(before.begin(), before.end());
  EXPECT_EQ(kept, a);
}

TEST(HamtMap, BuiltInOnePassEqualsInsertBuilt) {
  // Zero items takes the early return in from_distinct. Root nodes have 32 fragments, so 33 keys
  // force at least two into one fragment and therefore a child node, while 31 and fewer may fit in
  // the root.
  for (std::size_t count : {0u, 1u, 2u, 31u, 33u, 1000u, 20000u})
    bulk_matches_inserts<HamtMap<std::uint32_t, std::string>>(count, static_cast<std::uint32_t>(count) + 1);
  bulk_matches_inserts<HamtMap<std::uint32_t, std::string, CrowdedHash>>(300, 7);
  bulk_matches_inserts<HamtMap<std::uint32_t, std::string, SharedLowBits>>(500, 8);
}

TEST(HamtMapDeathTest, BuiltFromARepeatedKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Map = HamtMap<std::uint32_t, std::string, CrowdedHash>;
  // Under CrowdedHash both entries have the same hash, so build keeps grouping them into one child
  // until the shift reaches 64, and the collision branch finds the repeated key and panics. The
  // test expects exit code 1 and a message containing the phrase.
  EXPECT_EXIT((void)Map::from_distinct({{1, "a"}, {1, "b"}}), ::testing::ExitedWithCode(1), "repeated key");
}

TEST(HamtMap, FullHashCollisionsStayCorrect) {
  differential<HamtMap<std::uint32_t, std::string, CrowdedHash>>(300, 20000, 3);
}

TEST(HamtMap, CopiesShareUntilChanged) {
  HamtMap<std::string, int> a;
  for (int i = 0; i < 1000; ++i) a.set("k" + std::to_string(i), i);
  HamtMap<std::string, int> b = a;
  EXPECT_TRUE(a.shares_root(b));
  // Changing one key copies only b's path, so the roots differ afterwards while a still reads its
  // old value.
  b.set("k5", -5);
  EXPECT_FALSE(a.shares_root(b));
  EXPECT_EQ(a.at("k5"), 5);
  EXPECT_EQ(b.at("k5"), -5);
  EXPECT_FALSE(b.erase("absent"));
  // take returns the removed value and removes it only from b.
  EXPECT_EQ(b.take("k6"), std::optional<int>(6));
  EXPECT_EQ(a.at("k6"), 6);
  EXPECT_FALSE(b.contains("k6"));
  EXPECT_EQ(b.size(), 999u);
}

TEST(HamtMap, EachMapDrawsItsOwnKey) {
  HamtMap<int, int> a, b;
  EXPECT_NE(a.hash_key(), b.hash_key());
  // Same content, different keys: the lookups agree whatever the iteration order.
  for (int i = 0; i < 200; ++i) {
    a.set(i, i);
    // b receives the same pairs in reverse order, so only the contents can match; lookups are
    // compared, never iteration order.
    b.set(199 - i, 199 - i);
  }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(a.at(i), b.at(i));
}

TEST(HamtMap, EmptiedMapIsEmpty) {
  HamtMap<int, int> m;
  for (int i = 0; i < 100; ++i) m.set(i, i);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(m.erase(i));
  EXPECT_TRUE(m.empty());
  // Erasing the last key resets the root, and an iterator built on a null root has no current
  // entry, so it equals end().
  EXPECT_EQ(m.begin(), m.end());
  EXPECT_EQ(m.find(3), nullptr);
}

TEST(HamtSet, InsertEraseIterate) {
  HamtSet<std::string> s;
  EXPECT_TRUE(s.insert("a"));
  EXPECT_FALSE(s.insert("a"));
  EXPECT_TRUE(s.insert("b"));
  HamtSet<std::string> old = s;
  EXPECT_TRUE(s.erase("a"));
  EXPECT_FALSE(s.contains("a"));
  EXPECT_TRUE(old.contains("a"));
  std::vector<std::string> keys(old.begin(), old.end());
  // Iteration order depends on the set's own hash key, so the keys are sorted before comparing.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

TEST(SharedVector, MatchesVectorAndKeepsOldVersions) {
  std::mt19937 rng(4);
  SharedVector<std::string> v;
  std::vector<std::string> ref;
  std::vector<std::pair<SharedVector<std::string>, std::vector<std::string>>> history;
  for (int step = 0; step < 5000; ++step) {
    switch (rng() % 3) {
      case 0: {
        std::size_t pos = ref.empty() ? 0 : rng() % (ref.size() + 1);
        std::string s = std::to_string(step);
        v.insert(pos, s);
        ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(pos), s);
        break;
      }
      case 1:
        if (!ref.empty()) {
          std::size_t pos = rng() % ref.size();
          EXPECT_EQ(v.erase(pos), ref[pos]);
          ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(pos));
        }
        break;
      case 2:
        v.push_back("p");
        ref.push_back("p");
        break;
    }
    if (step % 50 == 0) {
      history.emplace_back(v, ref);
      if (history.size() > 50) history.erase(history.begin());
    }
  }
  EXPECT_EQ(v.vector(), ref);
  for (const auto& [old, old_ref] : history) EXPECT_EQ(old.vector(), old_ref);
  SharedVector<std::string> copy = v;
  EXPECT_TRUE(copy.shares(v));
  // mut() on a shared copy must give it its own storage, so it stops sharing with v while still
  // comparing equal.
  copy.mut();  // asking for a private copy must not touch the original
  EXPECT_FALSE(copy.shares(v));
  EXPECT_EQ(copy, v);
}

TEST(Cow, ChangesStayInTheChangedHandle) {
  Cow<std::vector<int>> a(std::vector<int>{1, 2});
  Cow<std::vector<int>> b = a;
  EXPECT_TRUE(a.shares(b));
  // b shares with a here, so mut() makes a private copy before the push. After that b is the sole
  // owner, and take() on it moves the vector out.
  b.mut().push_back(3);
  EXPECT_EQ(a->size(), 2u);
  EXPECT_EQ(b->size(), 3u);
  std::vector<int> moved = std::move(b).take();
  EXPECT_EQ(moved.size(), 3u);
}

TEST(SlotMap, MatchesMapAndDetectsStaleKeys) {
  std::mt19937 rng(5);
  SlotMap<std::string> m;
  std::map<SlotKey, std::string> live;
  std::vector<SlotKey> dead;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      std::string v = std::to_string(step);
      SlotKey k = m.insert(v);
      // The test requires every insert to return a key that is distinct from every live key.
      EXPECT_FALSE(live.count(k));
      live[k] = v;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      auto got = m.remove(it->first);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, it->second);
      dead.push_back(it->first);
      live.erase(it);
    }
  }
  ASSERT_EQ(m.size(), live.size());
  for (const auto& [k, v] : live) {
    ASSERT_NE(m.get(k), nullptr);
    EXPECT_EQ(*m.get(k), v);
  }
  // Slots were reused many times over; not one removed key designates anything again.
  for (SlotKey k : dead) {
    EXPECT_EQ(m.get(k), nullptr);
    EXPECT_FALSE(m.remove(k));
  }
  EXPECT_FALSE(m.contains(SlotKey{}));
  // Neither the default key nor a key with an arbitrary large second field may be reported as
  // present.
  EXPECT_FALSE(m.contains(SlotKey{1, 1u << 30}));
  ASSERT_EQ(m.keys().size(), m.values().size());
  // The test requires keys() and values() to line up index by index, with at() returning a
  // reference into values().
  for (std::size_t i = 0; i < m.keys().size(); ++i) EXPECT_EQ(&m.at(m.keys()[i]), &m.values()[i]);
}

TEST(SmallVector, MatchesVectorAcrossTheInlineLimit) {
  std::mt19937 rng(6);
  SmallVector<std::string, 8> v;
  std::vector<std::string> ref;
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 5;
    if (op <= 1 || ref.empty()) {
      std::size_t pos = rng() % (ref.size() + 1);
      std::string s(20, static_cast<char>('a' + step % 26));  // long enough to allocate
      v.insert(v.begin() + pos, s);
      ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(pos), s);
    } else if (op == 2) {
      std::size_t pos = rng() % ref.size();
      v.erase(v.begin() + pos);
      ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(pos));
    } else if (op == 3) {
      v.push_back(v.empty() ? std::string("x") : v.front());  // aliasing argument
      ref.push_back(ref.empty() ? std::string("x") : ref.front());
    } else {
      SmallVector<std::string, 8> copy = v;
      SmallVector<std::string, 8> moved = std::move(copy);
      v = moved;
    }
    ASSERT_EQ(std::vector<std::string>(v.begin(), v.end()), ref);
    if (ref.size() > 30) {
      // Trimming from above 30 down to 3 makes the size cross the inline limit of 8 over and over,
      // in both directions.
      while (ref.size() > 3) {
        v.pop_back();
        ref.pop_back();
      }
    }
  }
}

TEST(SmallVector, StaysInlineUpToEight) {
  SmallVector<int> v;
  for (int i = 0; i < 8; ++i) v.push_back(i);
  // The default inline capacity holds exactly eight ints; the ninth push moves the elements out of
  // inline storage.
  EXPECT_TRUE(v.is_inline());
  v.push_back(8);
  EXPECT_FALSE(v.is_inline());
  SmallVector<int> w = std::move(v);
  EXPECT_EQ(w.size(), 9u);
  EXPECT_EQ(w, (SmallVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace lurafe::persist
