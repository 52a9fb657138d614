/*
 * Serialises action descriptors to bytes. Descriptors are built as trees of tagged values through
 * chained with_item calls. write_descriptor walks such a tree recursively, writing the name, the
 * class key, the item count and, for each item, its key, a four-byte type tag and the payload.
 * type_tool_payload builds a text descriptor and a warp descriptor from one input and wraps them
 * with fixed version fields, the transform and the rounded bounds into a block padded to four
 * bytes. Ids are validated while writing, so a failure returns an error after some bytes may
 * already be appended.
 */
#include "psd/descriptor.h"

#include <cmath>
#include <limits>

#include "psd/bytes_out.h"
#include "psd/text16.h"

namespace lurafe::psd {

// Rvalue-qualified so it chains on temporaries; moving *this out leaves the source empty, so each
// step must use the returned descriptor.
Descriptor Descriptor::with_item(std::string_view key, DescriptorValue value) && {
  items.push_back(DescriptorItem{std::string(key), std::move(value)});
  return std::move(*this);
}

// The descriptor becomes the single element of Object's vector; write_descriptor reads only its
// front.
DescriptorValue object_value(Descriptor descriptor) {
  DescriptorValue::Object o;
  o.descriptor.push_back(std::move(descriptor));
  return {std::move(o)};
}

// Items keep insertion order, and each key is four bytes, so write_descriptor_key writes them with
// a zero length.
Descriptor bounds_descriptor(std::string_view class_id, double left, double top, double right, double bottom) {
  return Descriptor(std::string(class_id))
      .with_item("Left", {DescriptorValue::UnitPixels{left}})
      .with_item("Top ", {DescriptorValue::UnitPixels{top}})
      .with_item("Rght", {DescriptorValue::UnitPixels{right}})
      .with_item("Btom", {DescriptorValue::UnitPixels{bottom}});
}

Result<void, PsdError> validate_descriptor_id(std::string_view id) {
  if (id.empty()) return unexpected(PsdError::invalid_descriptor("descriptor IDs must not be empty"));
  // Checks bytes, not code points: every byte of a UTF-8 multibyte sequence is 128 or more, so any
  // non-ASCII character is rejected.
  for (char c : id)
    if (static_cast<unsigned char>(c) >= 128)
      return unexpected(PsdError::invalid_descriptor("descriptor IDs must be ASCII: " + std::string(id)));
  return {};
}

void write_descriptor_key(std::vector<std::uint8_t>& out, std::string_view id) {
  // Length 0 marks a four-character code: "TxLr" becomes 00 00 00 00 then its bytes, while "warp"
  // becomes 00 00 00 04 then its bytes, and "textGridding" gets length 12.
  const bool four = id.size() == 4 && id != "warp" && id != "time" && id != "hold" && id != "list";
  put_u32(out, four ? 0 : static_cast<std::uint32_t>(id.size()));
  put_text(out, id);
}

void write_unicode_string(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::u16string units = to_utf16(text);
  // The count includes the terminating zero unit: "Hi" writes 3, then 0048 0069 0000; a character
  // outside the BMP counts as two units.
  put_u32(out, static_cast<std::uint32_t>(units.size() + 1));
  for (char16_t u : units) put_u16(out, u);
  put_u16(out, 0);
}

Result<void, PsdError> write_descriptor(std::vector<std::uint8_t>& out, const Descriptor& d) {
  // The name is not validated; the class id is checked before anything is appended.
  if (auto ok = validate_descriptor_id(d.class_id); !ok) return ok;
  write_unicode_string(out, d.name);
  write_descriptor_key(out, d.class_id);
  // The count is written up front, so an item that fails later leaves a truncated descriptor in
  // the buffer.
  put_u32(out, static_cast<std::uint32_t>(d.items.size()));
  for (const DescriptorItem& item : d.items) {
    if (auto ok = validate_descriptor_id(item.key); !ok) return ok;
    write_descriptor_key(out, item.key);
    const auto& v = item.value.value;
    // Each value is a four-byte type tag followed by its payload; a tag is written only after that
    // value's ids pass validation.
    if (const auto* t = std::get_if<DescriptorValue::Text>(&v)) {
      put_text(out, "TEXT");
      write_unicode_string(out, t->text);
    } else if (const auto* e = std::get_if<DescriptorValue::Enum>(&v)) {
      if (auto ok = validate_descriptor_id(e->type_id); !ok) return ok;
      if (auto ok = validate_descriptor_id(e->value); !ok) return ok;
      put_text(out, "enum");
      write_descriptor_key(out, e->type_id);
      write_descriptor_key(out, e->value);
    } else if (const auto* l = std::get_if<DescriptorValue::Long>(&v)) {
      put_text(out, "long");
      put_i32(out, l->value);
    } else if (const auto* dbl = std::get_if<DescriptorValue::Double>(&v)) {
      put_text(out, "doub");
      put_f64(out, dbl->value);
    } else if (const auto* u = std::get_if<DescriptorValue::UnitPixels>(&v)) {
      // A unit double carries a unit tag between the type tag and the value, here always pixels.
      put_text(out, "UntF");
      put_text(out, "#Pxl");
      put_f64(out, u->value);
    } else if (const auto* raw = std::get_if<DescriptorValue::RawData>(&v)) {
      put_text(out, "tdta");
      // Raw data is a 32-bit byte count followed by the bytes verbatim.
      put_u32(out, static_cast<std::uint32_t>(raw->bytes.size()));
      out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
    } else if (const auto* o = std::get_if<DescriptorValue::Object>(&v)) {
      put_text(out, "Objc");
      // Recursion writes the nested descriptor with its own name, class and items; front()
      // requires a non-empty vector, and only the first element is written.
      if (auto ok = write_descriptor(out, o->descriptor.front()); !ok) return ok;
    }
  }
  return {};
}

std::int32_t round_bound(double value) noexcept {
  // NaN maps to 0, and infinities fall into the clamps: +inf gives INT32_MAX, and 2147483647.6
  // rounds to 2147483648, which is also clamped.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

Result<std::vector<std::uint8_t>, PsdError> type_tool_payload(const TypeToolInput& in) {
  using DV = DescriptorValue;
  const auto& b = in.bounds;
  // The same orientation fills the text's Ornt and the warp's warpRotate.
  const std::string orientation = in.vertical ? "Vrtc" : "Hrzn";
  Descriptor text = Descriptor("TxLr")
                        .with_item("Txt ", {DV::Text{in.text}})
                        .with_item("textGridding", {DV::Enum{"textGridding", "None"}})
                        .with_item("Ornt", {DV::Enum{"Ornt", orientation}})
                        .with_item("AntA", {DV::Enum{"Annt", "antiAliasSharp"}})
                        .with_item("bounds", object_value(bounds_descriptor("bounds", b[0], b[1], b[2], b[3])))
                        .with_item("boundingBox", object_value(bounds_descriptor("boundingBox", b[0], b[1], b[2], b[3])))
                        .with_item("TextIndex", {DV::Long{in.text_index}})
                        .with_item("EngineData", {DV::RawData{in.engine_data}});
  Descriptor warp = Descriptor("warp")
                        .with_item("warpStyle", {DV::Enum{"warpStyle", "warpNone"}})
                        .with_item("warpValue", {DV::Double{0}})
                        .with_item("warpPerspective", {DV::Double{0}})
                        .with_item("warpPerspectiveOther", {DV::Double{0}})
                        .with_item("warpRotate", {DV::Enum{"Ornt", orientation}})
                        .with_item("bounds", object_value(bounds_descriptor("bounds", b[0], b[1], b[2], b[3])));

  std::vector<std::uint8_t> out;
  // Only a capacity hint: the engine data plus headroom for the fixed fields and both descriptors.
  out.reserve(in.engine_data.size() + 1024);
  // Fixed layout: a u16 1, six doubles (48 bytes), a u16 50 and a u32 16 before the text
  // descriptor, then a u16 1 and a u32 16 before the warp descriptor, then the bounds.
  put_u16(out, 1);
  for (double t : in.transform) put_f64(out, t);
  put_u16(out, 50);
  put_u32(out, 16);
  // The error is moved out of the Result<void> and re-wrapped for the payload's result type.
  if (auto ok = write_descriptor(out, text); !ok) return unexpected(std::move(ok).error());
  put_u16(out, 1);
  put_u32(out, 16);
  if (auto ok = write_descriptor(out, warp); !ok) return unexpected(std::move(ok).error());
  // Bounds are written as top, left, bottom, right, so the input's left, top, right, bottom order
  // is read as b[1], b[0], b[3], b[2].
  put_i32(out, round_bound(b[1]));
  put_i32(out, round_bound(b[0]));
  put_i32(out, round_bound(b[3]));
  put_i32(out, round_bound(b[2]));
  // Pads from the block's start: a length of 1021 gets three zero bytes.
  pad_to(out, 0, 4);
  return out;
}

}  // namespace lurafe::psd
