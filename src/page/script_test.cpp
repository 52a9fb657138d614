/*
 * Tests the script parser, header recognition, language rules, page matching with summaries, and
 * file reading. Parse cases are tables of input text and expected Script, compared through the
 * defaulted equality operators, and the case name is printed on a mismatch. Small helpers build
 * the expected lines and pages.
 */
#include "page/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/test_support.h"

namespace lurafe::page::script {
namespace {

using ::testing::ElementsAre;

// An expected line without a position, as markers lines and parse_line produce.
ScriptLine line(std::string text, bool sfx = false) { return ScriptLine{std::move(text), std::nullopt, sfx}; }
// An expected labelplus line with its clamped position.
ScriptLine placed(std::string text, float x, float y) { return ScriptLine{std::move(text), std::pair{x, y}, false}; }
ScriptPage numbered(std::uint32_t n, std::vector<ScriptLine> lines) { return ScriptPage{ScriptPageKey(n), std::move(lines)}; }
ScriptPage named(std::string n, std::vector<ScriptLine> lines) {
  return ScriptPage{ScriptPageKey(std::move(n)), std::move(lines)};
}
Script markers(std::vector<ScriptPage> pages) { return Script{std::move(pages), ScriptFormat::Markers}; }
Script labelplus(std::vector<ScriptPage> pages) { return Script{std::move(pages), ScriptFormat::LabelPlus}; }

// One table row: a name shown on failure, the input text, and the expected script or none.
struct Case {
  const char* what;
  std::string text;
  std::optional<Script> want;
};

TEST(ScriptParse, MarkersFormat) {
  // In "not markers", every line after "1#" fails as a marker (0, two dashes, five digits, an
  // empty range end) and is kept as text. "lone CR is one line" gives none, because the whole
  // input is one line that does not end in '#'.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"white space only", " \t\n\u3000\n", std::nullopt},
      {"markers without lines", "1#\n2#\n[blank]\n", std::nullopt},
      {"blank drops a page", "12#\nHello\nWorld\n13#\n[blank]\n",
       markers({numbered(12, {line("Hello"), line("World")})})},
      {"range marker", "12-13#\na\n 14 - 15 #\nb\n", markers({numbered(12, {line("a")}), numbered(14, {line("b")})})},
      {"not markers", "1#\n0#\n1-2-3#\n12345#\n3-#\n",
       markers({numbered(1, {line("0#"), line("1-2-3#"), line("12345#"), line("3-#")})})},
      {"leading zeros", "007#\nx\n", markers({numbered(7, {line("x")})})},
      {"END# stops", "1#\na\nEND#\n2#\nb\n", markers({numbered(1, {line("a")})})},
      {"continuation", "1#\nfirst\n// second\n//\n", markers({numbered(1, {line("first\nsecond")})})},
      {"continuation first", "1#\n//[sfx] boom\n", markers({numbered(1, {line("boom", true)})})},
      {"continuation keeps tags", "1#\n[sfx] bang\n//[x] more\n", markers({numbered(1, {line("bang\n[x] more", true)})})},
      {"separators", "1#\na\n----\n====\n~~\n\u2014\u2014\n-\n_*\n",
       markers({numbered(1, {line("a"), line("-")})})},
      {"double brackets", "1#\n[[note]]\n[[keep\n", markers({numbered(1, {line("[[keep")})})},
      {"lines before a marker", "intro\n\n3#\n\n  spaced  \n", markers({numbered(3, {line("spaced")})})},
      {"tags", "1#\n[SFX][loud] Boom\n[a] \n[unclosed text\n",
       markers({numbered(1, {line("Boom", true), line("[unclosed text")})})},
      {"repeated pages stay apart", "1#\na\n1#\nb\n", markers({numbered(1, {line("a")}), numbered(1, {line("b")})})},
      {"byte order mark", "\xEF\xBB\xBF" "1#\na\n", markers({numbered(1, {line("a")})})},
      {"mark in the middle is text", "1#\n\xEF\xBB\xBF" "a\n", markers({numbered(1, {line("\xEF\xBB\xBF" "a")})})},
      {"CRLF", "1#\r\na\r\nb", markers({numbered(1, {line("a"), line("b")})})},
      {"lone CR is one line", "1#\ra\rb\n", std::nullopt},
      {"lone CR inside a page", "1#\na\rb\n", markers({numbered(1, {line("a\rb")})})},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.what;
}

TEST(ScriptParse, LabelPlusFormat) {
  // In "one label", the front matter before the header is dropped, y 1.5 clamps to 1 and the third
  // value is ignored. In "labels and pages", -3 clamps to 0, "1e-1" and ".5" parse, and
  // ">>[b.png]" is a header with both marks on one side.
  const std::vector<Case> cases = {
      {"one label", "1,0\n-\nfront matter\n>>>>>>>>[001.jpg]<<<<<<<<\n----------------[1]----------------[0.25,1.5,1]\n  Hi\nthere\n",
       labelplus({named("001.jpg", {placed("Hi\nthere", 0.25f, 1.0f)})})},
      {"labels and pages", ">>[a.png]<<\n----[1]----[0.1, 0.2]\n[sfx] Bam\n\n----[2]----[-3,0.5,2]\nx\n>>[b.png]\n----[1]----[1e-1,.5]\ny  \n",
       labelplus({named("a.png", {ScriptLine{"Bam", std::pair{0.1f, 0.2f}, true}, placed("x", 0.0f, 0.5f)}),
                  named("b.png", {placed("y", 0.1f, 0.5f)})})},
      {"markers become text", "5#\n>[p.jpg]<\n----[1]----[0,0]\n5#\nline\n",
       labelplus({named("p.jpg", {placed("5#\nline", 0, 0)})})},
      {"no position is text", ">>[p.jpg]\n----[1]----[0,0]\na\n----[2]----\nb\n----[3]----[x,1]\n",
       labelplus({named("p.jpg", {placed("a\n----[2]----\nb\n----[3]----[x,1]", 0, 0)})})},
      {"empty labels and pages dropped", ">>[e.jpg]\n----[1]----[0,0]\n   \n>>[f.jpg]\n----[1]----[0,0]\nz\n",
       labelplus({named("f.jpg", {placed("z", 0, 0)})})},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.what;
}

TEST(ScriptParse, Headers) {
  EXPECT_EQ(parse_header(">>[001.jpg]"), "001.jpg");
  EXPECT_EQ(parse_header("  >[ 001.jpg ]<  "), "001.jpg");
  EXPECT_EQ(parse_header(">>>>[a]<<<<"), "a");
  EXPECT_EQ(parse_header(">[001.jpg]"), std::nullopt);   // one mark is not enough
  // A name of blanks only is no header.
  EXPECT_EQ(parse_header(">>[  ]"), std::nullopt);
  EXPECT_EQ(parse_header(">>001.jpg"), std::nullopt);
  EXPECT_EQ(parse_header("[001.jpg]<<"), std::nullopt);
  // Marks separated from the brackets by a space do not count.
  EXPECT_EQ(parse_header(">> [a] <<"), std::nullopt);
}

TEST(ScriptLanguages, UpperCaseAndSourceLanguages) {
  // Full case mapping turns one lower-case letter into two capitals.
  EXPECT_EQ(target_language_of("en", "straße"), "STRASSE");
  EXPECT_EQ(target_language_of("en-GB", "hello"), "HELLO");
  EXPECT_EQ(target_language_of("fr-CA", "été"), "ÉTÉ");
  EXPECT_EQ(target_language_of("es-419", "año"), "AÑO");
  EXPECT_EQ(target_language_of("pt-BR", "ação"), "AÇÃO");
  // Differently cased tags, unlisted languages, "es" (only "es-419" is listed) and an underscore
  // in place of a dash all leave the text unchanged.
  for (const char* keep : {"es", "es-ES", "pt-PT", "EN", "ja", "", "english", "de_AT"})
    EXPECT_EQ(target_language_of(keep, "Mixed"), "Mixed") << keep;
  EXPECT_EQ(target_language_of("id", "i"), "I");  // no Turkish dotted capital
  for (const char* same : {"zh-Hans", "zh-Hant", "ko", "en"}) EXPECT_EQ(source_language_of(same), same);
  // Regional or differently cased tags fall back to "ja".
  for (const char* other : {"ja-JP", "zh-CN", "JA", "", "ko-KR", "EN"}) EXPECT_EQ(source_language_of(other), "ja");
}

// Project pages with freshly generated ids, labelled in the given order.
std::vector<ProjectPage> project(std::vector<std::string> labels) {
  std::vector<ProjectPage> pages;
  for (auto& l : labels) pages.push_back(ProjectPage{record::EntityId::generate(), std::move(l)});
  return pages;
}

ScriptSummary summary_of(const std::string& text, const std::vector<ProjectPage>& pages) {
  return summarize(ScriptFile{"s.txt", text}, pages);
}

TEST(ScriptMatching, SummariesOfMarkersAndLabelPlus) {
  const auto four = project({"001.png", "002.png", "003.png", "004.png"});
  // Pages 1 and 3 get three lines, one of them a sound effect, so positions 2 and 4 are missing.
  ScriptSummary s = summary_of("1#\na\n[sfx] b\n3#\nc\n", four);
  EXPECT_EQ(s.format, "markers");
  EXPECT_EQ(s.pages, 2u);
  EXPECT_EQ(s.total, 4u);
  EXPECT_EQ(s.lines, 3u);
  EXPECT_EQ(s.sound_effects, 1u);
  EXPECT_THAT(s.missing, ElementsAre(2u, 4u));
  EXPECT_EQ(s.unmatched, 0u);
  EXPECT_FALSE(s.no_pages);

  // Page 9 lies beyond the four pages and is unmatched; both "2#" entries merge on the second
  // project page.
  s = summary_of("9#\na\nb\n2#\nc\n2#\nd\n", four);
  EXPECT_EQ(s.unmatched, 1u);
  EXPECT_EQ(s.pages, 1u);
  EXPECT_EQ(s.lines, 2u);  // both entries for page 2; page 9's lines count nowhere

  // Each label tests one matching path: stem, Unicode stem, a duplicate label, and a label without
  // an extension.
  const auto named_pages = project({"007.PNG", "Vol/ÉTÉ.jpg", "dup", "dup", "001"});
  const Script script = *parse(">>[007.jpg]\n----[1]----[0,0]\nx\n>>[7.jpg]\n----[1]----[0,0]\ny\n"
                               ">>[été.png]\n----[1]----[0,0]\nz\n>>[DUP]\n----[1]----[0,0]\nw\n"
                               ">>[001.jpg]\n----[1]----[0,0]\nv\n");
  const ScriptMatch m = match_script_pages(named_pages, script);
  EXPECT_EQ(m.unmatched, 1u);  // 7.jpg
  ASSERT_EQ(m.lines_by_page.size(), 4u);
  // "007.jpg" and "007.PNG" share the stem "007".
  EXPECT_EQ(m.lines_by_page.at(named_pages[0].id).front().text, "x");
  EXPECT_EQ(m.lines_by_page.at(named_pages[1].id).front().text, "z");  // stems in Unicode lower case
  EXPECT_EQ(m.lines_by_page.at(named_pages[2].id).front().text, "w");  // the first of two equal labels
  EXPECT_FALSE(m.lines_by_page.contains(named_pages[3].id));
  // The label "001" has no extension, so its stem equals that of "001.jpg".
  EXPECT_EQ(m.lines_by_page.at(named_pages[4].id).front().text, "v");

  // Text without a marker parses to none, so the summary keeps the markers name and lists every
  // page as missing.
  s = summary_of("plain text, no markers", four);
  EXPECT_EQ(s.format, "markers");
  EXPECT_TRUE(s.no_pages);
  EXPECT_THAT(s.missing, ElementsAre(1u, 2u, 3u, 4u));
  // With no project pages, script page 1 has nowhere to go and counts as unmatched.
  s = summary_of("1#\na\n", {});
  EXPECT_EQ(s.total, 0u);
  EXPECT_TRUE(s.missing.empty());
  EXPECT_TRUE(s.no_pages);
  EXPECT_EQ(s.unmatched, 1u);
}

TEST(ScriptFileReading, LossyTextNamesAndFailures) {
  test::TempDir dir("lurafe-script");
  const auto path = dir.path() / "vol 1.txt";
  // The 0xff byte is not valid UTF-8.
  test::write_all(path, {'1', '#', '\n', 0xff, 'a', '\n'});
  auto file = read_script_text(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->file, "vol 1.txt");
  EXPECT_EQ(file->text, "1#\n\uFFFDa\n");
  auto missing = read_script_text(dir.path() / "gone.txt");
  ASSERT_FALSE(missing);
  // The message holds only the context; the system's reason is the cause.
  EXPECT_EQ(missing.error().message(), "could not read " + (dir.path() / "gone.txt").string());
  // Reading a FIFO without a writer would block, so the reader has to refuse it by its file type.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
  auto pipe = read_script_text(dir.path() / "pipe.txt");  // refused, not waited on
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().to_string(), "could not read " + (dir.path() / "pipe.txt").string() + ": not a regular file");
  // A directory is refused as well.
  auto folder = read_script_text(dir.path());
  ASSERT_FALSE(folder);
}

}  // namespace
}  // namespace lurafe::page::script
