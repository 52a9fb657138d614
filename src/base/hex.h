#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lurafe {

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; nullopt for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// Decodes exactly out.size() bytes; false when the text is not exactly 2 * out.size() hex digits.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace lurafe
