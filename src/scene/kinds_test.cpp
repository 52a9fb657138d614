/*
 * Tests the dotted identifier syntax through is_dotted_id and two parse paths. It also checks the
 * error texts with and without a label, the key rule without a dot, the built-in tables, ordering
 * by bytes, and the record form with its delayed check.
 */
#include "scene/kinds.h"

#include <string>

#include <gtest/gtest.h>

#include "scene/stored/test_bytes.h"

namespace lurafe::scene {
namespace {

// Needs n of at least 2, because n - 2 would wrap for smaller n.
std::string long_id(std::size_t n) {
  // "a.bbbb..." of exactly n bytes.
  std::string s = "a.";
  // "a." already takes 2 bytes, so long_id(255) is exactly at the limit and long_id(256) is one
  // byte over it.
  s.append(n - 2, 'b');
  return s;
}

TEST(DottedIds, SyntaxTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The cases cover the 255-byte limit, an empty part at the start, at the end and in the middle,
  // a blank, non-ASCII bytes, an embedded NUL and a slash. The NUL case is built with an explicit
  // length of 5, because a plain C string would end at the NUL.
  const Case cases[] = {
      {"a.b", true},
      {"dev.lurafe.relation.fits-to", true},
      {"Dev.Lurafe_2.X-y", true},
      {long_id(255), true},
      {long_id(256), false},
      {"", false},
      {"single", false},
      {".a.b", false},
      {"a.b.", false},
      {"a..b", false},
      {"a.b c", false},
      {"a.\xc3\xa9", false},
      {std::string("a.b\0c", 5), false},
      {"a/b.c", false},
  };
  for (const auto& c : cases) {
    // The size is printed so that the 255-byte and 256-byte cases can be told apart when one of
    // them fails.
    EXPECT_EQ(is_dotted_id(c.text), c.valid) << c.text.size() << " " << c.text;
    EXPECT_EQ(ComponentKey::parse(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(RelationKind::parse(c.text).has_value(), c.valid) << c.text;
  }
}

TEST(DottedIds, MessagesNameTheLabelOrNot) {
  // These expectations show that message() puts "invalid project: " before the error text, while
  // text() is only the text built by parse.
  EXPECT_EQ(RelationKind::parse("a.b.").error().message(), "invalid project: invalid relation kind: a.b.");
  EXPECT_EQ(RegionKind::parse("x").error().message(), "invalid project: invalid region kind: x");
  EXPECT_EQ(ProducerId::parse("a..b").error().text(), "invalid producer: a..b");
  // ComponentKeyTag has an empty label, so the fixed message is used and the rejected text is not
  // repeated.
  EXPECT_EQ(ComponentKey::parse("bad key").error().text(), "component key is invalid");
  EXPECT_EQ(validate_dotted_id("nodot", "producer").error().text(), "invalid producer: nodot");
  // On success validate_dotted_id returns an empty value, which tests as true.
  EXPECT_TRUE(validate_dotted_id("dev.lurafe.pipeline.ocr", "producer"));
}

TEST(DottedIds, KeyTextRuleWithoutTheDot) {
  EXPECT_TRUE(validate_component_key_text("single", false));
  EXPECT_FALSE(validate_component_key_text("single", true));
  EXPECT_FALSE(validate_component_key_text("", false));
  EXPECT_FALSE(validate_component_key_text("a..b", false));
}

TEST(DottedIds, BuiltInsAreValidAndDistinct) {
  for (auto k : keys::kAll) EXPECT_TRUE(is_dotted_id(k)) << k;
  for (auto k : relation_kinds::kAll) EXPECT_TRUE(is_dotted_id(k)) << k;
  for (auto k : region_kinds::kAll) EXPECT_TRUE(is_dotted_id(k)) << k;
  for (auto k : producers::kAll) EXPECT_TRUE(is_dotted_id(k)) << k;
  // Adding a built-in key means adding it to kAll and updating this count. Otherwise the new key
  // would get no shared copy.
  EXPECT_EQ(std::size(keys::kAll), 31u);
  EXPECT_EQ(relation_kinds::fits_to().text(), "dev.lurafe.relation.fits-to");
  EXPECT_TRUE(relation_kinds::is_single_valued(relation_kinds::kFlowsIn));
  EXPECT_FALSE(relation_kinds::is_single_valued(relation_kinds::kInside));
}

TEST(DottedIds, CaseIsKeptAndOrderIsByBytes) {
  const auto upper = *ComponentKey::parse("A.b");
  const auto lower = *ComponentKey::parse("a.b");
  EXPECT_NE(upper, lower);
  // Comparison is by bytes, so "A" (0x41) sorts before "a" (0x61).
  EXPECT_LT(upper, lower);
  // A text that is a prefix of another sorts first.
  EXPECT_LT(*ComponentKey::parse("a.b"), *ComponentKey::parse("a.bc"));
}

TEST(DottedIds, RecordForm) {
  using testing::hex;
  const auto key = *ComponentKey::parse("a.b");
  // The revision 1, then the text a.b written as its length 3 followed by its three bytes.
  EXPECT_EQ(testing::encoded(key), hex("01 03 61 2E 62"));
  EXPECT_EQ(testing::decoded<ComponentKey>(hex("01 03 61 2E 62")).value(), key);
  // Decoding takes the text as stored; the check runs later with the value that holds it.
  EXPECT_EQ(testing::decoded<RelationKind>(hex("01 01 78")).value().text(), "x");
  // expect_revision accepts only revision 1, so revision 2 fails before any text is read.
  EXPECT_EQ(testing::decoded<ProducerId>(hex("02 00")).error().text(), "Invalid revision `2` for type `ProducerId`");
}

}  // namespace
}  // namespace lurafe::scene
