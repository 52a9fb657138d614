/*
 * Writes the canvas records as JSON objects and decodes Frame and TransformFrame from command
 * arguments. Each decoder opens a RecordReader over its field names, reads every field as required
 * by its index in that list, then calls finish. Any failure is returned through LURAFE_TRY in
 * place of the record.
 */
#include "wire/records/canvas.h"

namespace lurafe::wire {

void Frame::write(JsonWriter& w) const {
  w.begin_object();
  w.field("x", x).field("y", y).field("width", width).field("height", height).field("angle_degrees", angle_degrees);
  w.end_object();
}

void TransformFrame::write(JsonWriter& w) const {
  w.begin_object().field("element", element).field("frame", frame).end_object();
}

void TextState::write(JsonWriter& w) const {
  w.begin_object();
  w.field("element", element);
  w.field("font_size", font_size);
  w.field("vertical", vertical);
  w.field("overflow", overflow);
  w.field("fallback_characters", fallback_characters);
  w.field("fallback_family", fallback_family);
  w.field("missing_font", missing_font);
  w.field("missing_drawn", missing_drawn);
  w.end_object();
}

void CanvasState::write(JsonWriter& w) const {
  w.begin_object();
  w.field("page", page);
  w.field("revision", revision);
  w.field("generation", generation);
  // The page size goes out as a two-element array, width then height, not as two members.
  w.key("size").begin_array().value(width).value(height).end_array();
  w.field("element_frames", element_frames);
  w.field("texts", texts);
  w.end_object();
}

Result<Frame, Reason> Decoder<Frame>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"x", "y", "width", "height", "angle_degrees"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Frame", kFields));
  Frame f;
  // The index passed to required is the field's position in kFields, so 0 is x and 4 is
  // angle_degrees. Reordering one without the other reads the wrong field.
  f.x = LURAFE_TRY(r.required<float>(0));
  f.y = LURAFE_TRY(r.required<float>(1));
  f.width = LURAFE_TRY(r.required<float>(2));
  f.height = LURAFE_TRY(r.required<float>(3));
  f.angle_degrees = LURAFE_TRY(r.required<float>(4));
  LURAFE_TRY(r.finish());
  return f;
}

Result<TransformFrame, Reason> Decoder<TransformFrame>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"element", "frame"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "TransformFrame", kFields));
  TransformFrame t;
  t.element = LURAFE_TRY(r.required<record::EntityId>(0));
  // The nested frame is decoded through Decoder<Frame>, so its field rules apply here too.
  t.frame = LURAFE_TRY(r.required<Frame>(1));
  LURAFE_TRY(r.finish());
  return t;
}

}  // namespace lurafe::wire
