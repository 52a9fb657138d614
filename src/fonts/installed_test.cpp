/*
 * Tests the installed-font listing in three ways. round_weight is checked against a table of
 * inputs. list_installed_families is checked against an in-memory FakeSource that serves fixture
 * font files. The same listing is then taken through FontconfigSource on a private configuration
 * and compared with a Python fontTools script's reading of the same files. test_fonts builds the
 * fixture fonts once per test program by running a Python script into a temporary directory. The
 * fontconfig test also copies DejaVu fonts from a fixed system path, so it needs python3 and those
 * files.
 */
#include "fonts/installed.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "fonts/fontconfig_source.h"
#include "fonts/names.h"

namespace lurafe::fonts {
namespace {

namespace fs = std::filesystem;
using Faces = std::vector<InstalledFace>;
using Tags = std::vector<std::string>;

InstalledFace face(std::uint16_t weight, InstalledStyle style) { return InstalledFace{"", std::nullopt, weight, style}; }

// The small fonts the fixture script builds with fontTools, made once for the whole test program.
const fs::path& test_fonts() {
  // Both statics are initialised on the first call only, and the directory lives until program
  // exit, so every test reads the same built files.
  static test::TempDir dir("lurafe-fonts");
  static const bool made = [] {
    int status = -1;
    test::run("/usr/bin/python3 " LURAFE_SOURCE_DIR "/testdata/fonts/make_fonts.py " + dir.path().string(), &status);
    return status == 0;
  }();
  // The check runs on every call, so a failed build fails each test that uses the fonts and not
  // only the first one.
  EXPECT_TRUE(made);
  return dir.path();
}

// A one-family set is enough for find_by_name to exclude that family from a listing.
FontSet set_with(std::string family) {
  FontSet set;
  set.families.push_back(SetFamily{std::move(family), FamilyRole::Dialogue, {"en"}, "", "", {}});
  return set;
}

// Serves names, faces and file bytes from plain maps. names is kept apart from families so that a
// name with no family entry can still be listed. open_file gives null for an unknown path, which
// stands for an unreadable file.
class FakeSource final : public SystemFontSource {
 public:
  std::vector<std::string> names;
  std::map<std::string, std::vector<SystemFace>, std::less<>> families;
  std::map<std::string, FileBytes> files;

  std::vector<std::string> family_names() override { return names; }
  std::optional<std::vector<SystemFace>> find_family(std::string_view name) override {
    const auto it = families.find(name);
    if (it == families.end()) return std::nullopt;
    return it->second;
  }
  FileBytes open_file(const std::string& path) override {
    const auto it = files.find(path);
    return it == files.end() ? nullptr : it->second;
  }

  // Appends the name in call order, and that order decides which spelling survives among same-key
  // names.
  void add(const std::string& name, std::vector<SystemFace> faces) {
    names.push_back(name);
    families[name] = std::move(faces);
  }
  void file(const std::string& path, const fs::path& from) {
    files[path] = std::make_shared<const std::vector<std::uint8_t>>(test::read_all(from));
  }
};

// -0.4 rounds to zero, and -3 is clamped to 0. 70000 and infinity are clamped to 65535, and NaN
// gives 0.
TEST(InstalledFonts, WeightsRoundHalfAwayFromZeroWithinU16) {
  const std::pair<double, std::uint16_t> cases[] = {{399.6, 400}, {400.4, 400}, {399.5, 400}, {400.5, 401},
                                                    {0.5, 1},     {-0.4, 0},    {-3, 0},      {70000, 65535},
                                                    {NAN, 0},     {INFINITY, 65535}};
  for (const auto& [in, out] : cases) EXPECT_EQ(round_weight(in), out) << in;
}

TEST(InstalledFonts, ListingSortsDropsAndCovers) {
  const fs::path& dir = test_fonts();
  FakeSource src;
  src.file("latin", dir / "PlainLatin-Regular.ttf");
  src.file("hans", dir / "HansOnly-Regular.ttf");
  src.file("symbol", dir / "SymbolPi-Regular.ttf");
  // Four bytes that FreeType cannot open as a face. The family using them is still listed, but it
  // gets no languages.
  src.files["junk"] = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'});
  const SystemFace latin{"latin", 0, 400, InstalledStyle::Normal};

  src.add("zeta", {SystemFace{"hans", 0, 400, InstalledStyle::Normal}});
  // Both spellings match the set's family ignoring ASCII case, so neither is listed.
  src.add("Comic Neue", {latin});  // a set family, listed by the computer in another case below
  src.add("comic neue", {latin});
  // Twin and TWIN share the key "twin". The stable sort keeps Twin first, so TWIN is dropped
  // before its file is ever read.
  src.add("Twin", {SystemFace{"latin", 0, 300, InstalledStyle::Normal}});
  src.add("TWIN", {SystemFace{"hans", 0, 900, InstalledStyle::Normal}});
  // 399.6 and 400.4 both round to 400 and merge into one face. Sorting then yields Normal 400,
  // Italic 100, Italic 700 and Oblique 700.
  src.add("Alpha", {SystemFace{"latin", 0, 700, InstalledStyle::Oblique}, SystemFace{"latin", 0, 399.6, InstalledStyle::Normal},
                    SystemFace{"latin", 0, 700, InstalledStyle::Italic}, SystemFace{"latin", 0, 400.4, InstalledStyle::Normal},
                    SystemFace{"latin", 0, 100, InstalledStyle::Italic}});
  src.add("Symbols", {SystemFace{"symbol", 0, 400, InstalledStyle::Normal}});
  src.add("Junk", {SystemFace{"junk", 0, 400, InstalledStyle::Normal}});
  // This path has no file in the map, so open_file gives null and the family is skipped.
  src.add("Unreadable", {SystemFace{"missing", 0, 400, InstalledStyle::Normal}});
  // A family with no faces is skipped.
  src.add("Empty", {});
  // This name has no family entry, so find_family gives none and the name is skipped.
  src.names.push_back("Not Found");
  src.add("Élan", {latin});  // sorts by its lowercase form, after every ASCII name
  src.add("beta", {SystemFace{"latin", 7, 400, InstalledStyle::Normal}});  // no face at that index

  const auto list = list_installed_families(src, set_with("Comic Neue"));
  std::vector<std::string> names;
  for (const InstalledFamily& f : list) names.push_back(f.name);
  // The keys sort as alpha, beta, junk, symbols, twin and zeta, then élan, whose first byte is
  // above every ASCII byte.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Junk", "Symbols", "Twin", "zeta", "Élan"}));

  // Only samples made of ASCII letters alone can be covered by the Latin fixture, so the result is
  // en and id.
  const Tags latin_tags{"en", "id"};
  std::map<std::string, InstalledFamily> by_name;
  for (const InstalledFamily& f : list) by_name[f.name] = f;
  EXPECT_EQ(by_name["Alpha"].languages, latin_tags);
  EXPECT_EQ(by_name["Alpha"].faces, (Faces{face(400, InstalledStyle::Normal), face(100, InstalledStyle::Italic),
                                           face(700, InstalledStyle::Italic), face(700, InstalledStyle::Oblique)}));
  EXPECT_EQ(by_name["zeta"].languages, Tags{"zh-Hans"});
  EXPECT_EQ(by_name["Twin"].faces, Faces{face(300, InstalledStyle::Normal)});  // the first of the two names
  // Families whose face gives no Unicode character map, or does not open at all, are still listed,
  // but with no languages.
  EXPECT_TRUE(by_name["Symbols"].languages.empty());
  EXPECT_TRUE(by_name["Junk"].languages.empty());
  EXPECT_TRUE(by_name["beta"].languages.empty());
  EXPECT_EQ(by_name["Élan"].languages, latin_tags);
}

// The listing of a private fontconfig configuration, checked against fontTools' reading of the same
// files.
TEST(InstalledFonts, FontconfigListingMatchesFontTools) {
  const fs::path& made = test_fonts();
  test::TempDir root("lurafe-fc");
  // The configuration names only this copied folder and a private cache directory, so fontconfig
  // lists exactly these files.
  const fs::path fonts = root.path() / "fonts";
  fs::create_directories(fonts);
  for (const auto& entry : fs::directory_iterator(made)) fs::copy_file(entry.path(), fonts / entry.path().filename());
  for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSansCondensed.ttf",
                        "DejaVuSansMono.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Italic.ttf"}) {
    fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / f, fonts / f);
  }
  const std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts.string() + "</dir><cachedir>" +
                           (root.path() / "cache").string() + "</cachedir></fontconfig>\n";
  test::write_all(root.path() / "fonts.conf", std::vector<std::uint8_t>(conf.begin(), conf.end()));
  // This must be set before FontconfigSource is constructed, because the source lists the fonts
  // once in its constructor.
  ASSERT_EQ(::setenv("FONTCONFIG_FILE", (root.path() / "fonts.conf").c_str(), 1), 0);

  FontconfigSource source;
  // The set's name is in lowercase, so leaving that family out relies on ASCII case being ignored;
  // it is absent from the expected names below.
  const auto list = list_installed_families(source, set_with("dejavu sans mono"));
  ::unsetenv("FONTCONFIG_FILE");

  int status = -1;
  const std::string out =
      test::run("/usr/bin/python3 " LURAFE_SOURCE_DIR "/testdata/fonts/coverage.py " + fonts.string(), &status);
  ASSERT_EQ(status, 0) << out;
  // The script's JSON is keyed by file. Each entry carries a family and its languages, which are
  // regrouped here as family to the languages of each of its files.
  const auto files = nlohmann::json::parse(out);
  std::map<std::string, std::vector<Tags>> expected;  // family -> languages of each of its files
  for (const auto& [file, info] : files.items()) {
    expected[info["family"].get<std::string>()].push_back(info["languages"].get<Tags>());
  }

  std::vector<std::string> names;
  for (const InstalledFamily& f : list) {
    names.push_back(f.name);
    ASSERT_TRUE(expected.count(f.name)) << f.name;
    // Every file of a fixture family covers the same languages, so the first face's file decides.
    for (const Tags& t : expected[f.name]) EXPECT_EQ(f.languages, t) << f.name;
  }
  // The joined names are formatted only for the failure message.
  ASSERT_EQ(names.size(), 9u) << fmt::format("{}", fmt::join(names, ", "));
  // Either spelling is accepted, since the one fontconfig reports first is the one that survives
  // the removal of repeats.
  EXPECT_TRUE(names[0] == "Case Twin" || names[0] == "CASE TWIN") << names[0];
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif", "Hans Only", "Pair", "Plain Latin", "Steps",
                                      "Symbol Pi", "Var Sans"}));

  std::map<std::string, InstalledFamily> by_name;
  for (const InstalledFamily& f : list) by_name[f.name] = f;
  EXPECT_EQ(by_name["Plain Latin"].faces, (Faces{face(400, InstalledStyle::Normal), face(700, InstalledStyle::Normal),
                                                 face(400, InstalledStyle::Italic)}));
  // The condensed face repeats the regular one's weight and style.
  EXPECT_EQ(by_name["DejaVu Sans"].faces, (Faces{face(400, InstalledStyle::Normal), face(700, InstalledStyle::Normal),
                                                 face(400, InstalledStyle::Oblique)}));
  EXPECT_EQ(by_name["DejaVu Serif"].faces, (Faces{face(400, InstalledStyle::Normal), face(400, InstalledStyle::Italic)}));
  EXPECT_TRUE(by_name["Symbol Pi"].languages.empty());
  // Shows the full ordering: every Normal weight in ascending order, then Italic, then Oblique.
  EXPECT_EQ(by_name["Steps"].faces, (Faces{face(300, InstalledStyle::Normal), face(400, InstalledStyle::Normal),
                                           face(600, InstalledStyle::Normal), face(700, InstalledStyle::Italic),
                                           face(400, InstalledStyle::Oblique)}));
  EXPECT_EQ(by_name["Pair"].faces, (Faces{face(400, InstalledStyle::Normal), face(700, InstalledStyle::Normal)}));
  // A variable face without named instances is listed at its regular weight.
  EXPECT_EQ(by_name["Var Sans"].faces, Faces{face(400, InstalledStyle::Normal)});
}

}  // namespace
}  // namespace lurafe::fonts
