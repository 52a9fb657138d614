// Reading interface values from JSON: each decoder either yields the whole value or a reason why the
// value has the wrong form; nothing half-built is ever returned. Reasons read like
// "invalid type: string \"x\", expected u32" and become part of the command's failure message.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/uuid.h"
#include "record/ids.h"

namespace lurafe::wire {

using Json = nlohmann::json;
using Reason = std::string;

// "string \"abc\"", "integer `3`", "floating point `3.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json(const Json& value);
Reason invalid_type(const Json& value, std::string_view expected);
Reason invalid_value(const Json& value, std::string_view expected);
Reason invalid_length(std::size_t length, std::string_view expected);
Reason missing_field(std::string_view field);
Reason unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

template <class T, class = void>
struct Decoder;  // static Result<T, Reason> decode(const Json&)

template <class T>
Result<T, Reason> decode(const Json& value) {
  return Decoder<T>::decode(value);
}

template <>
struct Decoder<bool> {
  static Result<bool, Reason> decode(const Json& v) {
    if (!v.is_boolean()) return unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <class I>
struct Decoder<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Result<I, Reason> decode(const Json& v) {
    const std::string_view name = type_name();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return unexpected(invalid_value(v, name));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        return unexpected(invalid_value(v, name));  // negative for an unsigned field
      } else {
        if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
          return unexpected(invalid_value(v, name));
        return static_cast<I>(s);
      }
    }
    return unexpected(invalid_type(v, name));
  }
  static constexpr std::string_view type_name() {
    if constexpr (std::is_unsigned_v<I>) {
      switch (sizeof(I)) {
        case 1: return "u8";
        case 2: return "u16";
        case 4: return "u32";
        default: return "u64";
      }
    } else {
      switch (sizeof(I)) {
        case 1: return "i8";
        case 2: return "i16";
        case 4: return "i32";
        default: return "i64";
      }
    }
  }
};

// The nearest single-precision value of a double, without the undefined behaviour of casting one
// beyond the float range: magnitudes up to half a unit above FLT_MAX round to FLT_MAX, larger ones
// become infinite, as round-to-nearest does.
float narrow_to_f32(double v) noexcept;

template <>
struct Decoder<double> {
  static Result<double, Reason> decode(const Json& v) {
    // Integers are accepted for floating-point values (3 reads as 3.0), never the reverse.
    if (!v.is_number()) return unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct Decoder<float> {
  static Result<float, Reason> decode(const Json& v) {
    if (!v.is_number()) return unexpected(invalid_type(v, "f32"));
    return narrow_to_f32(v.get<double>());
  }
};

// A floating-point argument that must be finite: a number beyond the range of the width (1e39 as an
// f32) or NaN is refused rather than handed to the command.
template <class F>
struct Finite {
  F value;
};
template <class F>
struct Decoder<Finite<F>> {
  static Result<Finite<F>, Reason> decode(const Json& v) {
    auto f = Decoder<F>::decode(v);
    if (!f) return unexpected(std::move(f).error());
    if (!std::isfinite(*f)) return unexpected(invalid_value(v, "a finite number"));
    return Finite<F>{*f};
  }
};

template <>
struct Decoder<std::string> {
  static Result<std::string, Reason> decode(const Json& v) {
    if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

// An object whose every value is a string, held ordered by key.
template <>
struct Decoder<std::map<std::string, std::string>> {
  static Result<std::map<std::string, std::string>, Reason> decode(const Json& v);
};

template <class T>
struct Decoder<std::vector<T>> {
  static Result<std::vector<T>, Reason> decode(const Json& v) {
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& e : v) {
      auto item = Decoder<T>::decode(e);
      if (!item) return unexpected(std::move(item).error());
      out.push_back(std::move(item).value());
    }
    return out;
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static Result<std::optional<T>, Reason> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Decoder<T>::decode(v);
    if (!inner) return unexpected(std::move(inner).error());
    return std::optional<T>{std::move(inner).value()};
  }
};

// A UUID in any of its usual text forms: 32 hex digits, hyphenated, in braces, or as a URN
// ("urn:uuid:..."); digits of either case.
std::optional<Uuid> parse_uuid_any(std::string_view text);

template <>
struct Decoder<Uuid> {
  static Result<Uuid, Reason> decode(const Json& v);
};

// Identifiers travel as UUID strings.
template <class Tag>
struct Decoder<record::UuidId<Tag>> {
  static Result<record::UuidId<Tag>, Reason> decode(const Json& v) {
    auto u = Decoder<Uuid>::decode(v);
    if (!u) return unexpected(std::move(u).error());
    return record::UuidId<Tag>(*u);
  }
};

// A revision only from a bare non-negative JSON integer (the bindings declare it a number, but a
// fraction or a negative value is no revision).
template <>
struct Decoder<record::Revision> {
  static Result<record::Revision, Reason> decode(const Json& v) {
    auto n = Decoder<std::uint64_t>::decode(v);
    if (!n) return unexpected(std::move(n).error());
    return record::Revision(*n);
  }
};

// Four 8-bit channels as an array of exactly four integers 0 to 255.
using Rgba = std::array<std::uint8_t, 4>;
template <>
struct Decoder<Rgba> {
  static Result<Rgba, Reason> decode(const Json& v);
};

// Enumeration given as a variant name (a string) or as an object with exactly that one key, whose
// value is the variant's data. Returns the position of the name in `names` and the data (nullptr for
// the bare string). Objects with no or several keys fail with "map with a single key", any other
// value with "string or map", an unknown name with the list of accepted names.
struct VariantValue {
  std::size_t index;
  const Json* content;
};
Result<VariantValue, Reason> decode_variant_value(const Json& v, std::span<const std::string_view> names);

// Plain enumeration (no variant holds data): as above, the one-key object's value must be null.
Result<std::size_t, Reason> decode_variant(const Json& v, std::span<const std::string_view> names);

// Internally tagged enumeration: the position of the object's `tag` value in `names`. Also accepts an
// array whose first element is the tag.
Result<std::size_t, Reason> decode_tag(const Json& v, std::string_view tag,
                                       std::span<const std::string_view> names);

// Reads the fields of a record given as a JSON object (keys exactly as declared, in any order, unknown
// keys skipped) or as an array of the field values in declaration order.
class RecordReader {
 public:
  // `fields` are the declared field names in order; `record` names the type in failures ("struct
  // Point"); the last `defaulted_tail` fields take defaults and may be left off the end of the array
  // form. The reader refers to `value`, `record` and `fields`, which must outlive it.
  static Result<RecordReader, Reason> open(const Json& value, std::string_view record,
                                           std::span<const std::string_view> fields,
                                           std::size_t defaulted_tail = 0);

  bool is_array() const { return value_->is_array(); }

  // A field that must be there: missing from an object fails naming it; an array that ends before
  // it fails as too short, stating the field count.
  // In the object form a missing key is reported by finish(), after every present key was read, so a
  // bad value wins over a missing key as it does for the interface's own encoder.
  template <class T>
  Result<T, Reason> required(std::size_t index) const {
    const Json* v = at(index);
    if (v == nullptr) {
      if constexpr (std::is_default_constructible_v<T>) {
        if (value_->is_object()) {
          if (!missing_) missing_ = index;
          return T{};
        }
      }
      return unexpected(absent(index));
    }
    return Decoder<T>::decode(*v);
  }
  // An optional field: a missing key or null is absent; the array form still needs its element.
  template <class T>
  Result<std::optional<T>, Reason> optional(std::size_t index) const {
    const Json* v = at(index);
    if (v == nullptr) {
      if (value_->is_array() && !in_default_tail(index)) return unexpected(absent(index));
      return std::optional<T>{};
    }
    return Decoder<std::optional<T>>::decode(*v);
  }
  // A field with a default: missing (or left off the array's end) takes `fallback`.
  template <class T>
  Result<T, Reason> or_default(std::size_t index, T fallback) const {
    const Json* v = at(index);
    if (v == nullptr) return fallback;
    return Decoder<T>::decode(*v);
  }
  // The raw value of a field, nullptr when missing.
  const Json* at(std::size_t index) const;
  // The failure of a field that is not there.
  Reason absent(std::size_t index) const;
  // After the fields: the first missing required key fails; an array with more elements than the
  // record has fields fails.
  Result<void, Reason> finish() const;

 private:
  RecordReader(const Json* value, std::string_view record, std::span<const std::string_view> fields,
               std::size_t defaulted_tail)
      : value_(value), record_(record), fields_(fields), defaulted_tail_(defaulted_tail) {}
  bool in_default_tail(std::size_t index) const { return index + defaulted_tail_ >= fields_.size(); }
  const Json* value_;
  std::string_view record_;
  std::span<const std::string_view> fields_;
  std::size_t defaulted_tail_;
  mutable std::optional<std::size_t> missing_;
};

}  // namespace lurafe::wire
