/*
 * Tests the project setting records: their exact bytes, their decode errors, the Webtoon fit
 * check, the defaults that the helpers give for absent components, and that webtoon_or_none turns
 * any read failure into none. Expected bytes are written as hex through the shared test helpers.
 * Decode results become text, so a single table can hold both successes and error messages for six
 * record types.
 */
#include "scene/components/page_readers.h"
#include "scene/stored/project_components.h"

#include <gtest/gtest.h>

#include "scene/state/snapshot.h"
#include "scene/stored/test_bytes.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using testing::decoded;
using testing::encoded;
using testing::hex;

// Reduces any result to "ok" or its error message, so cases of different record types compare as
// plain strings.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error().message();
}

// Builds expected bytes where a literal text such as a file name sits between two hex runs.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, std::string_view text, std::vector<std::uint8_t> b) {
  a.insert(a.end(), text.begin(), text.end());
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each record starts with revision byte 01; a text is its length then its bytes, so
// ProjectModel{"m"} is 01, length 01, then 6D. An empty optional and an empty count are each a
// single 00.
TEST(ProjectSettingRecords, Bytes) {
  EXPECT_EQ(encoded(Project{}), hex("01 00 00"));
  EXPECT_EQ(encoded(ProjectModel{"m"}), hex("01 01 6D"));
  EXPECT_EQ(encoded(ProjectContext{"{}"}), hex("01 02 7B 7D"));
  EXPECT_EQ(encoded(TranslatorNotes{""}), hex("01 00"));  // empty notes stay a component
  EXPECT_EQ(encoded(TranslationOrder{false}), hex("01 00"));
  EXPECT_EQ(encoded(ReadingDirection{true}), hex("01 01"));

  // FB 20 03 is the varint 800 (0x0320, low byte first), then 00 slices, 02 heights, and 1200 and
  // 1300 as raw bytes B0 04 00 00 and 14 05 00 00.
  EXPECT_EQ(encoded(Webtoon{800, {}, {1200, 1300}}), hex("01 FB 20 03 00 02 B0 04 00 00 14 05 00 00"));
  // Page heights are packed as four raw bytes, the other numbers are varints.
  const Webtoon one{800, {{"a.png", 1200}}, {1200}};
  // A slice is its own revision 01, the name (length 05, then "a.png") and the varint height FB B0
  // 04, which is 1200.
  EXPECT_EQ(encoded(one), cat(hex("01 FB 20 03 01 01 05"), "a.png", hex("FB B0 04 01 B0 04 00 00")));
  EXPECT_EQ(decoded<Webtoon>(encoded(one)).value(), one);
  EXPECT_EQ(encoded(Webtoon{}), hex("01 00 00 00"));
  EXPECT_EQ(decoded<Webtoon>(hex("01 00 00 00")).value(), Webtoon{});
}

// Each byte string is decoded as the record type its case names. Revision mismatches name the
// record type, including the nested WebtoonSlice, and a bool byte other than 00 or 01 is rejected.
TEST(ProjectSettingRecords, DecodeErrors) {
  struct Case {
    int type;  // 0 TranslationOrder, 1 ReadingDirection, 2 Webtoon, 3 ProjectModel, 4 ProjectContext, 5 TranslatorNotes
    std::string bytes;
    std::string result;
  };
  const Case cases[] = {
      {0, "01 01", "ok"},
      {0, "01 02", "invalid byte value"},
      {0, "01", "failed to fill whole buffer"},
      {0, "02 01", "Invalid revision `2` for type `TranslationOrder`"},
      {1, "01 02", "invalid byte value"},
      {1, "03 00", "Invalid revision `3` for type `ReadingDirection`"},
      {1, "01 01 FF FF", "ok"},  // bytes after the last field are ignored
      {3, "02 00", "Invalid revision `2` for type `ProjectModel`"},
      {4, "02 00", "Invalid revision `2` for type `ProjectContext`"},
      {5, "02 00", "Invalid revision `2` for type `TranslatorNotes`"},
      {5, "01 02 61", "failed to fill whole buffer"},
      {2, "02", "Invalid revision `2` for type `Webtoon`"},
      {2, "01 00 01 02 00 00", "Invalid revision `2` for type `WebtoonSlice`"},
      // A width or slice height of 2^32 is too wide.
      {2, "01 FD 00 00 00 00 01 00 00 00 00 00", "doesn't fit the target integer type"},
      {2, "01 00 01 01 00 FD 00 00 00 00 01 00 00 00 00", "doesn't fit the target integer type"},
      {2, "01 FC FF FF FF FF 00 00", "ok"},
      // Three heights with eight bytes left.
      {2, "01 00 00 03 01 00 00 00 02 00 00 00", "failed to fill whole buffer"},
      // A height count whose byte size does not fit 64 bits, and the largest one that does.
      {2, "01 00 00 FD 00 00 00 00 00 00 00 40", "doesn't fit the target integer type"},
      {2, "01 00 00 FD FF FF FF FF FF FF FF 3F", "failed to fill whole buffer"},
      // A slice count far beyond the input.
      {2, "01 00 FD 00 00 00 00 00 01 00 00 01 00 00", "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    const auto bytes = hex(c.bytes);
    std::string got;
    switch (c.type) {
      case 0: got = outcome(decoded<TranslationOrder>(bytes)); break;
      case 1: got = outcome(decoded<ReadingDirection>(bytes)); break;
      case 2: got = outcome(decoded<Webtoon>(bytes)); break;
      case 3: got = outcome(decoded<ProjectModel>(bytes)); break;
      case 4: got = outcome(decoded<ProjectContext>(bytes)); break;
      case 5: got = outcome(decoded<TranslatorNotes>(bytes)); break;
    }
    // Success must match exactly, while an error only has to contain the expected text, because
    // the full message may carry more detail.
    if (c.result == "ok") {
      EXPECT_EQ(got, "ok") << c.bytes;
    } else {
      EXPECT_NE(got.find(c.result), std::string::npos) << c.bytes << " gave " << got;
    }
  }
  // The table only proves 01 decodes; this checks that it decodes to true.
  EXPECT_TRUE(decoded<TranslationOrder>(hex("01 01"))->translate_in_order);
}

// A fit needs the same count, the strip's width on every page and each height in order; swapped
// heights fail, and an empty strip fits no pages.
TEST(ProjectSettingRecords, WebtoonFit) {
  const Webtoon w{800, {}, {1200, 1300}};
  using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_TRUE(w.slices_fit(Sizes{{800, 1200}, {800, 1300}}));
  EXPECT_FALSE(w.slices_fit(Sizes{{800, 1200}}));
  EXPECT_FALSE(w.slices_fit(Sizes{{800, 1200}, {801, 1300}}));
  EXPECT_FALSE(w.slices_fit(Sizes{{800, 1300}, {800, 1200}}));
  EXPECT_TRUE(Webtoon{}.slices_fit(Sizes{}));
}

TEST(ProjectSettingRecords, Defaults) {
  EXPECT_TRUE(translates_in_order(std::nullopt));
  EXPECT_FALSE(translates_in_order(TranslationOrder{false}));

  EXPECT_EQ(chosen_model(std::nullopt), std::nullopt);
  EXPECT_EQ(chosen_model(ProjectModel{""}), std::nullopt);
  EXPECT_EQ(chosen_model(ProjectModel{" \t\n"}), std::nullopt);
  // A model that is not blank is returned as stored, surrounding spaces included.
  EXPECT_EQ(chosen_model(ProjectModel{" m "}), " m ");

  auto project = [](std::optional<std::string> source) {
    Project p;
    if (source) p.source_language = LanguageTag{*source};
    return p;
  };
  struct Case {
    std::optional<ReadingDirection> stored;
    std::optional<Project> project;
    bool rtl;
  };
  // A stored direction wins over the language; without one, only the exact bytes "ja" or "zh-Hant"
  // read right to left, so "zh-hant" does not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},  // no source language counts as "ja"
      {std::nullopt, project(std::nullopt), true},
      {std::nullopt, project("ja"), true},
      {std::nullopt, project("zh-Hant"), true},
      {std::nullopt, project("zh-hant"), false},
      {std::nullopt, project("en"), false},
      {ReadingDirection{false}, project("ja"), false},
      {ReadingDirection{true}, project("en"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(right_to_left(c.stored, c.project), c.rtl);
}

// Absent, undecodable and wrongly created components all read as none rather than as an error.
TEST(ProjectSettingRecords, WebtoonOrNoneDropsFailures) {
  using namespace testing;
  SceneState s = SceneState::empty({});
  EXPECT_EQ(webtoon_or_none(snapshot_of(s)), std::nullopt);

  const Webtoon w{640, {{"s1", 10}}, {5, 5}};
  s.insert_project_component(keys::key(keys::kProjectWebtoon), *build<kinds::Webtoon>(w, AcceptAll{}));
  EXPECT_EQ(webtoon_or_none(snapshot_of(s)), w);

  // Revision, width 0, no slices, then a height count of 9 with no bytes behind it, so decoding
  // fails.
  s.insert_project_component(keys::key(keys::kProjectWebtoon), comp(std::string_view("\x01\x00\x00\x09", 4)));
  EXPECT_EQ(webtoon_or_none(snapshot_of(s)), std::nullopt);
  // Bytes that decode correctly but are created with 2 as the first argument still read as none.
  auto bad_schema = *StoredComponent::create(2, encoded(w));
  s.insert_project_component(keys::key(keys::kProjectWebtoon), bad_schema);
  EXPECT_EQ(webtoon_or_none(snapshot_of(s)), std::nullopt);
}

}  // namespace
}  // namespace lurafe::scene
