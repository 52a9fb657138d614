/*
 * Reads the editing argument records from JSON and writes back points and typography. Plain enums
 * are decoded by `plain`, which turns the index that `decode_variant` finds in a names table into
 * the enum value with that number, so each table's order must match its enum's declaration order.
 * Record decoders open a `RecordReader` over a field-name table, read each field by its position
 * in that table, then call `finish`. Writers turn optional enums back into names through
 * `name_of`. `PageImportSource` is taken apart by hand from `decode_variant_value`.
 */
#include "wire/records/editing.h"

namespace lurafe::wire {

namespace {

// Matches the JSON value against `names` and casts the matching position to `E`, so "italic" at
// position 1 gives FontStyle::Italic.
template <class E, std::size_t N>
Result<E, Reason> plain(const Json& v, const std::array<std::string_view, N>& names) {
  const std::size_t i = LURAFE_TRY(decode_variant(v, names));
  return static_cast<E>(i);
}

// The reverse of `plain`: an empty optional gives nullopt, and otherwise the enum's number indexes
// `names`, so TextAlignment::End (2) gives "End".
template <class E, std::size_t N>
std::optional<std::string_view> name_of(const std::optional<E>& e, const std::array<std::string_view, N>& names) {
  if (!e) return std::nullopt;
  return names[static_cast<std::size_t>(*e)];
}

}  // namespace

void Point::write(JsonWriter& w) const { w.begin_object().field("x", x).field("y", y).end_object(); }

// The keys are the same names, in the same order, as the decoder's field table below. Optional
// enums are passed to `field` as an optional name.
void Typography::write(JsonWriter& w) const {
  w.begin_object();
  w.field("preferred_font", preferred_font);
  w.field("font_weight", font_weight);
  w.field("font_style", name_of(font_style, kFontStyleNames));
  w.field("size", size);
  w.field("auto_fit", auto_fit);
  w.field("color", color);
  w.field("stroke_color", stroke_color);
  w.field("stroke_width", stroke_width);
  w.field("alignment", name_of(alignment, kTextAlignmentNames));
  w.field("writing_mode", name_of(writing_mode, kWritingModeNames));
  w.field("line_height", line_height);
  w.field("letter_spacing", letter_spacing);
  w.end_object();
}

// The number given to `required` is the field's position in `kFields`, not a JSON key.
Result<Point, Reason> Decoder<Point>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"x", "y"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Point", kFields));
  Point p;
  p.x = LURAFE_TRY(r.required<double>(0));
  p.y = LURAFE_TRY(r.required<double>(1));
  LURAFE_TRY(r.finish());
  return p;
}

// PaintBrush is only read; it has no writer.
Result<PaintBrush, Reason> Decoder<PaintBrush>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"diameter", "color"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "PaintBrush", kFields));
  PaintBrush b;
  b.diameter = LURAFE_TRY(r.required<float>(0));
  b.color = LURAFE_TRY(r.required<Rgba>(1));
  LURAFE_TRY(r.finish());
  return b;
}

Result<FontStyle, Reason> Decoder<FontStyle>::decode(const Json& v) { return plain<FontStyle>(v, kFontStyleNames); }
Result<TextAlignment, Reason> Decoder<TextAlignment>::decode(const Json& v) {
  return plain<TextAlignment>(v, kTextAlignmentNames);
}
Result<WritingMode, Reason> Decoder<WritingMode>::decode(const Json& v) { return plain<WritingMode>(v, kWritingModeNames); }
Result<ExportFormat, Reason> Decoder<ExportFormat>::decode(const Json& v) {
  return plain<ExportFormat>(v, kExportFormatNames);
}

// Only `auto_fit` (position 4) is required. Every other field may be absent, so {"auto_fit": true}
// gives a Typography whose optional fields are all empty.
Result<Typography, Reason> Decoder<Typography>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"preferred_font", "font_weight",  "font_style", "size",
                                                 "auto_fit",       "color",        "stroke_color", "stroke_width",
                                                 "alignment",      "writing_mode", "line_height", "letter_spacing"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Typography", kFields));
  Typography t;
  t.preferred_font = LURAFE_TRY(r.optional<std::string>(0));
  t.font_weight = LURAFE_TRY(r.optional<std::uint16_t>(1));
  t.font_style = LURAFE_TRY(r.optional<FontStyle>(2));
  t.size = LURAFE_TRY(r.optional<float>(3));
  t.auto_fit = LURAFE_TRY(r.required<bool>(4));
  t.color = LURAFE_TRY(r.optional<Rgba>(5));
  t.stroke_color = LURAFE_TRY(r.optional<Rgba>(6));
  t.stroke_width = LURAFE_TRY(r.optional<float>(7));
  t.alignment = LURAFE_TRY(r.optional<TextAlignment>(8));
  t.writing_mode = LURAFE_TRY(r.optional<WritingMode>(9));
  t.line_height = LURAFE_TRY(r.optional<float>(10));
  t.letter_spacing = LURAFE_TRY(r.optional<float>(11));
  LURAFE_TRY(r.finish());
  return t;
}

// The nested Typography goes through its own decoder, so its `auto_fit` requirement also applies
// inside an update.
Result<TypographyUpdate, Reason> Decoder<TypographyUpdate>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"layer", "typography"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "TypographyUpdate", kFields));
  TypographyUpdate u;
  u.layer = LURAFE_TRY(r.required<record::EntityId>(0));
  u.typography = LURAFE_TRY(r.required<Typography>(1));
  LURAFE_TRY(r.finish());
  return u;
}

// `got.index` follows the order of `kNames`, which matches `Kind`. `got.content` is null when the
// value carried no content, for example the bare string "folder".
Result<PageImportSource, Reason> Decoder<PageImportSource>::decode(const Json& v) {
  static constexpr std::string_view kNames[] = {"files", "folder", "dropped"};
  const VariantValue got = LURAFE_TRY(decode_variant_value(v, kNames));
  PageImportSource out;
  out.kind = static_cast<PageImportSource::Kind>(got.index);
  if (out.kind != PageImportSource::Kind::Dropped) {
    // Files and Folder are unit variants: {"files": null} is accepted the same as "files", but any
    // other content is rejected.
    if (got.content != nullptr && !got.content->is_null()) return unexpected(invalid_type(*got.content, "unit variant"));
    return out;
  }
  // The dropped list travels only inside the one-key object.
  if (got.content == nullptr) return unexpected(invalid_type(v, "newtype variant"));
  const Json& list = *got.content;
  // An empty array is accepted and gives an empty `dropped` list.
  if (!list.is_array()) return unexpected(invalid_type(list, "a sequence"));
  out.dropped.reserve(list.size());
  for (const Json& p : list) {
    // The first element that is not a string rejects the whole value, dropping the paths already
    // read.
    if (!p.is_string()) return unexpected(invalid_type(p, "path string"));
    out.dropped.emplace_back(p.get<std::string>());
  }
  return out;
}

}  // namespace lurafe::wire
