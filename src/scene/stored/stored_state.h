// The saved scene: `scene::StoredState` and its page, entity and relation records. Decoding checks the
// format only; the rebuild into a scene state checks the hierarchy, payload sizes and references.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "record/codec.h"
#include "record/ids.h"
#include "scene/stored/records.h"
#include "scene/stored/stored_component.h"

namespace lurafe::scene {

struct StoredEntity {
  static constexpr std::string_view kTypeName = "StoredEntity";

  EntityId id;
  std::optional<EntityId> parent;  // absent only for the page root
  std::vector<StoredComponentEntry> components;

  void encode(RecordWriter& w) const;
  static CodecResult<StoredEntity> decode(RecordReader& r);
  friend bool operator==(const StoredEntity&, const StoredEntity&) = default;
};

struct StoredPage {
  static constexpr std::string_view kTypeName = "StoredPage";

  EntityId root;
  std::uint64_t change_stamp = 0;
  // Pre-order from the root: each entity before its children, children in their order.
  std::vector<StoredEntity> entities;

  void encode(RecordWriter& w) const;
  static CodecResult<StoredPage> decode(RecordReader& r);
  friend bool operator==(const StoredPage&, const StoredPage&) = default;
};

struct StoredRelation {
  static constexpr std::string_view kTypeName = "StoredRelation";

  RelationId id;
  Relation relation;
  std::vector<StoredComponentEntry> components;

  void encode(RecordWriter& w) const;
  static CodecResult<StoredRelation> decode(RecordReader& r);
  friend bool operator==(const StoredRelation&, const StoredRelation&) = default;
};

struct StoredState {
  static constexpr std::string_view kTypeName = "StoredState";

  std::uint64_t page_order_stamp = 0;
  std::vector<StoredComponentEntry> project_components;
  std::vector<StoredPage> pages;  // in page order
  std::vector<StoredRelation> relations;

  void encode(RecordWriter& w) const;
  // Reads one record; bytes after it are left unread.
  static CodecResult<StoredState> decode(RecordReader& r);
  // The whole scene payload as bytes.
  std::vector<std::uint8_t> encode_to_bytes() const;
  static CodecResult<StoredState> decode_bytes(std::span<const std::uint8_t> bytes);
  // Component payloads become slices of `bytes` instead of copies.
  static CodecResult<StoredState> decode_shared(const Bytes& bytes);

  friend bool operator==(const StoredState&, const StoredState&) = default;
};

}  // namespace lurafe::scene
