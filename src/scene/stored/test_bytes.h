// Helpers for the scene record tests: hex byte literals and encode/decode shortcuts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "record/codec.h"

namespace lurafe::scene::testing {

// "01 FB BC 02" -> bytes; blanks are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return from_hex(digits).value();
}

template <class T>
std::vector<std::uint8_t> encoded(const T& value) {
  std::vector<std::uint8_t> out;
  record::RecordWriter w(out);
  value.encode(w);
  return out;
}

template <class T>
auto decoded(const std::vector<std::uint8_t>& bytes) {
  record::RecordReader r(bytes);
  return T::decode(r);
}

}  // namespace lurafe::scene::testing
