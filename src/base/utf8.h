// Small UTF-8 helpers: decoding code points, Unicode white space, and the quoted literal form of a text
// used in messages ("name" with \", \\, \t, \r, \n, \0 and \u{..} escapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lurafe::utf8 {

// Decodes the code point at text[pos], advancing pos. Invalid sequences yield U+FFFD and advance one byte.
char32_t decode(std::string_view text, std::size_t& pos) noexcept;
void append(std::string& out, char32_t cp);
bool is_valid(std::string_view text) noexcept;
// The text with every invalid sequence replaced by U+FFFD (paths shown to people and logs).
std::string lossy(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;
// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// Characters that messages show escaped rather than raw: controls, format characters, separators other
// than the plain space, private use and non-characters.
bool needs_escape(char32_t cp) noexcept;
// "text" with backslash escapes, for names inside messages.
std::string quoted(std::string_view text);

// Equal length, A-Z matched to a-z, every other byte exact (file extensions, font family names).
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace lurafe::utf8
