/*
 * Renders text, doubles and floats in the diagnostic form. Text goes through utf8::quoted. Both
 * float widths share one template, so a float keeps its own shortest digits rather than those of
 * the widened double. NaN and infinities get fixed words; other values are printed by
 * std::to_chars in fixed or scientific form, then trimmed to the documented shape.
 */
#include "base/debug_form.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace lurafe::debug_form {

std::string text(std::string_view value) { return utf8::quoted(value); }

namespace {

template <class F>
std::string float_form(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const F m = std::fabs(v);
  // Zero and -0.0 fail the m != 0 test, so they stay in fixed form and give 0.0 and -0.0.
  if (m >= 1e16 || (m != 0 && m < 1e-4)) {
    // Shortest digits in exponent form, written as 1.5e-7 (no plus sign, no leading zeros).
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec;
    std::string_view t(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = t.find('e');
    std::string s(t.substr(0, e));
    s += 'e';
    std::string_view exp = t.substr(e + 1);
    // to_chars writes 1.5e-07 or 1e+16: a minus sign is kept, a plus sign is dropped, and leading
    // zeros are stripped while keeping one digit, giving 1.5e-7 and 1e16.
    if (!exp.empty() && exp.front() == '-') {
      s += '-';
      exp.remove_prefix(1);
    } else if (!exp.empty() && exp.front() == '+') {
      exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    s += exp;
    return s;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  (void)ec;
  std::string s(buf, static_cast<std::size_t>(end - buf));
  // Fixed form of 2 is "2", so ".0" is appended; 0.0001 already has a point.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string f64(double v) { return float_form(v); }
std::string f32(float v) { return float_form(v); }

}  // namespace lurafe::debug_form
