/*
 * Exercises the font set reader, writer and lookups against fixed documents and hand-built sets.
 * The parse cases each derive a document from one base text by a single substitution, then check
 * either that it passes or the exact error message, including line and column. The write tests
 * compare the compact output byte for byte and round-trip it through the reader and through
 * Python's JSON module. The lookup tests build a set shaped like the program's own and check
 * dialogue family choice, fallback order and name matching, and the last test covers the three
 * name comparisons.
 */
#include "fonts/font_set.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "fonts/names.h"

namespace lurafe::fonts {
namespace {

// Only these two file names count as carried; the transparent `std::less<>` lets `find` take a
// `string_view` without building a `std::string`.
const std::set<std::string, std::less<>> kCarried{"PlaypenSans[wght].ttf", "ComicNeue-Regular.ttf"};
bool carried(std::string_view file) { return kCarried.find(file) != kCarried.end(); }

// One family with one face; each case below edits it in one place.
constexpr std::string_view kBase =
    R"({"v":1,"families":[{"family":"Comic Neue","role":"dialogue","languages":["en"],"faces":[)"
    R"({"file":"ComicNeue-Regular.ttf","weight":400,"style":"normal","bytes":57248,"sha256":"ab"}]}]})";

// An empty `from` returns `to` as the whole document; otherwise only the first occurrence is
// replaced. For example, edit("\"v\":1", "\"v\":2") yields the base with format 2.
std::string edit(std::string_view from, std::string_view to) {
  std::string doc(kBase);
  if (from.empty()) return std::string(to);
  const auto at = doc.find(from);
  // A missing `from` records a failure but still returns the unedited base, so the case runs on
  // and reports its own result too.
  if (at == std::string::npos) ADD_FAILURE() << "no " << from << " in the base document";
  else doc.replace(at, from.size(), to);
  return doc;
}

struct Case {
  const char* name;
  std::string_view from;  // empty: `to` is the whole document
  std::string_view to;
  const char* message;    // empty: the set passes
};

// Columns count from 1 in the edited document, so any change to kBase shifts the expected columns.
// For "v twice" the text reads {"v":1,"v" and column 10 is the closing quote of the second key;
// for "format beyond u32" the ten digits after {"v": end at column 15.
TEST(FontSetParse, EdgeCasesGiveTheWinningMessage) {
  // Among the cases below: tags compare byte for byte ("en-US" and "EN" fail), a dialogue family
  // with no faces still satisfies the English check, the English check wins over the carried
  // check, a reversed weight range is kept, a one-key object is taken as a role, an integer past
  // u64 is reported as floating point, and every struct also reads from a positional array in
  // field order (7 face fields, 6 family fields, 2 set fields).
  const Case cases[] = {
      {"base", "\"v\":1", "\"v\":1", ""},
      {"format 2", "\"v\":1", "\"v\":2", "font set format 2 is not known"},
      {"format beyond u32", "\"v\":1", "\"v\":4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"no v", "\"v\":1,", "", "missing field `v` at line 1 column 176"},
      {"v twice", "\"v\":1", "\"v\":1,\"v\":1", "duplicate field `v` at line 1 column 10"},
      {"family twice", "\"family\":\"Comic Neue\"", "\"family\":\"Comic Neue\",\"family\":\"X\"",
       "duplicate field `family` at line 1 column 50"},
      {"only narration lists en", "\"role\":\"dialogue\"", "\"role\":\"narration\"",
       "the font set has no dialogue face for English"},
      {"dialogue lists en-US", "[\"en\"]", "[\"en-US\"]", "the font set has no dialogue face for English"},
      {"dialogue lists EN", "[\"en\"]", "[\"EN\"]", "the font set has no dialogue face for English"},
      {"english family without faces", "\"faces\":[{", "\"faces\":[]},{\"family\":\"B\",\"role\":\"sfx\","
                                                         "\"languages\":[],\"faces\":[{", ""},
      {"bundled face not carried", "\"file\":\"ComicNeue-Regular.ttf\"",
       "\"file\":\"PlaypenSans.ttf\",\"bundled\":true", "PlaypenSans.ttf is not a face this app carries"},
      {"same face not bundled", "\"file\":\"ComicNeue-Regular.ttf\"",
       "\"file\":\"PlaypenSans.ttf\",\"bundled\":false", ""},
      {"same face, bundled missing", "\"file\":\"ComicNeue-Regular.ttf\"", "\"file\":\"PlaypenSans.ttf\"", ""},
      {"carried face bundled", "\"sha256\":\"ab\"", "\"sha256\":\"ab\",\"bundled\":true", ""},
      {"english checked before carried faces", "[\"en\"],\"faces\":[{\"file\":\"ComicNeue-Regular.ttf\"",
       "[\"fr\"],\"faces\":[{\"file\":\"X.ttf\",\"bundled\":true", "the font set has no dialogue face for English"},
      {"weight range of one", "\"weight\":400", "\"weight\":400,\"weight_range\":[400]",
       "invalid length 1, expected a tuple of size 2 at line 1 column 153"},
      {"weight range of three", "\"weight\":400", "\"weight\":400,\"weight_range\":[1,2,3]",
       "invalid length 3, expected a tuple of size 2 at line 1 column 155"},
      {"weight range reversed", "\"weight\":400", "\"weight\":400,\"weight_range\":[800,100]", ""},
      {"weight range null", "\"weight\":400", "\"weight\":400,\"weight_range\":null", ""},
      {"weight 1.0", "\"weight\":400", "\"weight\":1.0",
       "invalid type: floating point `1.0`, expected u16 at line 1 column 132"},
      {"weight 4e2", "\"weight\":400", "\"weight\":4e2",
       "invalid type: floating point `4e2`, expected u16 at line 1 column 132"},
      {"weight beyond u16", "\"weight\":400", "\"weight\":65536",
       "invalid value: integer `65536`, expected u16 at line 1 column 134"},
      {"negative weight", "\"weight\":400", "\"weight\":-1",
       "invalid value: integer `-1`, expected u16 at line 1 column 131"},
      {"weight as text", "\"weight\":400", "\"weight\":\"400\"",
       "invalid type: string \"400\", expected u16 at line 1 column 134"},
      {"largest size", "\"bytes\":57248", "\"bytes\":18446744073709551615", ""},
      {"size beyond u64", "\"bytes\":57248", "\"bytes\":18446744073709551616",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 178"},
      {"role with a capital", "\"role\":\"dialogue\"", "\"role\":\"Dialogue\"",
       "unknown variant `Dialogue`, expected one of `dialogue`, `narration`, `sfx` at line 1 column 59"},
      {"role as a one-key object", "\"role\":\"dialogue\"", "\"role\":{\"dialogue\":null}", ""},
      {"role as a number", "\"role\":\"dialogue\"", "\"role\":3",
       "invalid type: integer `3`, expected enum FamilyRole at line 1 column 50"},
      {"style oblique", "\"style\":\"normal\"", "\"style\":\"oblique\"",
       "unknown variant `oblique`, expected one of `normal`, `italic` at line 1 column 150"},
      {"bundled as text", "\"sha256\":\"ab\"", "\"sha256\":\"ab\",\"bundled\":\"yes\"",
       "invalid type: string \"yes\", expected a boolean at line 1 column 193"},
      {"license null", "\"languages\"", "\"license\":null,\"languages\"",
       "invalid type: null, expected a string at line 1 column 74"},
      {"unknown keys everywhere", "\"weight\":400", "\"weight\":400,\"hint\":{\"a\":[1.5]}", ""},
      {"unknown keys in set and family", "\"v\":1", "\"x\":[],\"v\":1", ""},
      {"face as text", "[{\"file\"", "[\"x\",{\"file\"",
       "invalid type: string \"x\", expected struct SetFace at line 1 column 91"},
      {"families as object", "", R"({"v":1,"families":{}})",
       "invalid type: map, expected a sequence at line 1 column 20"},
      {"set as number", "", "5", "invalid type: integer `5`, expected struct FontSet at line 1 column 1"},
      {"face as a short array", "", R"({"v":1,"families":[["A","dialogue",["en"],"","",[["f",1,null,"normal",1,"x"]]]]})",
       "invalid length 6, expected struct SetFace with 7 elements at line 1 column 76"},
      {"family as a short array", "", R"({"v":1,"families":[["A","dialogue",["en"],"",[]]]})",
       "invalid length 5, expected struct SetFamily with 6 elements at line 1 column 48"},
      {"set as a long array", "", R"([1,[],3])", "invalid length 3, expected struct FontSet with 2 elements at line 1 column 8"},
      {"all in array form", "",
       R"([1,[["A","dialogue",["en"],"","",[["f",1,[1,2],"italic",1,"x",false]]]]])", ""},
      {"trailing text", "]}]}", "]}]} x", "trailing characters at line 1 column 184"},
      {"languages hold a number", "[\"en\"]", "[\"en\",7]",
       "invalid type: integer `7`, expected a string at line 1 column 79"},
      {"place on a later line", "", "{\"v\":1,\r\n \"families\": 4}",
       "invalid type: integer `4`, expected a sequence at line 2 column 14"},
  };
  // Each case runs through the checked parser with the two-file carried list above.
  for (const Case& c : cases) {
    const std::string doc = edit(c.from, c.to);
    auto set = FontSet::parse(doc, carried);
    // An empty message means the case must pass.
    if (*c.message == '\0') {
      // The ternary only asks for the error when parsing failed, so a passing case never calls
      // `error()` on a success.
      EXPECT_TRUE(set.has_value()) << c.name << ": " << (set ? "" : set.error().to_string());
    } else {
      // ASSERT stops the test at the first case that wrongly passes, so `error()` on the next line
      // is never reached on a success; later cases then do not run.
      ASSERT_FALSE(set.has_value()) << c.name;
      EXPECT_EQ(set.error().to_string(), c.message) << c.name;
    }
  }
}

// Empty input, an unclosed brace, a trailing comma and a thousand open brackets must each fail,
// and every message must end with a location.
TEST(FontSetParse, SyntaxErrorsAndDepthFail) {
  for (const std::string& doc : {std::string(), std::string("{"), std::string("{\"v\":1,}"),
                                std::string("{\"v\":1,\"families\":[],\"x\":") + std::string(1000, '[')}) {
    auto set = FontSet::parse(doc, carried);
    ASSERT_FALSE(set.has_value()) << doc.substr(0, 40);
    EXPECT_NE(set.error().to_string().find(" at line 1 column "), std::string::npos) << set.error().to_string();
  }
  // For these, the full message text is fixed, including the location.
  const std::pair<const char*, const char*> messages[] = {
      {"{\"v\":1} x", "trailing characters at line 1 column 9"},
      {"[1,", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
              "at line 1 column 3"},
      {"{\"v\" 1}", "syntax error while parsing object separator - unexpected number literal; expected ':' "
                   "at line 1 column 6"},
  };
  for (const auto& [doc, message] : messages) {
    auto set = FontSet::parse(doc, carried);
    ASSERT_FALSE(set.has_value()) << doc;
    EXPECT_EQ(set.error().to_string(), message);
  }
  // The five characters of {"x": come first, so column 133 is the 128th '['; nesting fails there,
  // well short of the 200 brackets supplied.
  auto deep = FontSet::parse(std::string("{\"x\":") + std::string(200, '['), carried);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 133");
}

// Absent license and source read as empty strings and an absent `bundled` as false; a reversed
// weight range keeps its order.
TEST(FontSetParse, ReadKeepsValuesAsGiven) {
  auto set = FontSet::parse(edit("\"weight\":400", "\"weight\":400,\"weight_range\":[800,100]"), carried);
  ASSERT_TRUE(set.has_value());
  const SetFace& face = set->families.at(0).faces.at(0);
  ASSERT_TRUE(face.weight_range.has_value());
  EXPECT_EQ(face.weight_range->first, 800);
  EXPECT_EQ(face.weight_range->second, 100);
  EXPECT_EQ(set->families[0].license, "");
  EXPECT_EQ(set->families[0].source, "");
  EXPECT_FALSE(face.bundled);
  // The unchecked reader takes what the checks refuse.
  EXPECT_TRUE(FontSet::read(edit("\"v\":1", "\"v\":2")).has_value());
}

// The values stress the writer: a non-ASCII family name with escaped quotes, the largest u64 size,
// one absent and one present weight range, both styles and both values of `bundled`.
FontSet sample_set() {
  FontSet set;
  set.families.push_back(SetFamily{"Zen 角ゴシック \"New\"", FamilyRole::Narration, {"ja"}, "", "", {
      SetFace{"Zen.ttf", 500, std::nullopt, FaceStyle::Normal, 18446744073709551615ull, "0f", false}}});
  set.families.push_back(SetFamily{"Comic Neue", FamilyRole::Dialogue, {"en", "pt-BR"}, "OFL-1.1", "here", {
      SetFace{"ComicNeue-Regular.ttf", 400, std::pair<std::uint16_t, std::uint16_t>{100, 800}, FaceStyle::Italic, 1,
              "ab", true}}});
  return set;
}

TEST(FontSetWrite, CompactEveryKeyInOrder) {
  const FontSet set = sample_set();
  const std::string text = set.encode();
  EXPECT_EQ(text,
            R"({"v":1,"families":[{"family":"Zen 角ゴシック \"New\"","role":"narration","languages":["ja"],)"
            R"("license":"","source":"","faces":[{"file":"Zen.ttf","weight":500,"weight_range":null,)"
            R"("style":"normal","bytes":18446744073709551615,"sha256":"0f","bundled":false}]},)"
            R"({"family":"Comic Neue","role":"dialogue","languages":["en","pt-BR"],"license":"OFL-1.1",)"
            R"("source":"here","faces":[{"file":"ComicNeue-Regular.ttf","weight":400,"weight_range":[100,800],)"
            R"("style":"italic","bytes":1,"sha256":"ab","bundled":true}]}]})");
  // The checked parse passes: Comic Neue is a dialogue family listing "en", and its bundled face
  // ComicNeue-Regular.ttf is in kCarried.
  auto back = FontSet::parse(text, carried);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, set);
  EXPECT_EQ(back->encode(), text);

  // Python's reader (exact with 64-bit integers, unlike jq) writes the same compact document back.
  test::TempDir dir;
  const auto file = dir.path() / "set.json";
  test::write_all(file, std::vector<std::uint8_t>(text.begin(), text.end()));
  // Compact separators and `ensure_ascii=False` make Python's output directly comparable with
  // `encode`.
  EXPECT_EQ(test::run("/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load("
                      "open(sys.argv[1], encoding=\"utf-8\")), separators=(\",\", \":\"), ensure_ascii=False))' " +
                      file.string()),
            text);
}

// Each edit changes one field at a different depth; the swap shows that family order takes part in
// equality.
TEST(FontSetWrite, EqualityComparesEveryField) {
  const FontSet a = sample_set();
  FontSet b = a;
  EXPECT_EQ(a, b);
  b.families[1].faces[0].weight_range.reset();
  EXPECT_NE(a, b);
  b = a;
  b.families[0].license = "x";
  EXPECT_NE(a, b);
  b = a;
  std::swap(b.families[0], b.families[1]);
  EXPECT_NE(a, b);
  b = a;
  b.v = 2;
  EXPECT_NE(a, b);
}

// The families, roles, languages and carried faces of the set the program is built with.
FontSet shipped_like_set() {
  // These seven tags all share the Latin families.
  const std::vector<std::string> latin{"en", "es-419", "pt-BR", "fr", "it", "de", "id"};
  struct Row {
    const char* family;
    FamilyRole role;
    std::vector<std::string> languages;
    bool carried;
  };
  // Row order matters: lookups take the first match, so Playpen Sans is the first dialogue family
  // for every Latin tag. The `carried` flag becomes the face's `bundled` field.
  const std::vector<Row> rows{
      {"Playpen Sans", FamilyRole::Dialogue, latin, true},
      {"Comic Neue", FamilyRole::Dialogue, latin, true},
      {"Patrick Hand", FamilyRole::Dialogue, latin, false},
      {"Archivo Narrow", FamilyRole::Narration, latin, false},
      {"Bangers", FamilyRole::Sfx, latin, false},
      {"Source Han Sans CN", FamilyRole::Dialogue, {"zh-Hans"}, true},
      {"Source Han Sans TW", FamilyRole::Dialogue, {"zh-Hant"}, true},
      {"LXGW WenKai TC", FamilyRole::Narration, {"zh-Hans", "zh-Hant"}, false},
      {"Noto Sans JP", FamilyRole::Dialogue, {"ja"}, false},
      {"M PLUS Rounded 1c", FamilyRole::Dialogue, {"ja"}, false},
      {"Noto Sans KR", FamilyRole::Dialogue, {"ko"}, false},
  };
  FontSet set;
  // Each family gets one face named after it, with "bundled" set from the row.
  for (const Row& r : rows) {
    set.families.push_back(SetFamily{r.family, r.role, r.languages, "OFL-1.1", "", {
        SetFace{std::string(r.family) + ".ttf", 400, std::nullopt, FaceStyle::Normal, 1, "00", r.carried}}});
  }
  return set;
}

// "ja" finds Noto Sans JP although its face is not bundled; "pt-br" misses the byte match and
// falls to the first dialogue family listing "en". With no dialogue roles, the fixed name is
// returned; with Playpen Sans removed, Comic Neue is first for "en".
TEST(FontSetLookup, DialogueFamilyAndFallbacks) {
  const FontSet set = shipped_like_set();
  EXPECT_EQ(set.dialogue_family_for("ja"), "Noto Sans JP");
  EXPECT_EQ(set.dialogue_family_for("pt-BR"), "Playpen Sans");
  EXPECT_EQ(set.dialogue_family_for("pt-br"), "Playpen Sans");  // through the English fallback
  EXPECT_EQ(set.dialogue_family_for("ko"), "Noto Sans KR");
  FontSet no_dialogue = set;
  for (SetFamily& f : no_dialogue.families) f.role = FamilyRole::Sfx;
  EXPECT_EQ(no_dialogue.dialogue_family_for("ja"), "Playpen Sans");
  FontSet english_second = set;
  english_second.families.erase(english_second.families.begin());
  EXPECT_EQ(english_second.dialogue_family_for("xx"), "Comic Neue");

  using V = std::vector<std::string>;
  // After the language's family come the dialogue families with a bundled face, in set order.
  // Patrick Hand and M PLUS Rounded 1c are dialogue families but unbundled, so they never appear;
  // for "zh-Hant", Source Han Sans TW is not repeated.
  EXPECT_EQ(set.fallback_families("ja"),
            (V{"Noto Sans JP", "Playpen Sans", "Comic Neue", "Source Han Sans CN", "Source Han Sans TW"}));
  EXPECT_EQ(set.fallback_families("zh-Hant"),
            (V{"Source Han Sans TW", "Playpen Sans", "Comic Neue", "Source Han Sans CN"}));
  const V latin{"Playpen Sans", "Comic Neue", "Source Han Sans CN", "Source Han Sans TW"};
  // For "en", a missing tag or an unknown one, the language's family is Playpen Sans, which is
  // also the first bundled family, so it appears once.
  EXPECT_EQ(set.fallback_families("en"), latin);
  EXPECT_EQ(set.fallback_families(std::nullopt), latin);
  EXPECT_EQ(set.fallback_families("tlh"), latin);
  // An empty set still yields the fixed default name.
  EXPECT_EQ(FontSet{}.fallback_families(std::nullopt), V{"Playpen Sans"});
  EXPECT_EQ(default_family_list(), V{"Playpen Sans"});
}

TEST(FontSetLookup, FindByNameIgnoresAsciiCaseOnly) {
  const FontSet set = shipped_like_set();
  for (const char* name : {"Comic Neue", "comic neue", "COMIC NEUE"}) {
    const SetFamily* f = find_by_name(set, name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->family, "Comic Neue");
  }
  // A doubled space or a shortened name does not match: there is no trimming or prefix matching.
  EXPECT_EQ(find_by_name(set, "Comic  Neue"), nullptr);
  EXPECT_EQ(find_by_name(set, "Comic Neu"), nullptr);
}

TEST(FontNames, ThreeComparisons) {
  // Tags compare exactly, so case differences in region subtags do not match.
  EXPECT_TRUE(tags_equal("pt-BR", "pt-BR"));
  EXPECT_FALSE(tags_equal("pt-BR", "pt-br"));
  EXPECT_TRUE(family_names_equal("Noto Sans JP", "noto SANS jp"));
  EXPECT_FALSE(family_names_equal("Déjà", "DÉJÀ"));  // only ASCII letters fold
  EXPECT_FALSE(family_names_equal("A[", "a{"));     // '[' and '{' differ by the case bit yet are not letters
  EXPECT_FALSE(family_names_equal("ab", "abc"));
  // Unlike `family_names_equal`, the key lowercases non-ASCII letters as well.
  EXPECT_EQ(computer_family_key("DÉJÀ Vu Sans"), "déjà vu sans");
  EXPECT_EQ(computer_family_key("İ"), "i\xCC\x87");  // the full mapping, not a one-to-one table
  EXPECT_EQ(computer_family_key("ΣΊΣΥΦΟΣ"), "σίσυφος");  // the final-sigma rule needs no locale
}

}  // namespace
}  // namespace lurafe::fonts
