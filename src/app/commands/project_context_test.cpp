/*
 * These tests run the two project-context commands through the command table on a real project.
 * They cover reading a context that was never set, saving a story as one undoable revision and not
 * again when it is unchanged, and the character limit of the save check. They also cover glossary
 * sizes that depend on the language pair, refusals of malformed arguments, and stored text that
 * does not read as a story.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/command_test_support.h"
#include "app/commands/project_context.h"
#include "app/commands/service_context_test_support.h"
#include "cloud/story.h"
#include "scene/components/app_writers.h"

namespace lurafe::app::commands {
namespace {

// The stored text of a story whose fields are all empty and that has no glossary; the tests
// compare both saved text and replies against it.
constexpr std::string_view kEmptyStory =
    R"({"series":"","genre":"","setting":"","background":"","tone":"","honorifics":"","characters":[],"glossary":null})";

// Only the two context commands are registered; the service context, rooted in the test folder,
// supplies the glossaries the size counts read.
struct ProjectContextTest : testing::CommandTest, testing::WithServiceContext {
  ProjectContextTest() : WithServiceContext(states, dir.path()) { register_project_context_commands(table); }

  void set_notes(const std::string& notes) {
    edit_project([&](scene::SceneEdit& e) { ASSERT_TRUE(scene::app::write_project_notes(e, scene::TranslatorNotes{notes})); });
  }
  std::string stored_context() {
    auto s = snapshot();
    auto c = scene::read_project_context(*s);
    return c && *c ? (*c)->context : std::string("<none>");
  }
};

// A project with no context reads as the empty story with every size 0 and the 4000 limit.
TEST_F(ProjectContextTest, NeverGivenContextReadsAsTheEmptyStory) {
  open_project(1);
  EXPECT_EQ(answer("get_project_context", "{}"),
            std::string(R"({"story":)") + std::string(kEmptyStory) +
                R"(,"notes":"","size":{"story":0,"characters":0,"glossary":0,"notes":0,"total":0,"limit":4000}})");
  // An empty story object takes every field's default, so the saved view equals the unsaved one
  // and the stored text is the empty story.
  EXPECT_EQ(answer("set_project_context", R"({"story":{}})"), answer("get_project_context", "{}"));
  EXPECT_EQ(stored_context(), kEmptyStory);
}

// The saved view keeps whitespace in the fields, drops the unknown key "x", fills each character's
// missing fields with empty text and keeps the character whose name is blank.
TEST_F(ProjectContextTest, SavesOneUndoableRevisionAndNothingForTheSameStory) {
  open_project(1);
  set_notes("  be brief ");
  const std::uint64_t start = revision();
  const std::string story = R"({"story":{"tone":" calm ","honorifics":"Keep","glossary":"","x":[1],)"
                            R"("characters":[{"name":"Aki","translation":"Akira","role":"student"},{"name":" "}]}})";
  const std::string reply = answer("set_project_context", story);
  EXPECT_EQ(reply,
            R"({"story":{"series":"","genre":"","setting":"","background":"","tone":" calm ","honorifics":"Keep",)"
            R"("characters":[{"name":"Aki","reading":"","translation":"Akira","called":"","pronouns":"","role":"student","speech":""},)"
            R"({"name":" ","reading":"","translation":"","called":"","pronouns":"","role":"","speech":""}],"glossary":""},)"
            R"("notes":"  be brief ","size":{"story":10,"characters":39,"glossary":10,"notes":15,"total":74,"limit":4000}})");
  EXPECT_EQ(revision(), start + 1);
  // `undo_steps()` counts only the save's step, since the notes were written without one.
  EXPECT_EQ(undo_steps(), 1u);
  // The project record is pushed after the lock is released and carries the new revision.
  const auto pushed = hub->on(testing::kProjectChannel);
  ASSERT_FALSE(pushed.empty());
  EXPECT_NE(pushed.back().find("\"revision\":" + std::to_string(start + 1)), std::string::npos) << pushed.back();

  // The same story again: same text, no revision, no step, the same view.
  EXPECT_EQ(answer("set_project_context", story), reply);
  EXPECT_EQ(revision(), start + 1);
  EXPECT_EQ(undo_steps(), 1u);

  // Undoing the step brings the earlier (absent) context back.
  auto undo = [](CurrentProject* current) -> runtime::Task<void> {
    auto guard = co_await current->slot.lock();
    OpenProject& p = **guard;
    // Undoes the save's step, the last entry the project recorded.
    auto outcome = co_await p.session.undo_many(p.undo_steps.back());
    EXPECT_TRUE(outcome);
  };
  rt.block_on(undo(&app.state<CurrentProject>()));
  EXPECT_EQ(stored_context(), "<none>");
  EXPECT_NE(answer("get_project_context", "{}").find(kEmptyStory), std::string::npos);
}

TEST_F(ProjectContextTest, SizeCheckCountsCardsAndWholeNotes) {
  open_project(0);
  set_notes(std::string(10, ' '));  // blank notes still count here
  // "Series: " + 3982 characters = 3990, plus 10 notes characters = 4000.
  const auto story_of = [](std::size_t n) { return R"({"story":{"series":")" + std::string(n, 'a') + R"("}})"; };
  const std::uint64_t start = revision();
  // One character over the 4000 limit is refused before any edit is made, so the revision stays
  // the same.
  EXPECT_EQ(answer("set_project_context", story_of(3983)),
            "the story, characters and notes take 4001 characters; the translator gets at most 4000");
  EXPECT_EQ(revision(), start);
  const std::string ok = answer("set_project_context", story_of(3982));
  // The save check counted the ten blank notes characters, but the view's notes size is 0, so the
  // view's total of 3990 is below the 4000 the check allowed.
  EXPECT_NE(ok.find(R"("size":{"story":3990,"characters":0,"glossary":0,"notes":0,"total":3990)"), std::string::npos) << ok;
  EXPECT_EQ(revision(), start + 1);
}

// Two glossaries hold the same term, one into "en" and one into "fr"; choosing either one, or an
// unknown id, changes only the glossary size.
TEST_F(ProjectContextTest, GlossaryChoiceCountsOnlyForTheProjectsLanguagePair) {
  open_project(0);
  wire::Glossary g;
  g.name = "G";
  g.target_lang = "en";
  g.terms = {wire::Term{.source = "猫", .target = "cat"}};
  auto saved = context->save_glossary(g);
  ASSERT_TRUE(saved);
  wire::Glossary french = g;
  // The id is cleared before saving, so the copy is stored as a glossary of its own with its own
  // id.
  french.id.clear();
  french.target_lang = "fr";
  auto saved_fr = context->save_glossary(french);
  ASSERT_TRUE(saved_fr);
  // Saves a story choosing glossary `id` plus one character, and returns the reply from the size
  // part's glossary count onward.
  const auto size_for = [&](const std::string& id) {
    const std::string r = answer("set_project_context", R"({"story":{"glossary":")" + id +
                                                            R"(","characters":[{"name":"A","translation":"B"}]}})");
    return r.substr(r.find("\"glossary\":", r.find("\"size\"")));
  };
  // The project translates into "en" from "ja": 猫/cat (1 + 3 + 2) and A/B (1 + 1 + 2).
  EXPECT_EQ(size_for(saved->id).substr(0, 14), "\"glossary\":10,");
  // The French glossary and an unknown id both count only the A/B character pair: 4.
  EXPECT_EQ(size_for(saved_fr->id).substr(0, 13), "\"glossary\":4,");
  EXPECT_EQ(size_for("missing").substr(0, 13), "\"glossary\":4,");
}

// Without a project, both commands refuse. With one, each malformed `story` argument is refused at
// argument parsing, and nothing is stored.
TEST_F(ProjectContextTest, RefusalsBeforeAnythingRuns) {
  EXPECT_EQ(answer("get_project_context", "{}"), "no project is open");
  EXPECT_EQ(answer("set_project_context", R"({"story":{}})"), "no project is open");
  open_project(0);
  const char* bad[] = {R"({})", R"({"story":null})", R"({"story":3})", R"({"story":{"tone":1}})",
                       R"({"story":["","","","","","",[],null,9]})"};
  for (const char* body : bad) {
    const std::string r = answer("set_project_context", body);
    EXPECT_NE(r.find("invalid args `story` for command `set_project_context`"), std::string::npos) << body << ": " << r;
  }
  EXPECT_EQ(stored_context(), "<none>");
}

// Stored text that repeats a key is not read as a story; the command shows the empty story rather
// than failing.
TEST_F(ProjectContextTest, StoredTextThatIsNoStoryShowsTheEmptyStory) {
  open_project(0);
  edit_project([](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::app::write_project_context(e, scene::ProjectContext{R"({"tone":"a","tone":"b"})"}));
  });
  EXPECT_NE(answer("get_project_context", "{}").find(kEmptyStory), std::string::npos);
}

}  // namespace
}  // namespace lurafe::app::commands
