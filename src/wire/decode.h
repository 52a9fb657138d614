// Reading interface values from JSON: each decoder either yields the whole value or a reason why the
// value has the wrong form; nothing half-built is ever returned. Reasons read like
// "invalid type: string \"x\", expected u32" and become part of the command's failure message.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/uuid.h"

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

template <class F>
struct Decoder<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static Result<F, Reason> decode(const Json& v) {
    // Integers are accepted for floating-point values (3 reads as 3.0), never the reverse.
    if (!v.is_number()) return unexpected(invalid_type(v, sizeof(F) == 4 ? "f32" : "f64"));
    return static_cast<F>(v.get<double>());
  }
};

template <>
struct Decoder<std::string> {
  static Result<std::string, Reason> decode(const Json& v) {
    if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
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

// Plain enumeration: the variant name as a string, or an object whose single key is the name with a
// null value. Returns the position of the name in `names`.
Result<std::size_t, Reason> decode_variant(const Json& v, std::span<const std::string_view> names);

// Internally tagged enumeration: the position of the object's `tag` value in `names`. Also accepts an
// array whose first element is the tag.
Result<std::size_t, Reason> decode_tag(const Json& v, std::string_view tag,
                                       std::span<const std::string_view> names);

// Reads the fields of a record given as a JSON object (keys exactly as declared, in any order, unknown
// keys skipped) or as an array of the field values in declaration order.
class RecordReader {
 public:
  // `fields` are the declared field names in order; `record` names the type in length failures. The
  // reader refers to `value` and `fields`, which must outlive it.
  static Result<RecordReader, Reason> open(const Json& value, std::string_view record,
                                           std::span<const std::string_view> fields,
                                           std::size_t defaulted_tail = 0);

  template <class T>
  Result<T, Reason> required(std::size_t index) const {
    const Json* v = at(index);
    if (v == nullptr) return unexpected(missing_field(fields_[index]));
    return Decoder<T>::decode(*v);
  }
  template <class T>
  Result<std::optional<T>, Reason> optional(std::size_t index) const {
    const Json* v = at(index);
    if (v == nullptr) return std::optional<T>{};
    return Decoder<std::optional<T>>::decode(*v);
  }
  template <class T>
  Result<T, Reason> or_default(std::size_t index, T fallback) const {
    const Json* v = at(index);
    if (v == nullptr) return fallback;
    return Decoder<T>::decode(*v);
  }

 private:
  RecordReader(const Json* value, std::span<const std::string_view> fields) : value_(value), fields_(fields) {}
  const Json* at(std::size_t index) const;
  const Json* value_;
  std::span<const std::string_view> fields_;
};

// Writing: floating-point numbers in the shortest decimal form that reads back to the same value of
// their own width; NaN and infinities as null.
Json encode_f32(float value);
Json encode_f64(double value);
// 36 lower-case characters with hyphens.
Json encode_uuid(const Uuid& id);

}  // namespace lurafe::wire
