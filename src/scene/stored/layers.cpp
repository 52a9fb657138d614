/*
 * Implements the JSON forms, record codecs and validation for the layer enumerations and the three
 * layer records. In JSON an enumeration is its interface name. In a record it is an enum frame
 * holding revision 1 and the discriminant. Each record's encode writes its revision, the Origin
 * stamp and then its fields in a fixed order, and its decode reads them back in that same order.
 * validate is a separate step run on a decoded or built value. TextLayout and Typography decode
 * revision 1 or 2 and read the revision-2 tail only when it is there. RasterLayer accepts only its
 * own revision.
 */
#include "scene/stored/layers.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "scene/stored/records.h"

namespace lurafe::scene {

namespace {

template <class E>
void enum_to_json(nlohmann::json& j, E v) {
  // The JSON text is taken from LayerEnum<E>::kNames as written, so its case differs between
  // enums: TextAlignment::Center becomes "Center" but FontStyle::Italic becomes "italic".
  j = std::string(interface_name(v));
}

template <class E>
void enum_from_json(const nlohmann::json& j, E& v) {
  // Only a JSON string that matches a name exactly and with the same case is accepted. A number,
  // or a name such as "center" for TextAlignment, falls through to the throw below.
  if (j.is_string()) {
    if (auto parsed = from_interface_name<E>(j.get_ref<const std::string&>())) {
      v = *parsed;
      return;
    }
  }
  // Builds the list of accepted names for the message. For WritingMode it reads "Horizontal",
  // "Vertical".
  std::string expected;
  for (auto name : LayerEnum<E>::kNames) {
    if (!expected.empty()) expected += ", ";
    expected += '"';
    expected += name;
    expected += '"';
  }
  // Code 302 is raised as nlohmann::json::type_error, so a get<E>() with a bad name fails the same
  // way as any other type mismatch.
  throw nlohmann::json::type_error::create(
      302, fmt::format("expected one of {} for {}", expected, LayerEnum<E>::kName), &j);
}

// These adapters match the callable that r.optional takes, so decode can pass them by name.
// read_color reads exactly four bytes, which mirrors w.raw(c) in encode.
CodecResult<float> read_f32(RecordReader& r) { return r.f32(); }
CodecResult<Color> read_color(RecordReader& r) { return r.fixed<4>(); }

bool finite(float v) noexcept { return std::isfinite(v); }

}  // namespace

void to_json(nlohmann::json& j, RasterLayerKind v) { enum_to_json(j, v); }
void from_json(const nlohmann::json& j, RasterLayerKind& v) { enum_from_json(j, v); }
void to_json(nlohmann::json& j, TextLayoutKind v) { enum_to_json(j, v); }
void from_json(const nlohmann::json& j, TextLayoutKind& v) { enum_from_json(j, v); }
void to_json(nlohmann::json& j, TextAlignment v) { enum_to_json(j, v); }
void from_json(const nlohmann::json& j, TextAlignment& v) { enum_from_json(j, v); }
void to_json(nlohmann::json& j, WritingMode v) { enum_to_json(j, v); }
void from_json(const nlohmann::json& j, WritingMode& v) { enum_from_json(j, v); }
void to_json(nlohmann::json& j, FontStyle v) { enum_to_json(j, v); }
void from_json(const nlohmann::json& j, FontStyle& v) { enum_from_json(j, v); }

// --- TextLayout

void TextLayout::encode(RecordWriter& w) const {
  // encode always writes kRevision, which is 2. A revision-1 record that is decoded and then
  // encoded again therefore gains an absent-angle option byte.
  w.revision(kRevision);
  origin.encode(w);
  encode_layer_enum(w, kind);
  w.optional(angle, [&](float a) { w.f32(a); });
}

CodecResult<TextLayout> TextLayout::decode(RecordReader& r) {
  const std::uint16_t rev = LURAFE_TRY(r.revision());
  // Only revisions 1 and 2 are readable. Any other value, such as 3, gives an invalid_revision
  // error that names TextLayout.
  if (rev != 1 && rev != 2) return unexpected(RecordCodecError::invalid_revision(rev, kTypeName));
  TextLayout v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.kind = LURAFE_TRY(decode_layer_enum<TextLayoutKind>(r));
  // A revision-1 record ends after the kind, so angle stays nullopt. Reading an option there would
  // take bytes from whatever follows in the input.
  if (rev >= 2) v.angle = LURAFE_TRY(r.optional<float>(read_f32));
  return v;
}

SceneResult<void> TextLayout::validate() const {
  // Only finiteness is checked, so any finite angle passes, -720 included. The check runs before
  // the origin, so a NaN angle is reported even when the stamp is also bad.
  if (angle && !finite(*angle)) return unexpected(SceneError::invalid("text layout angle must be finite"));
  return origin.validate();
}

// --- Typography

void Typography::encode(RecordWriter& w) const {
  // The order of these writes is the wire order and must stay in step with decode. line_height and
  // letter_spacing come last because revision-1 records end at the extensions.
  w.revision(kRevision);
  origin.encode(w);
  w.optional(preferred_font, [&](const std::string& f) { w.text(f); });
  w.optional(font_weight, [&](std::uint16_t v) { w.varint(v); });
  w.optional(font_style, [&](FontStyle s) { encode_layer_enum(w, s); });
  w.optional(size, [&](float v) { w.f32(v); });
  w.boolean(auto_fit);
  w.optional(color, [&](const Color& c) { w.raw(c); });
  w.optional(stroke_color, [&](const Color& c) { w.raw(c); });
  w.optional(stroke_width, [&](float v) { w.f32(v); });
  w.optional(alignment, [&](TextAlignment a) { encode_layer_enum(w, a); });
  w.optional(writing_mode, [&](WritingMode m) { encode_layer_enum(w, m); });
  // extensions is a std::map, so entries are written in key order and equal maps give equal bytes.
  w.count(extensions.size());
  for (const auto& [k, v] : extensions) {
    w.text(k);
    w.text(v);
  }
  w.optional(line_height, [&](float v) { w.f32(v); });
  w.optional(letter_spacing, [&](float v) { w.f32(v); });
}

CodecResult<Typography> Typography::decode(RecordReader& r) {
  const std::uint16_t rev = LURAFE_TRY(r.revision());
  if (rev != 1 && rev != 2) return unexpected(RecordCodecError::invalid_revision(rev, kTypeName));
  Typography t;
  t.origin = LURAFE_TRY(Origin::decode(r));
  t.preferred_font = LURAFE_TRY(r.optional<std::string>([](RecordReader& in) { return in.text(); }));
  t.font_weight = LURAFE_TRY(r.optional<std::uint16_t>([](RecordReader& in) { return in.varint_u16(); }));
  t.font_style = LURAFE_TRY(r.optional<FontStyle>(decode_layer_enum<FontStyle>));
  t.size = LURAFE_TRY(r.optional<float>(read_f32));
  t.auto_fit = LURAFE_TRY(r.boolean());
  t.color = LURAFE_TRY(r.optional<Color>(read_color));
  t.stroke_color = LURAFE_TRY(r.optional<Color>(read_color));
  t.stroke_width = LURAFE_TRY(r.optional<float>(read_f32));
  t.alignment = LURAFE_TRY(r.optional<TextAlignment>(decode_layer_enum<TextAlignment>));
  t.writing_mode = LURAFE_TRY(r.optional<WritingMode>(decode_layer_enum<WritingMode>));
  // The 2 is the fewest bytes one entry can take, namely two empty texts. The reader can therefore
  // reject a count that could not fit in what is left of the input before the loop begins.
  const auto n = LURAFE_TRY(r.count(2));
  for (std::uint64_t i = 0; i < n.count; ++i) {
    auto key = LURAFE_TRY(r.text());
    auto value = LURAFE_TRY(r.text());
    // insert_or_assign keeps the last value when a key repeats, so duplicate keys decode without
    // an error. encode cannot produce duplicates because it writes from a map.
    t.extensions.insert_or_assign(std::move(key), std::move(value));
  }
  // Revision 1 stops after the extensions, which leaves line_height and letter_spacing absent.
  if (rev >= 2) {
    t.line_height = LURAFE_TRY(r.optional<float>(read_f32));
    t.letter_spacing = LURAFE_TRY(r.optional<float>(read_f32));
  }
  return t;
}

SceneResult<void> Typography::validate() const {
  // All value ranges are checked in one expression: weight 1 to 1000, line height above 0 and at
  // most 20, letter spacing from -1 to 10, and stroke width at least 0. A missing size is allowed
  // only while auto_fit is true. A present size must be finite and above zero whatever auto_fit
  // says. An empty preferred_font passes.
  const bool ok = (!preferred_font || preferred_font->size() <= kMaxNameLen) &&
                  (!font_weight || (*font_weight >= 1 && *font_weight <= 1000)) &&
                  (size ? finite(*size) && *size > 0.0f : auto_fit) &&
                  (!stroke_width || (finite(*stroke_width) && *stroke_width >= 0.0f)) &&
                  (!line_height || (finite(*line_height) && *line_height > 0.0f && *line_height <= 20.0f)) &&
                  (!letter_spacing ||
                   (finite(*letter_spacing) && *letter_spacing >= -1.0f && *letter_spacing <= 10.0f));
  if (!ok) return unexpected(SceneError::invalid("typography intent is invalid"));
  // The origin is checked only after the ranges pass, so a range error is reported before a stamp
  // error.
  LURAFE_TRY(origin.validate());
  // There may be at most 1024 entries. Each key must pass is_dotted_id, and each value must be at
  // most 65,536 bytes with no NUL. The loop stops at the first failure.
  bool ext_ok = extensions.size() <= kMaxTypographyExtensions;
  for (auto it = extensions.begin(); ext_ok && it != extensions.end(); ++it) {
    ext_ok = is_dotted_id(it->first) && it->second.size() <= kMaxTypographyExtensionValueLen &&
             !has_nul(it->second);
  }
  if (!ext_ok) return unexpected(SceneError::invalid("typography extensions are invalid"));
  return {};
}

// --- RasterLayer

void RasterLayer::encode(RecordWriter& w) const {
  w.revision(kRevision);
  origin.encode(w);
  // The name is written as text between the origin and the kind. decode reads the fields back in
  // this same order.
  w.text(name);
  encode_layer_enum(w, kind);
}

CodecResult<RasterLayer> RasterLayer::decode(RecordReader& r) {
  // Only kRevision is accepted, so any other revision byte fails here before the origin is read.
  LURAFE_TRY(r.expect_revision(kRevision, kTypeName));
  RasterLayer v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.name = LURAFE_TRY(r.text());
  v.kind = LURAFE_TRY(decode_layer_enum<RasterLayerKind>(r));
  return v;
}

SceneResult<void> RasterLayer::validate() const {
  // The origin is checked first, then the name, which must be 1 to kMaxNameLen bytes with no NUL.
  // So a bad stamp hides a bad name.
  LURAFE_TRY(origin.validate());
  if (name.empty() || name.size() > kMaxNameLen || has_nul(name)) {
    return unexpected(SceneError::invalid("raster layer name is invalid"));
  }
  return {};
}

}  // namespace lurafe::scene
