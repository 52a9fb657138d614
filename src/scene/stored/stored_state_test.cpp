/*
 * Tests the byte layout of the saved scene record: a revision byte, the page order stamp, the
 * project components, the pages with their entities, then the relations. Byte-exact tests pin the
 * layout, and round trips check that decoding gives back what was encoded. Mutation tests
 * overwrite one byte at a computed offset and check the error text, while truncation and
 * huge-count tests check that short input fails as an Io error. The offsets are worked out from
 * record sizes, so any change to a record's layout must update them.
 */
#include "scene/stored/stored_state.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "scene/stored/test_bytes.h"

namespace lurafe::scene {
namespace {

using testing::hex;

// An id record is revision byte 1 followed by the id's bytes; the offsets below count it as 17
// bytes, so an id is 16.
std::vector<std::uint8_t> id_record(const EntityId& id) {
  std::vector<std::uint8_t> out = {1};
  out.insert(out.end(), id.bytes().begin(), id.bytes().end());
  return out;
}

// Keys are built unchecked so tests can use short keys such as a.b and x.y.
StoredComponentEntry entry(std::string_view key, std::uint32_t schema, std::string_view payload,
                           std::vector<EntityId> entities = {}, std::vector<BlobId> blobs = {}) {
  return {ComponentKey::unchecked(std::string(key)),
          {schema, Bytes::copy_of(payload), std::move(entities), std::move(blobs)}};
}

TEST(StoredStateRecord, EmptySceneIsFiveBytes) {
  StoredState empty;
  const auto bytes = empty.encode_to_bytes();
  // Revision 01, then stamp 0 and empty project-component, page and relation counts, one byte
  // each.
  EXPECT_EQ(bytes, hex("01 00 00 00 00"));
  auto back = StoredState::decode_bytes(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, empty);
}

TEST(StoredStateRecord, SingleRootPageLayout) {
  const EntityId root = EntityId::generate();
  StoredState s;
  // The page root is also its page's first entity and has no parent, which from_stored requires.
  s.pages.push_back(StoredPage{root, 7, {StoredEntity{root, std::nullopt, {}}}});
  std::vector<std::uint8_t> expected = hex("01 00 00 01");  // revision, stamp, no project components, one page
  std::vector<std::uint8_t> page = {1};
  auto idr = id_record(root);
  page.insert(page.end(), idr.begin(), idr.end());
  page.push_back(7);     // change stamp
  page.push_back(1);     // one entity
  page.push_back(1);     // StoredEntity revision
  page.insert(page.end(), idr.begin(), idr.end());
  page.push_back(0);     // no parent
  page.push_back(0);     // no components
  expected.insert(expected.end(), page.begin(), page.end());
  expected.push_back(0);  // no relations
  EXPECT_EQ(s.encode_to_bytes(), expected);
  EXPECT_EQ(*StoredState::decode_bytes(expected), s);
}

TEST(StoredStateRecord, EmptyComponentLayout) {
  std::vector<std::uint8_t> out;
  record::RecordWriter w(out);
  StoredComponentRecord{300, {}, {}, {}}.encode(w);
  // Revision 01, schema 300 as the three bytes FB 2C 01 (the same form the relation test names for
  // stamp 300), then empty payload, entity list and blob list.
  EXPECT_EQ(out, hex("01 FB 2C 01 00 00 00"));
}

StoredState sample_state() {
  const EntityId root = EntityId::generate();
  const EntityId layer = EntityId::generate();
  const EntityId text = EntityId::generate();
  // Gives the assets entry a blob to name; the entry's blob list must hold the same id for a typed
  // read to pass.
  Digest32 d{};
  d[3] = 9;
  StoredState s;
  s.page_order_stamp = 300;
  s.project_components = {entry("dev.lurafe.project", 1, "p")};
  // Stamps 300 and 70000 need multi-byte integers, unlike the one-byte values in the layout tests.
  s.pages.push_back(StoredPage{root, 70000,
                               {StoredEntity{root, std::nullopt, {entry("dev.lurafe.assets", 1, "aa", {}, {BlobId(d)}),
                                                                  entry("dev.lurafe.page", 1, "pg")}},
                                StoredEntity{layer, root, {entry("dev.lurafe.layer.text", 2, "lt", {text})}},
                                StoredEntity{text, root, {}}}});
  s.relations.push_back(
      StoredRelation{RelationId::generate(),
                     Relation{Origin::user(), relation_kinds::presents(), layer, text},
                     {entry("x.y", 1, "")}});
  // The second relation has a generated origin with producer, model text and confidence, so both
  // Origin variants are encoded.
  s.relations.push_back(StoredRelation{
      RelationId::generate(),
      Relation{Origin::generated({producers::detection(), "m", 0.5f}), relation_kinds::inside(), text, root},
      {}});
  return s;
}

TEST(StoredStateRecord, FullRoundTripAndTrailingBytesIgnored) {
  const StoredState s = sample_state();
  auto bytes = s.encode_to_bytes();
  auto back = StoredState::decode_bytes(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  // Re-encoding the decoded state gives the same bytes, so nothing is lost or reordered in the
  // round trip.
  EXPECT_EQ(back->encode_to_bytes(), bytes);

  bytes.push_back(0xFF);
  bytes.push_back(0x00);
  // Decoding from a reader stops after the state and leaves the two extra bytes unread instead of
  // failing.
  record::RecordReader r(bytes);
  auto with_tail = StoredState::decode(r);
  ASSERT_TRUE(with_tail);
  EXPECT_EQ(*with_tail, s);
  EXPECT_EQ(r.remaining(), 2u);

  // The relation list may come in any order.
  StoredState swapped = s;
  // Decoding keeps the relation order it finds: the swapped first relation comes back first.
  std::swap(swapped.relations[0], swapped.relations[1]);
  auto back2 = *StoredState::decode_bytes(swapped.encode_to_bytes());
  EXPECT_EQ(back2.relations[0], s.relations[1]);
}

TEST(StoredStateRecord, SharedDecodeSlicesPayloadsOutOfTheInput) {
  const StoredState s = sample_state();
  const Bytes bytes = Bytes::from_vector(s.encode_to_bytes());
  // decode_shared makes payloads views into the input Bytes, while decode_bytes from a plain span
  // copies them.
  auto shared = StoredState::decode_shared(bytes);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, s);
  const Bytes& payload = shared->project_components[0].component.payload;
  EXPECT_TRUE(payload.shares_storage_with(bytes));
  EXPECT_EQ(payload.as_string_view(), "p");
  auto copied = StoredState::decode_bytes(bytes.span());
  EXPECT_FALSE(copied->project_components[0].component.payload.shares_storage_with(bytes));
}

TEST(StoredStateRecord, FormatErrors) {
  const EntityId root = EntityId::generate();
  StoredState s;
  s.pages.push_back(StoredPage{root, 0, {StoredEntity{root, std::nullopt, {entry("a.b", 1, "abcdef")}}}});
  const auto good = s.encode_to_bytes();

  // The parent tag byte sits right after the entity's id record.
  const std::size_t entity_start = 4 + 1 + 17 + 1 + 1;
  // Skips the entity revision byte and the entity's 17-byte id record.
  const std::size_t parent_tag = entity_start + 1 + 17;
  auto bad_parent = good;
  // Only tags 0 (no parent) and 1 are accepted; 2 fails in the option decoder, not in a
  // StoredEntity check.
  bad_parent[parent_tag] = 2;
  EXPECT_EQ(StoredState::decode_bytes(bad_parent).error().message(),
            "A deserialization error occured: Invalid option value 2");

  auto bad_entity_rev = good;
  bad_entity_rev[entity_start] = 2;
  EXPECT_EQ(StoredState::decode_bytes(bad_entity_rev).error().text(), "Invalid revision `2` for type `StoredEntity`");

  auto bad_state_rev = good;
  bad_state_rev[0] = 2;
  EXPECT_EQ(StoredState::decode_bytes(bad_state_rev).error().text(), "Invalid revision `2` for type `StoredState`");
  auto bad_page_rev = good;
  // Byte 4 is the page revision, right after the four-byte state header; 0 is rejected like any
  // value other than 1.
  bad_page_rev[4] = 0;
  EXPECT_EQ(StoredState::decode_bytes(bad_page_rev).error().text(), "Invalid revision `0` for type `StoredPage`");

  // Cutting the input: inside the payload bytes gives "unexpected end of file", elsewhere "failed to
  // fill whole buffer".
  const std::size_t payload_end = good.size() - 1 - 2;  // before the two empty lists and the relation count
  const std::size_t payload_start = payload_end - 6;
  // Every proper prefix, including the empty one, must fail, and the message tells a short payload
  // apart from a short fixed-size field.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = StoredState::decode_bytes(part);
    ASSERT_FALSE(r) << cut;
    ASSERT_EQ(r.error().kind(), RecordCodecError::Kind::Io) << cut;
    const bool inside_payload = cut >= payload_start && cut < payload_end;
    EXPECT_EQ(r.error().io_error().message,
              inside_payload ? "unexpected end of file" : "failed to fill whole buffer")
        << cut;
  }
}

TEST(StoredStateRecord, RelationRecordErrors) {
  StoredState s = sample_state();
  s.pages.clear();
  s.project_components.clear();
  s.relations.resize(1);
  auto bytes = s.encode_to_bytes();
  // revision, stamp (FB 2C 01), no components, no pages, one relation, then the relation record.
  const std::size_t rel = 1 + 3 + 1 + 1 + 1;
  auto bad = bytes;
  bad[rel] = 2;
  EXPECT_EQ(StoredState::decode_bytes(bad).error().text(), "Invalid revision `2` for type `StoredRelation`");
  bad = bytes;
  bad[rel + 1] = 2;
  EXPECT_EQ(StoredState::decode_bytes(bad).error().text(), "Invalid revision `2` for type `RelationId`");
  bad = bytes;
  // rel + 18 follows the relation revision and the 17-byte RelationId record; rel + 19 is Origin's
  // own revision, so rel + 20 is its discriminant.
  bad[rel + 18] = 2;
  EXPECT_EQ(StoredState::decode_bytes(bad).error().text(), "Invalid revision `2` for type `Relation`");
  bad = bytes;
  bad[rel + 20] = 5;  // the Origin discriminant
  EXPECT_EQ(StoredState::decode_bytes(bad).error().text(),
            "Invalid discriminant `5` for enum `Origin` revision `1`");
}

TEST(StoredStateRecord, HostileCountsFailWithoutAllocating) {
  // A page count of 2^40 with ten bytes left.
  std::vector<std::uint8_t> bytes = hex("01 00 00 FD 00 00 00 00 00 01 00 00");
  bytes.insert(bytes.end(), 10, 0x01);
  auto r = StoredState::decode_bytes(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RecordCodecError::Kind::Io);

  // The same for the component list and for a payload length.
  auto c = StoredState::decode_bytes(hex("01 00 FD FF FF FF FF FF FF FF FF 01 01 03 61 2E 62"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), RecordCodecError::Kind::Io);
  // A huge payload length with one byte left fails the same way a cut inside a payload does.
  auto p = StoredState::decode_bytes(hex("01 00 01 01 01 03 61 2E 62 01 01 FD FF FF FF FF FF FF FF FF 00"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "An IO error occured: unexpected end of file");
}

}  // namespace
}  // namespace lurafe::scene
