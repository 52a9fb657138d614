#include "wire/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/utf8.h"

namespace lurafe::wire {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lays out the shortest digits `digits` (no point, no sign) whose value is 0.d1d2... * 10^point:
// plain decimals while the point stays within (-4, 15], else d.ddde±XX with at least two exponent
// digits. An integral value always carries ".0".
void lay_out(std::string& out, std::string_view digits, int point) {
  const int k = static_cast<int>(digits.size());
  const int n = point;
  constexpr int kMinExp = -4;
  constexpr int kMaxExp = 15;
  if (k <= n && n <= kMaxExp) {
    out.append(digits);
    out.append(static_cast<std::size_t>(n - k), '0');
    out.append(".0");
    return;
  }
  if (0 < n && n <= kMaxExp) {
    out.append(digits.substr(0, static_cast<std::size_t>(n)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(n)));
    return;
  }
  if (kMinExp < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits);
    return;
  }
  out.push_back(digits[0]);
  if (k > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  int e = n - 1;
  out.push_back(e < 0 ? '-' : '+');
  if (e < 0) e = -e;
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, e);
  (void)ec;
  if (end - buf < 2) out.push_back('0');
  out.append(buf, end);
}

// Coordinates, sizes and prices mostly have a few decimals. Let m = v * 10^k (k <= 3) come out an
// integer below the width's exact-integer limit with m / 10^k == v: then the text of m with the point
// put k places from the right reads back to v (the division is correctly rounded). When moreover a unit
// in the last place of v is below 10^-k, v's rounding interval holds no other number of k decimals, so
// no shorter text exists once trailing zeros are dropped, and none closer of that length. Plain
// decimals only (0.001 <= |v| < 1e14), written as the general path would write them.
template <class F>
bool append_short_decimal(std::string& out, F v) {
  constexpr F kExact = std::numeric_limits<F>::digits == 24 ? F(16777216) : F(9007199254740992.0);
  constexpr F kScale[] = {F(1), F(10), F(100), F(1000)};
  const F a = std::fabs(v);
  if (!(a < F(1e14)) || a < F(0.001)) return false;
  const F ulp = std::nextafter(a, std::numeric_limits<F>::infinity()) - a;
  for (int k = 0; k < 4; ++k) {
    const F m = a * kScale[k];
    if (!(m < kExact) || !(ulp * kScale[k] < F(1))) return false;
    if (m != std::trunc(m) || m / kScale[k] != a) continue;
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(m));
    (void)ec;
    std::string_view digits(buf, static_cast<std::size_t>(end - buf));
    std::size_t places = static_cast<std::size_t>(k);
    while (places > 0 && digits.back() == '0') {
      digits.remove_suffix(1);
      --places;
    }
    if (v < 0) out.push_back('-');
    if (places == 0) {
      out.append(digits);
      out.append(".0");
    } else if (digits.size() > places) {
      out.append(digits.substr(0, digits.size() - places));
      out.push_back('.');
      out.append(digits.substr(digits.size() - places));
    } else {
      out.append("0.");
      out.append(places - digits.size(), '0');
      out.append(digits);
    }
    return true;
  }
  return false;
}

// The value through std::to_chars in its shortest scientific form, split into digits and point.
template <class F>
void append_float(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  if (append_short_decimal(out, v)) return;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_at = text.find('e');
  std::string_view mantissa = text.substr(0, e_at);
  int exponent = 0;
  std::string_view exp_text = text.substr(e_at + 1);
  bool negative = false;
  if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) {
    negative = exp_text.front() == '-';
    exp_text.remove_prefix(1);
  }
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative) exponent = -exponent;
  char digits[32];
  std::size_t nd = 0;
  for (char c : mantissa)
    if (c != '.') digits[nd++] = c;
  lay_out(out, std::string_view(digits, nd), exponent + 1);
}

}  // namespace

void append_json_f64(std::string& out, double v) { append_float(out, v); }
void append_json_f32(std::string& out, float v) { append_float(out, v); }

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of characters that need nothing are copied in one go.
    std::size_t run = i;
    while (run < n) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A valid sequence is copied as it is; an invalid one becomes U+FFFD.
      std::size_t pos = i;
      const char32_t cp = utf8::decode(text, pos);
      if (cp == 0xFFFD && !(pos - i == 3 && std::memcmp(text.data() + i, "\xEF\xBF\xBD", 3) == 0)) {
        out.append("\xEF\xBF\xBD");
      } else {
        out.append(text.data() + i, pos - i);
      }
      i = pos;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::f64(double v) {
  separate();
  append_json_f64(out_, v);
  return *this;
}

JsonWriter& JsonWriter::f32(float v) {
  separate();
  append_json_f32(out_, v);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::uuid(const Uuid& id) {
  separate();
  char buf[38];
  std::size_t p = 0;
  buf[p++] = '"';
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) buf[p++] = '-';
    buf[p++] = kHex[id[i] >> 4];
    buf[p++] = kHex[id[i] & 15];
  }
  buf[p++] = '"';
  out_.append(buf, p);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

}  // namespace lurafe::wire
