/*
 * Tests how StoredComponent values are built, hashed, compared and cached, how
 * StoredComponentEntry encodes and rejects bytes, and how ComponentList keeps its entries ordered.
 * Components come from create or from_record, and the tests check that both paths sort and
 * de-duplicate references to the same content. The digest is checked against the external b3sum
 * tool, so these tests need that tool on the PATH. The cache tests show that copies of one value
 * share a single cell, and that offers from several threads keep exactly one value.
 */
#include "scene/stored/stored_component.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "scene/stored/test_bytes.h"

namespace lurafe::scene {
namespace {

using testing::hex;

// Ids that differ only in their first byte, so their order follows the argument; byte 15 is also
// set, so no id is all zero.
EntityId entity(std::uint8_t first) {
  Uuid u{};
  u[0] = first;
  u[15] = static_cast<std::uint8_t>(0xF0 | first);
  return EntityId(u);
}

BlobId blob(std::uint8_t first) {
  Digest32 d{};
  d[0] = first;
  d[31] = 0x5A;
  return BlobId(d);
}

// Writes the bytes to a per-process temp file, pipes it through `b3sum --no-names`, deletes the
// file and returns the hex text.
std::string b3sum_of(const std::vector<std::uint8_t>& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("lurafe-digest-" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string cmd = "b3sum --no-names '" + path.string() + "'";
  // If popen fails, the pipe is null, the read loop is skipped and the result is empty, so the
  // digest comparison fails rather than crashing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  char buf[128];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Checks both sides of the bound: exactly kMaxComponentPayloadLen bytes is accepted, one more is
// refused with the prefixed message.
TEST(StoredComponent, PayloadLimitIsExactly64MiB) {
  auto at_limit = StoredComponent::create(1, std::vector<std::uint8_t>(kMaxComponentPayloadLen, 0x61));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->payload().size(), kMaxComponentPayloadLen);

  auto over = StoredComponent::create(1, std::vector<std::uint8_t>(kMaxComponentPayloadLen + 1, 0x61));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "invalid project: component payload exceeds the hard limit");

  // An empty payload is valid; only the upper bound is checked.
  EXPECT_TRUE(StoredComponent::create(1, std::vector<std::uint8_t>{}).has_value());
}

TEST(StoredComponent, ReferencesAreSortedAndUniqueAndOrderDoesNotChangeTheDigest) {
  const auto a = entity(0x01), b = entity(0xFE);
  // c1 lists its references out of order and with repeats; after create it must hold the same
  // sorted, unique lists as c2.
  auto c1 = *StoredComponent::create(5, hex("0A0B"), {b, a, b}, {blob(9), blob(2), blob(9)});
  auto c2 = *StoredComponent::create(5, hex("0A0B"), {a, b}, {blob(2), blob(9)});
  ASSERT_EQ(c1.entities().size(), 2u);
  EXPECT_EQ(c1.entities()[0], a);
  EXPECT_EQ(c1.entities()[1], b);
  ASSERT_EQ(c1.blobs().size(), 2u);
  EXPECT_EQ(c1.blobs()[0], blob(2));
  EXPECT_EQ(c1.digest(), c2.digest());
  EXPECT_EQ(c1, c2);
}

TEST(StoredComponent, DigestEqualsB3sumOfTheConcatenatedParts) {
  const auto a = entity(0x01), b = entity(0x80);
  const std::vector<std::uint8_t> payload = hex("01 02 03 FF 00 61");
  auto c = *StoredComponent::create(0x01020304, payload, {b, a}, {blob(7)});

  // For schema 0x01020304, the four little-endian bytes are 04 03 02 01.
  std::vector<std::uint8_t> concat = {0x04, 0x03, 0x02, 0x01};  // schema, little-endian
  concat.insert(concat.end(), payload.begin(), payload.end());
  // The entities go in sorted order a (0x01) then b (0x80), even though create received {b, a},
  // because the digest covers the normalised lists.
  for (const auto& e : {a, b}) concat.insert(concat.end(), e.bytes().begin(), e.bytes().end());
  const BlobId seven = blob(7);
  concat.insert(concat.end(), seven.bytes().begin(), seven.bytes().end());

  EXPECT_EQ(to_hex(c.digest()), b3sum_of(concat));
  // The static digest over the stored spans must agree with the digest computed lazily on the
  // value.
  EXPECT_EQ(StoredComponent::digest(0x01020304, payload, c.entities(), c.blobs()), c.digest());
}

TEST(StoredComponent, SchemaTakesPartInDigestAndEquality) {
  auto c1 = *StoredComponent::create(1, hex("00"));
  auto c2 = *StoredComponent::create(2, hex("00"));
  EXPECT_NE(c1.digest(), c2.digest());
  EXPECT_NE(c1, c2);
}

TEST(StoredComponent, RecordRoundTripNormalisesAndStartsWithAnEmptyCache) {
  const auto a = entity(0x01), b = entity(0x02);
  auto value = *StoredComponent::create(3, hex("AA BB"), {a, b});
  // Fills the cache before to_record; the record carries no cache, so the rebuilt value must start
  // empty while the original keeps its entry.
  value.cache().offer(std::make_shared<const int>(42));
  auto back = *StoredComponent::from_record(value.to_record());
  EXPECT_EQ(back, value);
  EXPECT_EQ(back.digest(), value.digest());
  EXPECT_TRUE(back.cache().empty());
  EXPECT_FALSE(value.cache().empty());

  // A record read with unsorted, repeated references loads and is normalised.
  StoredComponentRecord rec{3, Bytes::copy_of(hex("AA BB")), {b, a, a}, {}};
  // from_record normalises {b, a, a} to {a, b}, which makes it equal to the value made by create.
  auto loaded = *StoredComponent::from_record(std::move(rec));
  EXPECT_EQ(loaded, value);
}

TEST(StoredComponentEntry, WorkedExampleIsFourteenBytes) {
  StoredComponentEntry entry{*ComponentKey::parse("a.b"), {1, Bytes::copy_of(hex("61 62 63")), {}, {}}};
  const auto bytes = testing::encoded(entry);
  // The 14 bytes are: entry revision 01, key revision 01, length 03, the key "a.b", component
  // revision 01, schema 01, length 03, the payload "abc", then entity count 00 and blob count 00.
  EXPECT_EQ(bytes, hex("01 01 03 61 2E 62 01 01 03 61 62 63 00 00"));
  auto back = testing::decoded<StoredComponentEntry>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, entry);
}

TEST(StoredComponentEntry, DecodeErrors) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Each case keeps a prefix of the worked example and corrupts or cuts it at a later field, so
  // the message shows which step of decoding refused the bytes: a revision check names its type, a
  // short payload gives "unexpected end of file", and a short fixed-size read gives "failed to
  // fill whole buffer".
  const Case cases[] = {
      {"02", "A deserialization error occured: Invalid revision `2` for type `StoredComponentEntry`"},
      {"01 02 03 61 2E 62", "A deserialization error occured: Invalid revision `2` for type `ComponentKey`"},
      {"01 01 03 61 2E 62 03", "A deserialization error occured: Invalid revision `3` for type `StoredComponent`"},
      {"01 01 03 61 2E 62 01 FD 00 00 00 00 01 00 00 00",
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"01 01 03 61 2E 62 01 01 05 61 62", "An IO error occured: unexpected end of file"},
      {"01 01 03 61 2E 62 01 01 00 01 02", "A deserialization error occured: Invalid revision `2` for type `EntityId`"},
      {"01 01 03 61 2E 62 01 01 00 00 01 01 00", "An IO error occured: failed to fill whole buffer"},
      {"01 01 03 61 2E 62 01 01 00 00", "An IO error occured: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto r = testing::decoded<StoredComponentEntry>(hex(c.bytes));
    ASSERT_FALSE(r.has_value()) << c.bytes;
    EXPECT_EQ(r.error().message(), c.message) << c.bytes;
  }
}

// Equality on the record vectors is element-wise through the defaulted operator, so a changed
// payload, a changed key or an extra entry each makes the lists unequal.
TEST(StoredComponentEntry, ListEqualityComparesKeyThenContent) {
  std::vector<StoredComponentEntry> a = {{*ComponentKey::parse("a.b"), {1, Bytes::copy_of(hex("01")), {}, {}}}};
  auto b = a;
  EXPECT_EQ(a, b);
  b[0].component.payload = Bytes::copy_of(hex("02"));
  EXPECT_NE(a, b);
  b = a;
  b[0].key = *ComponentKey::parse("a.c");
  EXPECT_NE(a, b);
  b = a;
  b.push_back(a[0]);
  EXPECT_NE(a, b);
}

TEST(ComponentCache, SetOnceAndTypeChecked) {
  auto c = *StoredComponent::create(1, hex("00"));
  // A copy shares the Shared block, so an offer through `copy` fills the cell that `c` reads.
  auto copy = c;  // shares the cell
  EXPECT_TRUE(c.same_value(copy));
  EXPECT_EQ(c.cache().get<int>(), nullptr);
  EXPECT_TRUE(copy.cache().offer(std::make_shared<const int>(1)));
  // The cell already holds 1, so this offer is refused and the first value stays.
  EXPECT_FALSE(c.cache().offer(std::make_shared<const int>(2)));
  ASSERT_NE(c.cache().get<int>(), nullptr);
  EXPECT_EQ(*c.cache().get<int>(), 1);
  // get checks the stored type_info, so asking for a double from a cell holding an int returns
  // null.
  EXPECT_EQ(c.cache().get<double>(), nullptr);  // another type is not handed out
}

TEST(ComponentCache, ConcurrentOffersKeepExactlyOne) {
  auto c = *StoredComponent::create(1, hex("00"));
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  // Eight threads race to offer; exactly one offer may return true.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      if (c.cache().offer(std::make_shared<const int>(t))) taken.fetch_add(1);
      // Whether its own offer won or lost, each thread must see a filled cell afterwards.
      EXPECT_NE(c.cache().get<int>(), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 1);
}

TEST(ComponentList, SortedLookupsPutAndRemove) {
  ComponentList list;
  auto comp = [](std::uint8_t b) { return *StoredComponent::create(1, std::vector<std::uint8_t>{b}); };
  // The keys are inserted out of order; put places each one at its sorted position.
  for (std::string_view k : {"dev.lurafe.page", "dev.lurafe.assets", "dev.lurafe.visibility", "dev.lurafe.group"}) {
    EXPECT_FALSE(list.put(*ComponentKey::parse(k), comp(1)).has_value());
  }
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.key.text());
  EXPECT_EQ(order, (std::vector<std::string>{"dev.lurafe.assets", "dev.lurafe.group", "dev.lurafe.page",
                                             "dev.lurafe.visibility"}));
  // Replacing an existing key returns the old component, whose payload byte is 1, and leaves the
  // size unchanged.
  auto old = list.put(*ComponentKey::parse("dev.lurafe.group"), comp(2));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->payload()[0], 1);
  // "dev.lurafe.group" is second in text order, so the replacement is found at index 1.
  EXPECT_EQ(list[1].component.payload()[0], 2);  // replaced in place
  EXPECT_TRUE(list.contains("dev.lurafe.page"));
  EXPECT_EQ(list.find("dev.lurafe.missing"), nullptr);
  EXPECT_TRUE(list.remove("dev.lurafe.page").has_value());
  EXPECT_FALSE(list.remove("dev.lurafe.page").has_value());
  // Four entries minus the removed page leaves 3.
  EXPECT_EQ(list.size(), 3u);

  // Beyond eight entries the list still keeps its order.
  for (int i = 0; i < 12; ++i) list.put(*ComponentKey::parse("k.x" + std::to_string(i)), comp(3));
  // Adding 12 keys brings the list to 15 entries, beyond the 3 held inline. The order is by text,
  // so "k.x10" sorts before "k.x2".
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const ComponentEntry& a, const ComponentEntry& b) { return a.key < b.key; }));
}

TEST(ComponentList, FromStoredSortsAndRefusesDuplicates) {
  auto entry = [](std::string_view key, std::string_view payload) {
    return StoredComponentEntry{ComponentKey::unchecked(std::string(key)), {1, Bytes::copy_of(payload), {}, {}}};
  };
  // Keys made with unchecked skip parsing; from_stored sorts them, so "a.a" ends up first.
  auto list = ComponentList::from_stored({entry("b.b", "2"), entry("a.a", "1")});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)[0].key.text(), "a.a");
  EXPECT_EQ(list->to_stored()[1], entry("b.b", "2"));

  // The two "a.a" entries are not next to each other in the input; the check still finds them once
  // the entries are sorted.
  auto dup = ComponentList::from_stored({entry("a.a", "1"), entry("b.b", "2"), entry("a.a", "3")});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().text(), "stored entity has duplicate components");

  StoredComponentEntry huge = entry("a.a", "");
  huge.component.payload = Bytes::from_vector(std::vector<std::uint8_t>(kMaxComponentPayloadLen + 1));
  // from_stored builds each component through the payload check, so an oversized payload fails the
  // whole load with the same text as create.
  EXPECT_EQ(ComponentList::from_stored({std::move(huge)}).error().text(), "component payload exceeds the hard limit");
}

}  // namespace
}  // namespace lurafe::scene
