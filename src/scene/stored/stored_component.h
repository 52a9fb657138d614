// StoredComponent: the one form of a component shared by the scene state, snapshots, patches and the
// state file. The typed value is kept as payload bytes in the record format, with its schema number and
// the sorted lists of entities and blobs it names; a BLAKE3 digest over all four is its identity.
//
// Values are immutable and cheap to copy (one shared reference). Each value is one heap block: the
// header with the payload slice, then its entity and blob references. The only mutable parts are set
// once and shared by every copy, safe to fill from any thread: the cache cell for the decoded typed
// value, and the digest, computed on first use (a project holds many components and asks for few).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/hash.h"
#include "persist/small_vector.h"
#include "record/codec.h"
#include "record/ids.h"
#include "scene/error.h"
#include "scene/kinds.h"

namespace lurafe::scene {

inline constexpr std::size_t kMaxComponentPayloadLen = 67'108'864;  // 64 MiB

// A cell that holds at most one value of some type, set once and never replaced. Readers of a filled
// cell take no lock; concurrent offers keep the first and drop the others.
class ComponentCache {
 public:
  ComponentCache() = default;
  ~ComponentCache();
  ComponentCache(const ComponentCache&) = delete;
  ComponentCache& operator=(const ComponentCache&) = delete;

  bool empty() const noexcept { return entry_.load(std::memory_order_acquire) == nullptr; }

  // The cached value when the cell holds a T, else null.
  template <class T>
  std::shared_ptr<const T> get() const noexcept {
    const Entry* e = entry_.load(std::memory_order_acquire);
    if (e == nullptr || *e->type != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(e->value);
  }

  // Offers a value; true when the cell was empty and took it.
  template <class T>
  bool offer(std::shared_ptr<const T> value) const {
    return offer_erased(&typeid(T), std::static_pointer_cast<const void>(std::move(value)));
  }

 private:
  struct Entry {
    const std::type_info* type;
    std::shared_ptr<const void> value;
  };
  bool offer_erased(const std::type_info* type, std::shared_ptr<const void> value) const;

  mutable std::atomic<Entry*> entry_{nullptr};
};

// The stored record of a component: what the state file and the patches carry. Lists are as read
// (a record made from a value has them sorted and unique).
struct StoredComponentRecord {
  static constexpr std::string_view kTypeName = "StoredComponent";

  std::uint32_t schema = 0;
  Bytes payload;
  std::vector<EntityId> entities;
  std::vector<BlobId> blobs;

  void encode(RecordWriter& w) const;
  static CodecResult<StoredComponentRecord> decode(RecordReader& r);

  friend bool operator==(const StoredComponentRecord&, const StoredComponentRecord&) = default;
};

class StoredComponent {
 public:
  // An empty component: schema 0, no payload, no references.
  StoredComponent();

  // Builds a value: fails with Invalid "component payload exceeds the hard limit" above 64 MiB; sorts
  // and de-duplicates both reference lists. The digest is computed once, when first asked for.
  static SceneResult<StoredComponent> create(std::uint32_t schema, Bytes payload,
                                             std::vector<EntityId> entities = {},
                                             std::vector<BlobId> blobs = {});
  static SceneResult<StoredComponent> create(std::uint32_t schema, std::vector<std::uint8_t> payload,
                                             std::vector<EntityId> entities = {},
                                             std::vector<BlobId> blobs = {}) {
    return create(schema, Bytes::from_vector(std::move(payload)), std::move(entities), std::move(blobs));
  }
  // BLAKE3 over the schema (4 bytes little-endian), the payload, then each entity's 16 bytes and each
  // blob's 32 bytes. The lists must already be sorted and unique.
  static Digest32 digest(std::uint32_t schema, std::span<const std::uint8_t> payload,
                         std::span<const EntityId> entities, std::span<const BlobId> blobs) noexcept;
  static SceneResult<StoredComponent> from_record(StoredComponentRecord record);
  StoredComponentRecord to_record() const;

  StoredComponent(const StoredComponent& o) noexcept : s_(o.s_) { s_->retain(); }
  StoredComponent(StoredComponent&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  StoredComponent& operator=(const StoredComponent& o) noexcept {
    o.s_->retain();
    Shared::release(std::exchange(s_, o.s_));
    return *this;
  }
  StoredComponent& operator=(StoredComponent&& o) noexcept {
    if (this != &o) Shared::release(std::exchange(s_, std::exchange(o.s_, nullptr)));
    return *this;
  }
  ~StoredComponent() { Shared::release(s_); }

  std::uint32_t schema() const noexcept { return s_->schema; }
  const Bytes& payload() const noexcept { return s_->payload; }
  std::span<const EntityId> entities() const noexcept { return {s_->entity_data(), s_->entity_count}; }
  std::span<const BlobId> blobs() const noexcept { return {s_->blob_data(), s_->blob_count}; }
  const Digest32& digest() const noexcept;
  const ComponentCache& cache() const noexcept { return s_->cache; }

  // Both copies share one value (and so one cache cell).
  bool same_value(const StoredComponent& o) const noexcept { return s_ == o.s_; }

  // Content equality: schema, payload bytes and both lists; the digest and the cache take no part.
  friend bool operator==(const StoredComponent& a, const StoredComponent& b) noexcept;

 private:
  // One block: this header, then entity_count entity ids, then blob_count blob ids.
  struct Shared {
    mutable std::atomic<std::uint32_t> refs{1};
    std::uint32_t schema = 0;
    std::uint32_t entity_count = 0;
    std::uint32_t blob_count = 0;
    Bytes payload;
    mutable std::atomic<const Digest32*> digest{nullptr};  // set once, on first use
    ComponentCache cache;

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { delete digest.load(std::memory_order_acquire); }

    const EntityId* entity_data() const noexcept { return reinterpret_cast<const EntityId*>(this + 1); }
    const BlobId* blob_data() const noexcept {
      return reinterpret_cast<const BlobId*>(reinterpret_cast<const unsigned char*>(this + 1) +
                                             sizeof(EntityId) * entity_count);
    }
    void retain() const noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    static void release(const Shared* s) noexcept;
    static const Shared* make(std::uint32_t schema, Bytes payload, std::span<const EntityId> entities,
                              std::span<const BlobId> blobs);
  };
  explicit StoredComponent(const Shared* s) noexcept : s_(s) {}

  const Shared* s_;
};

// The stored record of one component under its key.
struct StoredComponentEntry {
  static constexpr std::string_view kTypeName = "StoredComponentEntry";

  ComponentKey key = ComponentKey::unchecked({});
  StoredComponentRecord component;

  void encode(RecordWriter& w) const;
  static CodecResult<StoredComponentEntry> decode(RecordReader& r);
  // A varint count, then that many entries.
  static void encode_list(RecordWriter& w, std::span<const StoredComponentEntry> entries);
  static CodecResult<std::vector<StoredComponentEntry>> decode_list(RecordReader& r);

  // Key text, schema, payload, entity and blob references, in that order.
  friend bool operator==(const StoredComponentEntry&, const StoredComponentEntry&) = default;
};

// The in-memory pair of a key and its component.
struct ComponentEntry {
  ComponentKey key = ComponentKey::unchecked({});
  StoredComponent component;

  StoredComponentEntry to_record() const { return {key, component.to_record()}; }
  friend bool operator==(const ComponentEntry&, const ComponentEntry&) = default;
};

// The components of one owner: ascending by key text, each key once. Up to 3 entries live inline (most
// entities carry few; one with more takes a single block).
class ComponentList {
 public:
  using Entries = persist::SmallVector<ComponentEntry, 3>;

  ComponentList() = default;

  // Converts stored entries in order (the first failure ends the load), then sorts by key; a key that
  // occurs twice fails with Invalid "stored entity has duplicate components".
  static SceneResult<ComponentList> from_stored(std::vector<StoredComponentEntry> entries);
  // The records in list order.
  std::vector<StoredComponentEntry> to_stored() const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  Entries::const_iterator begin() const noexcept { return entries_.begin(); }
  Entries::const_iterator end() const noexcept { return entries_.end(); }
  const ComponentEntry& operator[](std::size_t i) const noexcept { return entries_.data()[i]; }

  // Binary search by key text.
  const StoredComponent* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Inserts in key order or replaces in place; returns the component it replaced, if any.
  std::optional<StoredComponent> put(ComponentKey key, StoredComponent component);
  // Removes the entry; returns the removed component, if any.
  std::optional<StoredComponent> remove(std::string_view key);

  friend bool operator==(const ComponentList& a, const ComponentList& b) noexcept;

 private:
  std::size_t lower_bound(std::string_view key) const noexcept;
  Entries entries_;
};

}  // namespace lurafe::scene
