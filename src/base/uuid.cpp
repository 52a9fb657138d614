/*
 * Converts a 16-byte Uuid to and from its 36-character text, with hyphens after hex digits 8, 12,
 * 16 and 20.
 */
#include "base/uuid.h"

#include "base/hex.h"

namespace lurafe {

std::string uuid_to_string(const Uuid& id) {
  const std::string h = to_hex(id);
  std::string out;
  out.reserve(36);
  out.append(h, 0, 8).append("-").append(h, 8, 4).append("-").append(h, 12, 4).append("-").append(h, 16, 4)
      .append("-").append(h, 20, 12);
  return out;
}

// The hyphen positions are checked first, and only the 32 characters left go to from_hex_into.
std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    digits += text[i];
  }
  Uuid id{};
  if (!from_hex_into(digits, id)) return std::nullopt;
  return id;
}

}  // namespace lurafe
