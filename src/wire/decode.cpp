/*
 * Builds decode error messages and decodes JSON values into UUIDs, string maps, RGBA arrays,
 * variant indices and records. Each message is formatted through describe_json, so a failure names
 * what was found and what was expected, such as "invalid type: integer `5`, expected a map". A
 * variant is accepted as a bare name string or as a one-key object; an internal tag is read from a
 * named field or from an array's first element. A record is read by RecordReader from an object
 * keyed by field name or from an array in field order. RecordReader::finish must run after the
 * fields are read to report a recorded missing field or surplus array elements.
 */
#include "wire/decode.h"

#include <algorithm>

#include <fmt/format.h>

namespace lurafe::wire {

// Signed and unsigned numbers both print as "integer". Strings are dumped with their quotes and
// escapes, arrays are "sequence" and objects are "map". Any other value type falls to "value".
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Reason invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

Reason invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

Reason invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

Reason missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

// With names {a, b, c} this lists "`a`, `b` or `c`" after "expected one of". With one name it
// prints "expected `a`", and with none it says there are no variants.
Reason unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string list;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A separator goes before every name after the first, with " or " before the last one.
    if (i) list += i + 1 == expected.size() ? " or " : ", ";
    list += fmt::format("`{}`", expected[i]);
  }
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}{}", variant, expected.size() == 1 ? "" : "one of ", list);
}

namespace {

// -1 marks a non-hex character so the caller can reject the text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` is 32 hex digits, or 36 characters with hyphens at 8, 13, 18 and 23.
std::optional<Uuid> parse_core(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int h = hex_value(text[i]);
    if (h < 0) return std::nullopt;
    // Even nibbles fill the high four bits and odd ones the low four; "a5" gives 0xa5. out starts
    // zeroed so the OR only sets bits, and the 32 digits fill indices 0 to 15.
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 ? h : h << 4));
    ++nibble;
  }
  return out;
}

}  // namespace

std::optional<Uuid> parse_uuid_any(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  // "urn:uuid:" is 9 characters, so only a 45-character text matches, and only the hyphenated
  // 36-character form may follow it.
  if (text.size() == 36 + urn.size() && text.substr(0, urn.size()) == urn) return parse_core(text.substr(urn.size()));
  // Braces add 2 characters to the hyphenated form (38 in total); the inner 36 are parsed.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_core(text.substr(1, 36));
  // Otherwise the text must be plain: 32 digits or the 36-character hyphenated form.
  return parse_core(text);
}

Result<Uuid, Reason> Decoder<Uuid>::decode(const Json& v) {
  // Non-strings fail as an invalid type before any parsing.
  if (!v.is_string()) return unexpected(invalid_type(v, "a formatted UUID string"));
  const auto& s = v.get_ref<const std::string&>();
  auto id = parse_uuid_any(s);
  if (!id) {
    return unexpected(fmt::format(
        "UUID parsing failed: invalid UUID text {}: expected 32 hexadecimal digits, optionally grouped "
        "8-4-4-4-12 by hyphens, in braces or after \"urn:uuid:\"",
        v.dump()));
  }
  return *id;
}

float narrow_to_f32(double v) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Half a unit in the last place above FLT_MAX (2^103): from there on the nearest float is infinite.
  constexpr double kOverflow = kMax + 0x1p103;
  // NaN must be handled first, because fabs and the comparisons below are all false for it.
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  const double m = std::fabs(v);
  // Within range the cast rounds to the nearest float.
  if (m <= kMax) return static_cast<float>(v);
  // Above FLT_MAX but under the overflow point the value rounds down to FLT_MAX; from there on,
  // including infinite input, it becomes infinity. The sign is put back afterwards.
  const float r = m < kOverflow ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  return v < 0 ? -r : r;
}

Result<std::map<std::string, std::string>, Reason> Decoder<std::map<std::string, std::string>>::decode(const Json& v) {
  if (!v.is_object()) return unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The first non-string value ends decoding with an error naming that value.
    if (!it.value().is_string()) return unexpected(invalid_type(it.value(), "a string"));
    out.insert_or_assign(it.key(), it.value().get<std::string>());
  }
  return out;
}

Result<Rgba, Reason> Decoder<Rgba>::decode(const Json& v) {
  constexpr std::string_view kExpected = "an array of length 4";
  if (!v.is_array()) return unexpected(invalid_type(v, kExpected));
  Rgba out{};
  // Each index is checked before it is read, so [1, 2, 3] fails with "invalid length 3, expected
  // an array of length 4"; a component's own decode error is passed on unchanged.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= v.size()) return unexpected(invalid_length(v.size(), kExpected));
    auto c = Decoder<std::uint8_t>::decode(v[i]);
    if (!c) return unexpected(std::move(c).error());
    out[i] = *c;
  }
  // Length above 4 is checked only after the first four decode, so a bad fifth element is never
  // decoded.
  if (v.size() > 4) return unexpected(invalid_length(v.size(), "fewer elements in array"));
  return out;
}

namespace {

// Linear, exact, case-sensitive match; the returned index is the name's position in names.
Result<std::size_t, Reason> find_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (name == names[i]) return i;
  return unexpected(unknown_variant(name, names));
}

}  // namespace

// A string is a variant with no content, shown by a null pointer. A one-key object such as {"b":
// 3} gives b's index and a pointer to 3 inside v, so that pointer is only valid while v lives.
Result<VariantValue, Reason> decode_variant_value(const Json& v, std::span<const std::string_view> names) {
  if (v.is_string()) {
    const std::size_t i = LURAFE_TRY(find_name(v.get_ref<const std::string&>(), names));
    return VariantValue{i, nullptr};
  }
  if (v.is_object()) {
    if (v.size() != 1) return unexpected(invalid_value(v, "map with a single key"));
    const std::size_t i = LURAFE_TRY(find_name(v.begin().key(), names));
    return VariantValue{i, &v.begin().value()};
  }
  return unexpected(invalid_type(v, "string or map"));
}

Result<std::size_t, Reason> decode_variant(const Json& v, std::span<const std::string_view> names) {
  const VariantValue got = LURAFE_TRY(decode_variant_value(v, names));
  // A unit variant may still arrive as an object whose value is null, as in {"a": null}; any other
  // content is rejected.
  if (got.content != nullptr && !got.content->is_null()) return unexpected(invalid_type(*got.content, "unit variant"));
  return got.index;
}

Result<std::size_t, Reason> decode_tag(const Json& v, std::string_view tag, std::span<const std::string_view> names) {
  const Json* t = nullptr;
  // An object must hold the tag field; an array carries the tag as its first element.
  if (v.is_object()) {
    auto it = v.find(tag);
    if (it == v.end()) return unexpected(missing_field(tag));
    t = &*it;
  } else if (v.is_array()) {
    if (v.empty()) return unexpected(invalid_length(0, "a tag as the first element"));
    t = &v[0];
  } else {
    return unexpected(invalid_type(v, fmt::format("an object with the tag `{}`", tag)));
  }
  // The tag itself must be a string naming one of the variants.
  if (!t->is_string()) return unexpected(invalid_type(*t, "a variant name"));
  return find_name(t->get_ref<const std::string&>(), names);
}

Result<RecordReader, Reason> RecordReader::open(const Json& value, std::string_view record,
                                                std::span<const std::string_view> fields,
                                                std::size_t defaulted_tail) {
  // defaulted_tail is capped at the field count.
  if (value.is_object() || value.is_array()) return RecordReader(&value, record, fields, std::min(defaulted_tail, fields.size()));
  return unexpected(invalid_type(value, fmt::format("struct {}", record)));
}

// Objects are looked up by field name and arrays by position; nullptr means the field is absent in
// either form.
const Json* RecordReader::at(std::size_t index) const {
  if (value_->is_object()) {
    auto it = value_->find(fields_[index]);
    return it == value_->end() ? nullptr : &*it;
  }
  return index < value_->size() ? &(*value_)[index] : nullptr;
}

// For arrays, a missing field shows up as a wrong length that states the expected element count;
// for objects it is a missing field name.
Reason RecordReader::absent(std::size_t index) const {
  if (value_->is_array())
    return invalid_length(value_->size(), fmt::format("struct {} with {} elements", record_, fields_.size()));
  return missing_field(fields_[index]);
}

Result<void, Reason> RecordReader::finish() const {
  // A missing field recorded in missing_ is reported before any length check.
  if (missing_) return unexpected(missing_field(fields_[*missing_]));
  // An array with more elements than fields is rejected, while extra object keys are let through.
  if (value_->is_array() && value_->size() > fields_.size())
    return unexpected(invalid_length(value_->size(), "fewer elements in array"));
  return {};
}

}  // namespace lurafe::wire
