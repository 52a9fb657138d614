// Reply bodies as text: the charset of the Content-Type by the labels of the WHATWG Encoding Standard,
// a byte-order mark overriding it.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include "base/utf8.h"
#include "cloud/reply_text.h"
#include "cloud/gateway.h"

namespace lurafe::cloud {

namespace {

// Pairs a WHATWG label, stored in lower case so that a lowered lookup key can be compared exactly,
// with the name of the ICU converter that decodes it.
struct Label {
  std::string_view label;
  std::string_view encoding;  // ICU converter name
};

// The WHATWG labels (lower case) of the encodings a reply may name, with ICU's converter for each.
// "replacement" and the x-user-defined encoding are left out: they are no text of the service.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "ibm-866"}, {"cp866", "ibm-866"}, {"csibm866", "ibm-866"}, {"ibm866", "ibm-866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8"}, {"logical", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "Big5-HKSCS"}, {"big5-hkscs", "Big5-HKSCS"}, {"cn-big5", "Big5-HKSCS"},
    {"csbig5", "Big5-HKSCS"}, {"x-x-big5", "Big5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "windows-31j"}, {"ms932", "windows-31j"}, {"ms_kanji", "windows-31j"},
    {"shift-jis", "windows-31j"}, {"shift_jis", "windows-31j"}, {"sjis", "windows-31j"},
    {"windows-31j", "windows-31j"}, {"x-sjis", "windows-31j"},
    {"cseuckr", "windows-949"}, {"csksc56011987", "windows-949"}, {"euc-kr", "windows-949"},
    {"iso-ir-149", "windows-949"}, {"korean", "windows-949"}, {"ks_c_5601-1987", "windows-949"},
    {"ks_c_5601-1989", "windows-949"}, {"ksc5601", "windows-949"}, {"ksc_5601", "windows-949"},
    {"windows-949", "windows-949"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
};

// Only these five ASCII characters count as white space when trimming the media type, parameter
// names and values, and labels; vertical tab and non-ASCII spaces are kept.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Lowers ASCII letters only; every other byte is left as it is, so a label with non-ASCII bytes
// never matches the table.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Characters allowed in an HTTP token. strchr would find the string's terminator for a '\0'
// argument, so NUL is excluded explicitly.
bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The charset parameter of a media type ("text/html; charset=ISO-8859-1"), or empty.
std::string charset_of(std::string_view header) {
  // Any byte outside tab and printable ASCII rejects the whole header. The caller then finds no
  // label and reads the body as UTF-8.
  for (char c : header)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
  // With no ';' the find gives npos, so substr takes the whole header as the essence and the
  // parameter loop below never runs.
  std::size_t semi = header.find(';');
  std::string_view essence = header.substr(0, semi);
  while (!essence.empty() && is_ascii_space(essence.front())) essence.remove_prefix(1);
  while (!essence.empty() && is_ascii_space(essence.back())) essence.remove_suffix(1);
  auto slash = essence.find('/');
  // Both the type and the subtype must be non-empty: "text/" and "/html" give no charset.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return {};
  for (char c : essence)
    if (c != '/' && !is_token_char(c)) return {};
  // semi always holds the header index of the ';' that opens the parameter being read.
  while (semi != std::string_view::npos) {
    std::string_view rest = header.substr(semi + 1);
    std::size_t next = std::string_view::npos;
    // Find the end of this parameter (a quoted value may hold ';').
    std::size_t eq = rest.find('=');
    std::size_t stop = rest.find(';');
    // A parameter with no '=' before its ';' is skipped by moving semi to that ';'. In
    // "text/plain; x; charset=utf-8", rest is " x; charset=utf-8"; stop is 2 and eq is 12, so semi
    // moves to the ';' after x. With no '=' left anywhere, the loop ends.
    if (eq == std::string_view::npos || (stop != std::string_view::npos && stop < eq)) {
      if (stop == std::string_view::npos) break;
      semi = semi + 1 + stop;
      continue;
    }
    // Only leading space is trimmed from the name, so "charset =utf-8" does not match.
    std::string_view name = rest.substr(0, eq);
    while (!name.empty() && is_ascii_space(name.front())) name.remove_prefix(1);
    std::string_view value_part = rest.substr(eq + 1);
    std::string value;
    std::size_t used = 0;
    // In a quoted value a backslash takes the next byte literally: `charset="utf\-8"` gives utf-8.
    // Bytes between the closing quote and the next ';' are dropped, and an unclosed quote runs to
    // the end of the header.
    if (!value_part.empty() && value_part.front() == '"') {
      std::size_t i = 1;
      for (; i < value_part.size() && value_part[i] != '"'; ++i) {
        if (value_part[i] == '\\' && i + 1 < value_part.size()) ++i;
        value.push_back(value_part[i]);
      }
      used = value_part.find(';', i);
    } else {
      // An unquoted value runs to the next ';' with trailing space removed. Leading space is kept
      // here and trimmed later by encoding_of_label.
      used = value_part.find(';');
      value = std::string(value_part.substr(0, used));
      while (!value.empty() && is_ascii_space(value.back())) value.pop_back();
    }
    // The first parameter whose name matches "charset" in any case is returned, even with an empty
    // value. An empty value then maps to no encoding, and the body is read as UTF-8.
    if (lower(name) == "charset") return value;
    if (used == std::string_view::npos) break;
    // used counts from value_part, which begins eq + 1 bytes into rest, and rest begins at semi +
    // 1. For "text/html; a=b; charset=x": semi 9, eq 2, used 1, giving 9 + 1 + 2 + 1 + 1 = 14, the
    // second ';'.
    next = semi + 1 + eq + 1 + used;
    semi = next;
  }
  return {};
}

// Trims and lowers the label, then scans the table in order. An unknown or empty label gives an
// empty view, which callers treat as UTF-8.
std::string_view encoding_of_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string key = lower(label);
  for (const Label& l : kLabels)
    if (l.label == key) return l.encoding;
  return {};
}

// UTF-8 goes through utf8::lossy. Any other encoding is converted by ICU's UnicodeString
// constructor using the converter name, then written out as UTF-8.
std::string decode_with(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return utf8::lossy(bytes);
  std::string name(encoding);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), name.c_str());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// A byte-order mark wins over any charset. It is checked before the header is parsed and is
// stripped, so the text never starts with U+FEFF.
std::string decode_reply_text(std::string_view body, std::string_view content_type) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") return utf8::lossy(body.substr(3));
  if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") return decode_with(body.substr(2), "UTF-16LE");
  if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") return decode_with(body.substr(2), "UTF-16BE");
  // With no charset parameter, or a label not in the table, the encoding falls back to UTF-8.
  std::string_view encoding = encoding_of_label(charset_of(content_type));
  if (encoding.empty()) encoding = "UTF-8";
  return decode_with(body, encoding);
}

// Takes the body by value so that the common case can hand back the same string without a copy.
std::string take_reply_text(std::string body, std::string_view content_type) {
  const std::string_view view(body);
  // Any of the three marks sends the body to decode_reply_text, which strips the mark and picks
  // its encoding.
  const bool marked = view.starts_with("\xEF\xBB\xBF") || view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF");
  std::string_view encoding = encoding_of_label(charset_of(content_type));
  // Valid UTF-8 is moved out unchanged only when no other charset is named. With "charset=latin1"
  // even valid UTF-8 is decoded as windows-1252; invalid UTF-8 takes the lossy path.
  if (!marked && (encoding.empty() || encoding == "UTF-8") && utf8::is_valid(view)) return body;
  return decode_reply_text(view, content_type);
}

}  // namespace lurafe::cloud
