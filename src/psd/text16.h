// UTF-16 code units of a UTF-8 text, as the PSD format stores names and strings (invalid sequences read
// as U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace lurafe::psd {

inline std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8::decode(text, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace lurafe::psd
