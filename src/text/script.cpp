/*
 * Maps characters to their Unicode Script values through ICU, folds Bopomofo, Hiragana and
 * Katakana into Han, and turns a Script value into a HarfBuzz script through its four-letter short
 * name. The paragraph direction comes from ICU's bidi engine run on a UTF-16 copy of the text. The
 * script choice is made separately, by scanning for the first character that is neither Common nor
 * Inherited. choose_writing_mode reuses the same per-character lookup and Han grouping to decide
 * between horizontal and vertical lettering.
 */
#include "text/script.h"

#include <cstring>

#include <unicode/ubidi.h>
#include <unicode/ustring.h>

#include "base/utf8.h"

namespace lurafe::text {

// The switch covers every enumerator, so the fallback return only handles a value outside them.
hb_direction_t to_hb(Direction d) noexcept {
  switch (d) {
    case Direction::LeftToRight: return HB_DIRECTION_LTR;
    case Direction::RightToLeft: return HB_DIRECTION_RTL;
    case Direction::TopToBottom: return HB_DIRECTION_TTB;
  }
  return HB_DIRECTION_LTR;
}

namespace segment {

UScriptCode script_of(char32_t cp) noexcept {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(static_cast<UChar32>(cp), &err);
  return U_FAILURE(err) ? USCRIPT_UNKNOWN : s;
}

UScriptCode han_group(UScriptCode s) noexcept {
  if (s == USCRIPT_BOPOMOFO || s == USCRIPT_HIRAGANA || s == USCRIPT_KATAKANA) return USCRIPT_HAN;
  return s;
}

namespace {

// The four-letter alias of a Script value, empty when it has none.
std::string_view iso15924(UScriptCode s) noexcept {
  const char* name = uscript_getShortName(s);
  // HB_TAG below reads exactly four bytes, so a null name or a name of any other length gives an
  // empty view, and script_for_shaping then returns nullopt.
  if (name == nullptr || std::strlen(name) != 4) return {};
  return name;
}

bool is_common_or_inherited(UScriptCode s) noexcept {
  return s == USCRIPT_COMMON || s == USCRIPT_INHERITED;
}

}  // namespace

std::optional<hb_script_t> script_for_shaping(UScriptCode s) noexcept {
  // Grouping first is what makes Hiragana and Bopomofo come out as HB_SCRIPT_HAN.
  std::string_view code = iso15924(han_group(s));
  if (code.empty()) return std::nullopt;
  return hb_script_from_iso15924_tag(HB_TAG(code[0], code[1], code[2], code[3]));
}

namespace {

// Rules P2 and P3 over the whole text: true when the first paragraph's level is odd.
bool first_paragraph_is_rtl(std::string_view text) {
  // An empty text has no paragraph, so the direction is left-to-right.
  if (text.empty()) return false;
  // Invalid UTF-8 turns into U+FFFD (a neutral) rather than failing the conversion.
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = utf8::decode(text, pos);
    // Code points above the BMP become surrogate pairs, e.g. U+1F600: 0xF600 >> 10 = 0x3D gives
    // 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  // ICU takes int32_t lengths.
  if (units.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(units.size()), 0, &err);
  if (U_FAILURE(err) || bidi == nullptr) return false;
  // UBIDI_DEFAULT_LTR makes ICU pick the level from the first strong character, skipping isolates,
  // and gives level 0 when there is none.
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                UBIDI_DEFAULT_LTR, nullptr, &err);
  bool rtl = false;
  if (U_SUCCESS(err) && ubidi_countParagraphs(bidi) > 0) {
    UBiDiLevel level = 0;
    // Only paragraph 0 counts, so a later right-to-left paragraph never changes the result.
    ubidi_getParagraphByIndex(bidi, 0, nullptr, nullptr, &level, &err);
    rtl = U_SUCCESS(err) && (level & 1) != 0;
  }
  ubidi_close(bidi);
  return rtl;
}

}  // namespace

std::pair<Direction, std::optional<hb_script_t>> first_strong_script(std::string_view text, bool vertical) {
  // Vertical text never reaches the bidi engine.
  Direction direction = vertical                     ? Direction::TopToBottom
                        : first_paragraph_is_rtl(text) ? Direction::RightToLeft
                                                       : Direction::LeftToRight;
  std::optional<hb_script_t> script;
  for (std::size_t pos = 0; pos < text.size();) {
    UScriptCode s = script_of(utf8::decode(text, pos));
    // If every character is Common or Inherited, the loop ends and script stays nullopt.
    if (!is_common_or_inherited(s)) {
      script = script_for_shaping(s);
      break;
    }
  }
  return {direction, script};
}

scene::WritingMode choose_writing_mode(std::string_view text, float width, float height,
                                       std::optional<scene::WritingMode> typography,
                                       std::optional<scene::TextDirection> recognised) {
  // The typography's mode wins even for text without Han.
  if (typography) return *typography;
  bool han = false;
  // The scan stops at the first Han-group character.
  for (std::size_t pos = 0; pos < text.size() && !han;) {
    han = han_group(script_of(utf8::decode(text, pos))) == USCRIPT_HAN;
  }
  if (!han) return scene::WritingMode::Horizontal;
  // Unspecified matches neither comparison and falls through to the box shape.
  if (recognised == scene::TextDirection::Horizontal) return scene::WritingMode::Horizontal;
  if (recognised == scene::TextDirection::Vertical) return scene::WritingMode::Vertical;
  // A square box, e.g. 100 by 100, stays horizontal.
  return height > width ? scene::WritingMode::Vertical : scene::WritingMode::Horizontal;
}

}  // namespace segment
}  // namespace lurafe::text
