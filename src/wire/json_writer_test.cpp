#include "wire/json_writer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lurafe::wire {
namespace {

std::string f64_text(double v) {
  std::string s;
  append_json_f64(s, v);
  return s;
}
std::string f32_text(float v) {
  std::string s;
  append_json_f32(s, v);
  return s;
}

TEST(JsonWriter, FloatForms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {100, "100.0"},      {0, "0.0"},           {-0.0, "-0.0"},        {0.1, "0.1"},
      {1.5, "1.5"},        {-2.25, "-2.25"},     {0.0001, "0.0001"},    {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"}, {1e14, "100000000000000.0"}, {1e15, "1e+15"}, {1.2345e20, "1.2345e+20"},
      {123456.789, "123456.789"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9.007199254740992e+15"}, {123456789012345.0, "123456789012345.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.v), c.text) << c.text;
  EXPECT_EQ(f64_text(std::nan("")), "null");
  EXPECT_EQ(f64_text(INFINITY), "null");
  EXPECT_EQ(f64_text(-INFINITY), "null");
  // Single precision keeps its own shortest digits, not those of the widened double.
  EXPECT_EQ(f32_text(0.1f), "0.1");
  EXPECT_EQ(f32_text(100.0f), "100.0");
  EXPECT_EQ(f32_text(3.4028235e38f), "3.4028235e+38");
  EXPECT_EQ(f32_text(1e-45f), "1e-45");
  EXPECT_EQ(f32_text(16777216.0f), "16777216.0");
  EXPECT_EQ(f32_text(std::nanf("")), "null");
}

// The former replies were built as nlohmann trees and dumped; our text lays numbers out as nlohmann
// does, so replies keep their bytes. The one difference: nlohmann's digit generation is not always the
// shortest nor the closest of the shortest (a 17th digit now and then); ours is. Such texts are never
// longer and read back alike.
TEST(JsonWriter, MatchesTheTreeDumpOfTheSameValues) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  int longer_there = 0, total = 0;
  for (int i = 0; i < 20000; ++i) {
    double d;
    std::uint64_t b = bits(rng);
    std::memcpy(&d, &b, 8);
    if (!std::isfinite(d)) continue;
    ++total;
    const std::string ours = f64_text(d);
    const std::string theirs = nlohmann::json(d).dump();
    EXPECT_EQ(std::strtod(ours.c_str(), nullptr), d);
    if (ours != theirs) {
      ++longer_there;
      EXPECT_LE(ours.size(), theirs.size()) << theirs;
      EXPECT_EQ(std::strtod(theirs.c_str(), nullptr), d);
    }
    const float f = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(b)) / 1024.0);
    const std::string f_ours = f32_text(f);
    // The old float path: shortest float text read as a double, then dumped.
    EXPECT_EQ(nlohmann::json(std::strtod(fmt::format("{}", f).c_str(), nullptr)).dump(), f_ours) << f;
    EXPECT_EQ(std::strtof(f_ours.c_str(), nullptr), f);
  }
  EXPECT_LT(longer_there * 100, total);  // rare
  // Values the interface meets (sizes, coordinates, prices) come out the same.
  for (double d : {0.0, 1.0, 100.0, 1000.5, 1500.0, 0.25, 12.3, 1e-3, 3.14159, 4294967295.0, 1e14, 1e15, 1e-5})
    EXPECT_EQ(f64_text(d), nlohmann::json(d).dump());
}

TEST(JsonWriter, CompactObjectsArraysAndCommas) {
  JsonWriter w;
  w.begin_object();
  w.field("a", 1u).field("b", std::int64_t{-3}).field("c", std::optional<std::string>{});
  w.key("d").begin_array().value(true).value(false).null().begin_object().end_object().begin_array().end_array().end_array();
  w.field("e", std::vector<std::string>{"x", "y"});
  w.field("f", std::map<std::string, std::string>{{"zh", "B"}, {"ja", "A"}});
  w.field("g", std::numeric_limits<std::uint64_t>::max());
  w.field("h", std::numeric_limits<std::int64_t>::min());
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"a":1,"b":-3,"c":null,"d":[true,false,null,{},[]],"e":["x","y"],"f":{"ja":"A","zh":"B"},)"
            R"("g":18446744073709551615,"h":-9223372036854775808})");
}

TEST(JsonWriter, TextEscapesAndInvalidUtf8) {
  EXPECT_EQ(to_json_text(std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f")), R"("a\"b\\c/\b\f\n\r\t\u0001\u001f)" "\x7f\"");
  EXPECT_EQ(to_json_text(std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")), "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"");
  // Lone continuation byte, truncated sequence, overlong form, surrogate: each bad byte one U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(to_json_text(std::string("a\x80z")), "\"a" + r + "z\"");
  EXPECT_EQ(to_json_text(std::string("\xe2\x82")), "\"" + r + r + "\"");
  EXPECT_EQ(to_json_text(std::string("\xc0\xaf")), "\"" + r + r + "\"");
  EXPECT_EQ(to_json_text(std::string("\xed\xa0\x80")).find("\xed"), std::string::npos);
  EXPECT_EQ(to_json_text(std::string("\xEF\xBF\xBD")), "\"" + r + "\"");
  // What nlohmann refuses to write (it throws) is valid JSON here.
  const std::string written = to_json_text(std::string("page\xff.png"));
  EXPECT_TRUE(nlohmann::json::accept(written));
  EXPECT_THROW((void)nlohmann::json(std::string("page\xff.png")).dump(), nlohmann::json::type_error);
  EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), "page" + r + ".png");
}

TEST(JsonWriter, Identifiers) {
  const record::EntityId id(*parse_uuid("0190F5A4-7B3C-7DEF-8123-456789ABCDEF"));
  JsonWriter w;
  w.begin_array().value(id).value(record::Revision(9007199254740993ULL)).value(std::optional<record::EntityId>{}).end_array();
  EXPECT_EQ(w.text(), R"(["0190f5a4-7b3c-7def-8123-456789abcdef",9007199254740993,null])");
}

}  // namespace
}  // namespace lurafe::wire
