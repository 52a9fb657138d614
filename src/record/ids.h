// The identifiers of the scene and of the project storage: entities, relations and documents (16-byte
// UUIDs), blobs (32-byte BLAKE3 digests) and revisions (unsigned 64-bit numbers).
//
// Equality, order and hashing are over the bytes (for a revision, the number). Each has a display form
// (the text used in messages), a diagnostic form, a JSON form and a record form: the record revision 1
// followed by the raw bytes (the varint number for a revision).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "base/hash.h"
#include "base/uuid.h"
#include "record/codec.h"

namespace lurafe::record {

namespace detail {
inline std::size_t hash_words(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  }
  return static_cast<std::size_t>(h);
}
}  // namespace detail

// A 16-byte UUID identifier; Tag names the type in diagnostics and record errors.
template <class Tag>
class UuidId {
 public:
  static constexpr std::string_view kTypeName = Tag::kName;

  constexpr UuidId() noexcept = default;  // all zero bytes
  constexpr explicit UuidId(const Uuid& bytes) noexcept : bytes_(bytes) {}

  // A fresh, time-ordered (version 7) identifier from the process-wide generator.
  static UuidId generate() noexcept { return UuidId(new_uuid_v7()); }
  // The hyphenated form, either case.
  static std::optional<UuidId> parse(std::string_view text) {
    auto u = parse_uuid(text);
    if (!u) return std::nullopt;
    return UuidId(*u);
  }

  const Uuid& bytes() const noexcept { return bytes_; }

  // "01890a5d-ac96-774b-bcce-b302099a8057".
  std::string to_string() const { return uuid_to_string(bytes_); }
  // "EntityId(01890a5d-ac96-774b-bcce-b302099a8057)".
  std::string debug() const {
    std::string s(kTypeName);
    s += '(';
    s += to_string();
    s += ')';
    return s;
  }

  void encode(RecordWriter& w) const {
    w.revision(1);
    w.raw(bytes_);
  }
  static CodecResult<UuidId> decode(RecordReader& r) {
    auto rev = r.expect_revision(1, kTypeName);
    if (!rev) return unexpected(std::move(rev).error());
    auto b = r.fixed<16>();
    if (!b) return unexpected(std::move(b).error());
    return UuidId(*b);
  }

  friend constexpr bool operator==(const UuidId&, const UuidId&) noexcept = default;
  friend constexpr auto operator<=>(const UuidId&, const UuidId&) noexcept = default;

 private:
  Uuid bytes_{};
};

struct EntityIdTag {
  static constexpr std::string_view kName = "EntityId";
};
struct RelationIdTag {
  static constexpr std::string_view kName = "RelationId";
};
struct DocumentIdTag {
  static constexpr std::string_view kName = "DocumentId";
};

using EntityId = UuidId<EntityIdTag>;
using RelationId = UuidId<RelationIdTag>;
using DocumentId = UuidId<DocumentIdTag>;

// A stored blob, named by the BLAKE3-256 digest of its bytes.
class BlobId {
 public:
  static constexpr std::string_view kTypeName = "BlobId";

  constexpr BlobId() noexcept = default;
  constexpr explicit BlobId(const Digest32& bytes) noexcept : bytes_(bytes) {}

  static BlobId digest_of(std::span<const std::uint8_t> data) noexcept {
    return BlobId(Blake3::digest(data));
  }
  // 64 hexadecimal digits, either case.
  static std::optional<BlobId> parse(std::string_view hex);

  const Digest32& bytes() const noexcept { return bytes_; }

  // 64 lower-case hexadecimal digits, byte 0 first.
  std::string to_string() const;
  // "BlobId([0, 1, ..., 31])".
  std::string debug() const;

  void encode(RecordWriter& w) const {
    w.revision(1);
    w.raw(bytes_);
  }
  static CodecResult<BlobId> decode(RecordReader& r);

  friend constexpr bool operator==(const BlobId&, const BlobId&) noexcept = default;
  friend constexpr auto operator<=>(const BlobId&, const BlobId&) noexcept = default;

 private:
  Digest32 bytes_{};
};

// One saved revision of a project; a new project is at 0 and every commit adds one.
class Revision {
 public:
  static constexpr std::string_view kTypeName = "Revision";

  constexpr Revision() noexcept = default;
  constexpr explicit Revision(std::uint64_t value) noexcept : value_(value) {}

  constexpr std::uint64_t value() const noexcept { return value_; }
  constexpr Revision next() const noexcept { return Revision(value_ + 1); }

  std::string to_string() const { return fmt::format("{}", value_); }
  std::string debug() const { return fmt::format("Revision({})", value_); }

  void encode(RecordWriter& w) const {
    w.revision(1);
    w.varint(value_);
  }
  static CodecResult<Revision> decode(RecordReader& r);

  friend constexpr bool operator==(const Revision&, const Revision&) noexcept = default;
  friend constexpr auto operator<=>(const Revision&, const Revision&) noexcept = default;

 private:
  std::uint64_t value_ = 0;
};

// JSON forms: UUID identifiers as their hyphenated string, a blob as its hex string, a revision as a
// bare number. Reading a malformed value throws nlohmann::json::type_error.
template <class Tag>
void to_json(nlohmann::json& j, const UuidId<Tag>& id);
template <class Tag>
void from_json(const nlohmann::json& j, UuidId<Tag>& id);
void to_json(nlohmann::json& j, const BlobId& id);
void from_json(const nlohmann::json& j, BlobId& id);
void to_json(nlohmann::json& j, const Revision& r);
void from_json(const nlohmann::json& j, Revision& r);

}  // namespace lurafe::record

template <class Tag>
struct std::hash<lurafe::record::UuidId<Tag>> {
  std::size_t operator()(const lurafe::record::UuidId<Tag>& id) const noexcept {
    return lurafe::record::detail::hash_words(id.bytes().data(), 16);
  }
};
template <>
struct std::hash<lurafe::record::BlobId> {
  std::size_t operator()(const lurafe::record::BlobId& id) const noexcept {
    return lurafe::record::detail::hash_words(id.bytes().data(), 32);
  }
};
template <>
struct std::hash<lurafe::record::Revision> {
  std::size_t operator()(const lurafe::record::Revision& r) const noexcept {
    return std::hash<std::uint64_t>{}(r.value());
  }
};

template <class Tag>
struct fmt::formatter<lurafe::record::UuidId<Tag>> : fmt::formatter<std::string_view> {
  auto format(const lurafe::record::UuidId<Tag>& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<lurafe::record::BlobId> : fmt::formatter<std::string_view> {
  auto format(const lurafe::record::BlobId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<lurafe::record::Revision> : fmt::formatter<std::string_view> {
  auto format(const lurafe::record::Revision& r, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(r.to_string(), ctx);
  }
};
