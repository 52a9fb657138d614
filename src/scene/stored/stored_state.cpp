/*
 * Encodes and decodes the saved scene: a state holds its project components, its pages (each page
 * holds its entities) and its relations, and entities and relations carry component lists. Each
 * record writes revision 1 first, and decode rejects any other revision with the record's type
 * name. Decode reads fields in exactly the order encode writes them, so any change to one side
 * must be matched on the other.
 */
#include "scene/stored/stored_state.h"

namespace lurafe::scene {

void StoredEntity::encode(RecordWriter& w) const {
  w.revision(1);
  id.encode(w);
  // The parent is written as an optional: a presence tag, followed by the id only when present.
  w.optional(parent, [&](const EntityId& p) { p.encode(w); });
  StoredComponentEntry::encode_list(w, components);
}

CodecResult<StoredEntity> StoredEntity::decode(RecordReader& r) {
  // Decoding stops at the first failure, and LURAFE_TRY returns that error to the caller.
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  StoredEntity e;
  e.id = LURAFE_TRY(EntityId::decode(r));
  e.parent = LURAFE_TRY(r.optional<EntityId>([](RecordReader& in) { return EntityId::decode(in); }));
  e.components = LURAFE_TRY(StoredComponentEntry::decode_list(r));
  return e;
}

void StoredPage::encode(RecordWriter& w) const {
  w.revision(1);
  root.encode(w);
  w.varint(change_stamp);
  // Pages write a count and then the records, matching the sequence read in decode.
  w.count(entities.size());
  for (const auto& e : entities) e.encode(w);
}

CodecResult<StoredPage> StoredPage::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  StoredPage p;
  p.root = LURAFE_TRY(EntityId::decode(r));
  // The stamp is read as a u64 varint, matching the varint written in encode.
  p.change_stamp = LURAFE_TRY(r.varint_u64());
  // Smallest entity: revision, id record (17), parent tag, empty component count.
  p.entities = LURAFE_TRY(r.sequence<StoredEntity>(20, [](RecordReader& in) { return StoredEntity::decode(in); }));
  return p;
}

void StoredRelation::encode(RecordWriter& w) const {
  w.revision(1);
  id.encode(w);
  relation.encode(w);
  StoredComponentEntry::encode_list(w, components);
}

CodecResult<StoredRelation> StoredRelation::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  StoredRelation s;
  s.id = LURAFE_TRY(RelationId::decode(r));
  s.relation = LURAFE_TRY(Relation::decode(r));
  s.components = LURAFE_TRY(StoredComponentEntry::decode_list(r));
  return s;
}

void StoredState::encode(RecordWriter& w) const {
  w.revision(1);
  w.varint(page_order_stamp);
  // Project components use the same count-then-entries list as entity and relation components.
  StoredComponentEntry::encode_list(w, project_components);
  w.count(pages.size());
  for (const auto& p : pages) p.encode(w);
  w.count(relations.size());
  for (const auto& rel : relations) rel.encode(w);
}

CodecResult<StoredState> StoredState::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  StoredState s;
  s.page_order_stamp = LURAFE_TRY(r.varint_u64());
  s.project_components = LURAFE_TRY(StoredComponentEntry::decode_list(r));
  // Smallest page: revision, root id record (17), stamp, entity count.
  s.pages = LURAFE_TRY(r.sequence<StoredPage>(20, [](RecordReader& in) { return StoredPage::decode(in); }));
  // Smallest relation: revision, id (17), relation (1 + 2 + 2 + 17 + 17), component count.
  s.relations =
      LURAFE_TRY(r.sequence<StoredRelation>(57, [](RecordReader& in) { return StoredRelation::decode(in); }));
  return s;
}

std::vector<std::uint8_t> StoredState::encode_to_bytes() const {
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  encode(w);
  return out;
}

// Bytes after the state record are not rejected here, since decode leaves them unread.
CodecResult<StoredState> StoredState::decode_bytes(std::span<const std::uint8_t> bytes) {
  RecordReader r(bytes);
  return decode(r);
}

// Reads from the shared Bytes, so that decoded payloads can refer to it instead of copying.
CodecResult<StoredState> StoredState::decode_shared(const Bytes& bytes) {
  RecordReader r(bytes);
  return decode(r);
}

}  // namespace lurafe::scene
