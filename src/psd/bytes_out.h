// Big-endian appends for the PSD writer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace lurafe::psd {

inline void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
// Most significant byte first, so 0x1234 appends 0x12 and then 0x34.
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// The two's-complement bits are written unchanged, so -1 appends FF FF.
inline void put_i16(std::vector<std::uint8_t>& out, std::int16_t v) { put_u16(out, static_cast<std::uint16_t>(v)); }
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
// Appends the IEEE-754 bit pattern of the double, high byte first, with no rounding or conversion.
inline void put_f64(std::vector<std::uint8_t>& out, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(bits >> s));
}
inline void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
// Appends zeros until the length counted from start is a multiple: start 0, size 10, multiple 4
// appends two zeros; multiple must not be 0.
inline void pad_to(std::vector<std::uint8_t>& out, std::size_t start, std::size_t multiple) {
  while ((out.size() - start) % multiple != 0) out.push_back(0);
}
// Overwrites four existing bytes at `at`, big-endian, without growing the vector, so at + 4 must
// not exceed the size.
inline void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace lurafe::psd
