/*
 * Tests the settings file round trip and its reading rules. The encoder's output is compared byte
 * for byte with golden files under testdata/cloud, and the changed golden file is read back into
 * an equal record. Partial objects and positional arrays fill missing fields with defaults. Every
 * malformed text in a list of bad inputs must fail the whole file rather than give a partly read
 * record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/test_support.h"
#include "cloud/settings.h"

namespace lurafe::cloud {
namespace {

// Resolves the name under LURAFE_SOURCE_DIR/testdata/cloud, so the test reads the checked-in files
// and not copies made next to the binary.
std::string golden(const std::string& name) {
  return test::read_text(std::filesystem::path(LURAFE_SOURCE_DIR) / "testdata" / "cloud" / name);
}

TEST(SavedSettingsFile, WritesTheFixedCompactForm) {
  EXPECT_EQ(encode_saved_settings(default_saved_settings()), golden("settings-defaults.json"));
  wire::SavedSettings s;
  s.keep_sound_effects = true;
  s.concurrency = 3;
  s.default_model = "m-1";
  s.fonts.added = {"Noto Serif", "Zen"};
  s.fonts.defaults = {{"fr", "Noto Serif"}, {"en", "Zen"}};
  EXPECT_EQ(encode_saved_settings(s), golden("settings-changed.json"));
  // Reading the writer's own output back must give an equal record, so the writer's key order and
  // the reader's positional field order have to agree.
  auto back = parse_saved_settings(golden("settings-changed.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SavedSettingsFile, ReadsPartialAndArrayForms) {
  struct Case {
    const char* text;
    bool keep;
    std::uint64_t concurrency;
    std::optional<std::string> model;
  };
  // A missing field keeps its default (keep false, concurrency 5 from kDefaultConcurrency, no
  // model). An empty string model stays present as "", null reads as none, the unknown "other"
  // member is skipped, and an array fills fields in key order.
  const Case cases[] = {
      {R"({"concurrency":3})", false, 3, std::nullopt},
      {" \t\r\n{}\n", false, 5, std::nullopt},
      {R"({"concurrency":12,"other":{"x":[1,2]},"default_model":""})", false, 12, ""},
      {R"({"concurrency":0})", false, 0, std::nullopt},
      {R"({"default_model":null,"keep_sound_effects":true})", true, 5, std::nullopt},
      {R"([true,2])", true, 2, std::nullopt},
      {R"([false,4,"m",{"added":["A"]}])", false, 4, "m"},
      {R"([])", false, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = parse_saved_settings(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->keep_sound_effects, c.keep) << c.text;
    EXPECT_EQ(s->concurrency, c.concurrency) << c.text;
    EXPECT_EQ(s->default_model, c.model) << c.text;
  }
}

TEST(SavedSettingsFile, FontPreferences) {
  // The repeated "en" gives "B" because the tree keeps the last duplicate inside defaults, and the
  // unknown "x" is skipped. A one-element fonts array fills only added.
  auto s = parse_saved_settings(R"({"fonts":{"defaults":{"en":"A","en":"B","ko":"C"},"x":1}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->fonts.added.empty());
  EXPECT_EQ(s->fonts.defaults, (std::map<std::string, std::string>{{"en", "B"}, {"ko", "C"}}));
  auto listed = parse_saved_settings(R"({"fonts":[["A","B"]]})");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->fonts.added, (std::vector<std::string>{"A", "B"}));
}

TEST(SavedSettingsFile, RefusesWholeFileForAnyWrongPart) {
  // Among these, 2^64 overflows uint64, 5.0 and 5e0 are refused although integral, a record key
  // given twice and trailing text both fail, null is not accepted for the fonts record, and a
  // fifth array element has no field to fill.
  const char* bad[] = {
      "",
      R"({"concurrency":-1})",
      R"({"concurrency":2.5})",
      R"({"concurrency":5.0})",
      R"({"concurrency":5e0})",
      R"({"concurrency":"5"})",
      R"({"concurrency":18446744073709551616})",
      R"({"concurrency":3,"concurrency":3})",
      R"({"keep_sound_effects":true} x)",
      R"({"keep_sound_effects":1})",
      R"({"default_model":7})",
      R"({"fonts":{"added":[],"added":[]}})",
      R"({"fonts":{"added":"A"}})",
      R"({"fonts":{"added":[1]}})",
      R"({"fonts":{"defaults":{"en":null}}})",
      R"({"fonts":null})",
      R"([false,5,null,{},"extra"])",
      R"("settings")",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_saved_settings(text)) << text;
}

}  // namespace
}  // namespace lurafe::cloud
