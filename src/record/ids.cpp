/*
 * Provides the out-of-line parts of the identifier types: hex parsing and display for blob
 * digests, record decoding for blobs and revisions, and JSON conversion for every identifier.
 * Record decoding checks revision 1 first and then reads the payload. JSON reading throws nlohmann
 * type_error through one helper, so every malformed value fails the same way.
 */
#include "record/ids.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/hex.h"

namespace lurafe::record {

std::optional<BlobId> BlobId::parse(std::string_view hex) {
  Digest32 bytes;
  // Any text that from_hex_into rejects yields nullopt rather than a partial id.
  if (!from_hex_into(hex, bytes)) return std::nullopt;
  return BlobId(bytes);
}

std::string BlobId::to_string() const { return to_hex(bytes_); }

std::string BlobId::debug() const {
  std::string s = "BlobId([";
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(bytes_[i]);
  }
  s += "])";
  return s;
}

CodecResult<BlobId> BlobId::decode(RecordReader& r) {
  auto rev = r.expect_revision(1, kTypeName);
  if (!rev) return unexpected(std::move(rev).error());
  auto b = r.fixed<32>();
  if (!b) return unexpected(std::move(b).error());
  return BlobId(*b);
}

CodecResult<Revision> Revision::decode(RecordReader& r) {
  auto rev = r.expect_revision(1, kTypeName);
  if (!rev) return unexpected(std::move(rev).error());
  auto v = r.varint_u64();
  if (!v) return unexpected(std::move(v).error());
  return Revision(*v);
}

namespace {
// Uses id 302, the library's type-error code, and passes &j as context so the exception refers to
// the offending value.
[[noreturn]] void bad_json(const nlohmann::json& j, std::string_view what) {
  throw nlohmann::json::type_error::create(302, fmt::format("expected {}", what), &j);
}
}  // namespace

template <class Tag>
void to_json(nlohmann::json& j, const UuidId<Tag>& id) {
  j = id.to_string();
}

template <class Tag>
void from_json(const nlohmann::json& j, UuidId<Tag>& id) {
  if (!j.is_string()) bad_json(j, "a UUID string");
  auto parsed = UuidId<Tag>::parse(j.get_ref<const std::string&>());
  if (!parsed) bad_json(j, "a UUID string");
  id = *parsed;
}

// The templates are defined only in this file, so these three tags are the only UUID identifier
// types with usable JSON conversions. Any other tag would fail to link.
template void to_json(nlohmann::json&, const EntityId&);
template void to_json(nlohmann::json&, const RelationId&);
template void to_json(nlohmann::json&, const DocumentId&);
template void from_json(const nlohmann::json&, EntityId&);
template void from_json(const nlohmann::json&, RelationId&);
template void from_json(const nlohmann::json&, DocumentId&);

void to_json(nlohmann::json& j, const BlobId& id) { j = id.to_string(); }

void from_json(const nlohmann::json& j, BlobId& id) {
  if (!j.is_string()) bad_json(j, "a 64-digit hexadecimal string");
  auto parsed = BlobId::parse(j.get_ref<const std::string&>());
  if (!parsed) bad_json(j, "a 64-digit hexadecimal string");
  id = *parsed;
}

void to_json(nlohmann::json& j, const Revision& r) { j = r.value(); }

void from_json(const nlohmann::json& j, Revision& r) {
  // The interface sends plain numbers: unsigned, a non-negative signed one, or an integral float.
  if (j.is_number_unsigned()) {
    r = Revision(j.get<std::uint64_t>());
  } else if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    r = Revision(static_cast<std::uint64_t>(j.get<std::int64_t>()));
  } else if (j.is_number_float() && j.get<double>() >= 0 && j.get<double>() < 18446744073709551616.0 &&
             std::floor(j.get<double>()) == j.get<double>()) {
    r = Revision(static_cast<std::uint64_t>(j.get<double>()));
  } else {
    bad_json(j, "an unsigned revision number");
  }
}

}  // namespace lurafe::record
