// The one JSON writer of the interface's payloads: streams compact JSON (no whitespace) into one
// std::string, keys in the order they are written. It never throws and never fails:
//   - unsigned and signed integers in full decimal (64-bit values too, never as strings);
//   - floating-point numbers in the shortest decimal form that reads back to the same value of their
//     own width, with ".0" on integral values (100 -> 100.0), exponent form below 1e-4 and from 1e15
//     on (1e-05, 1e+15); NaN and infinities as null;
//   - texts with JSON escapes; an invalid UTF-8 sequence (a file name that became a label) becomes
//     U+FFFD instead of ending the process;
//   - UUIDs as 36 lower-case characters with hyphens.
// Commas are placed by the writer: call key() before each member of an object, nothing between the
// elements of an array.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/uuid.h"
#include "record/ids.h"

namespace lurafe::wire {

class JsonWriter {
 public:
  explicit JsonWriter(std::size_t reserve = 128) { out_.reserve(reserve); }

  JsonWriter& begin_object() {
    separate();
    out_.push_back('{');
    comma_ = false;
    return *this;
  }
  JsonWriter& end_object() {
    out_.push_back('}');
    comma_ = true;
    return *this;
  }
  JsonWriter& begin_array() {
    separate();
    out_.push_back('[');
    comma_ = false;
    return *this;
  }
  JsonWriter& end_array() {
    out_.push_back(']');
    comma_ = true;
    return *this;
  }
  // The member name; the next value written is its value.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool v);
  JsonWriter& u64(std::uint64_t v);
  JsonWriter& i64(std::int64_t v);
  JsonWriter& f64(double v);
  JsonWriter& f32(float v);
  JsonWriter& string(std::string_view text);
  JsonWriter& uuid(const Uuid& id);
  // Text that already is one JSON value (a nested record written elsewhere).
  JsonWriter& raw(std::string_view json);

  // Typed values: numbers by their width, texts, identifiers, optionals (null when absent), lists
  // (arrays), maps from text (objects in key order) and records with a `write(JsonWriter&) const`.
  template <class T>
  JsonWriter& value(const T& v);

  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }
  std::string take() & { return std::move(out_); }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
    comma_ = true;
  }
  std::string out_;
  bool comma_ = false;
};

// Appenders used by the writer, open for other text builders.
void append_json_string(std::string& out, std::string_view text);
// Shortest round-trip digits of the value, formatted as described above; "null" when not finite.
void append_json_f64(std::string& out, double v);
void append_json_f32(std::string& out, float v);

namespace detail {
template <class T, class = void>
struct has_write : std::false_type {};
template <class T>
struct has_write<T, std::void_t<decltype(std::declval<const T&>().write(std::declval<JsonWriter&>()))>>
    : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
}  // namespace detail

template <class T>
JsonWriter& JsonWriter::value(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return boolean(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return f64(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return u64(v);
  } else if constexpr (std::is_integral_v<T>) {
    return i64(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return null();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return uuid(v);
  } else if constexpr (std::is_same_v<T, record::EntityId> || std::is_same_v<T, record::RelationId> ||
                       std::is_same_v<T, record::DocumentId>) {
    return uuid(v.bytes());
  } else if constexpr (std::is_same_v<T, record::BlobId>) {
    return string(v.to_string());
  } else if constexpr (std::is_same_v<T, record::Revision>) {
    return u64(v.value());
  } else if constexpr (detail::is_optional<T>::value) {
    return v ? value(*v) : null();
  } else if constexpr (detail::is_vector<T>::value || detail::is_array<T>::value) {
    begin_array();
    for (const auto& e : v) value(e);
    return end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    begin_object();
    for (const auto& [k, e] : v) field(k, e);
    return end_object();
  } else if constexpr (detail::has_write<T>::value) {
    v.write(*this);
    return *this;
  } else {
    static_assert(detail::has_write<T>::value, "no JSON form for this type");
    return *this;
  }
}

// The whole JSON text of one value.
template <class T>
std::string to_json_text(const T& v, std::size_t reserve = 128) {
  JsonWriter w(reserve);
  w.value(v);
  return std::move(w).take();
}

}  // namespace lurafe::wire
