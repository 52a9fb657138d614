#include "library/stats.h"

#include <gtest/gtest.h>

#include "library/test_scene.h"
#include "library/test_support.h"

namespace lurafe::shelf {
namespace {

namespace fs = std::filesystem;
using namespace project::testing;  // NOLINT: the fixture helpers
using scene::LanguageTag;

scene::Project project_record(std::initializer_list<const char*> editions, std::optional<std::string> source = "ja") {
  scene::Project p;
  if (source) p.source_language = LanguageTag{*source};
  for (const char* e : editions) p.editions.push_back(LanguageTag{e});
  return p;
}

// Three pages: the first translated into French, the second read without text, the third blocked; the
// German text group has a translation on the third page only.
Builder three_pages() {
  Builder b(1, "one");
  const EntityId p2 = add_page(b, 2, "two");
  const EntityId p3 = add_page(b, 3, "three");
  line_on(b, b.page(), 10, "fr", true);
  add_assets(b, p2, {{"text-mask", 1}});
  add<kinds::ContentBlocked>(b, p3, scene::ContentBlocked{"x", true});
  line_on(b, p3, 20, "fr", false);
  line_on(b, p3, 30, "de", true);
  return b;
}

TEST(Stats, EditionsAndTargetLanguage) {
  TempDir dir;
  write_text(dir.path() / "state-a.luf", std::string(300, 'x'));
  write_text(dir.path() / "blobs" / "aa" / "bb", std::string(200, 'y'));
  Builder b = three_pages();
  add_project<kinds::Project>(b, project_record({"fr", "de"}));
  auto s = compute_stats(b.snapshot(blobs()), dir.path());
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->pages, 3u);
  EXPECT_EQ(s->target_lang, "fr");
  EXPECT_EQ(s->done, 2u);     // translated + read without text
  EXPECT_EQ(s->blocked, 1u);  // the third page, untranslated in French
  // German: page 2 (no text) and page 3 (translated); page 1's French line does not count.
  EXPECT_EQ(s->editions, (std::vector<EditionStats>{{"fr", 2}, {"de", 2}}));
  EXPECT_EQ(s->bytes, 500u);
  EXPECT_EQ(s->cover_page, scene::testing::eid(1));
  EXPECT_FALSE(s->glossary);
  EXPECT_FALSE(s->webtoon);
}

TEST(Stats, FallbackToEnglish) {
  TempDir dir;
  struct Case {
    const char* what;
    std::optional<scene::Project> record;
    std::vector<EditionStats> editions;
  } cases[] = {
      {"no project record", std::nullopt, {}},
      {"no editions", project_record({}), {}},
      {"a first edition that is no target language", project_record({"xx", "fr"}), {{"xx", 1}, {"fr", 2}}},
  };
  for (const auto& c : cases) {
    Builder b = three_pages();
    line_on(b, b.page(), 40, "en", true);
    if (c.record) add_project<kinds::Project>(b, *c.record);
    auto s = compute_stats(b.snapshot(blobs()), dir.path());
    ASSERT_TRUE(s) << c.what << ": " << s.error().to_string();
    EXPECT_EQ(s->target_lang, "en") << c.what;
    EXPECT_EQ(s->done, 2u) << c.what;  // the English line on page 1, page 2 without text
    EXPECT_EQ(s->blocked, 1u) << c.what;
    EXPECT_EQ(s->editions, c.editions) << c.what;
  }
}

TEST(Stats, EmptyProjectGlossaryWebtoonAndFailures) {
  TempDir dir;
  {
    // No pages: the builder always makes one, so remove it.
    Builder b;
    ASSERT_TRUE(b.state().remove_page(b.page()));
    add_project<kinds::Project>(b, project_record({"en", "ko"}));
    add_project<kinds::ProjectContext>(b, scene::ProjectContext{R"({"glossary":"Names","other":1})"});
    add_project<kinds::Webtoon>(b, scene::Webtoon{800, {}, {}});
    auto s = compute_stats(b.snapshot(), dir.path());
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->pages, 0u);
    EXPECT_EQ(s->done, 0u);
    EXPECT_FALSE(s->cover_page);
    EXPECT_EQ(s->editions, (std::vector<EditionStats>{{"en", 0}, {"ko", 0}}));
    EXPECT_EQ(s->glossary, "Names");
    EXPECT_TRUE(s->webtoon);
  }
  for (const char* context : {"not json", R"({"glossary":3})", R"(["glossary"])", R"({"glossary":null})"}) {
    Builder b;
    add_project<kinds::ProjectContext>(b, scene::ProjectContext{context});
    EXPECT_FALSE(story_glossary(b.snapshot())) << context;
  }
  {
    // A page summary that cannot be built, and a project record that does not decode.
    Builder b;
    ASSERT_TRUE(b.state().insert_entity_component(b.page(), keys::key(keys::kPageOver),
                                                  scene::testing::comp("\xff")));
    EXPECT_FALSE(compute_stats(b.snapshot(), dir.path()));
  }
  {
    Builder b;
    ASSERT_TRUE(b.state().put_component(scene::ComponentOwner::project(), keys::key(keys::kProject),
                                        scene::testing::comp("\xff")));
    EXPECT_FALSE(compute_stats(b.snapshot(), dir.path()));
  }
}

}  // namespace
}  // namespace lurafe::shelf
