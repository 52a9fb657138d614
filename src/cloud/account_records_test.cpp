/*
 * Checks the readers of the account ("me"), status, model-catalogue and device-code replies. Each
 * reader takes either a JSON object keyed by name or a JSON array of the same values by position.
 * Each gives a message naming the offending key when it refuses. Object bodies for the account
 * reader are built with `me`, which adds the user field every account reply needs. Tables of cases
 * then say, row by row, whether a body must read and why.
 */
#include "cloud/account_records.h"

#include <gtest/gtest.h>

#include <string>

namespace lurafe::cloud {
namespace {

constexpr const char* kUser = R"("user":{"email":"a@b.c","name":"Ann"})";

// Wraps the given keys into one object after the user field, e.g. me(R"("credits":1)") gives
// {"user":{...},"credits":1}; the comma is always added, so `rest` should hold at least one key.
std::string me(const std::string& rest) { return std::string("{") + kUser + "," + rest + "}"; }

TEST(MeRecord, ReadsTheFieldsWithTheirDefaults) {
  // Only credits and latestVersion are given: baseOnlyCredits reads as 0, concurrency as none, and
  // an empty latestVersion object as the default LatestVersion.
  auto m = parse_me_json(me(R"("credits":12,"latestVersion":{})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->user, (MeUser{"a@b.c", "Ann"}));
  EXPECT_EQ(m->credits, 12.0);
  EXPECT_EQ(m->base_only_credits, 0.0);
  EXPECT_FALSE(m->concurrency);
  EXPECT_EQ(m->latest_version, LatestVersion{});

  // 1e1 reads as 10 for baseOnlyCredits, so credit fields take any JSON number, while concurrency
  // (see the table below) takes only a non-negative integer literal; the unknown "extra" key is
  // skipped however deeply nested, and a null macos reads as none.
  auto full = parse_me_json(me(
      R"("credits":-2.5,"baseOnlyCredits":1e1,"concurrency":4,"latestVersion":{"windows":"1.2","macos":null},"extra":{"a":[1,{"b":null}]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->credits, -2.5);  // no range test
  EXPECT_EQ(full->base_only_credits, 10.0);
  EXPECT_EQ(full->concurrency, 4u);
  EXPECT_EQ(full->latest_version.windows, "1.2");
  EXPECT_FALSE(full->latest_version.macos);
}

// Each row's keys are wrapped by `me` and read; `reads` is the expected outcome and `why` is
// printed beside the reader's message on a mismatch.
TEST(MeRecord, NullAbsentAndWrongTypes) {
  struct Case {
    std::string rest;
    bool reads;
    const char* why;
  };
  // Null means none for concurrency but is refused for credits, baseOnlyCredits and latestVersion;
  // a known key given twice is refused while an unknown one may repeat, though its value must
  // still be well-formed JSON.
  const Case cases[] = {
      {R"("credits":1,"concurrency":null,"latestVersion":{})", true, "null concurrency is none"},
      {R"("credits":1,"baseOnlyCredits":null,"latestVersion":{})", false, "null baseOnlyCredits"},
      {R"("credits":1,"concurrency":4.0,"latestVersion":{})", false, "4.0 is not an integer"},
      {R"("credits":1,"concurrency":4e0,"latestVersion":{})", false, "an exponent is not an integer"},
      {R"("credits":1,"concurrency":-1,"latestVersion":{})", false, "negative concurrency"},
      {R"("credits":1,"latestVersion":null)", false, "null latestVersion"},
      {R"("credits":1)", false, "latestVersion missing"},
      {R"("credits":null,"latestVersion":{})", false, "null credits"},
      {R"("credits":"12","latestVersion":{})", false, "credits as a string"},
      {R"("credits":1,"credits":2,"latestVersion":{})", false, "a key given twice"},
      {R"("credits":1,"latestVersion":{"windows":1})", false, "a version that is not text"},
      {R"("credits":1,"latestVersion":{},"x":{"a":})", false, "an unknown key with malformed JSON"},
      {R"("credits":1,"latestVersion":{},"x":1,"x":2)", true, "unknown keys may repeat"},
  };
  for (const auto& c : cases) {
    auto m = parse_me_json(me(c.rest));
    EXPECT_EQ(m.has_value(), c.reads) << c.why << ": " << (m ? "" : m.error());
  }
  EXPECT_FALSE(parse_me_json(R"({"credits":1,"latestVersion":{}})"));  // no user
  // Anything after the closing brace is refused, while leading and trailing whitespace (next line)
  // is accepted.
  EXPECT_FALSE(parse_me_json(me(R"("credits":1,"latestVersion":{})") + " x"));
  EXPECT_TRUE(parse_me_json(" \n" + me(R"("credits":1,"latestVersion":{})") + "\t\r\n"));
}

// The array form is positional: user as [email, name], credits, baseOnlyCredits, concurrency,
// latestVersion as [windows, macos]; exactly five values read, and four or six are refused.
TEST(MeRecord, ArrayForms) {
  auto m = parse_me_json(R"([["a@b.c","Ann"],3,1,null,[null,"2.0"]])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->user.name, "Ann");
  EXPECT_EQ(m->credits, 3.0);
  EXPECT_EQ(m->base_only_credits, 1.0);
  EXPECT_FALSE(m->concurrency);
  EXPECT_EQ(m->latest_version.macos, "2.0");
  EXPECT_FALSE(parse_me_json(R"([["a@b.c","Ann"],3,1,null])"));            // four values
  EXPECT_FALSE(parse_me_json(R"([["a@b.c","Ann"],3,1,null,[null,null],1])"));  // six values
  // Refused both for the empty user array and for having two values instead of five.
  EXPECT_FALSE(parse_me_json(R"([[],[]])"));
}

// The failure text names the key at fault, for a missing key and for a repeated one alike.
TEST(MeRecord, MessagesNameTheKey) {
  auto missing = parse_me_json(me(R"("credits":1)"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("latestVersion"), std::string::npos) << missing.error();
  auto twice = parse_me_json(me(R"("credits":1,"credits":1,"latestVersion":{})"));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("credits"), std::string::npos) << twice.error();
}

// Both fields must be strings, present and non-null; the array form is [imaging, since], and empty
// or non-JSON text is refused.
TEST(StatusRecord, BothFieldsRequired) {
  auto s = parse_status_json(R"({"imaging":"sideways","since":"Tuesday"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (Status{"sideways", "Tuesday"}));  // the word is passed on untested
  EXPECT_FALSE(parse_status_json(R"({"imaging":"ok"})"));
  EXPECT_FALSE(parse_status_json(R"({"imaging":"ok","since":null})"));
  EXPECT_FALSE(parse_status_json(R"({"imaging":1,"since":"x"})"));
  EXPECT_TRUE(parse_status_json(R"(["ok","now"])"));
  EXPECT_FALSE(parse_status_json(R"(["ok"])"));
  EXPECT_FALSE(parse_status_json("not json"));
  EXPECT_FALSE(parse_status_json(""));
}

// Object and array entries may be mixed in one list and keep their order; an array entry's values
// are id, readPagePrice, pagePrice, linePrice, base.
TEST(ModelsRecord, OffersInOrder) {
  auto m = parse_models_json(
      R"({"models":[{"id":"b","readPagePrice":3,"pagePrice":2.5,"linePrice":0.1,"base":true},)"
      R"(["a",1,1,1,false]],"default":"zzz"})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->models.size(), 2u);
  EXPECT_EQ(m->models[0], (ModelOffer{"b", 3.0, 2.5, 0.1, true}));
  EXPECT_EQ(m->models[1].id, "a");
  EXPECT_EQ(m->default_model, "zzz");  // not compared with the offers

  // An empty list and an empty default string are both accepted.
  auto empty = parse_models_json(R"({"models":[],"default":""})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->models.empty());
  // Refused: base absent or given as 1 rather than a boolean, models given as an object, default
  // absent or null.
  const char* failing[] = {
      R"({"models":[{"id":"b","readPagePrice":3,"pagePrice":2,"linePrice":1}],"default":"b"})",            // no base
      R"({"models":[{"id":"b","readPagePrice":3,"pagePrice":2,"linePrice":1,"base":1}],"default":"b"})",   // 1 for base
      R"({"models":{},"default":"b"})",
      R"({"models":[]})",
      R"({"models":[],"default":null})",
  };
  for (const char* text : failing) EXPECT_FALSE(parse_models_json(text)) << text;
}

// The object's verification_uri ("x") is not kept: the record holds verification_uri_complete; the
// array form gives the five kept values in the record's order, and an interval of 0 is accepted.
TEST(DeviceCodeRecord, AllFiveRequired) {
  auto d = parse_device_code_json(
      R"({"device_code":"D","user_code":"U","verification_uri":"x","verification_uri_complete":"https://v/?c=U","expires_in":600,"interval":0})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, (DeviceCode{"D", "U", "https://v/?c=U", 600, 0}));
  EXPECT_TRUE(parse_device_code_json(R"(["D","U","u",1,2])"));
  auto no_interval =
      parse_device_code_json(R"({"device_code":"D","user_code":"U","verification_uri_complete":"u","expires_in":1})");
  ASSERT_FALSE(no_interval);
  EXPECT_NE(no_interval.error().find("interval"), std::string::npos) << no_interval.error();
  // expires_in must be a non-negative integer: -1 and 1.5 are both refused.
  EXPECT_FALSE(parse_device_code_json(
      R"({"device_code":"D","user_code":"U","verification_uri_complete":"u","expires_in":-1,"interval":1})"));
  EXPECT_FALSE(parse_device_code_json(
      R"({"device_code":"D","user_code":"U","verification_uri_complete":"u","expires_in":1.5,"interval":1})"));
}

}  // namespace
}  // namespace lurafe::cloud
