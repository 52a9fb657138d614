/*
 * Tests that each decoder accepts only its declared JSON form and fails with the exact reason
 * text, never with a partly built value. RecordReader is driven in its required order: open, then
 * the field reads, then finish, which is where a missing object key is reported. CallArgs wraps
 * each decoder reason in "invalid args `key` for command `name`:". Its tests also cover the parse
 * limits (nesting depth, duplicate keys), byte payloads and channel references.
 */
#include "wire/decode.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "wire/args.h"

namespace lurafe::wire {
namespace {

// Json::parse throws on malformed text, so every literal passed through J must be valid JSON.
Json J(std::string_view text) { return Json::parse(text); }

// Each case gives the text and whether it decodes as u32 and as f64; f64 accepts every JSON
// number, integers included.
TEST(Decode, NumbersFollowTheirDeclaredWidth) {
  struct Case {
    const char* json;
    bool u32_ok;
    bool f64_ok;
  } cases[] = {
      {"3", true, true},        {"3.0", false, true},    {"-1", false, true},     {"4294967295", true, true},
      {"4294967296", false, true}, {"1e3", false, true}, {"\"3\"", false, false}, {"true", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode<std::uint32_t>(J(c.json)).has_value(), c.u32_ok) << c.json;
    EXPECT_EQ(decode<double>(J(c.json)).has_value(), c.f64_ok) << c.json;
  }
  EXPECT_EQ(*decode<double>(J("3")), 3.0);
  // A floating value given for an integer is a type mismatch, while a negative integer for an
  // unsigned field is a value mismatch, as the next line shows.
  EXPECT_EQ(decode<std::uint32_t>(J("3.0")).error(), "invalid type: floating point `3`, expected u32");
  EXPECT_EQ(decode<std::uint32_t>(J("-1")).error(), "invalid value: integer `-1`, expected u32");
  // The signed minimum passes the i64 range check, and the unsigned maximum passes because the u64
  // bound is the maximum itself.
  EXPECT_EQ(*decode<std::int64_t>(J("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*decode<std::uint64_t>(J("18446744073709551615")), UINT64_MAX);
}

TEST(Decode, TextAndBooleansAreNotCoerced) {
  EXPECT_FALSE(decode<std::string>(J("3")).has_value());
  EXPECT_EQ(decode<std::string>(J("3")).error(), "invalid type: integer `3`, expected a string");
  EXPECT_FALSE(decode<bool>(J("1")).has_value());
  EXPECT_FALSE(decode<bool>(J("\"true\"")).has_value());
  EXPECT_EQ(*decode<std::string>(J("\"\\u00e9\"")), "\xc3\xa9");
}

// The vector decoder stops at the first bad element, and an object is refused as not being a
// sequence.
TEST(Decode, ListsFailWhole) {
  EXPECT_EQ(decode<std::vector<std::uint32_t>>(J("[1,2,3]"))->size(), 3u);
  EXPECT_FALSE(decode<std::vector<std::uint32_t>>(J("[1,\"x\",3]")).has_value());
  EXPECT_TRUE(decode<std::vector<std::uint32_t>>(J("[]"))->empty());
  EXPECT_FALSE(decode<std::vector<std::uint32_t>>(J("{}")).has_value());
}

TEST(Decode, UuidsInEveryStandardForm) {
  const std::string canonical = "0190f5a4-7b3c-7def-8123-456789abcdef";
  for (std::string text : {canonical, std::string("0190F5A4-7B3C-7DEF-8123-456789ABCDEF"),
                           std::string("0190f5a47b3c7def8123456789abcdef"),
                           std::string("{0190f5a4-7b3c-7def-8123-456789abcdef}"),
                           std::string("urn:uuid:0190f5a4-7b3c-7def-8123-456789abcdef")}) {
    auto id = decode<Uuid>(Json(text));
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(uuid_to_string(*id), canonical);
  }
  // Refused: empty, one digit short, an underscore separator, braces around the unhyphenated form,
  // and a non-hex digit.
  for (std::string text : {"", "0190f5a4-7b3c-7def-8123-456789abcde", "0190f5a4_7b3c-7def-8123-456789abcdef",
                           "{0190f5a47b3c7def8123456789abcdef}", "0190f5a4-7b3c-7def-8123-456789abcdeg"}) {
    EXPECT_FALSE(decode<Uuid>(Json(text)).has_value()) << text;
  }
  // A JSON number is refused even though it could be read as text.
  EXPECT_FALSE(decode<Uuid>(J("12")).has_value());
}

TEST(Decode, RecordsFromObjectsOrArrays) {
  constexpr std::string_view fields[] = {"x", "y"};
  // Each field read checks its result before going on, and finish runs last, because only finish
  // reports a missing object key.
  auto point = [&](const Json& v) -> Result<std::pair<double, double>, Reason> {
    auto r = RecordReader::open(v, "Point", fields);
    if (!r) return unexpected(r.error());
    auto x = r->required<double>(0);
    if (!x) return unexpected(x.error());
    auto y = r->required<double>(1);
    if (!y) return unexpected(y.error());
    if (auto done = r->finish(); !done) return unexpected(done.error());
    return std::pair{*x, *y};
  };
  EXPECT_EQ(*point(J(R"({"y":2,"x":1})")), (std::pair{1.0, 2.0}));
  EXPECT_EQ(*point(J("[1,2]")), (std::pair{1.0, 2.0}));
  // Unknown keys are skipped however deeply their values nest.
  EXPECT_EQ(*point(J(R"({"x":1,"y":2,"extra":{"deep":[1,{"a":null}]}})")), (std::pair{1.0, 2.0}));
  EXPECT_EQ(point(J("[1,2,3]")).error(), "invalid length 3, expected fewer elements in array");
  // The short array fails at required(1), and the reason gives the record name and its field count
  // of 2.
  EXPECT_EQ(point(J("[1]")).error(), "invalid length 1, expected struct Point with 2 elements");
  // required<double> returns 0.0 for the absent y and records the index, so the failure comes from
  // finish.
  EXPECT_EQ(point(J(R"({"x":1})")).error(), "missing field `y`");
  // Keys match case-sensitively: "X" is an unknown key that is skipped, leaving x missing.
  EXPECT_EQ(point(J(R"({"X":1,"y":2})")).error(), "missing field `x`");
}

TEST(Decode, OptionalFieldsMissingOrNullAreAbsent) {
  constexpr std::string_view fields[] = {"name"};
  // The missing key, an explicit null and the array form's null element all give an empty
  // optional; an empty array would fail instead, since no field here has a default.
  for (auto text : {"{}", R"({"name":null})", "[null]"}) {
    const Json value = J(text);
    auto r = RecordReader::open(value, "R", fields);
    ASSERT_TRUE(r.has_value());
    auto v = r->optional<std::string>(0);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_FALSE(v->has_value()) << text;
  }
}

TEST(Decode, EnumerationsMatchTheirWireNamesExactly) {
  constexpr std::string_view stages[] = {"detection", "ocr", "translation", "inpainting"};
  EXPECT_EQ(*decode_variant(J("\"ocr\""), stages), 1u);
  EXPECT_EQ(*decode_variant(J(R"({"ocr":null})"), stages), 1u);
  // Names match exactly, and the reason lists every accepted name.
  EXPECT_EQ(decode_variant(J("\"Ocr\""), stages).error(),
            "unknown variant `Ocr`, expected one of `detection`, `ocr`, `translation` or `inpainting`");
  EXPECT_FALSE(decode_variant(J(R"({"ocr":1})"), stages).has_value());
  constexpr std::string_view ops[] = {"full", "through"};
  // Keys other than the tag are ignored; the tag's value is looked up in `ops`.
  EXPECT_EQ(*decode_tag(J(R"({"stage":"x","operation":"through"})"), "operation", ops), 1u);
  // The array form takes the tag from its first element.
  EXPECT_EQ(*decode_tag(J(R"(["full"])"), "operation", ops), 0u);
  EXPECT_EQ(decode_tag(J(R"({"stage":"x"})"), "operation", ops).error(), "missing field `operation`");
}

TEST(Decode, SinglePrecisionIsMappedNotCast) {
  // narrow_to_f32 maps out-of-range magnitudes to infinity instead of casting them, which would be
  // undefined behaviour.
  EXPECT_EQ(*decode<float>(J("1e39")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*decode<float>(J("-1e39")), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(*decode<float>(J("3.4028235e38")), std::numeric_limits<float>::max());
  EXPECT_EQ(*decode<float>(J("3.4028234663852886e38")), std::numeric_limits<float>::max());
  // Half a unit above FLT_MAX rounds to even, which is infinity; just below it stays FLT_MAX.
  EXPECT_EQ(*decode<float>(J("3.4028235677973366e38")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*decode<float>(J("3.4028235677973362e38")), std::numeric_limits<float>::max());
  EXPECT_EQ(*decode<float>(J("0.1")), 0.1f);
  // A magnitude below the smallest float becomes zero, not a failure.
  EXPECT_EQ(*decode<float>(J("1e-50")), 0.0f);
  EXPECT_EQ(*decode<float>(J("12")), 12.0f);
  EXPECT_EQ(decode<float>(J("true")).error(), "invalid type: boolean `true`, expected f32");

  // Finite<float> first narrows 1e39 to infinity and then refuses it through isfinite; the reason
  // shows the JSON value as `1e+39`.
  CallArgs args("commit_erase", R"({"diameter":1e39,"ok":2.5})");
  EXPECT_EQ(args.required<Finite<float>>("ok")->value, 2.5f);
  EXPECT_EQ(args.required<Finite<float>>("diameter").error(),
            "invalid args `diameter` for command `commit_erase`: invalid value: floating point `1e+39`, expected a "
            "finite number");
}

TEST(CallArgs, KeysMissingNullOrMalformed) {
  CallArgs args("set_default_model", R"({"model":null,"count":3,"name":"a"})");
  // An explicit null and a missing key both read as absent for an optional.
  EXPECT_FALSE(args.optional<std::string>("model")->has_value());
  EXPECT_FALSE(args.optional<std::string>("other")->has_value());
  EXPECT_EQ(*args.required<std::uint32_t>("count"), 3u);
  // A missing required key has its own text rather than a decoder reason.
  EXPECT_EQ(args.required<std::string>("missing").error(),
            "invalid args `missing` for command `set_default_model`: command set_default_model missing required "
            "key missing");
  // A null value for a required key is a type failure, unlike the optional case above.
  EXPECT_EQ(args.required<std::string>("model").error(),
            "invalid args `model` for command `set_default_model`: invalid type: null, expected a string");
  EXPECT_EQ(args.required<std::string>("count").error(),
            "invalid args `count` for command `set_default_model`: invalid type: integer `3`, expected a string");

  // The third argument marks the payload as bytes, so any key lookup fails with the bytes-payload
  // reason.
  CallArgs bytes("report_timing", "\x01\x02", true);
  EXPECT_EQ(bytes.required<std::string>("label").error(),
            "invalid args `label` for command `report_timing`: command report_timing expected a value for key "
            "label but the IPC call used a bytes payload");
  CallArgs broken("x", "{not json");
  EXPECT_FALSE(broken.required<std::string>("a").has_value());
  // A top-level array has no keys, so even an optional lookup fails.
  CallArgs array("x", "[1]");
  EXPECT_FALSE(array.optional<std::string>("a").has_value());
}

TEST(CallArgs, NestingIsLimitedAndTooDeepIsRefusedWithItsReason) {
  // For example, nested(3) builds {"name":[[]]}.
  auto nested = [](std::size_t depth) {  // `depth` levels in all: the object and depth - 1 arrays
    return "{\"name\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Exactly at the limit, parsing succeeds and the lookup fails only on type.
  CallArgs deepest("rename_project", nested(kMaxArgumentDepth));
  EXPECT_EQ(deepest.required<std::string>("name").error(),
            "invalid args `name` for command `rename_project`: invalid type: sequence, expected a string");
  CallArgs deeper("rename_project", nested(kMaxArgumentDepth + 1));
  EXPECT_EQ(deeper.required<std::string>("name").error(),
            "invalid args `name` for command `rename_project`: the arguments are nested deeper than 512 levels");
  // Refused at the first level beyond the limit, whatever follows (here: unclosed, then garbage).
  CallArgs unclosed("rename_project", "{\"name\":" + std::string(10'000'000, '[') + "garbage");
  EXPECT_EQ(unclosed.required<std::string>("name").error(),
            "invalid args `name` for command `rename_project`: the arguments are nested deeper than 512 levels");

  // Valid text dumps back to the same compact form.
  EXPECT_EQ(parse_arguments(R"({"a":[1,{"b":null}],"c":"x"})")->dump(), R"({"a":[1,{"b":null}],"c":"x"})");
  // The second argument sets the depth limit: "[[[]]]" has 3 levels and passes, while the 4-level
  // text fails with that limit named.
  EXPECT_EQ(parse_arguments("[[[]]]", 3)->dump(), "[[[]]]");
  EXPECT_EQ(parse_arguments("[[[[]]]]", 3).error(), "the arguments are nested deeper than 3 levels");
  EXPECT_EQ(parse_arguments("{\"a\":1").error(), "the arguments are not valid JSON");
  // Empty text counts as invalid JSON, the same as truncated text.
  EXPECT_EQ(parse_arguments("").error(), "the arguments are not valid JSON");

  // A key given twice is refused at any depth, with the record readers' own text.
  for (const char* text : {R"({"name":"a","name":"b"})", R"({"added":[{"family":"A","family":"B"}]})",
                           R"({"requests":2,"x":{},"requests":3})"}) {
    // Duplicates are refused inside arrays and nested objects too, and even when other keys
    // separate the two copies.
    auto parsed = parse_arguments(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("duplicate field `")) << parsed.error();
  }
  EXPECT_EQ(parse_arguments(R"({"name":"a","name":"b"})").error(), "duplicate field `name`");
  CallArgs twice("rename_project", R"({"name":"a","name":"b"})");
  // The parse failure reaches every lookup, wrapped with the key and command names.
  EXPECT_EQ(twice.required<std::string>("name").error(),
            "invalid args `name` for command `rename_project`: duplicate field `name`");
}

TEST(CallArgs, Channels) {
  // A channel reference is a string with the prefix followed by a decimal u32.
  CallArgs args("sign_in", R"({"onEvent":"__CHANNEL__:42","bad":"__CHANNEL__:x","num":42,"big":"__CHANNEL__:4294967296"})");
  EXPECT_EQ(*args.channel("onEvent"), 42u);
  EXPECT_FALSE(args.channel("bad").has_value());
  // A plain number is not a channel reference, even with a valid id.
  EXPECT_FALSE(args.channel("num").has_value());
  EXPECT_FALSE(args.channel("big").has_value());
  // The one reader of channel references, also used by the shell's own modules.
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> id;
  };
  // Leading zeros are accepted; an empty id, a sign, surrounding spaces, a lowercase prefix, and
  // ids beyond the u32 maximum 4294967295 are refused.
  const Case cases[] = {
      {"__CHANNEL__:0", 0u},         {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:007", 7u},       {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt}, {"__CHANNEL__:+1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt}, {"__channel__:1", std::nullopt},
      {" __CHANNEL__:1", std::nullopt}, {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel_ref(c.text), c.id) << c.text;
  EXPECT_EQ(args.channel("onProgress").error(),
            "invalid args `onProgress` for command `sign_in`: command sign_in missing required key onProgress");
  EXPECT_EQ(state_not_managed("account", "get_account"),
            "state not managed for field `account` on command `get_account`. You must call `.manage()` before using "
            "this command");
}

}  // namespace
}  // namespace lurafe::wire
