// Page selection, edition selection and page insertion, driven as the interface and the import call them.
#include "app/commands/pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/processing.h"
#include "pipeline/run.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"

namespace lurafe::app::commands {
namespace {
using nlohmann::json;
using record::EntityId;

// Each test gets a command table holding only the page commands.
struct Pages : testing::CommandTest {
  Pages() { register_pages_commands(table); }

  // Parses each message the hub has recorded on that channel.
  std::vector<json> pushes(std::uint32_t channel) {
    std::vector<json> out;
    for (const auto& text : hub->on(channel)) out.push_back(json::parse(text));
    return out;
  }
  std::optional<EntityId> active() {
    return with_project([](OpenProject& p) { return p.active_page; });
  }
  // Page labels in page order; an inserted page is labelled with its image name.
  std::vector<std::string> labels() {
    const session::SnapshotPtr s = snapshot();
    std::vector<std::string> out;
    for (const EntityId& id : s->state().page_order()) out.push_back(s->page_ref(id)->page()->label);
    return out;
  }
  std::string select(const EntityId& page) { return answer("select_page", json{{"page", page.to_string()}}.dump()); }
  // Every image claims to be an 8 by 6 PNG, and its bytes are just its own name.
  Result<void, Error> insert(std::vector<std::string> names, std::optional<EntityId> after) {
    std::vector<session::DecodedImage> images;
    for (auto& n : names)
      images.push_back({n, Bytes::copy_of(std::string_view(n)), 8, 6, session::ImageFormat::Png});
    return rt.block_on(insert_pages(app, std::move(images), after));
  }
  // Writes a project record that has only these editions and no source language.
  void set_editions(std::vector<std::string> tags) {
    edit_project([&](scene::SceneEdit& edit) {
      scene::Project record;
      for (auto& t : tags) record.editions.push_back(scene::LanguageTag{t});
      ASSERT_TRUE(scene::app::write_project(edit, record));
    });
  }
};

TEST_F(Pages, SelectingAPageOfTheOrder) {
  open_project(3);
  const std::vector<EntityId> order = pages();
  hub->clear();
  const json reply = json::parse(select(order[1]));
  EXPECT_EQ(reply["project"]["active_page"], order[1].to_string());
  EXPECT_EQ(reply["page"]["id"], order[1].to_string());
  EXPECT_EQ(active(), order[1]);
  const std::string revision = std::to_string(this->revision());
  // The fake canvas records "show <page> <revision>" for each draw.
  EXPECT_EQ(canvas->take(), std::vector<std::string>{"show " + order[1].to_string() + " " + revision});
  ASSERT_EQ(pushes(testing::kCanvasChannel).size(), 1u);
  // The project info comes in the reply, so the project channel stays quiet.
  EXPECT_TRUE(pushes(testing::kProjectChannel).empty()) << "the reply carries the project";

  // Again, and with a newer selection having taken the canvas over: no canvas state is sent.
  canvas->publishes = false;
  EXPECT_EQ(json::parse(select(order[1]))["page"]["id"], order[1].to_string());
  // show_page is still called, but with publishing off, the canvas pushes stay at the one from the
  // first selection, since the hub was not cleared in between.
  EXPECT_EQ(canvas->take().size(), 1u);
  EXPECT_EQ(pushes(testing::kCanvasChannel).size(), 1u);
}

TEST_F(Pages, OnlyPagesOfTheOrderCanBeSelected) {
  EXPECT_EQ(select(EntityId::generate()), "no project is open");
  open_project(2);
  const std::vector<EntityId> order = pages();
  EntityId layer;
  // A new child entity under a page exists in the scene but is not a page, so it gets the same
  // refusal as an unknown id.
  edit_project([&](scene::SceneEdit& edit) { layer = *edit.create_entity(order[1], scene::SiblingPosition::end()); });
  for (const EntityId& id : {layer, EntityId::generate()}) {
    EXPECT_EQ(select(id), "entity " + id.to_string() + " is not part of the project hierarchy");
  }
  EXPECT_EQ(active(), order[0]);
  EXPECT_TRUE(canvas->take().empty());
  // A page argument that is not a UUID is refused by the argument parser, with the command named.
  EXPECT_EQ(answer("select_page", R"({"page":"not-a-uuid"})").find("invalid args `page` for command `select_page`"), 0u);
}

TEST_F(Pages, ACanvasFailureStillLeavesTheSelection) {
  open_project(2);
  const std::vector<EntityId> order = pages();
  canvas->show_error = Error("the canvas is gone");
  // The canvas error is returned, yet the active page has already moved.
  EXPECT_EQ(select(order[1]), "the canvas is gone");
  EXPECT_EQ(active(), order[1]);
}

TEST_F(Pages, SelectingAnEdition) {
  EXPECT_EQ(answer("select_edition", R"({"language":"en"})"), "no project is open");
  open_project(1);
  // A project without a record has no editions at all.
  EXPECT_EQ(answer("select_edition", R"({"language":"en"})"), "the project has no en edition") << "no record";
  set_editions({"en", "fr"});
  struct Case {
    const char* language;
    const char* error;
  } refusals[] = {
      {"e", "invalid language tag: e"},
      {"en-", "invalid language tag: en-"},
      {"ru", "the project has no ru edition"},
      {"EN", "the project has no EN edition"},
  };
  // Tags are matched exactly; "EN" does not find "en".
  for (const Case& c : refusals) EXPECT_EQ(answer("select_edition", json{{"language", c.language}}.dump()), c.error);
  EXPECT_TRUE(canvas->take().empty());

  hub->clear();
  canvas->font_error = Error("no font for fr");  // only a warning
  const std::uint64_t revision = this->revision();
  EXPECT_EQ(answer("select_edition", R"({"language":"fr"})"), "null");
  EXPECT_EQ(with_project([](OpenProject& p) { return p.edition.text; }), "fr");
  // Switching editions commits nothing, so the revision stays the same.
  EXPECT_EQ(this->revision(), revision) << "nothing is committed";
  const std::string page = pages()[0].to_string();
  // The fake canvas logs the font, then the language, then the draw at the unchanged revision.
  EXPECT_EQ(canvas->take(),
            (std::vector<std::string>{"font fr", "language fr", "show " + page + " " + std::to_string(revision)}));
  {
    std::lock_guard lock(hub->mu);
    // Exactly two pushes: the canvas state first, then the project with its new target language.
    ASSERT_EQ(hub->sent.size(), 2u);
    EXPECT_EQ(hub->sent[0].first, testing::kCanvasChannel);
    EXPECT_EQ(hub->sent[1].first, testing::kProjectChannel);
    EXPECT_EQ(json::parse(hub->sent[1].second)["target_language"], "fr");
  }

  // A registered job makes the switch refuse as busy.
  const JobId fake_job = testing::register_fake_job(app.state<Processing>());
  EXPECT_EQ(answer("select_edition", R"({"language":"en"})"), "another process is already running");
  testing::unregister_fake_job(app.state<Processing>(), fake_job);
}

// The test holds the project lock and starts select_edition. The call passes its first idle check
// and waits for the lock. A job is registered during the wait; when the lock is released, the
// second check refuses the call.
TEST_F(Pages, AJobStartedWhileAnEditionSwitchWaitsIsSeen) {
  open_project(1);
  set_editions({"en", "fr"});
  auto held = app.state<CurrentProject>().slot.try_lock();
  ASSERT_TRUE(held);
  std::promise<std::string> answered;
  auto run = [](Pages* t, std::promise<std::string>* out) -> runtime::Task<void> {
    Call call(shell::IpcRequest{"select_edition", R"({"language":"fr"})", false, "main"}, t->app);
    shell::IpcReply reply = co_await t->table.body(*wire::find_command("select_edition"))(call);
    out->set_value(reply.text);
  };
  runtime::spawn(rt.executor(), run(this, &answered));
  // Timed wait for the spawned call to reach the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the first check, waiting for the lock
  const JobId fake_job = testing::register_fake_job(app.state<Processing>());
  held.reset();
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), "another process is already running");
  testing::unregister_fake_job(app.state<Processing>(), fake_job);
  // The refused switch left the edition as it was.
  EXPECT_EQ(with_project([](OpenProject& p) { return p.edition.text; }), "en");
}

// The third page is made active, and a redo step is planted to show that the insertion clears
// redo.
TEST_F(Pages, InsertedPagesFollowTheGivenPageInImageOrder) {
  open_project(3);
  const std::vector<EntityId> order = pages();
  ASSERT_TRUE(with_project([&](OpenProject& p) { return p.set_active_page(order[2]).has_value(); }));
  with_project([](OpenProject& p) {
    p.redo_steps.push_back({record::Revision(9)});
    return 0;
  });
  const std::uint64_t before = revision();
  hub->clear();
  auto r = insert({"a", "b"}, order[0]);
  ASSERT_TRUE(r) << r.error().to_string();
  // "a" and "b" land between pages 1 and 2, in image order.
  EXPECT_EQ(labels(), (std::vector<std::string>{"1", "a", "b", "2", "3"}));
  EXPECT_EQ(revision(), before + 1) << "one commit for all pages";
  EXPECT_EQ(active(), order[2]);
  EXPECT_FALSE(with_project([](OpenProject& p) { return p.can_redo(); }));
  EXPECT_EQ(pushes(testing::kCanvasChannel).size(), 1u);
  // The canvas syncs at the new revision on the page that was already active, and the active page
  // does not change.
  EXPECT_EQ(canvas->take(), std::vector<std::string>{"sync " + order[2].to_string() + " " + std::to_string(before + 1)});

  // One undo takes every inserted page away.
  const session::UndoStep step = with_project([](OpenProject& p) { return p.undo_steps.back(); });
  // The whole insertion is one revision in one undo step.
  ASSERT_EQ(step.size(), 1u);
  // Undoes the recorded step under the project lock and reports whether it succeeded.
  auto undo = [](CurrentProject* current, session::UndoStep revisions) -> runtime::Task<bool> {
    auto guard = co_await current->slot.lock();
    auto undone = co_await (**guard).session.undo_many(std::move(revisions));
    co_return undone.has_value();
  };
  EXPECT_TRUE(rt.block_on(undo(&app.state<CurrentProject>(), step)));
  EXPECT_EQ(labels(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Pages, InsertionAtTheEnd) {
  open_project(0);
  ASSERT_TRUE(insert({"a", "b"}, std::nullopt));
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b"}));
  // Inserting into an empty project makes its first page active.
  EXPECT_EQ(active(), pages()[0]) << "the first page of an empty project becomes active";
  const EntityId last = pages()[1];
  ASSERT_TRUE(insert({"c"}, last));
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c"}));
  // Two insertions leave two undo steps.
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(Pages, RefusedAndEmptyInsertionsChangeNothing) {
  open_project(2);
  const std::uint64_t before = revision();
  // Planted redo step; it survives because no insertion below commits.
  with_project([](OpenProject& p) {
    p.redo_steps.push_back({record::Revision(9)});
    return 0;
  });
  const EntityId gone = EntityId::generate();
  auto r = insert({"a"}, gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the page to add after is not in the project");
  // Empty lists succeed, with a page to follow and without one.
  ASSERT_TRUE(insert({}, pages()[0]));
  ASSERT_TRUE(insert({}, std::nullopt));
  EXPECT_EQ(revision(), before);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_TRUE(with_project([](OpenProject& p) { return p.can_redo(); }));
  EXPECT_TRUE(canvas->take().empty());

  // Without a canvas channel the insertion still succeeds.
  app.state<CanvasChannel>().set(shell::Channel());
  ASSERT_TRUE(insert({"a"}, std::nullopt));
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(Pages, InsertionWithoutAProject) {
  auto r = insert({"a"}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no project is open");
}

// --- add_edition ------------------------------------------------------------------------------------

// A stage that notes the page and the model of every item it is asked about and has nothing to do.
class NotingStage final : public pipeline::StageRunner {
 public:
  // Shared by every stage instance and the test; the mutex guards the list, which stages may fill
  // while the test reads it.
  struct Seen {
    std::mutex mu;
    std::vector<std::pair<EntityId, std::optional<std::string>>> items;
  };
  explicit NotingStage(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  std::string_view name() const override { return "lurafe"; }
  // Records the page and model of each item, then answers that the work is done, so run is never
  // reached.
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const pipeline::StageContext& c) const override {
    std::lock_guard lock(seen_->mu);
    seen_->items.emplace_back(c.page, c.settings ? c.settings->model : std::nullopt);
    return true;
  }
  runtime::Task<Result<pipeline::StageOutput, Error>> run(pipeline::StageResourcesPtr,
                                                          pipeline::StageContext) const override {
    co_return unexpected(Error("nothing to run"));
  }

 private:
  std::shared_ptr<Seen> seen_;
};

constexpr std::uint32_t kJobChannel = 2;

// Every stage slot gets a noting stage, the initialization gate is opened, and job records go out
// on channel 2.
struct Editions : Pages {
  std::shared_ptr<NotingStage::Seen> seen = std::make_shared<NotingStage::Seen>();

  Editions() {
    auto stages = std::make_shared<pipeline::StageTable>();
    for (auto& s : *stages) s = std::make_shared<NotingStage>(seen);
    states.manage(std::make_shared<pipeline::Pipeline>(nullptr, stages));
    states.manage(std::make_shared<Initialization>());
    app.state<Initialization>().gate.open();
    app.state<JobChannel>().set(shell::Channel(hub, kJobChannel));
  }
  // Writes a record with an optional source language and the given editions.
  void set_record(std::optional<std::string> source, std::vector<std::string> editions) {
    edit_project([&](scene::SceneEdit& edit) {
      scene::Project record;
      if (source) record.source_language = scene::LanguageTag{*source};
      for (auto& t : editions) record.editions.push_back(scene::LanguageTag{t});
      ASSERT_TRUE(scene::app::write_project(edit, record));
    });
  }
  std::vector<std::string> editions() {
    std::vector<std::string> out;
    for (const auto& t : project::editions(*snapshot())) out.push_back(t.text);
    return out;
  }
  std::string edition() {
    return with_project([](OpenProject& p) { return p.edition.text; });
  }
  // The job's final record, once it came.
  json final_record(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      for (const json& r : pushes(kJobChannel))
        if (r["id"] == id && r["state"] != "running") return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the job did not end";
    return json();
  }
  std::vector<std::pair<EntityId, std::optional<std::string>>> items() {
    std::lock_guard lock(seen->mu);
    return seen->items;
  }
};

// Each refusal below, the missing language and the busy case must leave the revision, editions,
// undo steps, canvas and job log untouched.
TEST_F(Editions, RefusalsInOrderChangeNothing) {
  EXPECT_EQ(answer("add_edition", R"({"language":"fr"})"), "no project is open");
  open_project(2);
  set_record("ja", {"en", "ja"});
  struct Case {
    const char* language;
    const char* error;
  } refusals[] = {
      {"e", "invalid language tag: e"},
      {"pt-br", "Lurafe doesn't translate into pt-br"},
      {"es-ES", "Lurafe doesn't translate into es-ES"},
      {"zh", "Lurafe doesn't translate into zh"},
      {"EN", "Lurafe doesn't translate into EN"},
      {"ru", "Lurafe doesn't translate into ru"},
      {"en", "the project has a en edition already"},
      // Already an edition and the source language: the edition test comes first.
      {"ja", "the project has a ja edition already"},
  };
  for (const Case& c : refusals) EXPECT_EQ(answer("add_edition", json{{"language", c.language}}.dump()), c.error);
  set_record("ko", {"en"});
  const std::uint64_t revision = this->revision();
  // "ko" is the source here and not an edition, so the own-language refusal is reached.
  EXPECT_EQ(answer("add_edition", R"({"language":"ko"})"), "a volume is not translated into its own language");
  EXPECT_NE(answer("add_edition", R"({"model":"m"})").find("invalid args `language` for command `add_edition`"),
            std::string::npos);

  const JobId fake_job = testing::register_fake_job(app.state<Processing>());
  EXPECT_EQ(answer("add_edition", R"({"language":"fr"})"), "another process is already running");
  testing::unregister_fake_job(app.state<Processing>(), fake_job);

  EXPECT_EQ(this->revision(), revision);
  EXPECT_EQ(editions(), (std::vector<std::string>{"en"}));
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_TRUE(canvas->take().empty());
  EXPECT_TRUE(items().empty()) << "no job ran";
}

// Of four pages, the second is blocked, the third is over its price, and the fourth has a text
// mask and no texts. So only the first is translated.
TEST_F(Editions, AddsOpensAndTranslatesThePagesLeft) {
  open_project(4);
  set_record("ja", {"en"});
  const std::vector<EntityId> order = pages();
  edit_project([&](scene::SceneEdit& edit) {
    ASSERT_TRUE(scene::app::write_page_blocked(edit, order[1], scene::ContentBlocked{"violence", true}));
    ASSERT_TRUE(scene::app::write_page_over(edit, order[2], scene::OverAllowance{2.5, "read"}));
    // Read before and found without text.
    ASSERT_TRUE(edit.add_asset(order[3], "text-mask", "image/png", {}, Bytes::copy_of(std::string_view("mask"))));
  });
  hub->clear();
  const std::uint64_t revision = this->revision();
  const std::string reply = answer("add_edition", R"({"language":"pt-BR","model":null})");
  // The reply is the job id as a JSON string: 36 characters and two quotes.
  ASSERT_EQ(reply.size(), 38u) << reply;
  const std::string id = json::parse(reply).get<std::string>();

  EXPECT_EQ(editions(), (std::vector<std::string>{"en", "pt-BR"})) << "appended; the first stays";
  EXPECT_EQ(edition(), "pt-BR");
  EXPECT_EQ(this->revision(), revision + 1);
  EXPECT_EQ(undo_steps(), 1u);
  const std::vector<json> projects = pushes(testing::kProjectChannel);
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["target_language"], "pt-BR");
  EXPECT_EQ(pushes(testing::kCanvasChannel).size(), 1u);
  const std::vector<std::string> calls = canvas->take();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "font pt-BR");
  EXPECT_EQ(calls[1], "language pt-BR");

  EXPECT_EQ(final_record(id)["state"], "finished");
  // Only the page that is neither blocked, over its price nor read without text is translated, with
  // the project's model (none given).
  for (const auto& [page, model] : items()) {
    EXPECT_EQ(page, order[0]);
    EXPECT_EQ(model, std::nullopt);
  }
  // One page seen by each of the four stages gives four items.
  EXPECT_EQ(items().size(), 4u) << "each of the full operation's four stages";
}

// The model from the call reaches every stage item.
TEST_F(Editions, AModelGoesToTheJob) {
  open_project(1);
  const std::string reply = answer("add_edition", R"({"language":"fr","model":"m-7"})");
  ASSERT_EQ(reply.size(), 38u) << reply;
  EXPECT_EQ(final_record(json::parse(reply).get<std::string>())["state"], "finished");
  ASSERT_FALSE(items().empty());
  for (const auto& item : items()) EXPECT_EQ(item.second, "m-7");
  EXPECT_EQ(editions(), (std::vector<std::string>{"fr"})) << "a project without a record gets one";
}

// All pages are blocked. The edition is committed and shown, then the call fails before any job
// starts, and one undo removes the edition.
TEST_F(Editions, NoPageLeftFailsAfterTheCommitAndOneUndoTakesTheEditionOut) {
  open_project(2);
  set_record(std::nullopt, {"en"});
  const std::vector<EntityId> order = pages();
  edit_project([&](scene::SceneEdit& edit) {
    for (const EntityId& page : order)
      ASSERT_TRUE(scene::app::write_page_blocked(edit, page, scene::ContentBlocked{"violence", true}));
  });
  hub->clear();
  EXPECT_EQ(answer("add_edition", R"({"language":"de"})"), "there is no page to translate");
  EXPECT_EQ(editions(), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(edition(), "de");
  EXPECT_EQ(pushes(testing::kProjectChannel).size(), 1u) << "the interface learnt of the edition";
  EXPECT_TRUE(pushes(kJobChannel).empty()) << "no job";
  ASSERT_EQ(undo_steps(), 1u);

  auto undo = [](CurrentProject* current) -> runtime::Task<bool> {
    auto guard = co_await current->slot.lock();
    OpenProject& p = **guard;
    auto undone = co_await p.session.undo_many(p.undo_steps.back());
    co_return static_cast<bool>(undone);
  };
  ASSERT_TRUE(rt.block_on(undo(&app.state<CurrentProject>())));
  EXPECT_EQ(editions(), (std::vector<std::string>{"en"}));
}

}  // namespace
}  // namespace lurafe::app::commands

namespace lurafe::app {
namespace {
// Checks that the full command table has a body for each of these settings, page and edition
// commands.
TEST(CommandBodies, SettingsPagesAndEditionsAreBuilt) {
  const CommandTable table = command_bodies();
  for (const char* name : {"set_project_model", "set_translate_in_order", "set_translator_notes", "set_source_language",
                           "set_target_language", "select_page", "select_edition", "add_edition"})
    EXPECT_NE(table.body(*wire::find_command(name)), nullptr) << name;
}
}  // namespace
}  // namespace lurafe::app
