/*
 * Turns log text and field values into printable strings. decode walks raw bytes as UTF-8, and
 * append_escaped_impl copies printable ASCII and valid non-control characters through while
 * rewriting controls and stray bytes as escapes. append_debug and append_display choose a form for
 * each Value kind. The two field-text writers join a message and its fields, using two spaces for
 * the console and one space for the trace file. display_width sums the column counts that
 * width_class gives each character, and cut_to_width uses that sum to decide whether text must be
 * shortened.
 */
#include "log/format.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace lurafe::log {
namespace {

// Decodes one UTF-8 sequence; returns the code point and its length, or (byte, 1) for a bad sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // An ASCII byte is its own code point and takes one byte.
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // The lead byte sets the length and keeps only its payload bits. For example, 0xC3 matches
  // 110xxxxx, so len is 2 and cp starts as 0x03.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    // A continuation byte or a byte of 0xF8 and above cannot start a sequence. Only this one byte
    // is consumed, so the scan picks up again at the next byte.
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text is treated as one bad byte.
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Each continuation byte must match 10xxxxxx and adds six bits. For bytes 0xC3 0xA4, cp
    // becomes (0x03 << 6) | 0x24 = 0xE4.
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// Works on code points, not bytes: C0 controls, DEL, and the C1 range 0x80 to 0x9F.
bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

void append_escaped_impl(std::string& out, std::string_view text, bool quote) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Fast path for printable ASCII, space included. Quotes and backslashes get a backslash only
    // in the quoted debug form.
    if (c >= 0x20 && c < 0x7F) {
      if (quote && (c == '"' || c == '\\')) out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    auto [cp, len] = decode(text, i);
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == 0) {
      out += "\\0";
    } else if (is_control(cp)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else if (cp == 0xFFFD && len == 1) {
      // A byte that is not UTF-8: shown as its value so it cannot combine into a terminal sequence.
      out += fmt::format("\\x{:02x}", c);
    } else {
      // Valid non-control sequences arrive here and are copied unchanged. This includes an encoded
      // U+FFFD, whose len of 3 keeps it out of the \x branch.
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // fmt's shortest form prints 2.0 as "2". When the text has no point or exponent, ".0" is added,
  // giving "2.0", while 0.5 stays "0.5".
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  out += s;
}

// Sets w to 0, 1 or 2 columns and returns cp unchanged. Zero-width marks are tested before the
// wide ranges, and controls get 0 only after both.
char32_t width_class(char32_t cp, int& w) {
  // Combining marks and zero-width characters.
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200B || cp == 0x200C ||
      cp == 0x200D || cp == 0xFEFF || (cp >= 0xFE00 && cp <= 0xFE0F)) {
    w = 0;
  } else if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
             (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
             (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
             (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
             (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
             (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
             (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    w = 2;
  } else if (is_control(cp)) {
    w = 0;
  } else {
    w = 1;
  }
  return cp;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { append_escaped_impl(out, text, false); }

std::string escaped(std::string_view text) {
  std::string out;
  // The escaped text is never shorter than the input, so this reserve covers at least the input
  // length.
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void append_debug(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Str:
      out += '"';
      append_escaped_impl(out, v.str(), true);
      out += '"';
      break;
    case Value::Kind::Display:
      append_escaped(out, v.str());
      break;
    case Value::Kind::I64:
      out += fmt::format("{}", v.i64());
      break;
    case Value::Kind::U64:
      out += fmt::format("{}", v.u64());
      break;
    case Value::Kind::F64:
      append_float(out, v.f64());
      break;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      break;
  }
}

// Strings of both kinds appear without quotes, and every other kind uses its debug form.
void append_display(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Str:
    case Value::Kind::Display:
      append_escaped(out, v.str());
      break;
    default:
      append_debug(out, v);
      break;
  }
}

// The separator goes only between parts that are not empty. Span fields pass has_message false, so
// the first field starts the text, as in "k=1".
std::string console_field_text(std::string_view message, bool has_message, FieldSpan fields) {
  std::string out;
  if (has_message) append_escaped(out, message);
  for (const Field& f : fields) {
    if (!out.empty()) out += "  ";
    append_escaped(out, f.name);
    out += '=';
    append_display(out, f.value);
  }
  return out;
}

std::string file_field_text(std::string_view message, bool has_message, FieldSpan fields) {
  std::string out;
  if (has_message) append_escaped(out, message);
  for (const Field& f : fields) {
    if (!out.empty()) out += ' ';
    append_escaped(out, f.name);
    out += '=';
    // Uses the debug form, so Str values are quoted in the trace file and Display values are not.
    append_debug(out, f.value);
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = decode(text, i);
    // Bad bytes decode to U+FFFD, which lies in none of the ranges, so each counts as 1 column.
    int w = 1;
    width_class(cp, w);
    width += static_cast<std::size_t>(w);
    i += len;
  }
  return width;
}

std::string cut_to_width(std::string_view text, std::size_t n) {
  if (display_width(text) <= n) return std::string(text);
  if (n < 3) return std::string(n, '.');
  // The cut counts bytes, not columns. "ääääää" (12 bytes, width 6) with n = 5 gives cut 3, which
  // lands inside the second character. The cut moves back to 2, so the result is "ä..", narrower
  // than n.
  std::size_t cut = n - 2;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "..";
  return out;
}

}  // namespace lurafe::log
