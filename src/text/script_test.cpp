/*
 * Checks the script list, the Script-to-HarfBuzz mapping, the first-strong direction and script,
 * and the writing-mode choice against hand-picked cases. Two of the tests compare against external
 * data instead. One reads code point ranges printed by a Python reference script. The other reads
 * the automatic-direction lines of the Unicode bidi character conformance file.
 */
#include "text/script.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "base/utf8.h"

namespace lurafe::text::segment {
namespace {

using Strings = std::vector<std::string>;

// Gives single code points as UTF-8, so each one can be passed to text_scripts alone.
std::string utf8_of(char32_t cp) {
  std::string s;
  utf8::append(s, cp);
  return s;
}

TEST(ScriptList, Cases) {
  struct Case {
    std::string text;
    Strings scripts;
  } cases[] = {
      {"", {"Latn"}},
      {"12, 34!", {"Latn"}},
      {"ひらがなカタカナ漢字", {"Hani"}},
      {"ㄅㄆ", {"Hani"}},
      {"한국어", {"Hang"}},
      {"\U0001F600\U0001F601", {"Zsye"}},
      {"hi \U0001F600", {"Latn", "Zsye"}},
      {"\U0001F600 hi", {"Latn", "Zsye"}},
      {"abc שלום abc", {"Latn", "Hebr"}},
      {"مرحبا", {"Arab"}},
      {"e\u0301", {"Latn"}},
      {"\u0301", {"Latn"}},        // inherited alone
      {"\U000E0061", {"Zsye"}},    // a tag character is Common above U+1EFFF
  };
  // Streaming the text makes a failure name the input that failed.
  for (const auto& c : cases) EXPECT_EQ(text_scripts(c.text), c.scripts) << c.text;
}

// Every code point against the Unicode Character Database.
TEST(ScriptList, EveryCodePointMatchesTheCharacterDatabase) {
  int status = 0;
  // The script prints lines of "first last code" in hexadecimal; the code "-" marks a range with
  // no four-letter code of its own.
  std::string ranges = test::run("/usr/bin/python3 " LURAFE_SOURCE_DIR "/testdata/text/scripts_reference.py", &status);
  ASSERT_EQ(status, 0);
  std::istringstream in(ranges);
  std::string first_hex, last_hex, code;
  std::size_t checked = 0, mismatches = 0;
  while (in >> first_hex >> last_hex >> code) {
    char32_t first = static_cast<char32_t>(std::stoul(first_hex, nullptr, 16));
    char32_t last = static_cast<char32_t>(std::stoul(last_hex, nullptr, 16));
    for (char32_t cp = first; cp <= last; ++cp) {
      // Skipping the 0x800 surrogates is what the expected count at the end relies on.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // not encodable in UTF-8
      // With no code, the expectation follows the text_scripts rule: "Zsye" above U+1EFFF,
      // otherwise the "Latn" fallback.
      Strings expected = code != "-" ? Strings{code} : cp > 0x1EFFF ? Strings{"Zsye"} : Strings{"Latn"};
      ++checked;
      // Only the first nine mismatches are printed, but all are counted for the check at the end.
      if (text_scripts(utf8_of(cp)) != expected && ++mismatches < 10) {
        ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(cp) << " expected " << expected[0];
      }
    }
  }
  // Every non-surrogate code point must appear in exactly one range; a gap or an overlap changes
  // the count.
  EXPECT_EQ(checked, 0x110000u - 0x800u);
  EXPECT_EQ(mismatches, 0u);
}

TEST(ShapingScript, HanGroupAndCodes) {
  EXPECT_EQ(script_for_shaping(USCRIPT_HIRAGANA), HB_SCRIPT_HAN);
  EXPECT_EQ(script_for_shaping(USCRIPT_BOPOMOFO), HB_SCRIPT_HAN);
  EXPECT_EQ(script_for_shaping(USCRIPT_LATIN), HB_SCRIPT_LATIN);
  EXPECT_EQ(script_for_shaping(USCRIPT_HANGUL), HB_SCRIPT_HANGUL);
  // Common has a four-letter code, so it maps to a HarfBuzz script rather than nullopt.
  EXPECT_EQ(script_for_shaping(USCRIPT_COMMON), HB_SCRIPT_COMMON);
}

// "123 שלום" is right-to-left because digits are weak and Hebrew is the first strong character. In
// the isolate case, P2 skips the isolated Hebrew, so "abc" makes the paragraph left-to-right. The
// script scan does not skip isolates: the isolate marks are Common and are passed over, and Hebrew
// is found first.
TEST(FirstStrongScript, DirectionAndScript) {
  struct Case {
    std::string text;
    bool vertical;
    Direction direction;
    std::optional<hb_script_t> script;
  } cases[] = {
      {"", false, Direction::LeftToRight, std::nullopt},
      {"", true, Direction::TopToBottom, std::nullopt},
      {"12 .,", false, Direction::LeftToRight, std::nullopt},
      {"abc שלום", false, Direction::LeftToRight, HB_SCRIPT_LATIN},
      {"123 שלום", false, Direction::RightToLeft, HB_SCRIPT_HEBREW},
      {"مرحبا", false, Direction::RightToLeft, HB_SCRIPT_ARABIC},
      {"مرحبا", true, Direction::TopToBottom, HB_SCRIPT_ARABIC},
      {"「ひらがな漢字」", false, Direction::LeftToRight, HB_SCRIPT_HAN},
      {"\u2067שלום\u2069 abc", false, Direction::LeftToRight, HB_SCRIPT_HEBREW},  // isolate skipped by P2
      {"abc\nשלום", false, Direction::LeftToRight, HB_SCRIPT_LATIN},             // first paragraph only
  };
  for (const auto& c : cases) {
    auto [direction, script] = first_strong_script(c.text, c.vertical);
    EXPECT_EQ(direction, c.direction) << c.text;
    EXPECT_EQ(script, c.script) << c.text;
  }
}

// The paragraph level of every automatic-direction line of the Unicode bidirectional conformance test.
TEST(FirstStrongScript, ParagraphLevelMatchesBidiCharacterTest) {
  std::ifstream in("/usr/share/unicode/BidiCharacterTest.txt");
  ASSERT_TRUE(in);
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string cps, dir, level;
    std::getline(fields, cps, ';');
    std::getline(fields, dir, ';');
    std::getline(fields, level, ';');
    // Field two is the paragraph direction; "2" is automatic, and only those lines test the P2/P3
    // rules used here.
    if (dir != "2") continue;
    std::string text;
    std::istringstream hex(cps);
    std::string h;
    while (hex >> h) utf8::append(text, static_cast<char32_t>(std::stoul(h, nullptr, 16)));
    // The third field is the resolved paragraph level, so "1" means right-to-left.
    Direction expected = level == "1" ? Direction::RightToLeft : Direction::LeftToRight;
    // ASSERT stops at the first differing line, so later lines do not flood the output.
    ASSERT_EQ(first_strong_script(text, false).first, expected) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 28u);  // the automatic-direction lines of Unicode 15.0
}

// The cases cover typography overriding recognition, Korean counting as non-Han, Katakana in mixed
// text counting as Han, and 100 by 101 being the smallest box that turns vertical.
TEST(WritingModeChoice, Cases) {
  using scene::TextDirection;
  using scene::WritingMode;
  struct Case {
    std::string text;
    float w, h;
    std::optional<WritingMode> typography;
    std::optional<TextDirection> recognised;
    WritingMode expected;
  } cases[] = {
      {"", 10, 100, std::nullopt, std::nullopt, WritingMode::Horizontal},
      {"", 100, 10, WritingMode::Vertical, std::nullopt, WritingMode::Vertical},
      {"한국어", 10, 100, std::nullopt, std::nullopt, WritingMode::Horizontal},
      {"中文", 100, 100, std::nullopt, std::nullopt, WritingMode::Horizontal},
      {"中文", 100, 101, std::nullopt, std::nullopt, WritingMode::Vertical},
      {"中文", 100, 101, std::nullopt, TextDirection::Unspecified, WritingMode::Vertical},
      {"中文", 10, 100, std::nullopt, TextDirection::Horizontal, WritingMode::Horizontal},
      {"中文", 100, 10, std::nullopt, TextDirection::Vertical, WritingMode::Vertical},
      {"abc カナ", 10, 100, std::nullopt, std::nullopt, WritingMode::Vertical},
      {"中文", 10, 100, WritingMode::Horizontal, TextDirection::Vertical, WritingMode::Horizontal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_writing_mode(c.text, c.w, c.h, c.typography, c.recognised), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace lurafe::text::segment
