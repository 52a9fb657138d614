/*
 * Tests the strict JSON reader: what it accepts, the kind, key, line, column and message of each
 * failure, the depth limit, leaving out keys that are not kept, last-value-wins for repeated keys,
 * and the end offsets recorded in the place tree.
 */
#include "wire/strict_json.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace lurafe::wire {
namespace {

using Kind = StrictJsonError::Kind;

TEST(StrictJson, ReadsValuesAndAllowsOnlyWhiteSpaceAfter) {
  auto v = parse_strict_json(" {\"a\": [1, -2, 2.5, \"x\", true, null], \"b\": {}} \r\n\t");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->dump(), R"({"a":[1,-2,2.5,"x",true,null],"b":{}})");
}

TEST(StrictJson, FailuresSayWhatAndWhere) {
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string key;
    std::size_t line, column;
    std::string message;
  };
  // Columns count bytes read when the failure is raised; in the first case the duplicate is seen
  // after reading the second "a" through its closing quote, 10 bytes, so column 10.
  const Case cases[] = {
      {"top-level duplicate", R"({"a":1,"a":2})", Kind::DuplicateKey, "a", 1, 10, "duplicate key `a`"},
      {"nested duplicate on line 3", "{\"o\":\n {\"k\":1,\n  \"k\":2}}", Kind::DuplicateKey, "k", 3, 5,
       "duplicate key `k`"},
      {"same key in sibling objects is fine, third is not", R"([{"k":1},{"k":1},{"k":1,"k":1}])",
       Kind::DuplicateKey, "k", 1, 27, "duplicate key `k`"},
      {"trailing text", "{} x", Kind::Syntax, "", 1, 4, "trailing characters"},
      {"second value", "1 2", Kind::Syntax, "", 1, 3, "trailing characters"},
      {"empty", "", Kind::Syntax, "", 1, 0, ""},
      {"unclosed", "[1,", Kind::Syntax, "", 1, 3, ""},
      {"bad literal", "[tru]", Kind::Syntax, "", 1, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_strict_json(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().key, c.key);
    EXPECT_EQ(r.error().line, c.line);
    EXPECT_EQ(r.error().column, c.column);
    // An empty expected message stands for the library's own syntax text, which is only checked to
    // be non-empty.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(StrictJson, DepthLimitCountsArraysAndObjects) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Four nested arrays fit a limit of 4; the fifth '[' is refused once five bytes are read, hence
  // column 5.
  EXPECT_TRUE(parse_strict_json(nested(4), 4));
  auto deep = parse_strict_json(nested(5), 4);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, Kind::TooDeep);
  EXPECT_EQ(deep.error().column, 5u);
  EXPECT_EQ(deep.error().to_string(), "nested deeper than 4 levels at line 1 column 5");
  // Far beyond the default limit: refused without building (or recursing over) the rest.
  auto huge = parse_strict_json(std::string(1'000'000, '['));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, Kind::TooDeep);
  EXPECT_TRUE(parse_strict_json(nested(512)));
}

// Members under keys not kept are read but left out: the tree is the full one without them, and the
// failures are the full reader's own, also inside what is left out (syntax, depth); only a repeated
// key that is not kept is no failure.
TEST(StrictJson, KeysNotKeptAreReadButLeftOut) {
  const std::vector<std::string_view> kept{"a", "b", "k"};
  StrictJsonOptions options;
  options.kept_keys = &kept;
  options.max_depth = 5;
  // Trace: "x" and the inner "z" are dropped under kept keys, and the top-level "z" is dropped
  // although it is written twice. Skipped containers still count toward max_depth 5.
  auto v = parse_strict_json(R"({"a":{"x":[1,{"y":2}],"b":[{"k":1,"z":{}}]},"z":"s","z":[0],"b":null})", options);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->dump(), R"({"a":{"b":[{"k":1}]},"b":null})");

  struct Case {
    const char* name;
    std::string text;
  };
  const Case failing[] = {
      {"syntax inside a left-out value", R"({"a":1,"z":[1,{"q":tru}]})"},
      {"too deep inside a left-out value", R"({"z":[[[[[0]]]]]})"},
      {"too deep inside a kept value", R"({"a":[[[[[0]]]]]})"},
      {"trailing text", R"({"z":1} x)"},
      {"a kept key twice", R"({"z":0,"k":1,"k":2})"},
      {"unclosed left-out value", R"({"z":[1,)"},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    StrictJsonOptions full;
    full.max_depth = 5;
    auto expected = parse_strict_json(c.text, full);
    auto got = parse_strict_json(c.text, options);
    ASSERT_FALSE(expected);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), expected.error().to_string());
    EXPECT_EQ(got.error().kind, expected.error().kind);
  }
  // A repeated "q" inside a left-out value and a repeated left-out "z" are both accepted.
  EXPECT_TRUE(parse_strict_json(R"({"z":{"q":1,"q":2},"z":3})", options));
}

TEST(StrictJson, KeepLastTakesTheLastValue) {
  StrictJsonOptions o;
  o.duplicates = DuplicateKeys::KeepLast;
  // The later value replaces the earlier one even when its type differs, object over number and
  // number over object.
  auto v = parse_strict_json(R"({"a":1,"b":{"c":[1]},"a":{"x":2},"b":3})", o);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":{"x":2},"b":3})");
}

TEST(StrictJson, PlacesFollowTheTreeInWrittenOrder) {
  const std::string text = "{\"z\": 12, \"a\": [1.50, \"s\"],\n \"m\": {}}";
  JsonPlace places;
  StrictJsonOptions o;
  o.places = &places;
  auto v = parse_strict_json(text, o);
  ASSERT_TRUE(v);
  ASSERT_EQ(places.keys.size(), 3u);
  EXPECT_EQ(places.keys[0].first, "z");
  EXPECT_EQ(places.keys[1].first, "a");
  EXPECT_EQ(places.keys[2].first, "m");
  // A key's offset points just past its closing quote.
  EXPECT_EQ(places.keys[0].second, text.find("\"z\"") + 3);
  // The number is known to end only after the following ',' is read; that comma is not a number
  // character, so the end moves back one byte to just past "12".
  EXPECT_EQ(places.items[0].end, text.find("12") + 2);
  ASSERT_EQ(places.items[1].items.size(), 2u);
  EXPECT_EQ(places.items[1].items[0].number_text, "1.50");
  EXPECT_EQ(places.items[1].items[0].end, text.find("1.50") + 4);
  EXPECT_EQ(places.items[1].items[1].end, text.find("\"s\"") + 3);
  EXPECT_EQ(places.items[1].end, text.find(']') + 1);
  // The inner "m" object ends at its own '}', one byte before the root's closing brace.
  EXPECT_EQ(places.items[2].end, text.size() - 1);
  EXPECT_EQ(places.end, text.size());
  EXPECT_EQ(line_column(text, places.items[2].end), (std::pair<std::size_t, std::size_t>{2, 8}));
}

}  // namespace
}  // namespace lurafe::wire
