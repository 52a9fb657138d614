/*
 * Drives GlossaryStore against a temporary folder with a clock the test can set, and checks the
 * written text both against a golden file and against jq's indentation of the writer's compact
 * output. Further cases cover the order of refusals, defaults filled on load, damaged files set
 * aside, removal, a failed write and a store without a path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "cloud/glossary_store.h"

namespace lurafe::cloud {
namespace {

namespace fs = std::filesystem;
using wire::Glossary;
using wire::Term;

std::string golden(const std::string& name) {
  return test::read_text(fs::path(LURAFE_SOURCE_DIR) / "testdata" / "cloud" / name);
}

// Binary mode, so the text reaches the file byte for byte.
void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// `jq --indent 2` of the same value, without its final line feed.
std::string jq_indented(const std::string& compact) {
  test::TempDir dir("lurafe-jq");
  write_text(dir.path() / "v.json", compact);
  std::string out = test::run("jq --indent 2 . '" + (dir.path() / "v.json").string() + "'");
  // encode_glossaries writes no final line feed, while jq ends its output with one.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Glossary named(std::string name, std::string target = "en") {
  Glossary g;
  g.name = std::move(name);
  g.target_lang = std::move(target);
  return g;
}

struct GlossaryStoreTest : ::testing::Test {
  test::TempDir dir;
  fs::path file = dir.path() / "app" / "glossaries.json";
  GlossaryStore store;
  // The first id from this clock is g1700000000000000000.
  std::int64_t now = 1'700'000'000'000'000'000;

  GlossaryStoreTest() { store.set_clock([this] { return now; }); }
  void load() {
    store.load(file);
    store.set_clock([this] { return now; });
  }
};

TEST_F(GlossaryStoreTest, SavesListsAndRewritesTheFile) {
  load();
  EXPECT_TRUE(store.list().empty());
  Glossary a = named("  Blue  ");
  a.terms = {Term{.source = "猫", .target = "cat", .kind = "name", .note = "\"quoted\" {x}"}};
  auto saved = store.save(a);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->id, "g1700000000000000000");
  EXPECT_EQ(saved->name, "Blue");
  EXPECT_EQ(saved->source_lang, "ja");  // filled in

  // Same clock tick: still another id.
  auto b = store.save(named("Red", "fr"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, "g1700000000000000001");

  // Replaced in place; an unknown id is appended under that id.
  Glossary renamed = *saved;
  renamed.name = "Blue 2";
  ASSERT_TRUE(store.save(renamed));
  Glossary given = named("Given", "ko");
  given.id = "mine";
  ASSERT_TRUE(store.save(given));
  auto list = store.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Blue 2");
  EXPECT_EQ(list[1].name, "Red");
  EXPECT_EQ(list[2].id, "mine");

  const std::string text = test::read_text(file);
  EXPECT_EQ(text, golden("glossaries-three.json"));
  wire::JsonWriter w;
  w.value(list);
  // The same text must also equal jq's layout of the compact output, so indent_json and jq agree.
  EXPECT_EQ(text, jq_indented(w.text()));

  // Read again at the next start.
  GlossaryStore again;
  again.load(file);
  EXPECT_EQ(again.list(), list);
}

TEST_F(GlossaryStoreTest, LayoutMatchesJqForAwkwardTexts) {
  const std::vector<Glossary> empty;
  // An empty list stays on one line as "[]".
  EXPECT_EQ(encode_glossaries(empty), "[]");
  Glossary g;
  g.id = "g1";
  g.name = "tab\there \\ \"q\" [a, b]: {c}";
  g.source_lang = "ja";
  g.target_lang = "en";
  g.terms = {Term{.source = "\x01 ctl \x7f", .target = "é ü 😀", .kind = "", .note = "line\nbreak /"}};
  const std::vector<Glossary> list{g, Glossary{.id = "g2", .name = "empty", .source_lang = "ko", .target_lang = "en", .terms = {}}};
  wire::JsonWriter w;
  w.value(list);
  EXPECT_EQ(encode_glossaries(list), jq_indented(w.text()));
  auto back = parse_glossaries(encode_glossaries(list));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);
}

TEST_F(GlossaryStoreTest, ChecksInOrderAndChangesNothingWhenRefused) {
  load();
  ASSERT_TRUE(store.save(named("kept")));
  const std::string before = test::read_text(file);

  auto with = [](std::string name, std::string source, std::string target) {
    Glossary g = named(std::move(name), std::move(target));
    g.source_lang = std::move(source);
    return g;
  };
  std::vector<Term> many(201, Term{.source = "x", .target = "y"});
  Glossary too_many = named("many");
  too_many.terms = many;
  // Each entry fails on the first check it meets: the blank name is reported though "fr" and "xx"
  // are refused too, "JA" is refused where "ja" passes, and ("", "ja") fails as same-language
  // because the empty source became "ja".
  const std::pair<Glossary, std::string> refused[] = {
      {with("   ", "fr", "xx"), "a glossary needs a name"},
      {with("n", "fr", "en"), "Lurafe doesn't read fr"},
      {with("n", "JA", "en"), "Lurafe doesn't read JA"},
      {with("n", "ja", "pt-br"), "Lurafe doesn't translate into pt-br"},
      {with("n", "ja", ""), "Lurafe doesn't translate into "},
      {with("n", "", "ja"), "a glossary is into another language than its own"},
      {too_many, "a glossary can have at most 200 terms"},
  };
  for (const auto& [g, message] : refused) {
    auto r = store.save(g);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().to_string(), message);
  }
  EXPECT_EQ(store.list().size(), 1u);
  // No refused save touched the file.
  EXPECT_EQ(test::read_text(file), before);

  // Blank sources are dropped before the count; other terms stay untrimmed, blank targets too.
  many[7].source = "   ";
  many[8] = Term{.source = " s ", .target = ""};
  too_many.terms = many;
  auto saved = store.save(too_many);
  ASSERT_TRUE(saved) << saved.error().to_string();
  ASSERT_EQ(saved->terms.size(), 200u);
  EXPECT_EQ(saved->terms[7].source, " s ");
  EXPECT_EQ(saved->terms[7].target, "");
}

TEST_F(GlossaryStoreTest, LoadingFillsTheSourceLanguage) {
  fs::create_directories(file.parent_path());
  // Unknown members such as "other" are skipped, a missing target becomes empty, a glossary may be
  // given as a positional array, and white space after the array is accepted.
  write_text(file, R"([{"id":"a","name":"A","target_lang":"en","terms":[{"source":"s"}],"other":1},["b","B","ko","en"]] )");
  load();
  auto list = store.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source_lang, "ja");
  EXPECT_EQ(list[0].terms[0].target, "");
  EXPECT_EQ(list[1].source_lang, "ko");
  // A file that parses is not set aside.
  EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
}

TEST_F(GlossaryStoreTest, DamagedFileIsKeptAsideBeforeTheFirstRewrite) {
  // Each is refused by parse_glossaries: a repeated key, a second value after the array, an object
  // instead of an array, terms that are not an array, and a null name.
  const char* damaged[] = {
      "[{\"id\":\"a\",\"id\":\"b\"}]",  // a key twice
      "[] []",
      "{\"id\":\"a\"}",
      "[{\"terms\":{}}]",
      "[{\"name\":null}]",
  };
  for (const char* content : damaged) {
    // A fresh folder each round, so a .damaged file left by an earlier round cannot satisfy the
    // check.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    write_text(file, content);
    load();
    EXPECT_TRUE(store.list().empty()) << content;
    ASSERT_TRUE(store.save(named("new")));
    // After the first rewrite the old text is found, byte for byte, in the .damaged file.
    EXPECT_EQ(test::read_text(file.string() + ".damaged"), content);
    auto again = parse_glossaries(test::read_text(file));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0].name, "new");
  }
  // A missing file is no damage.
  fs::remove_all(file.parent_path());
  load();
  ASSERT_TRUE(store.remove("none"));
  // Removing an unknown id from a store that found no file still writes "[]".
  EXPECT_EQ(test::read_text(file), "[]");
  EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
}

TEST_F(GlossaryStoreTest, DeleteRemovesEveryMatchAndAlwaysRewrites) {
  load();
  Glossary g = named("one");
  g.id = "same";
  ASSERT_TRUE(store.save(g));
  ASSERT_TRUE(store.save(named("two")));
  const std::string before = test::read_text(file);
  // With the file deleted, its return shows that removing an unknown id still rewrites it.
  fs::remove(file);
  ASSERT_TRUE(store.remove("no such id"));
  EXPECT_EQ(test::read_text(file), before);
  ASSERT_TRUE(store.remove("same"));
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0].name, "two");
}

TEST_F(GlossaryStoreTest, WriteFailureKeepsTheChangeInMemory) {
  // The folder cannot be made: a file stands where it belongs.
  write_text(dir.path() / "app", "not a folder");
  load();
  auto r = store.save(named("x"));
  ASSERT_FALSE(r);
  // The refused write still left "x" in the list.
  EXPECT_EQ(store.list().size(), 1u);
  fs::remove(dir.path() / "app");
  ASSERT_TRUE(store.save(named("y")));
  // The next successful write carries both "x" and "y".
  EXPECT_EQ(parse_glossaries(test::read_text(file))->size(), 2u);
}

TEST_F(GlossaryStoreTest, WithoutAPathNothingIsWritten) {
  ASSERT_TRUE(store.save(named("mem")));
  ASSERT_TRUE(store.remove("x"));
  EXPECT_EQ(store.list().size(), 1u);
  // The store was never loaded, so it has no path and nothing reaches the disk.
  EXPECT_FALSE(fs::exists(file));
  // A clock of -5 is read as 0, below last_id_, so the next id continues from the last one.
  now = -5;
  Glossary g = named("early");
  EXPECT_EQ(store.save(g)->id, "g1700000000000000001");  // never below an id already given
  GlossaryStore fresh;
  fresh.set_clock([] { return std::int64_t{-5}; });
  // A fresh store has last_id_ -1, so the clamped 0 is used as is.
  EXPECT_EQ(fresh.save(named("early"))->id, "g0");
}

}  // namespace
}  // namespace lurafe::cloud
