#include "render/image_cache.h"

#include <gtest/gtest.h>

namespace lurafe::render {
namespace {

record::BlobId blob(std::uint8_t n) {
  Digest32 d{};
  d[31] = n;
  return record::BlobId(d);
}

SharedImage image(std::size_t size) {
  return std::make_shared<const EncodedImage>(EncodedImage{std::make_shared<const std::vector<std::uint8_t>>(size, 7), 1, 1});
}

TEST(ImageCache, BudgetReplacementAndLeastRecentlyUsed) {
  ImageCache cache(100);
  cache.insert(blob(1), image(40));
  cache.insert(blob(2), image(40));
  EXPECT_EQ(cache.stats().bytes, 80u);
  // Replacing an entry keeps the bytes equal to the entries held.
  cache.insert(blob(1), image(30));
  EXPECT_EQ(cache.stats().entries, 2u);
  EXPECT_EQ(cache.stats().bytes, 70u);
  // A use makes 1 the newer: adding 50 (over 100) sends 2 out.
  EXPECT_TRUE(cache.get(blob(1)));
  EXPECT_FALSE(cache.get(blob(3)));  // a miss counts as a use too, and changes nothing
  cache.insert(blob(3), image(50));
  EXPECT_TRUE(cache.get(blob(1)));
  EXPECT_FALSE(cache.get(blob(2)));
  EXPECT_TRUE(cache.get(blob(3)));
  EXPECT_EQ(cache.stats().bytes, 80u);
  // Larger than the budget: not kept, yet the key's old entry goes.
  cache.insert(blob(3), image(101));
  EXPECT_FALSE(cache.get(blob(3)));
  EXPECT_EQ(cache.stats().entries, 1u);
  EXPECT_EQ(cache.stats().bytes, 30u);
  // Exactly the budget fits, alone.
  cache.insert(blob(4), image(100));
  EXPECT_EQ(cache.stats().entries, 1u);
  EXPECT_TRUE(cache.get(blob(4)));
  EXPECT_EQ(cache.stats().bytes, 100u);
  // The default budget is 256 MiB.
  ImageCache large;
  large.insert(blob(5), image(kImageCacheBudget + 1));
  EXPECT_EQ(large.stats().entries, 0u);
}

TEST(LoadCells, SharedWhileHeldForgottenByTheLastHolder) {
  LoadCells cells;
  auto first = cells.cell(blob(1));
  auto second = cells.cell(blob(1));
  EXPECT_EQ(first, second);
  EXPECT_EQ(cells.size(), 1u);
  // Another holder still has the cell: it stays.
  cells.evict_dead(blob(1), first);
  EXPECT_EQ(cells.size(), 1u);
  second.reset();
  // A different cell for the key does not remove the entry.
  auto stranger = std::make_shared<LoadCell>();
  cells.evict_dead(blob(1), stranger);
  EXPECT_EQ(cells.size(), 1u);
  cells.evict_dead(blob(1), first);
  EXPECT_EQ(cells.size(), 0u);
  first.reset();
  // The map never keeps a cell alive: a dropped cell is replaced by a new one.
  std::weak_ptr<LoadCell> gone = cells.cell(blob(2));
  EXPECT_TRUE(gone.expired());
  auto again = cells.cell(blob(2));
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace lurafe::render
