// The page's id table against a std::unordered_map given the same random inserts, erases and copies,
// at sizes that cross its growth points and with runs that wrap around the end of the array.
#include "scene/state/entity_keys.h"

#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "scene/state/state.h"

namespace lurafe::scene {
namespace {

// Checks EntityKeys against a std::unordered_map fed the same random emplaces and erases, and
// against a table that was reserved up front. id_of builds an id whose first four bytes are the
// little-endian bytes of n and whose other bytes are zero, so each n in a universe maps to its own
// id. The small universes keep the table at one or two capacities, while the large ones push it
// through many rehashes. At fixed steps a copy is compared with the original and queried for every
// id in the universe.
EntityId id_of(std::uint32_t n) {
  Uuid b{};
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return EntityId(b);
}

TEST(EntityKeys, AgreesWithAHashMapThroughInsertsErasesAndCopies) {
  std::mt19937 rng(20261217);
  // Universe 7 crosses the first growth point: capacity_for(7) is 16, because 8 * 3 = 24 is less
  // than 7 * 4 = 28.
  for (std::uint32_t universe : {3u, 7u, 40u, 300u, 5000u}) {
    EntityKeys table;
    std::unordered_map<EntityId, SlotKey, IdHasher> reference;
    std::uint32_t version = 1;
    for (int step = 0; step < 20000; ++step) {
      const EntityId id = id_of(std::uniform_int_distribution<std::uint32_t>(0, universe - 1)(rng));
      if (rng() % 3 == 0) {
        EXPECT_EQ(table.erase(id), reference.erase(id));
      } else {
        // The version starts at 1 and grows by 2, so it takes the values 3, 5, 7 and so on and is
        // never 0, which emplace would reject with a panic.
        const SlotKey key{version += 2, static_cast<std::uint32_t>(step)};
        EXPECT_EQ(table.emplace(id, key), reference.emplace(id, key).second);
      }
      ASSERT_EQ(table.size(), reference.size());
      // The check also runs at step 0, when the table may still have no slot array at all.
      if (step % 997 == 0) {
        const EntityKeys copy = table;
        EXPECT_TRUE(copy == table);
        for (std::uint32_t n = 0; n < universe; ++n) {
          const auto it = reference.find(id_of(n));
          const SlotKey* found = copy.find(id_of(n));
          ASSERT_EQ(found != nullptr, it != reference.end()) << n;
          if (found) {
            EXPECT_EQ(*found, it->second);
          }
        }
      }
    }
    for (const auto& [id, key] : reference) EXPECT_EQ(table.at(id), key);
    // Every id in the universe is erased, absent ones included. Erasing an absent id returns 0 and
    // leaves the table as it was.
    for (std::uint32_t n = 0; n < universe; ++n) table.erase(id_of(n));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(id_of(0)), nullptr);
  }
}

TEST(EntityKeys, ReservedTableTakesItsEntriesWithoutLosingAny) {
  EntityKeys table;
  table.reserve(1000);
  for (std::uint32_t n = 0; n < 1000; ++n) ASSERT_TRUE(table.emplace(id_of(n), SlotKey{1, n}));
  // A duplicate id is refused and the first key stays, as the next line shows.
  EXPECT_FALSE(table.emplace(id_of(5), SlotKey{3, 5}));
  EXPECT_EQ(table.at(id_of(5)), (SlotKey{1, 5}));
  for (std::uint32_t n = 0; n < 1000; n += 2) ASSERT_EQ(table.erase(id_of(n)), 1u);
  for (std::uint32_t n = 0; n < 1000; ++n) EXPECT_EQ(table.count(id_of(n)), n % 2) << n;
}

}  // namespace
}  // namespace lurafe::scene
