/*
 * Checks the identifier types through each of their forms: display text, parse, debug, JSON and
 * record bytes, plus ordering, hashing and error messages. A shared helper drives a UUID
 * identifier round trip through every form. Separate tests cover the blob and revision layouts and
 * the rejected inputs.
 */
#include "record/ids.h"

#include <set>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lurafe::record {
namespace {

// Fits the three UUID identifier types only, since it expects 36-character text and a 17-byte
// record.
template <class Id>
void expect_round_trip_every_form(const Id& id) {
  // Display and parse.
  const std::string text = id.to_string();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(Id::parse(text), id);
  // Debug.
  EXPECT_EQ(id.debug(), std::string(Id::kTypeName) + "(" + text + ")");
  // JSON.
  nlohmann::json j = id;
  EXPECT_EQ(j.get<std::string>(), text);
  // get<Id> goes through from_json, so this also checks that the JSON reader accepts the string
  // the writer produced.
  EXPECT_EQ(j.get<Id>(), id);
  // Record: revision 1, then the 16 bytes.
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  id.encode(w);
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out[0], 1);
  EXPECT_TRUE(std::equal(id.bytes().begin(), id.bytes().end(), out.begin() + 1));
  RecordReader r(out);
  EXPECT_EQ(*Id::decode(r), id);
  EXPECT_TRUE(r.at_end());
}

TEST(UuidIds, FreshVersion7IdsRoundTripThroughEveryForm) {
  const auto e = EntityId::generate();
  const auto rel = RelationId::generate();
  const auto d = DocumentId::generate();
  for (const auto* bytes : {&e.bytes(), &rel.bytes(), &d.bytes()}) {
    // Bits 4 to 7 of byte 6 hold the UUID version, and the top two bits of byte 8 hold the
    // variant, binary 10 for RFC UUIDs.
    EXPECT_EQ((*bytes)[6] >> 4, 7);          // version 7
    EXPECT_EQ((*bytes)[8] & 0xC0, 0x80);     // RFC variant
  }
  expect_round_trip_every_form(e);
  expect_round_trip_every_form(rel);
  expect_round_trip_every_form(d);
}

TEST(UuidIds, IdsMadeInARowAreDistinctAndAscending) {
  std::vector<EntityId> ids;
  // Ids made back to back must be strictly ascending, so the generator has to keep order even
  // within one timestamp. The unordered_set then checks that hashing and equality agree.
  for (int i = 0; i < 2000; ++i) ids.push_back(EntityId::generate());
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  std::unordered_set<EntityId> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
}

TEST(UuidIds, ZeroIdForms) {
  const EntityId zero;
  EXPECT_EQ(zero.to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(zero.debug(), "EntityId(00000000-0000-0000-0000-000000000000)");
  EXPECT_EQ(fmt::format("{}", zero), zero.to_string());
}

TEST(UuidIds, OrderIsByBytes) {
  Uuid a{}, b{};
  a[0] = 0x01;
  // 0xFF must sort after 0x01, so bytes compare as unsigned, and byte 0 outweighs byte 15.
  b[0] = 0xFF;  // compares as unsigned
  EXPECT_LT(EntityId(a), EntityId(b));
  a[0] = b[0];
  a[15] = 1;
  // With byte 0 equal, the difference in byte 15 decides.
  EXPECT_GT(EntityId(a), EntityId(b));
}

TEST(UuidIds, RecordErrors) {
  // A revision byte of 2 fails before the 16 id bytes are read, and the text names RelationId from
  // its tag.
  std::vector<std::uint8_t> wrong_rev(17, 0);
  wrong_rev[0] = 2;
  RecordReader r(wrong_rev);
  auto e = RelationId::decode(r);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Invalid revision `2` for type `RelationId`");

  // Revision 1 is accepted, but only three of the 16 bytes follow, so the fixed read fails with
  // the fill-whole-buffer short read.
  std::vector<std::uint8_t> short_id = {1, 1, 2, 3};
  RecordReader rs(short_id);
  auto s = EntityId::decode(rs);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "An IO error occured: failed to fill whole buffer");
}

TEST(UuidIds, JsonRejectsMalformedText) {
  EXPECT_THROW(nlohmann::json("not-a-uuid").get<EntityId>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json(5).get<EntityId>(), nlohmann::json::type_error);
}

TEST(BlobIds, FormsAndDigest) {
  Digest32 bytes;
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const BlobId id(bytes);
  EXPECT_EQ(id.debug(),
            "BlobId([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, "
            "25, 26, 27, 28, 29, 30, 31])");
  EXPECT_EQ(id.to_string(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(BlobId::parse(id.to_string()), id);
  EXPECT_EQ(nlohmann::json(id).get<BlobId>(), id);

  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  id.encode(w);
  ASSERT_EQ(out.size(), 33u);
  RecordReader r(out);
  EXPECT_EQ(*BlobId::decode(r), id);

  // BLAKE3 of the empty input (the published test vector).
  EXPECT_EQ(BlobId::digest_of({}).to_string(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Revisions, FormsAndRecord) {
  const Revision max(18446744073709551615ULL);
  EXPECT_EQ(max.to_string(), "18446744073709551615");
  EXPECT_EQ(max.debug(), "Revision(18446744073709551615)");
  EXPECT_EQ(nlohmann::json(Revision(7)).dump(), "7");
  EXPECT_EQ(nlohmann::json(7).get<Revision>(), Revision(7));
  // An integral float is accepted as a revision, while negative numbers and fractions throw.
  EXPECT_EQ(nlohmann::json(7.0).get<Revision>(), Revision(7));
  EXPECT_THROW(nlohmann::json(-1).get<Revision>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json(7.5).get<Revision>(), nlohmann::json::type_error);

  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  Revision(300).encode(w);
  // The revision tag 1 comes first, then 300 as the three-byte varint FB 2C 01.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0xFB, 0x2C, 0x01}));
  RecordReader r(out);
  EXPECT_EQ(*Revision::decode(r), Revision(300));

  // Revision tag 0 is rejected before the value 5 is read.
  std::vector<std::uint8_t> bad = {0, 5};
  RecordReader rb(bad);
  EXPECT_EQ(Revision::decode(rb).error().text(), "Invalid revision `0` for type `Revision`");
}

}  // namespace
}  // namespace lurafe::record
