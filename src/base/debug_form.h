// The diagnostic form of identifiers and error values, shown to developers rather than to readers:
//   Name                     a value without data
//   Name(value)              one unnamed value
//   Name { a: 1, b: "x" }    named fields, in declared order
// Field values: text quoted with backslash escapes, integers in decimal, floats with at least one
// digit after the point (2.0) and in exponent form from 1e16 up and below 1e-4 (1e16, 1.5e-7), lists
// as [a, b], nested values in their own diagnostic form.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace lurafe::debug_form {

// "text" with escapes.
std::string text(std::string_view value);
// 2.0, 0.0001, 1e16, 1.5e-7, -0.0, NaN, inf.
std::string f64(double value);
// The same form with the shortest digits that read back as the same 32-bit float (40.1, not
// 40.099998474121094).
std::string f32(float value);

template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
std::string integer(I value) {
  return fmt::format("{}", value);
}
inline std::string boolean(bool value) { return value ? "true" : "false"; }

// Name(value); `value` is already in its diagnostic form.
inline std::string tuple(std::string_view name, std::string_view value) {
  std::string s(name);
  s += '(';
  s += value;
  s += ')';
  return s;
}

// Name { field: value, ... }; a record without fields writes its bare name.
class Struct {
 public:
  explicit Struct(std::string_view name) : out_(name) {}
  Struct& field(std::string_view name, std::string_view value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  std::string finish() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// [a, b, c] of forms made by `form(element)`.
template <class Range, class F>
std::string list(const Range& range, F&& form) {
  std::string s = "[";
  bool first = true;
  for (const auto& e : range) {
    if (!first) s += ", ";
    first = false;
    s += form(e);
  }
  s += ']';
  return s;
}

}  // namespace lurafe::debug_form
