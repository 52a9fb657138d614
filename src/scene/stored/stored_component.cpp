/*
 * Stored components are immutable, reference-counted blocks holding a schema number, a payload and
 * sorted, deduplicated entity and blob ids, plus a lazily computed Blake3 digest over all of them.
 * StoredComponentRecord and StoredComponentEntry are the wire forms. from_record goes through
 * create to build a component, and to_record turns it back while sharing the payload.
 * ComponentList keeps its entries sorted by key, so find, put and remove binary-search through
 * lower_bound, and from_stored rejects duplicate keys. ComponentCache holds one decoded value,
 * installed once by compare-and-swap.
 */
#include "scene/stored/stored_component.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace lurafe::scene {

// The cache owns its entry, so the one installed by offer_erased is freed here.
ComponentCache::~ComponentCache() { delete entry_.load(std::memory_order_acquire); }

// Installs a value only if none is present. When two threads race, the compare-and-swap lets one
// win; the loser frees its own entry and gets false.
bool ComponentCache::offer_erased(const std::type_info* type, std::shared_ptr<const void> value) const {
  if (entry_.load(std::memory_order_acquire) != nullptr) return false;
  auto* fresh = new Entry{type, std::move(value)};
  Entry* expected = nullptr;
  if (entry_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return true;
  }
  delete fresh;
  return false;
}

// Revision 1, the schema as a varint, the payload as a byte string, then counted entity and blob
// lists.
void StoredComponentRecord::encode(RecordWriter& w) const {
  w.revision(1);
  w.varint(schema);
  w.bytes(payload.span());
  w.count(entities.size());
  for (const auto& e : entities) e.encode(w);
  w.count(blobs.size());
  for (const auto& b : blobs) b.encode(w);
}

CodecResult<StoredComponentRecord> StoredComponentRecord::decode(RecordReader& r) {
  StoredComponentRecord rec;
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  rec.schema = LURAFE_TRY(r.varint_u32());
  rec.payload = LURAFE_TRY(r.shared_byte_string());
  // 17 and 33 are the smallest encoded sizes of an entity id and a blob id, passed as per-element
  // minimums like the 8 in decode_list. Ids are kept as read here; sorting and deduplication
  // happen in create.
  rec.entities = LURAFE_TRY(r.sequence<EntityId>(17, [](RecordReader& in) { return EntityId::decode(in); }));
  rec.blobs = LURAFE_TRY(r.sequence<BlobId>(33, [](RecordReader& in) { return BlobId::decode(in); }));
  return rec;
}

namespace {
// Returns early when the input is already sorted with no equal neighbours. Otherwise it sorts and
// drops repeats, so {3, 1, 3} becomes {1, 3}.
template <class T>
void sort_unique(std::vector<T>& v) {
  if (std::is_sorted(v.begin(), v.end()) && std::adjacent_find(v.begin(), v.end()) == v.end()) return;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// make copies ids into raw storage with memcpy and release never destroys them, which these traits
// make valid; the sizes fix the tail layout.
static_assert(std::is_trivially_copyable_v<EntityId> && std::is_trivially_destructible_v<EntityId>);
static_assert(std::is_trivially_copyable_v<BlobId> && std::is_trivially_destructible_v<BlobId>);
static_assert(sizeof(EntityId) == 16 && sizeof(BlobId) == 32);

const StoredComponent::Shared* StoredComponent::Shared::make(std::uint32_t schema, Bytes payload,
                                                             std::span<const EntityId> entities,
                                                             std::span<const BlobId> blobs) {
  // One allocation holds the Shared header, then entity_count ids, then blob_count ids. For
  // example, 2 entities and 1 blob add 2*16 + 32 = 64 bytes after the header.
  const std::size_t size = sizeof(Shared) + sizeof(EntityId) * entities.size() + sizeof(BlobId) * blobs.size();
  void* block = ::operator new(size);
  auto* s = new (block) Shared();
  s->schema = schema;
  s->entity_count = static_cast<std::uint32_t>(entities.size());
  s->blob_count = static_cast<std::uint32_t>(blobs.size());
  s->payload = std::move(payload);
  // s + 1 is the first byte past the header; blob ids start after all the entity ids.
  auto* tail = reinterpret_cast<unsigned char*>(s + 1);
  if (!entities.empty()) std::memcpy(tail, entities.data(), sizeof(EntityId) * entities.size());
  if (!blobs.empty())
    std::memcpy(tail + sizeof(EntityId) * entities.size(), blobs.data(), sizeof(BlobId) * blobs.size());
  return s;
}

void StoredComponent::Shared::release(const Shared* s) noexcept {
  // fetch_sub returns the old count, so 1 means this was the last reference. The header is
  // destroyed explicitly and the block freed with the operator delete that matches make's operator
  // new.
  if (s == nullptr || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  s->~Shared();
  ::operator delete(const_cast<Shared*>(s));
}

StoredComponent::StoredComponent() {
  // One shared empty value for every default-constructed component; its first reference is never
  // given back.
  static const Shared* const empty = Shared::make(0, Bytes(), {}, {});
  empty->retain();
  s_ = empty;
}

// A payload over kMaxComponentPayloadLen fails before any allocation. Ids are sorted and
// deduplicated so equality, to_record and the digest do not depend on input order or repeats.
SceneResult<StoredComponent> StoredComponent::create(std::uint32_t schema, Bytes payload,
                                                     std::vector<EntityId> entities,
                                                     std::vector<BlobId> blobs) {
  if (payload.size() > kMaxComponentPayloadLen) {
    return unexpected(SceneError::invalid("component payload exceeds the hard limit"));
  }
  sort_unique(entities);
  sort_unique(blobs);
  return StoredComponent(Shared::make(schema, std::move(payload), entities, blobs));
}

// Computed on the first call and stored on the shared block, so later calls, and copies sharing
// the block, return the same object.
const Digest32& StoredComponent::digest() const noexcept {
  if (const Digest32* d = s_->digest.load(std::memory_order_acquire)) return *d;
  auto* fresh = new Digest32(digest(s_->schema, s_->payload.span(), entities(), blobs()));
  const Digest32* expected = nullptr;
  if (s_->digest.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return *fresh;
  // Another thread was first; both computed the same bytes.
  delete fresh;
  return *expected;
}

Digest32 StoredComponent::digest(std::uint32_t schema, std::span<const std::uint8_t> payload,
                                 std::span<const EntityId> entities, std::span<const BlobId> blobs) noexcept {
  Blake3 h;
  // The schema is hashed as four little-endian bytes, so 258 gives 02 01 00 00 on any host. The
  // payload, entity ids and blob ids follow with no length prefixes.
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(schema), static_cast<std::uint8_t>(schema >> 8),
                              static_cast<std::uint8_t>(schema >> 16), static_cast<std::uint8_t>(schema >> 24)};
  h.update(std::span<const std::uint8_t>(le, 4));
  h.update(payload);
  for (const auto& e : entities) h.update(e.bytes());
  for (const auto& b : blobs) h.update(b.bytes());
  return h.finalize();
}

// Goes through create, so a record read from bytes gets the same size check and id sorting as a
// new component.
SceneResult<StoredComponent> StoredComponent::from_record(StoredComponentRecord record) {
  return create(record.schema, std::move(record.payload), std::move(record.entities), std::move(record.blobs));
}

StoredComponentRecord StoredComponent::to_record() const {
  // The payload is immutable shared bytes, so the record can share it instead of copying.
  const auto e = entities();
  const auto b = blobs();
  return StoredComponentRecord{s_->schema, s_->payload, std::vector<EntityId>(e.begin(), e.end()),
                               std::vector<BlobId>(b.begin(), b.end())};
}

bool operator==(const StoredComponent& a, const StoredComponent& b) noexcept {
  // Components sharing a block are equal without a content comparison; otherwise the schema,
  // payload bytes and both id lists must match.
  if (a.s_ == b.s_) return true;
  const auto ae = a.entities(), be = b.entities();
  const auto ab = a.blobs(), bb = b.blobs();
  return a.s_->schema == b.s_->schema && a.s_->payload == b.s_->payload &&
         std::equal(ae.begin(), ae.end(), be.begin(), be.end()) && std::equal(ab.begin(), ab.end(), bb.begin(), bb.end());
}

void StoredComponentEntry::encode(RecordWriter& w) const {
  w.revision(1);
  key.encode(w);
  component.encode(w);
}

CodecResult<StoredComponentEntry> StoredComponentEntry::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  auto key = LURAFE_TRY(ComponentKey::decode(r));
  auto component = LURAFE_TRY(StoredComponentRecord::decode(r));
  return StoredComponentEntry{std::move(key), std::move(component)};
}

void StoredComponentEntry::encode_list(RecordWriter& w, std::span<const StoredComponentEntry> entries) {
  w.count(entries.size());
  for (const auto& e : entries) e.encode(w);
}

CodecResult<std::vector<StoredComponentEntry>> StoredComponentEntry::decode_list(RecordReader& r) {
  // Smallest entry: revision, key revision, empty key, component revision, schema, three empty counts.
  return r.sequence<StoredComponentEntry>(8, [](RecordReader& in) { return decode(in); });
}

// Converts each record, and a failure in any of them fails the whole list. It then sorts by key
// only if needed. After sorting, equal keys are neighbours, so one pass over adjacent pairs finds
// any duplicate.
SceneResult<ComponentList> ComponentList::from_stored(std::vector<StoredComponentEntry> entries) {
  ComponentList list;
  list.entries_.reserve(entries.size());
  for (auto& e : entries) {
    auto component = LURAFE_TRY(StoredComponent::from_record(std::move(e.component)));
    list.entries_.push_back(ComponentEntry{std::move(e.key), std::move(component)});
  }
  // Stored lists are written in key order; only a list that is not needs the (allocating) sort.
  const auto by_key = [](const ComponentEntry& a, const ComponentEntry& b) { return a.key < b.key; };
  if (!std::is_sorted(list.entries_.begin(), list.entries_.end(), by_key))
    std::stable_sort(list.entries_.begin(), list.entries_.end(), by_key);
  for (std::size_t i = 1; i < list.entries_.size(); ++i) {
    if (list.entries_.data()[i - 1].key == list.entries_.data()[i].key) {
      return unexpected(SceneError::invalid("stored entity has duplicate components"));
    }
  }
  return list;
}

std::vector<StoredComponentEntry> ComponentList::to_stored() const {
  std::vector<StoredComponentEntry> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.to_record());
  return out;
}

// Returns the index of the first entry whose key is not less than key, or size() if there is none;
// it relies on entries_ staying sorted.
std::size_t ComponentList::lower_bound(std::string_view key) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const ComponentEntry& e, std::string_view k) { return e.key.view() < k; });
  return static_cast<std::size_t>(it - entries_.begin());
}

const StoredComponent* ComponentList::find(std::string_view key) const noexcept {
  const std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_.data()[i].key.view() == key) return &entries_.data()[i].component;
  return nullptr;
}

// When the key exists, replaces the component in place and returns the previous one. Otherwise it
// inserts at the lower_bound position, which keeps the list sorted.
std::optional<StoredComponent> ComponentList::put(ComponentKey key, StoredComponent component) {
  const std::size_t i = lower_bound(key.view());
  if (i < entries_.size() && entries_.data()[i].key == key) {
    std::optional<StoredComponent> old = std::move(entries_.data()[i].component);
    entries_.data()[i].component = std::move(component);
    return old;
  }
  entries_.insert(entries_.begin() + i, ComponentEntry{std::move(key), std::move(component)});
  return std::nullopt;
}

// Returns the removed component, or nullopt when the key is absent.
std::optional<StoredComponent> ComponentList::remove(std::string_view key) {
  const std::size_t i = lower_bound(key);
  if (i >= entries_.size() || entries_.data()[i].key.view() != key) return std::nullopt;
  std::optional<StoredComponent> old = std::move(entries_.data()[i].component);
  entries_.erase(entries_.begin() + i);
  return old;
}

// The element-wise comparison relies on both lists being sorted by key, so equal contents compare
// equal whatever order they were put in.
bool operator==(const ComponentList& a, const ComponentList& b) noexcept {
  return std::equal(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end());
}

}  // namespace lurafe::scene
