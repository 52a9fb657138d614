// The three ways font names are compared. Language tags are compared byte for byte; family names of
// the font set without regard to ASCII case; families found on the computer by their Unicode lowercase
// form (the key under which a copied-in computer family is remembered and by which listings sort).
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace lurafe::fonts {

// Byte-exact: "pt-BR" and "pt-br" are different tags.
constexpr bool tags_equal(std::string_view a, std::string_view b) noexcept { return a == b; }

// Equal length, A-Z matched to a-z, every other byte exact.
constexpr bool family_names_equal(std::string_view a, std::string_view b) noexcept {
  return utf8::ascii_iequals(a, b);
}

// The full Unicode lowercase mapping, independent of any locale. Ill-formed UTF-8 sequences become
// U+FFFD.
std::string computer_family_key(std::string_view name);

}  // namespace lurafe::fonts
