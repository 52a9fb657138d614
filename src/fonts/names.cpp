/*
 * Builds the locale-independent lowercase key by converting UTF-8 to ICU UTF-16, lowercasing with
 * the root locale, and converting back.
 */
#include "fonts/names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lurafe::fonts {

std::string computer_family_key(std::string_view name) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace lurafe::fonts
