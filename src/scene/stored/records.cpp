/*
 * Encodes, decodes and checks the scene value records. Each encoder writes its fields through
 * RecordWriter in a fixed order, and the matching decoder reads them back through RecordReader in
 * that same order. Decoding stops at the first failure that LURAFE_TRY passes up. Every record
 * except TextRecord begins with revision 1, which its decoder requires before it reads any field.
 * Validation is separate: it looks only at decoded or built values and returns SceneError::invalid
 * with a message for each kind of fault.
 */
#include "scene/stored/records.h"

#include <algorithm>
#include <cmath>

namespace lurafe::scene {

namespace {
// These adapters turn reader methods into free functions, so they can be passed as element readers
// to optional and sequence.
CodecResult<std::string> read_text(RecordReader& r) { return r.text(); }
CodecResult<float> read_f32(RecordReader& r) { return r.f32(); }
CodecResult<std::uint32_t> read_u32(RecordReader& r) { return r.varint_u32(); }
CodecResult<LanguageTag> read_tag(RecordReader& r) { return LanguageTag::decode(r); }
}  // namespace

// --- Relation

void Relation::encode(RecordWriter& w) const {
  // Origin, kind, source and target are written in this order, and decode must read them in the
  // same order.
  w.revision(1);
  origin.encode(w);
  kind.encode(w);
  source.encode(w);
  target.encode(w);
}

CodecResult<Relation> Relation::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Relation v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.kind = LURAFE_TRY(RelationKind::decode(r));
  v.source = LURAFE_TRY(EntityId::decode(r));
  v.target = LURAFE_TRY(EntityId::decode(r));
  return v;
}

// --- TextRecord

void TextRecord::encode(RecordWriter& w) const {
  // No revision comes first, so the bytes begin with the text's length, then the stamp, then the
  // optional language.
  w.text(text);
  origin.encode(w);
  w.optional(language, [&](const LanguageTag& t) { t.encode(w); });
}

CodecResult<TextRecord> TextRecord::decode(RecordReader& r) {
  TextRecord v;
  v.text = LURAFE_TRY(r.text());
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.language = LURAFE_TRY(r.optional<LanguageTag>(read_tag));
  return v;
}

SceneResult<void> TextRecord::validate_text(std::string_view text) {
  // The limit is kMaxTextLen bytes, which is 16,777,216. An empty text passes.
  if (text.size() > kMaxTextLen || has_nul(text)) {
    return unexpected(SceneError::invalid("text is too large or contains NUL"));
  }
  return {};
}

SceneResult<void> TextRecord::validate() const {
  LURAFE_TRY(validate_text(text));
  return origin.validate();
}

// --- TextRole, Group, Region

void TextRole::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  w.text(role);
}

CodecResult<TextRole> TextRole::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  TextRole v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.role = LURAFE_TRY(r.text());
  return v;
}

void Group::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  w.text(name);
}

CodecResult<Group> Group::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Group v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.name = LURAFE_TRY(r.text());
  return v;
}

SceneResult<void> Group::validate() const {
  LURAFE_TRY(origin.validate());
  // The stamp is checked before the name, so a bad stamp is reported even when the name is also
  // bad.
  if (name.size() > kMaxNameLen || has_nul(name)) return unexpected(SceneError::invalid("group name is invalid"));
  return {};
}

void Region::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  kind.encode(w);
  w.optional(label, [&](const std::string& l) { w.text(l); });
}

CodecResult<Region> Region::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Region v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.kind = LURAFE_TRY(RegionKind::decode(r));
  v.label = LURAFE_TRY(r.optional<std::string>(read_text));
  return v;
}

SceneResult<void> Region::validate() const {
  LURAFE_TRY(origin.validate());
  // The kind must be a dotted id. An absent label is allowed, while a present one, even an empty
  // one, must meet the length and NUL rules.
  LURAFE_TRY(validate_dotted_id(kind.view(), "region kind"));
  if (label && (label->size() > kMaxNameLen || has_nul(*label))) {
    return unexpected(SceneError::invalid("region label is invalid"));
  }
  return {};
}

// --- Point, TextDirection, OcrAnalysis

void Point::encode(RecordWriter& w) const {
  w.revision(1);
  // Both coordinates are 8-byte doubles, so an encoded point is 17 bytes including its revision
  // byte.
  w.f64(x);
  w.f64(y);
}

CodecResult<Point> Point::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Point p;
  p.x = LURAFE_TRY(r.f64());
  p.y = LURAFE_TRY(r.f64());
  return p;
}

bool Point::finite() const noexcept { return std::isfinite(x) && std::isfinite(y); }

void encode_text_direction(RecordWriter& w, TextDirection d) {
  // Writes the direction as a framed enum whose revision is 1.
  w.enum_frame(1, static_cast<std::uint32_t>(d));
}

CodecResult<TextDirection> decode_text_direction(RecordReader& r) {
  // The 3 equals the count of TextDirection values (0 to 2).
  const std::uint32_t d = LURAFE_TRY(r.enum_frame(1, kTextDirectionTypeName, 3));
  return static_cast<TextDirection>(d);
}

void OcrAnalysis::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  encode_text_direction(w, direction);
  w.optional(confidence, [&](float c) { w.f32(c); });
  // Quads are written as a count followed by their points, four per quad, with no header for each
  // quad.
  w.count(quads.size());
  for (const auto& q : quads) {
    for (const auto& p : q) p.encode(w);
  }
}

CodecResult<OcrAnalysis> OcrAnalysis::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  OcrAnalysis v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.direction = LURAFE_TRY(decode_text_direction(r));
  v.confidence = LURAFE_TRY(r.optional<float>(read_f32));
  // 4 * 17 is the byte size of one encoded quad: four points of 17 bytes each.
  v.quads = LURAFE_TRY(r.sequence<Quad>(4 * 17, [](RecordReader& in) -> CodecResult<Quad> {
    Quad q;
    for (auto& p : q) p = LURAFE_TRY(Point::decode(in));
    return q;
  }));
  return v;
}

SceneResult<void> OcrAnalysis::validate() const {
  LURAFE_TRY(origin.validate());
  // isfinite rejects NaN and infinity before the range test, so an absent confidence passes while
  // a present one must lie in [0, 1].
  bool ok = !confidence || (std::isfinite(*confidence) && *confidence >= 0.0f && *confidence <= 1.0f);
  ok = ok && quads.size() <= kMaxOcrQuads;
  // The loop stops at the first quad whose corner is not finite, because ok is then false.
  for (auto q = quads.begin(); ok && q != quads.end(); ++q) {
    ok = std::all_of(q->begin(), q->end(), [](const Point& p) { return p.finite(); });
  }
  if (!ok) return unexpected(SceneError::invalid("OCR analysis is invalid"));
  return {};
}

// --- Assets

void AssetMetadata::encode(RecordWriter& w) const {
  w.revision(1);
  // Width and height are each an optional varint, written independently, and validation later
  // requires both or neither.
  w.optional(width, [&](std::uint32_t v) { w.varint(v); });
  w.optional(height, [&](std::uint32_t v) { w.varint(v); });
  w.count(properties.size());
  for (const auto& [k, v] : properties) {
    w.text(k);
    w.text(v);
  }
}

CodecResult<AssetMetadata> AssetMetadata::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  AssetMetadata m;
  m.width = LURAFE_TRY(r.optional<std::uint32_t>(read_u32));
  m.height = LURAFE_TRY(r.optional<std::uint32_t>(read_u32));
  // Each property is a key text and a value text, at least one length byte each, hence at least 2
  // bytes per entry.
  const auto n = LURAFE_TRY(r.count(2));
  for (std::uint64_t i = 0; i < n.count; ++i) {
    auto key = LURAFE_TRY(r.text());
    auto value = LURAFE_TRY(r.text());
    // If a key repeats in the input, the later value replaces the earlier one rather than causing
    // an error.
    m.properties.insert_or_assign(std::move(key), std::move(value));
  }
  return m;
}

void Asset::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  blob.encode(w);
  w.text(media_type);
  metadata.encode(w);
}

CodecResult<Asset> Asset::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Asset a;
  a.origin = LURAFE_TRY(Origin::decode(r));
  a.blob = LURAFE_TRY(BlobId::decode(r));
  a.media_type = LURAFE_TRY(r.text());
  a.metadata = LURAFE_TRY(AssetMetadata::decode(r));
  return a;
}

void Assets::encode(RecordWriter& w) const {
  w.revision(1);
  w.count(entries.size());
  for (const auto& [role, asset] : entries) {
    w.revision(1);  // the AssetRole record
    w.text(role);
    asset.encode(w);
  }
}

CodecResult<Assets> Assets::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Assets v;
  const auto n = LURAFE_TRY(r.count(2));
  for (std::uint64_t i = 0; i < n.count; ++i) {
    // Every entry carries its own AssetRole revision in front of the role text, matching the
    // encoder.
    LURAFE_TRY(r.expect_revision(1, kAssetRoleTypeName));
    auto role = LURAFE_TRY(r.text());
    auto asset = LURAFE_TRY(Asset::decode(r));
    v.entries.insert_or_assign(std::move(role), std::move(asset));
  }
  return v;
}

namespace {
// A role must be 1 to 127 bytes of ASCII letters, digits, '.', '_' or '-'. The cast to unsigned
// char makes every byte from 0x80 up fail.
bool role_ok(std::string_view role) noexcept {
  if (role.empty() || role.size() > kMaxAssetRoleLen) return false;
  return std::all_of(role.begin(), role.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool metadata_ok(const Asset& a) noexcept {
  const auto& m = a.metadata;
  // Width and height must both be present or both absent, and a present one must not be zero; for
  // example, width 640 with no height fails.
  if (m.width.has_value() != m.height.has_value()) return false;
  if ((m.width && *m.width == 0) || (m.height && *m.height == 0)) return false;
  // The media type must be 1 to 255 bytes, contain a '/' and have no NUL. Property keys must not
  // be empty, but values may be.
  if (a.media_type.empty() || a.media_type.size() > kMaxMediaTypeLen) return false;
  if (a.media_type.find('/') == std::string::npos || has_nul(a.media_type)) return false;
  if (m.properties.size() > kMaxAssetProperties) return false;
  for (const auto& [k, v] : m.properties) {
    if (k.empty() || k.size() > kMaxAssetPropertyKeyLen || has_nul(k)) return false;
    if (v.size() > kMaxAssetPropertyValueLen || has_nul(v)) return false;
  }
  return true;
}
}  // namespace

// The checks run as role, stamp, then metadata, and stop at the first failure; the blob lookup is
// left to Assets::validate.
SceneResult<void> Assets::validate_entry(std::string_view role, const Asset& asset) {
  if (!role_ok(role)) return unexpected(SceneError::invalid("asset role is invalid"));
  LURAFE_TRY(asset.origin.validate());
  if (!metadata_ok(asset)) return unexpected(SceneError::invalid("asset metadata is invalid"));
  return {};
}

std::vector<BlobId> Assets::blob_refs() const {
  std::vector<BlobId> out;
  out.reserve(entries.size());
  for (const auto& [role, asset] : entries) out.push_back(asset.blob);
  // Sorting, then unique, leaves each blob once in ascending order, so two roles that share a blob
  // yield a single entry.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// --- Page, Project

void Page::encode(RecordWriter& w) const {
  // A page has no stamp: it is the label followed by two doubles.
  w.revision(1);
  w.text(label);
  w.f64(width);
  w.f64(height);
}

CodecResult<Page> Page::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Page p;
  p.label = LURAFE_TRY(r.text());
  p.width = LURAFE_TRY(r.f64());
  p.height = LURAFE_TRY(r.f64());
  return p;
}

SceneResult<void> Page::validate() const {
  // isfinite rules out NaN and infinity, and > 0 rules out zero and negative sizes.
  const bool ok = label.size() <= kMaxNameLen && !has_nul(label) && std::isfinite(width) && width > 0 &&
                  std::isfinite(height) && height > 0;
  if (!ok) return unexpected(SceneError::invalid("page label or dimensions are invalid"));
  return {};
}

void Project::encode(RecordWriter& w) const {
  w.revision(1);
  // The optional source language comes first, then the count of editions and each edition tag.
  w.optional(source_language, [&](const LanguageTag& t) { t.encode(w); });
  w.count(editions.size());
  for (const auto& e : editions) e.encode(w);
}

CodecResult<Project> Project::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Project p;
  p.source_language = LURAFE_TRY(r.optional<LanguageTag>(read_tag));
  p.editions = LURAFE_TRY(r.sequence<LanguageTag>(2, read_tag));
  return p;
}

SceneResult<void> Project::validate() const {
  // Each tag's own check runs before the duplicate test, so an invalid tag is reported first.
  if (source_language) LURAFE_TRY(source_language->validate());
  for (const auto& e : editions) LURAFE_TRY(e.validate());
  std::vector<std::string_view> sorted;
  sorted.reserve(editions.size());
  // The string_views point into editions, which stay unchanged while they are sorted and compared.
  // Equal neighbours after sorting mean a repeated tag, compared by exact bytes.
  for (const auto& e : editions) sorted.push_back(e.text);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return unexpected(SceneError::invalid("editions contain duplicates"));
  }
  return {};
}

// --- Geometry, Visibility

Geometry Geometry::rectangle(double x, double y, double width, double height) {
  // For example, rectangle(10, 20, 30, 40) gives (10, 20), (40, 20), (40, 60), (10, 60), stamped
  // as made by the user.
  return Geometry{Origin::user(), {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}};
}

void Geometry::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  w.count(polygon.size());
  for (const auto& p : polygon) p.encode(w);
}

CodecResult<Geometry> Geometry::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Geometry g;
  g.origin = LURAFE_TRY(Origin::decode(r));
  // 17 is the byte size of one encoded point.
  g.polygon = LURAFE_TRY(r.sequence<Point>(17, [](RecordReader& in) { return Point::decode(in); }));
  return g;
}

SceneResult<void> Geometry::validate() const {
  LURAFE_TRY(origin.validate());
  // The point count must be between kMinPolygonPoints (3) and kMaxPolygonPoints (1,000,000), and
  // every point must be finite.
  const bool ok = polygon.size() >= kMinPolygonPoints && polygon.size() <= kMaxPolygonPoints &&
                  std::all_of(polygon.begin(), polygon.end(), [](const Point& p) { return p.finite(); });
  if (!ok) return unexpected(SceneError::invalid("geometry must contain finite polygon points"));
  return {};
}

Visibility Visibility::with_visible(bool visible, const std::optional<Visibility>& current) {
  // Only the flag changes: with a current opacity of 0.5, with_visible(false, current) gives a
  // hidden value at 0.5; without a current value, the opacity is 1.
  return Visibility{Origin::user(), visible, current ? current->opacity : 1.0f};
}

void Visibility::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  // The flag is written as a boolean, which the decoder accepts only as 00 or 01, and the opacity
  // as a 4-byte float.
  w.boolean(visible);
  w.f32(opacity);
}

CodecResult<Visibility> Visibility::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Visibility v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.visible = LURAFE_TRY(r.boolean());
  v.opacity = LURAFE_TRY(r.f32());
  return v;
}

SceneResult<void> Visibility::validate() const {
  LURAFE_TRY(origin.validate());
  // NaN fails isfinite, so an opacity must be a real number from 0 to 1 inclusive.
  if (!std::isfinite(opacity) || opacity < 0.0f || opacity > 1.0f) {
    return unexpected(SceneError::invalid("opacity must be finite and between zero and one"));
  }
  return {};
}

}  // namespace lurafe::scene
