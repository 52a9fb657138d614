// The project settings and the language commands, driven as the interface calls them.
#include "app/commands/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"

namespace lurafe::app::commands {
namespace {
using nlohmann::json;

// Test fixture with the settings commands registered in its table. Its helpers read components
// back from the current snapshot and parse what the hub pushed on the project channel.
struct Settings : testing::CommandTest {
  Settings() { register_settings_commands(table); }

  std::string stored_model() {
    auto m = scene::read_project_model(*snapshot());
    return m && *m ? (*m)->model : std::string("<none>");
  }
  // Returns nullopt for a failed read or missing notes. An empty string therefore means notes
  // really were stored empty.
  std::optional<std::string> stored_notes() {
    auto n = scene::read_project_notes(*snapshot());
    if (!n || !*n) return std::nullopt;
    return (*n)->notes;
  }
  // Returns nullopt when the read fails or no reading direction is stored.
  std::optional<bool> stored_right_to_left() {
    auto d = scene::read_project_reading_direction(*snapshot());
    if (!d || !*d) return std::nullopt;
    return (*d)->right_to_left;
  }
  // If the record is unreadable, the test fails through the EXPECT but goes on with a default
  // `Project` instead of crashing.
  scene::Project stored_project() {
    auto p = scene::read_project(*snapshot());
    EXPECT_TRUE(p && *p);
    return p && *p ? **p : scene::Project{};
  }
  // Parses every text pushed on the project channel so far, in push order.
  std::vector<json> project_pushes() {
    std::vector<json> out;
    for (const auto& text : hub->on(testing::kProjectChannel)) out.push_back(json::parse(text));
    return out;
  }
  // Writes the project record and reading direction as a create would.
  void set_pair(std::optional<std::string> source, std::string target, bool right_to_left) {
    // A failing ASSERT inside the lambda only returns from the lambda. The test fails, but the
    // helper goes on to set the edition.
    edit_project([&](scene::SceneEdit& edit) {
      scene::Project record;
      if (source) record.source_language = scene::LanguageTag{*source};
      record.editions = {scene::LanguageTag{target}};
      ASSERT_TRUE(scene::app::write_project(edit, record));
      ASSERT_TRUE(scene::app::write_project_reading_direction(edit, scene::ReadingDirection{right_to_left}));
    });
    // The open project's edition is set apart from the record, so both must be set to match what a
    // create leaves behind.
    with_project([&](OpenProject& p) {
      p.edition = scene::LanguageTag{target};
      return 0;
    });
  }
  // Closes the project of an earlier case: a fresh one replaces it.
  void with_project_reset() {
    // Takes the current-project lock and empties the slot, so the next `open_project` starts with
    // no project open.
    auto close = [](CurrentProject* current) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->reset();
    };
    rt.block_on(close(&app.state<CurrentProject>()));
    // Deletes the project directory, and drains the hub and canvas. Each case then counts only its
    // own pushes and canvas messages.
    std::filesystem::remove_all(dir.path() / "P.lurafe");
    hub->clear();
    canvas->take();
  }
  // Detection's trace on the first page: its text mask.
  void read_first_page() {
    // `at(0)` throws when the project has no pages, so callers open with at least one page.
    const record::EntityId page = pages().at(0);
    edit_project([&](scene::SceneEdit& edit) {
      ASSERT_TRUE(edit.add_asset(page, "text-mask", "image/png", {}, Bytes::copy_of(std::string_view("mask"))));
    });
  }
};

// Joins `n` copies of `s`. For example, `repeat("あ", 601)` is 601 characters but 1,803 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Values that would be refused on their own (a blank model, 601 characters of notes, an unread
// language "xx") still get "no project is open". This shows the project check runs before value
// checks.
TEST_F(Settings, WithoutAProjectEveryCommandSaysSoBeforeJudgingTheValue) {
  EXPECT_EQ(answer("set_project_model", R"({"model":"  "})"), "no project is open");
  EXPECT_EQ(answer("set_translate_in_order", R"({"inOrder":false})"), "no project is open");
  EXPECT_EQ(answer("set_translator_notes", json{{"notes", repeat("あ", 601)}}.dump()), "no project is open");
  EXPECT_EQ(answer("set_source_language", R"({"sourceLanguage":"xx"})"), "no project is open");
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"ja"})"), "no project is open");
  // The argument frame comes first of all.
  EXPECT_EQ(answer("set_translate_in_order", R"({"inOrder":"yes"})"),
            "invalid args `inOrder` for command `set_translate_in_order`: invalid type: string \"yes\", expected a "
            "boolean");
  // Refused commands push nothing on the project channel.
  EXPECT_TRUE(hub->on(testing::kProjectChannel).empty());
}

TEST_F(Settings, ModelIdsAreStoredAsReceivedAndBlankOnesRefused) {
  open_project(0);
  // The blanks include U+3000 and newlines, so blankness is judged on Unicode white space, not
  // only ASCII.
  for (std::string blank : {"", "   ", "\t", "\u3000", " \u3000\t\n"}) {
    EXPECT_EQ(answer("set_project_model", json{{"model", blank}}.dump()), "a model is named") << json(blank).dump();
  }
  EXPECT_EQ(revision(), 0u);
  EXPECT_TRUE(project_pushes().empty());

  // "null" is the success reply. The id keeps its outer spaces and is not checked against any list
  // of models.
  EXPECT_EQ(answer("set_project_model", R"({"model":" m-unknown-to-the-service "})"), "null");
  EXPECT_EQ(stored_model(), " m-unknown-to-the-service ");
  EXPECT_EQ(revision(), 1u);
  EXPECT_EQ(undo_steps(), 1u);
  auto pushes = project_pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["revision"], 1);
  EXPECT_EQ(pushes[0]["can_undo"], true);
}

TEST_F(Settings, NotesAreTrimmedAndCountedInCharacters) {
  open_project(0);
  const std::string six_hundred = repeat("あ", 600);  // 1,800 bytes
  EXPECT_EQ(answer("set_translator_notes", json{{"notes", repeat("あ", 601)}}.dump()),
            "notes can be at most 600 characters");
  EXPECT_FALSE(stored_notes());
  // Leading " \n\t" and trailing U+3000 and "\r\n" are trimmed, leaving exactly 600 characters
  // (1,800 bytes). So the limit counts characters, not bytes.
  EXPECT_EQ(answer("set_translator_notes", json{{"notes", " \n\t" + six_hundred + "\u3000\r\n"}}.dump()), "null");
  EXPECT_EQ(stored_notes(), six_hundred);
  EXPECT_EQ(answer("set_translator_notes", json{{"notes", six_hundred}}.dump()), "null");
  EXPECT_EQ(revision(), 1u) << "the same text again";
  // White space alone trims to "", which differs from the stored text, so it is committed as
  // revision 2.
  EXPECT_EQ(answer("set_translator_notes", R"({"notes":" \u3000 "})"), "null");
  EXPECT_EQ(stored_notes(), "") << "white space only stores empty notes";
  EXPECT_EQ(revision(), 2u);
}

TEST_F(Settings, AnEqualValueMakesNoRevisionButIsStillPushed) {
  open_project(0);
  EXPECT_EQ(answer("set_translate_in_order", R"({"inOrder":false})"), "null");
  ASSERT_EQ(revision(), 1u);
  with_project([](OpenProject& p) {
    // Plants a redo step (revision 7). The test can then see whether an unchanged value clears the
    // redo list.
    p.redo_steps.push_back({record::Revision(7)});
    return 0;
  });
  // An equal value commits nothing and adds no undo step, yet the project is pushed a second time
  // with the unchanged revision 1.
  EXPECT_EQ(answer("set_translate_in_order", R"({"inOrder":false})"), "null");
  EXPECT_EQ(revision(), 1u);
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_TRUE(with_project([](OpenProject& p) { return p.can_redo(); })) << "no new step, so the redo list stays";
  auto pushes = project_pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1]["translate_in_order"], false);
  EXPECT_EQ(pushes[1]["revision"], 1);

  // A different value commits, adds an undo step and drops the planted redo step.
  EXPECT_EQ(answer("set_translate_in_order", R"({"inOrder":true})"), "null");
  EXPECT_EQ(revision(), 2u);
  EXPECT_EQ(undo_steps(), 2u);
  EXPECT_FALSE(with_project([](OpenProject& p) { return p.can_redo(); }));
}

TEST_F(Settings, PlainSettingsRunBesideAJobButLanguagesDoNot) {
  open_project(0);
  // While a job is registered, the three plain settings commit (three revisions), but both
  // language commands are refused.
  const JobId fake_job = testing::register_fake_job(app.state<Processing>());
  EXPECT_EQ(answer("set_project_model", R"({"model":"m"})"), "null");
  EXPECT_EQ(answer("set_translate_in_order", R"({"inOrder":false})"), "null");
  EXPECT_EQ(answer("set_translator_notes", R"({"notes":"n"})"), "null");
  EXPECT_EQ(answer("set_source_language", R"({"sourceLanguage":"ko"})"), "another process is already running");
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"fr"})"), "another process is already running");
  EXPECT_EQ(revision(), 3u);
  testing::unregister_fake_job(app.state<Processing>(), fake_job);
}

TEST_F(Settings, AJobStartedWhileWaitingForTheLockIsSeen) {
  open_project(0);
  CurrentProject& current = app.state<CurrentProject>();
  // Holding the lock makes the spawned call wait after its first idle check.
  auto held = current.slot.try_lock();
  ASSERT_TRUE(held);
  std::promise<std::string> answered;
  auto run = [](Settings* t, std::promise<std::string>* out) -> runtime::Task<void> {
    // Calls the command body directly on the runtime executor, so this thread stays free to
    // register a job while the call waits.
    Call call(shell::IpcRequest{"set_target_language", R"({"targetLanguage":"fr"})", false, "main"}, t->app);
    shell::IpcReply reply = co_await t->table.body(*wire::find_command("set_target_language"))(call);
    out->set_value(reply.text);
  };
  runtime::spawn(rt.executor(), run(this, &answered));
  // Let the call pass its first idle check and queue for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const JobId fake_job = testing::register_fake_job(app.state<Processing>());
  // Releasing the lock lets the call go on. It must then see the job registered meanwhile, so the
  // idle check is repeated under the lock.
  held.reset();
  auto future = answered.get_future();
  // The 20-second bound turns a hang into a failure instead of a blocked test.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), "another process is already running");
  testing::unregister_fake_job(app.state<Processing>(), fake_job);
  EXPECT_EQ(revision(), 0u);
}

TEST_F(Settings, AReadPageFixesBothLanguages) {
  open_project(2);
  set_pair("ko", "en", false);
  // The text-mask asset counts as a read page. After it, even unchanged values are refused, and
  // nothing is committed, drawn or pushed.
  read_first_page();
  const std::uint64_t before = revision();
  // Also when the value asked for is the one already set.
  EXPECT_EQ(answer("set_source_language", R"({"sourceLanguage":"ko"})"),
            "a page was read already: the volume's language is set");
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"en"})"),
            "a page was read already: translate the volume into another language instead");
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"fr"})"),
            "a page was read already: translate the volume into another language instead");
  EXPECT_EQ(revision(), before);
  EXPECT_TRUE(canvas->take().empty());
  EXPECT_TRUE(project_pushes().empty());
}

TEST_F(Settings, SourceChangesTurnTheReadingDirectionInASecondStep) {
  struct Case {
    const char* from;
    bool from_right_to_left;
    const char* to;
    std::uint64_t revisions;
    bool right_to_left;
  } cases[] = {
      {"ko", false, "ja", 2, true},      {"ko", false, "zh-Hans", 1, false}, {"en", false, "zh-Hant", 2, true},
      {"ja", true, "ko", 2, false},      {"ko", true, "zh-Hant", 1, true},   {"ko", false, "ko", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    with_project_reset();
    // One imported page without a read trace leaves the languages changeable.
    open_project(1);  // imported pages only: still free
    set_pair(c.from, "en", c.from_right_to_left);
    const std::uint64_t base = revision();
    EXPECT_EQ(answer("set_source_language", json{{"sourceLanguage", c.to}}.dump()), "null");
    EXPECT_EQ(revision(), base + c.revisions);
    // Each revision is its own undo step, so a direction change is undone apart from the language
    // change.
    EXPECT_EQ(undo_steps(), c.revisions) << "one step per revision";
    scene::Project record = stored_project();
    ASSERT_TRUE(record.source_language);
    EXPECT_EQ(record.source_language->text, c.to);
    ASSERT_EQ(record.editions.size(), 1u);
    EXPECT_EQ(record.editions[0].text, "en");
    EXPECT_EQ(stored_right_to_left(), c.right_to_left);
    // The target stays "en", so the canvas gets "language en" in every case.
    EXPECT_EQ(canvas->take(), std::vector<std::string>{"language en"});
    auto pushes = project_pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["source_language"], c.to);
    EXPECT_EQ(pushes[0]["revision"], base + c.revisions);
  }
}

TEST_F(Settings, TargetChangesMakeTheTargetTheOnlyEdition) {
  open_project(1);
  set_pair("ko", "en", false);
  // Overwrites the record with two editions, to show that a target change collapses them into one.
  edit_project([](scene::SceneEdit& edit) {  // a record with two editions
    scene::Project record{scene::LanguageTag{"ko"}, {scene::LanguageTag{"en"}, scene::LanguageTag{"de"}}};
    ASSERT_TRUE(scene::app::write_project(edit, record));
  });
  const std::uint64_t base = revision();
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"fr"})"), "null");
  EXPECT_EQ(revision(), base + 1);
  EXPECT_EQ(undo_steps(), 1u);
  scene::Project record = stored_project();
  ASSERT_EQ(record.editions.size(), 1u);
  EXPECT_EQ(record.editions[0].text, "fr");
  EXPECT_EQ(record.source_language->text, "ko");
  // Besides the stored record, the open project's edition follows the new target.
  EXPECT_EQ(with_project([](OpenProject& p) { return p.edition.text; }), "fr");
  EXPECT_EQ(canvas->take(), std::vector<std::string>{"language fr"});
  auto pushes = project_pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["target_language"], "fr");
  EXPECT_EQ(pushes[0]["editions"], json::array({"fr"}));

  // The same target again: nothing committed, the project still pushed.
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"fr"})"), "null");
  // An equal target commits nothing but pushes again, making two pushes in all.
  EXPECT_EQ(revision(), base + 1);
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_EQ(project_pushes().size(), 2u);
}

TEST_F(Settings, ARecordWithoutSourceGetsJapanese) {
  open_project(0);
  // The record is written without a source language.
  set_pair(std::nullopt, "en", true);
  EXPECT_EQ(answer("set_target_language", R"({"targetLanguage":"ko"})"), "null");
  // After the target change, the record's source is "ja".
  EXPECT_EQ(stored_project().source_language->text, "ja");
}

TEST_F(Settings, PairRefusalsChangeNothing) {
  open_project(0);
  set_pair("ko", "en", false);
  const std::uint64_t base = revision();
  struct Case {
    const char* command;
    const char* body;
    const char* error;
  } cases[] = {
      {"set_target_language", R"({"targetLanguage":"ko"})", "a volume is translated into another language than its own"},
      {"set_source_language", R"({"sourceLanguage":"en"})", "a volume is translated into another language than its own"},
      {"set_source_language", R"({"sourceLanguage":"fr"})", "Lurafe doesn't read fr"},
      {"set_source_language", R"({"sourceLanguage":"JA"})", "Lurafe doesn't read JA"},
      {"set_target_language", R"({"targetLanguage":"pt"})", "Lurafe doesn't translate into pt"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, c.body), c.error) << c.body;
  EXPECT_EQ(revision(), base);
  EXPECT_EQ(undo_steps(), 0u);
  // After all the refusals, the open edition is still "en".
  EXPECT_EQ(with_project([](OpenProject& p) { return p.edition.text; }), "en");
  EXPECT_TRUE(canvas->take().empty());
  EXPECT_TRUE(project_pushes().empty());
}

}  // namespace
}  // namespace lurafe::app::commands
