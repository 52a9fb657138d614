/*
 * Table tests check trimming and quoting against expected texts. Direct checks cover malformed
 * input, a round trip from append to decode, and lossy replacement of each bad byte.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lurafe::utf8 {
namespace {

// The no-break, ideographic and U+0085 spaces are trimmed only at the ends. U+200B is kept because
// it lacks the property.
TEST(Utf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  My Manga  ", "My Manga"},
      {"\t\n\r x \v\f", "x"},
      {"\u0085name\u0085", "name"},
      {"\u00a0\u2000\u200a\u3000a b\u3000", "a b"},
      {"a\u0085b", "a\u0085b"},
      {"   ", ""},
      {"", ""},
      {"\u200b x", "\u200b x"},  // zero-width space is not white space
      {"日本語 ", "日本語"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, QuotedLiteral) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Missing", "\"Missing\""},
      {"  Tales ", "\"  Tales \""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string_view("a\0b", 3), "\"a\\0b\""},
      {"\x01", "\"\\u{1}\""},
      {"\u0085", "\"\\u{85}\""},
      {"\u00a0", "\"\\u{a0}\""},
      {"Café 日本", "\"Café 日本\""},
      {"\xff", "\"\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

TEST(Utf8, DecodeRejectsMalformedSequences) {
  EXPECT_TRUE(is_valid("plain ascii"));
  EXPECT_TRUE(is_valid("\xef\xbf\xbd"));   // a real U+FFFD
  EXPECT_FALSE(is_valid("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid("\xe3\x81"));      // truncated
  EXPECT_FALSE(is_valid("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  std::string s;
  for (char32_t cp : {U'a', U'é', U'語', U'😀'}) append(s, cp);
  std::size_t pos = 0;
  EXPECT_EQ(decode(s, pos), U'a');
  EXPECT_EQ(decode(s, pos), U'é');
  EXPECT_EQ(decode(s, pos), U'語');
  EXPECT_EQ(decode(s, pos), U'😀');
  EXPECT_EQ(pos, s.size());
}

// A truncated E3 81 yields two replacements because decode steps one byte on failure. A literal
// U+FFFD is kept.
TEST(Utf8, LossyReplacesEachBadByte) {
  EXPECT_EQ(lossy("/home/a\xff" "b/\xe3\x81"), "/home/a\xef\xbf\xbd" "b/\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(lossy("plain \xef\xbf\xbd kept"), "plain \xef\xbf\xbd kept");
  EXPECT_EQ(lossy(""), "");
}

}  // namespace
}  // namespace lurafe::utf8
