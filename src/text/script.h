// Which scripts a text uses, the script and direction a run is shaped with, and whether a text layer is
// lettered across or down. All rest on the single-valued Unicode Script property (not Script_Extensions)
// with ISO 15924 codes; Bopomofo, Hiragana and Katakana count as Han ("Hani").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hb.h>
#include <unicode/uscript.h>

#include "fonts/system.h"
#include "scene/stored/layers.h"
#include "scene/stored/records.h"

namespace lurafe::text {

enum class Direction : std::uint8_t { LeftToRight, RightToLeft, TopToBottom };

hb_direction_t to_hb(Direction d) noexcept;

namespace segment {

// The Script value of one character.
UScriptCode script_of(char32_t cp) noexcept;
// Bopomofo, Hiragana and Katakana become Han; every other value stays.
UScriptCode han_group(UScriptCode s) noexcept;

// The ISO 15924 codes of the text's scripts in order of first appearance; "Zsye" last when a Common or
// Inherited character above U+1EFFF occurs; "Latn" alone when nothing else was found. The font resolution
// below this library needs it too, so it lives there.
using fonts::text_scripts;

// The shaping engine's script for a Script value (after the Han grouping); none without a code.
std::optional<hb_script_t> script_for_shaping(UScriptCode s) noexcept;

// The direction (top-to-bottom when vertical, else from the first paragraph's level under the
// bidirectional paragraph rules) and the shaping script of the first character that is neither Common
// nor Inherited.
std::pair<Direction, std::optional<hb_script_t>> first_strong_script(std::string_view text, bool vertical);

// The typography's mode when it has one; else Vertical only for text with Han, Bopomofo, Hiragana or
// Katakana that recognition read vertically, or, undecided, in a box strictly taller than wide.
scene::WritingMode choose_writing_mode(std::string_view text, float width, float height,
                                       std::optional<scene::WritingMode> typography,
                                       std::optional<scene::TextDirection> recognised);

}  // namespace segment
}  // namespace lurafe::text
