// The project-level settings with their defaults: unset, unreadable and blank components give the
// default, stored ones their value.
#include "session/project_readers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scene/stored/project_components.h"
#include "scene/stored/records.h"
#include "scene/test_support.h"

namespace lurafe::project {
namespace {
namespace kinds = scene::kinds;
using scene::testing::AcceptAll;

// A scene whose project document carries the given components.
struct Scene {
  // Each Scene starts from an empty state. Components are put directly on the state, with no edit
  // or commit.
  scene::SceneState state = scene::SceneState::empty({});

  // Builds the component for kind K from a value, accepting everything, and returns the scene so
  // calls chain.
  template <class K>
  Scene& with(const typename K::Value& v) {
    EXPECT_TRUE(state.put_component(scene::ComponentOwner::project(), scene::keys::key(K::kKey),
                                    *scene::build<K>(v, AcceptAll{})));
    return *this;
  }
  // A component whose bytes decode as nothing.
  template <class K>
  Scene& broken() {
    EXPECT_TRUE(state.put_component(scene::ComponentOwner::project(), scene::keys::key(K::kKey),
                                    scene::testing::comp("\xff\xff")));
    return *this;
  }
  // Each call gives a snapshot of the state as it is at that moment.
  scene::SceneSnapshot snapshot() const { return scene::testing::snapshot_of(state); }
};

// A null tag gives a project record with no source language, which differs from having no record
// at all.
scene::Project source(const char* tag) {
  scene::Project p;
  if (tag) p.source_language = scene::LanguageTag{tag};
  return p;
}

TEST(ProjectReaders, TranslationOrder) {
  EXPECT_TRUE(read_translate_in_order(Scene().snapshot())) << "unset";
  // An unreadable record falls back to true, just like an unset one.
  EXPECT_TRUE(read_translate_in_order(Scene().broken<kinds::TranslationOrder>().snapshot())) << "unreadable";
  EXPECT_FALSE(read_translate_in_order(Scene().with<kinds::TranslationOrder>({false}).snapshot()));
  EXPECT_TRUE(read_translate_in_order(Scene().with<kinds::TranslationOrder>({true}).snapshot()));
}

// Covers the fallback path. "fr" and "KO" are not among the source languages, so they count as
// "ja" and read right to left. A stored direction wins over the language either way, and a broken
// direction on a "ko" project falls back to left to right.
TEST(ProjectReaders, ReadingDirectionDefaultsFromTheSourceLanguage) {
  struct Case {
    const char* name;
    std::optional<const char*> source;  // none: no project record
    std::optional<bool> stored;         // none: unset
    bool broken_record = false;
    bool broken_direction = false;
    bool right_to_left;
  };
  const Case cases[] = {
      {"no record", std::nullopt, std::nullopt, false, false, true},
      {"a record naming no source", nullptr, std::nullopt, false, false, true},
      {"ja", "ja", std::nullopt, false, false, true},
      {"zh-Hant", "zh-Hant", std::nullopt, false, false, true},
      {"zh-Hans", "zh-Hans", std::nullopt, false, false, false},
      {"ko", "ko", std::nullopt, false, false, false},
      {"en", "en", std::nullopt, false, false, false},
      {"a tag outside the source languages stands for ja", "fr", std::nullopt, false, false, true},
      {"case matters", "KO", std::nullopt, false, false, true},
      {"an unreadable record counts as ja", std::nullopt, std::nullopt, true, false, true},
      {"stored left to right on a ja volume", "ja", false, false, false, false},
      {"stored right to left on a ko volume", "ko", true, false, false, true},
      {"an unreadable direction takes the default", "ko", std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    Scene s;
    // Components are written in this order. A broken record is only asked for with no source, so
    // it replaces nothing.
    if (c.source) s.with<kinds::Project>(source(*c.source));
    if (c.broken_record) s.broken<kinds::Project>();
    if (c.stored) s.with<kinds::ReadingDirection>({*c.stored});
    if (c.broken_direction) s.broken<kinds::ReadingDirection>();
    EXPECT_EQ(read_right_to_left(s.snapshot()), c.right_to_left) << c.name;
  }
}

TEST(ProjectReaders, ModelNotesAndStory) {
  EXPECT_EQ(read_model(Scene().snapshot()), std::nullopt);
  EXPECT_EQ(read_model(Scene().broken<kinds::ProjectModel>().snapshot()), std::nullopt);
  // U+3000 counts as blank, along with space and tab.
  EXPECT_EQ(read_model(Scene().with<kinds::ProjectModel>({" \t\u3000"}).snapshot()), std::nullopt) << "blank";
  EXPECT_EQ(read_model(Scene().with<kinds::ProjectModel>({" m-2 "}).snapshot()), " m-2 ") << "kept untrimmed";

  EXPECT_EQ(read_notes(Scene().snapshot()), "");
  EXPECT_EQ(read_notes(Scene().broken<kinds::TranslatorNotes>().snapshot()), "");
  EXPECT_EQ(read_notes(Scene().with<kinds::TranslatorNotes>({"  keep  "}).snapshot()), "  keep  ");

  EXPECT_EQ(read_story(Scene().snapshot()), wire::Story{});
  EXPECT_EQ(read_story(Scene().broken<kinds::ProjectContext>().snapshot()), wire::Story{});
  // Empty text, text that is not JSON, trailing text after the object, a number where a string is
  // expected, and a repeated key each give the empty story.
  for (const char* text : {"", "not json", R"({"tone":"calm"} x)", R"({"tone":3})", R"({"tone":"a","tone":"b"})"}) {
    EXPECT_EQ(read_story(Scene().with<kinds::ProjectContext>({text}).snapshot()), wire::Story{}) << text;
  }
  // A valid object fills in its fields.
  const wire::Story story = read_story(Scene().with<kinds::ProjectContext>({R"({"tone":"calm","glossary":"g1"})"}).snapshot());
  EXPECT_EQ(story.tone, "calm");
  EXPECT_EQ(story.glossary, "g1");
}

}  // namespace
}  // namespace lurafe::project
