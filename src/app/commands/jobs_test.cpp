// Jobs end to end on a real project with fake stages: the registry and its admission, the job start's
// refusals and what they leave unchanged, the records on `onJob` from the first to the final one, the
// undo bookkeeping at the end, follow-ups, and the commands `process` and `stop_job`.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/canvas_refresh.h"
#include "app/commands/command_test_support.h"
#include "app/commands/lifecycle.h"
#include "app/commands/processing.h"
#include "app/commands/service_context_test_support.h"
#include "cloud/context.h"
#include "cloud/error.h"
#include "pipeline/run.h"
#include "pipeline/test_support.h"
#include "scene/components/app_writers.h"
#include "scene/kinds.h"
#include "session/edit_helpers.h"

namespace lurafe::app {
namespace {

using nlohmann::json;
using pipeline::Stage;
using processing::JobRequest;
using record::EntityId;
namespace presets = processing::presets;

constexpr std::uint32_t kJobChannel = 2;

// Fixture for the job tests: on top of the command-test state it adds a pipeline driven by the
// fake stages, opens the initialization gate, points the job channel at the recording hub and
// registers the processing and lifecycle commands, so both direct `start_job` calls and
// `answer("process", …)` reach the same registry and records.
struct JobTest : testing::CommandTest {
  // The fake stages the pipeline runs; each test scripts them per page and stage (an error, a hold
  // until release, an empty result), and `bodies()` lists what they ran, in order.
  pipeline::testing::Stages stages;

  JobTest() {
    // The pipeline is built over the fake stages' table. The refusal test shows that a registry
    // holding neither the pipeline nor `Initialization` gets "Lurafe is not ready".
    states.manage(std::make_shared<pipeline::Pipeline>(nullptr, stages.table()));
    states.manage(std::make_shared<Initialization>());
    // With the gate open, jobs started by a test can run straight away.
    app.state<Initialization>().gate.open();
    // Every job record goes to the recording hub on `kJobChannel`, where `records`, `raw` and
    // `all_records` read it back.
    app.state<JobChannel>().set(shell::Channel(hub, kJobChannel));
    commands::register_processing_commands(table);
    commands::register_lifecycle_commands(table);
  }

  // Runs `start_job` to completion on the test runtime. A `follows` id makes the start a follow-up
  // of that job, which the registry admits even while that job is still running.
  Result<JobId, Error> start(JobRequest request, std::optional<JobId> follows = {}) {
    return rt.block_on(processing::start_job(app, std::move(request), follows));
  }
  // Expects the start to succeed. On a refusal the test is marked failed and a default id comes
  // back, so the test goes on and fails at its later checks instead of stopping here.
  JobId started(JobRequest request) {
    auto id = start(std::move(request));
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : JobId{};
  }
  // The id's text form, as compared against each record's "id" field.
  static std::string text(const JobId& id) { return uuid_to_string(id.value); }

  // Every record sent for the job, in order.
  std::vector<json> records(const JobId& id) {
    // Each call parses the hub's whole history for the channel, so calling it again while the job
    // runs gives a longer list.
    std::vector<json> out;
    for (const std::string& m : hub->on(kJobChannel)) {
      json j = json::parse(m);
      if (j["id"] == text(id)) out.push_back(std::move(j));
    }
    return out;
  }
  // Waits until `pred` holds for the job's records.
  template <class P>
  std::vector<json> wait_for(const JobId& id, P pred) {
    // Polls every 5 ms for at most 30 s. On timeout it returns what there is, so a job that never
    // gets there shows up as failed assertions rather than a hung test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto r = records(id);
      if (pred(r) || std::chrono::steady_clock::now() > until) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  json final_record(const JobId& id) {
    // The final record is the first one whose state is not "running". If none came within the
    // wait, an empty json is returned, and field lookups on it then fail the comparisons.
    auto r = wait_for(id, [](const std::vector<json>& r) { return !r.empty() && r.back()["state"] != "running"; });
    EXPECT_FALSE(r.empty());
    EXPECT_NE(r.back()["state"], "running") << "the job did not end";
    return r.empty() ? json() : r.back();
  }
  // The messages as sent, for goldens (the parsed form sorts the keys).
  std::vector<std::string> raw(const JobId& id) {
    // Each message is parsed only to filter by id; the unparsed text is kept so `first_record`
    // goldens can compare the exact key order.
    std::vector<std::string> out;
    for (const std::string& m : hub->on(kJobChannel))
      if (json::parse(m)["id"] == text(id)) out.push_back(m);
    return out;
  }
  std::vector<json> all_records() {
    // Records of every job, in send order; used to check which job sent what and whether a
    // follow-up record came before its parent's final one.
    std::vector<json> out;
    for (const std::string& m : hub->on(kJobChannel)) out.push_back(json::parse(m));
    return out;
  }
  // A request that runs only the Detection stage over the given pages, the shortest job the fake
  // stages can run.
  static JobRequest detect(std::vector<EntityId> pages) {
    return presets::process(wire::ScopePages{std::move(pages)}, wire::OperationOnly{Stage::Detection});
  }
};

// Golden text of a job's first record: running, zero counts, null page, stage and model, empty
// lists, and `follows` as raw JSON. The default gives `"follows":null`; a follow-up passes a
// quoted parent id, e.g. `"\"" + text(parent) + "\""`.
std::string first_record(const std::string& id, const std::string& follows = "null") {
  return R"({"id":")" + id +
         R"(","state":"running","completed":0,"total":0,"page":null,"stage":null,"model":null,"pages":[],)"
         R"("error":null,"blocked":[],"over":[],"failed":[],"changes":0,"notes":[],"blocks":null,"follows":)" +
         follows + "}";
}

// --- re-lettering after a line edit ------------------------------------------------------------------

struct Relettering : JobTest {
  // Set by `open_pages`; the masked page differs from the plain one only by its "text-mask" asset.
  EntityId plain, masked;            // pages without and with a text mask
  EntityId plain_line, masked_line;  // one line on each

  // Opens a two-page project, adds the mask asset to the second page only, and gives each page one
  // text content with an English text layer; the layer ids land in `plain_line` and `masked_line`
  // through the pointers in the loop.
  void open_pages() {
    open_project(2);
    plain = pages()[0];
    masked = pages()[1];
    edit_project([&](scene::SceneEdit& e) {
      const scene::Origin user = scene::Origin::user();
      const scene::TextLayout layout{user, scene::TextLayoutKind::Paragraph, std::nullopt};
      // The mask asset is what makes `masked` the page the relettering calls treat as masked.
      ASSERT_TRUE(e.add_asset(masked, "text-mask", "image/png", {}, Bytes::copy_of(std::string_view("mask"))));
      for (auto [page, line] : {std::pair{plain, &plain_line}, std::pair{masked, &masked_line}}) {
        // The text layers below reference this content entity and go at the end of the page.
        const EntityId content = *e.write_text_content(page, scene::SiblingPosition::end());
        *line = *e.write_text_layers(page, scene::LanguageTag{"en"}, scene::SiblingPosition::end(), content, layout);
      }
    });
  }
  // Commits the line's translation (none: no translation) and gives the outcome.
  session::CommitOutcome translate(const EntityId& line, const std::string& text) {
    // Takes the project slot lock so nothing else commits between reading the current snapshot and
    // committing the patch. The outcome carries the new revision, which the relettering calls
    // receive and the later checks compare against `revision()`.
    auto run = [](CurrentProject* current, EntityId line, std::string text) -> runtime::Task<session::CommitOutcome> {
      auto guard = co_await current->slot.lock();
      scene::SceneEdit edit = (**guard).session.current_snapshot()->edit();
      EXPECT_TRUE(scene::app::write_text_translation(
          edit, line, scene::TextRecord{std::move(text), scene::Origin::user(), scene::LanguageTag{"en"}}));
      auto patch = scene::SceneEdit::finish(std::move(edit));
      EXPECT_TRUE(patch);
      auto outcome = co_await (**guard).commit_patch(std::move(patch).value());
      EXPECT_TRUE(outcome) << outcome.error().to_string();
      co_return std::move(outcome).value();
    };
    // The coroutine captures nothing: the project state goes in as a pointer and the line and text
    // as copies, so its frame owns what it uses while it waits for the lock.
    return rt.block_on(run(&app.state<CurrentProject>(), line, text));
  }
  // The bodies a started job ran, once it ended.
  std::vector<std::string> ran(const JobId& id) {
    // The bodies are cumulative over the whole test, not just this job's, which is why callers
    // compare against a running count.
    EXPECT_EQ(final_record(id)["state"], "finished");
    return stages.bodies();
  }
};

// The job starts only on a masked page and only when the translation's blankness differs from
// `had`. Whitespace counts as blank: "   " with had=false stays blank, while " \t" with had=true
// removes the lettering and starts a job.
TEST_F(Relettering, AfterATranslationOnlyAChangeOfLetteringOnAMaskedPageStartsAJob) {
  open_pages();
  struct Case {
    bool masked;
    bool had;
    const char* text;
    bool job;
  } cases[] = {
      {false, false, "HELLO", false},  // no drawn lettering to clean
      {true, true, "HI", false},       // lettered before and after
      {true, false, "   ", false},     // blank before and after (spaces are no lettering)
      {true, false, "HELLO", true},    // lettering appeared
      {true, true, " \t", true},       // lettering went away
  };
  // How many stage bodies have run so far; each started job must add exactly one, the inpainting
  // one.
  std::size_t bodies = 0;
  for (const Case& c : cases) {
    const EntityId page = c.masked ? masked : plain;
    const EntityId line = c.masked ? masked_line : plain_line;
    // The edit is committed first; its outcome is then passed to the relettering call.
    const session::CommitOutcome outcome = translate(line, c.text);
    auto job = rt.block_on(canvas::reletter_page_after_text(app, outcome, page, line, c.had));
    ASSERT_TRUE(job) << job.error().to_string();
    // The call gives an optional job id inside the result; a value is present only when a job
    // started.
    ASSERT_EQ(job->has_value(), c.job) << c.text;
    if (!c.job) continue;
    const std::vector<std::string> all = ran(**job);
    ASSERT_EQ(all.size(), bodies + 1) << c.text;
    // The leading space keeps the match on the stage word inside the body text.
    EXPECT_NE(all.back().find(" inpainting"), std::string::npos) << "only the cleaning stage: " << all.back();
    bodies = all.size();
  }
}

// On the plain page no job starts but the canvas is still refreshed and pushed once; on the masked
// page a job runs with the cleaning stage alone. While another job holds the registry both
// relettering calls are refused and the committed edit stays.
TEST_F(Relettering, AfterALineChangeTheCanvasIsRefreshedAndAMaskedPageCleanedAgain) {
  open_pages();
  // The push count before the edit, so exactly one new canvas push can be checked.
  const std::size_t pushes = hub->on(testing::kCanvasChannel).size();
  const session::CommitOutcome plain_edit = translate(plain_line, "A");
  auto none = rt.block_on(canvas::reletter_page(app, plain_edit, plain, plain));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(*none);
  EXPECT_EQ(hub->on(testing::kCanvasChannel).size(), pushes + 1) << "refreshed and pushed all the same";
  // `take` drains the recorded canvas calls; one sync is expected, for the plain page at the
  // revision the edit made.
  EXPECT_EQ(canvas->take(), std::vector<std::string>{"sync " + plain.to_string() + " " + std::to_string(revision())});

  const session::CommitOutcome masked_edit = translate(masked_line, "B");
  auto job = rt.block_on(canvas::reletter_page(app, masked_edit, plain, masked));
  ASSERT_TRUE(job) << job.error().to_string();
  ASSERT_TRUE(*job);
  const std::vector<std::string> all = ran(**job);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find(" inpainting"), std::string::npos) << all[0];

  // While another job runs both fail; the edit stays committed.
  const JobId running = testing::register_fake_job(states.state<Processing>());
  const session::CommitOutcome again = translate(masked_line, "");
  auto refused = rt.block_on(canvas::reletter_page(app, again, plain, masked));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "another process is already running");
  auto refused_text = rt.block_on(canvas::reletter_page_after_text(app, again, masked, masked_line, true));
  ASSERT_FALSE(refused_text);
  EXPECT_EQ(refused_text.error().to_string(), "another process is already running");
  // The refused relettering leaves the project at the revision the edit produced, so nothing was
  // rolled back.
  EXPECT_EQ(revision(), again.revision.value());
  testing::unregister_fake_job(states.state<Processing>(), running);
}

// --- records and the registry -------------------------------------------------------------------------

TEST(JobRecords, AllowanceFromAPrice) {
  // Cases pin the conversion: 1.25 gives 13, 0.05 gives 1 and 2.0 gives 20; negative values, zero,
  // NaN and negative infinity give 0; huge values and infinity clamp to the largest uint32, and
  // 429496729.5 lands exactly on it.
  const struct {
    double price;
    std::uint32_t allowance;
  } cases[] = {{1.25, 13},  {0.05, 1},         {-1, 0},  {std::nan(""), 0}, {1e12, 4294967295u},
               {0.0, 0},    {-0.04, 0},        {2.0, 20}, {std::numeric_limits<double>::infinity(), 4294967295u},
               {429496729.5, 4294967295u}, {-std::numeric_limits<double>::infinity(), 0}};
  for (const auto& c : cases) EXPECT_EQ(processing::allowance_from_price(c.price), c.allowance) << c.price;
}

TEST(JobRecords, IdsAreRandomVersionFourTexts) {
  // Lowercase version-four UUID form: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const JobId a = processing::new_job_id(), b = processing::new_job_id();
  EXPECT_NE(a, b);
  const std::string shown = wire::to_json_text(a);
  // `to_json_text` gives a quoted JSON string, so the quotes are cut off before matching.
  EXPECT_TRUE(std::regex_match(shown.substr(1, shown.size() - 2), form)) << shown;
}

// Two maps are kept: controls, counted by `registered()` and emptied by `remove_control`, and
// records, read by `records()` and emptied by `take_record`. A second non-follow-up admission is
// refused while one is registered, `cancel` marks the control but keeps the entry, and
// `cancel_all` cancels what remains and empties both maps.
TEST(JobRegistry, AdmissionCancelAndRemovalKeepBothMapsInStep) {
  Processing registry;
  const JobId a = processing::new_job_id(), b = processing::new_job_id();
  auto ca = std::make_shared<pipeline::JobControl>(), cb = std::make_shared<pipeline::JobControl>();
  EXPECT_TRUE(registry.ensure_idle());
  ASSERT_TRUE(registry.admit(a, ca, false));
  EXPECT_EQ(registry.ensure_idle().error().to_string(), "another process is already running");
  EXPECT_FALSE(registry.admit(b, cb, false));
  // Passing true admits it as a follow-up even though `a` is registered.
  ASSERT_TRUE(registry.admit(b, cb, true));  // a follow-up beside the job it follows
  registry.insert_record(wire::Job{a});
  registry.insert_record(wire::Job{b});
  ASSERT_EQ(registry.records().size(), 2u);
  // Records come back in insertion order.
  EXPECT_EQ(registry.records()[0].id, a);

  EXPECT_TRUE(registry.cancel(a));
  EXPECT_TRUE(ca->is_cancelled());
  EXPECT_FALSE(cb->is_cancelled());
  // Cancelling an unknown id reports false.
  EXPECT_FALSE(registry.cancel(processing::new_job_id()));
  EXPECT_EQ(registry.registered(), 2u);  // a stop leaves the entry

  registry.remove_control(a);
  // The second take finds nothing, and `update` on a taken record is not applied and reports
  // false.
  EXPECT_TRUE(registry.take_record(a));
  EXPECT_FALSE(registry.take_record(a));
  EXPECT_FALSE(registry.update(a, [](wire::Job& j) { j.changes = 9; }));

  registry.cancel_all();
  EXPECT_TRUE(cb->is_cancelled());
  EXPECT_EQ(registry.registered(), 0u);
  EXPECT_TRUE(registry.records().empty());
  EXPECT_TRUE(registry.ensure_idle());
}

TEST(JobRegistry, RacingAdmissionsLetExactlyOneIn) {
  // Fifty threads admit at once without the follow-up flag; exactly one succeeds and exactly one
  // control stays registered, so the idle check and the insertion happen as one step.
  Processing registry;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&] {
      if (registry.admit(processing::new_job_id(), std::make_shared<pipeline::JobControl>(), false)) ++admitted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
  EXPECT_EQ(registry.registered(), 1u);
}

// The sink's table, fed directly: what each event writes, what it sends, and nothing for StageRunning
// or for a job that is not registered.
TEST_F(JobTest, ProgressRecordsFollowEachEvent) {
  namespace ev = pipeline::event;
  // The record is inserted by hand, with no job start, so the progress sink can be fed events
  // directly.
  const JobId id = processing::new_job_id();
  app.state<Processing>().insert_record(wire::Job{id});
  processing::JobProgress progress(app, id);
  // The rows below cut each page id to its first two characters; the golden shows these as 01 and
  // 02.
  const EntityId p1(Uuid{1}), p2(Uuid{2});
  // Collects the log lines emitted while it lives, for the checks on the committed and skipped
  // messages.
  pipeline::testing::TraceCapture log;
  const std::vector<pipeline::RunEvent> events = {
      ev::RunStarted{{p1, p2}, {Stage::Detection}},
      ev::StageStarted{"lurafe", p1, Stage::Detection},
      ev::StageRunning{"lurafe", p1, Stage::Detection},
      ev::StageStarted{"lurafe", p1, Stage::Detection},  // a re-run: the page is listed once
      ev::StageStarted{"lurafe", p2, Stage::Detection},
      ev::StageCommitted{"lurafe", std::chrono::milliseconds(3), p1, Stage::Detection},
      ev::StageSkipped{Stage::Detection, p2},
      ev::StageSkipped{Stage::Detection, p2},  // beyond total: completed stays at total
      ev::PageFinished{p1},
  };
  for (const auto& e : events) progress.on_event(e);
  const auto sent = records(id);
  // One record per event except StageRunning, which sends nothing.
  ASSERT_EQ(sent.size(), events.size() - 1);
  // Renders a record as completed/total, current page, stage and model dumps, then the pages in
  // progress. Trace: RunStarted sets total 2 (two pages by one stage); the repeated start of p1
  // lists it once; the commit raises completed to 1; each skip counts, but the second stops at 2;
  // PageFinished takes p1 off the list and clears stage and model.
  auto row = [](const json& j) {
    std::string pages;
    for (const auto& p : j["pages"]) pages += p.get<std::string>().substr(0, 2) + ",";
    return j["completed"].dump() + "/" + j["total"].dump() + " " +
           (j["page"].is_null() ? "-" : j["page"].get<std::string>().substr(0, 2)) + " " + j["stage"].dump() + " " +
           j["model"].dump() + " [" + pages + "]";
  };
  std::vector<std::string> rows;
  for (const auto& j : sent) rows.push_back(row(j));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "0/2 - null null []",
                      "0/2 01 \"detection\" \"lurafe\" [01,]",
                      "0/2 01 \"detection\" \"lurafe\" [01,]",
                      "0/2 02 \"detection\" \"lurafe\" [01,02,]",
                      "1/2 01 \"detection\" \"lurafe\" [01,02,]",
                      "2/2 02 \"detection\" null [01,02,]",
                      "2/2 02 \"detection\" null [01,02,]",
                      "2/2 01 null null [02,]",
                  }));
  EXPECT_EQ(log.matching("stage committed").size(), 1u);
  EXPECT_EQ(log.matching("stage skipped (nothing to change)").size(), 2u);
  // The committed line is logged at INFO under the processing target, with the page first among
  // its fields.
  EXPECT_EQ(log.matching("stage committed")[0].rfind("INFO lurafe_app::commands::processing: stage committed page=", 0), 0u)
      << log.matching("stage committed")[0];

  // A job without a record (unregistered, or after cancel_all) gets nothing.
  hub->clear();
  (void)app.state<Processing>().take_record(id);
  // With the record taken, neither the sink nor the block progress sends anything.
  progress.on_event(ev::StageStarted{"lurafe", p1, Stage::Ocr});
  processing::set_block_progress(app, id, 1, 2);
  EXPECT_TRUE(hub->on(kJobChannel).empty());
}

// Each block-progress call sends a record carrying `blocks` as `{done, total}`.
TEST_F(JobTest, BlockProgressIsSentWithTheRecord) {
  const JobId id = processing::new_job_id();
  app.state<Processing>().insert_record(wire::Job{id});
  processing::set_block_progress(app, id, 0, 3);
  processing::set_block_progress(app, id, 2, 3);
  const auto sent = records(id);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["blocks"], json::parse(R"({"done":2,"total":3})"));
}

// --- the job start --------------------------------------------------------------------------------------

TEST_F(JobTest, FirstRecordAndTheWholeRunOfThreePagesByFourStages) {
  // Three pages by the four stages of a full run make total 12. Records: the first, RunStarted,
  // nine per page (four starts, four commits, one finish) and the final, 30 in all. Each commit
  // adds a revision, and without `record_undo` each one gets its own undo step.
  open_project(3);
  const std::uint64_t before = revision();
  const JobId id = started(presets::process(wire::ScopeProject{}, wire::OperationFull{}));
  const json last = final_record(id);
  const auto sent = records(id);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(raw(id).front(), first_record(text(id)));
  // first, RunStarted, per page 4 started + 4 committed + finished, final
  ASSERT_EQ(sent.size(), 1u + 1u + 3u * 9u + 1u);
  EXPECT_EQ(sent[1]["total"], 12);
  // Completed never drops or passes total, and no record lists a page twice.
  std::uint64_t completed = 0;
  for (const json& r : sent) {
    EXPECT_LE(r["completed"].get<std::uint64_t>(), r["total"].get<std::uint64_t>());
    EXPECT_GE(r["completed"].get<std::uint64_t>(), completed);
    completed = r["completed"];
    std::set<std::string> pages;
    for (const auto& p : r["pages"]) EXPECT_TRUE(pages.insert(p.get<std::string>()).second) << r.dump();
  }
  EXPECT_EQ(last["state"], "finished");
  EXPECT_EQ(last["completed"], 12);
  EXPECT_EQ(last["changes"], 12);
  EXPECT_EQ(last["pages"], json::array());
  EXPECT_TRUE(last["error"].is_null());
  EXPECT_EQ(revision(), before + 12);
  EXPECT_EQ(undo_steps(), 12u);  // no revision list: a step per commit
}

// Each refusal comes before registration and sends nothing: no project, an allowance with no
// service context, the font step's error, and a registry without the pipeline. The last one has no
// project open either, yet gets "not ready", so readiness is checked before the project.
TEST_F(JobTest, RefusalsComeBeforeAnythingAndSendNothing) {
  // No project.
  auto none = start(detect({EntityId(Uuid{1})}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "no project is open");

  open_project(1);
  const auto p = pages();
  // An allowance without a service context: the marks cannot be set; nothing is registered.
  auto request = presets::translate_pages(p, std::nullopt, 1.25);
  auto unmarked = start(std::move(request));
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error().to_string(), "Lurafe is not set up (no context installed)");
  // The font step's failure.
  canvas->font_error = Error("this computer has no folder for Lurafe's fonts");
  auto fontless = start(detect(p));
  ASSERT_FALSE(fontless);
  EXPECT_EQ(fontless.error().to_string(), "this computer has no folder for Lurafe's fonts");
  canvas->font_error.reset();
  EXPECT_EQ(app.state<Processing>().registered(), 0u);
  EXPECT_TRUE(hub->on(kJobChannel).empty());

  // Before the start-up registered the pipeline.
  runtime::StateRegistry bare;
  AppHandle early{bare, rt.executor()};
  bare.manage(std::make_shared<CurrentProject>());
  bare.manage(std::make_shared<Processing>());
  bare.manage(std::make_shared<JobChannel>());
  JobRequest request_early = detect(p);
  auto early_start = rt.block_on(processing::start_job(early, std::move(request_early)));
  ASSERT_FALSE(early_start);
  EXPECT_EQ(early_start.error().to_string(), "Lurafe is not ready");
  EXPECT_EQ(bare.state<Processing>().registered(), 0u);
}

TEST_F(JobTest, FiftyConcurrentStartsAdmitOne) {
  open_project(1);
  const auto p = pages();
  // Holding the winner's detection keeps it registered until every other start has answered.
  stages.hold(p[0], Stage::Detection);
  struct Results {
    std::mutex mu;
    std::vector<Result<JobId, Error>> all;
  } results;
  // Results arrive from tasks spawned on the executor, so each push and each read happens under
  // the mutex.
  auto one = [](AppHandle app, JobRequest r, Results* out) -> runtime::Task<void> {
    auto start = processing::start_job(app, std::move(r));
    auto got = co_await std::move(start);
    std::lock_guard lock(out->mu);
    out->all.push_back(std::move(got));
  };
  for (int i = 0; i < 50; ++i) {
    JobRequest request = detect(p);  // named: a temporary coroutine argument is destroyed twice by g++ 12
    runtime::spawn(rt.executor(), one(app, std::move(request), &results));
  }
  // Waits for all fifty answers, for at most 30 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(results.mu);
      if (results.all.size() == 50 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::optional<JobId> winner;
  int refused = 0;
  {
    std::lock_guard lock(results.mu);
    ASSERT_EQ(results.all.size(), 50u);
    for (auto& r : results.all) {
      if (r) {
        EXPECT_FALSE(winner);
        winner = *r;
      } else {
        EXPECT_EQ(r.error().to_string(), "another process is already running");
        ++refused;
      }
    }
  }
  ASSERT_TRUE(winner);
  EXPECT_EQ(refused, 49);
  EXPECT_EQ(app.state<Processing>().registered(), 1u);
  EXPECT_EQ(all_records().size() >= 1u, true);
  // Every record belongs to the winner: refused starts sent none.
  for (const json& r : all_records()) EXPECT_EQ(r["id"], text(*winner));
  stages.release(p[0], Stage::Detection);
  EXPECT_EQ(final_record(*winner)["state"], "finished");
}

TEST_F(JobTest, CancelAllEmptiesBothMapsAndNoFinalRecordIsSent) {
  open_project(1);
  const auto p = pages();
  stages.hold(p[0], Stage::Detection);
  // The parent stays registered because its detection is held.
  const JobId parent = started(detect(p));
  auto refused = start(detect(p));
  ASSERT_FALSE(refused);
  // A follow-up of the parent is admitted although a plain start was just refused; its first
  // record names the parent in `follows`.
  auto follower = start(detect(p), parent);  // admitted beside the job it follows
  ASSERT_TRUE(follower) << follower.error().to_string();
  EXPECT_EQ(raw(*follower).front(), first_record(text(*follower), "\"" + text(parent) + "\""));
  EXPECT_EQ(app.state<Processing>().registered(), 2u);

  // Cancelling clears both maps at once, before the held stage is even released.
  processing::cancel_all(app);
  EXPECT_EQ(app.state<Processing>().registered(), 0u);
  EXPECT_TRUE(app.state<Processing>().records().empty());
  stages.release(p[0], Stage::Detection);

  // A later job runs after both cancelled runs have let the run lock go.
  const JobId later = started(detect(p));
  EXPECT_EQ(final_record(later)["state"], "finished");
  // Extra time for any late record from the cancelled runs; every record they sent must still say
  // "running", so neither ever sends a final one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const JobId& id : {parent, *follower}) {
    const auto sent = records(id);
    ASSERT_FALSE(sent.empty());
    for (const json& r : sent) EXPECT_EQ(r["state"], "running");
  }
}

// A cleaning stage's raster layer on the page, committed (no undo step).
EntityId generated_raster(testing::CommandTest& t, const EntityId& page) {
  // Written by the coroutine below through `out`.
  EntityId id;
  // The edit is made as the inpainting producer, so the Cleanup raster layer it creates counts
  // among the page's generated rasters.
  auto run = [](CurrentProject* current, EntityId page, EntityId* out) -> runtime::Task<void> {
    auto guard = co_await current->slot.lock();
    const scene::SceneSnapshot& s = *(**guard).session.current_snapshot();
    scene::SceneEdit edit = s.edit_generated(
        scene::Generation{scene::ProducerId::unchecked(std::string(scene::producers::kInpainting)), {}, {}});
    *out = *edit.create_entity(page, scene::SiblingPosition::end());
    EXPECT_TRUE(scene::app::write_layer_raster(
        edit, *out, scene::RasterLayer{edit.own_origin(), "cleaned", scene::RasterLayerKind::Cleanup}));
    auto patch = scene::SceneEdit::finish(std::move(edit));
    EXPECT_TRUE(patch);
    EXPECT_TRUE(co_await (**guard).commit_patch(std::move(patch).value()));
  };
  // The project state goes in by pointer; the new entity id is written through `&id`.
  t.rt.block_on(run(&t.app.state<CurrentProject>(), page, &id));
  return id;
}

// Cleaning a page scope again starts from the page without its generated rasters, in one undo step
// with the job's own changes when the job gathers them; a start the registry refuses removes nothing.
TEST_F(JobTest, RasterRemovalOnlyForAdmittedPageScopesThatClean) {
  open_project(2);
  const auto p = pages();
  const EntityId first = generated_raster(*this, p[0]);
  const EntityId second = generated_raster(*this, p[1]);
  // True if any page's generated raster layers in the current snapshot still hold the id.
  auto has = [&](const EntityId& id) {
    for (const EntityId& page : p) {
      const auto layers = session::generated_raster_layers(*snapshot(), page);
      if (layers && std::find(layers->begin(), layers->end(), id) != layers->end()) return true;
    }
    return false;
  };

  // Refused while another job runs: nothing removed.
  stages.hold(p[1], Stage::Detection);
  const JobId running = started(detect({p[1]}));
  auto refused = start(presets::reletter_page(p[0], record::Revision(revision())));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "another process is already running");
  EXPECT_TRUE(has(first));
  stages.release(p[1], Stage::Detection);
  // Waits for the held job to end so the next starts are admitted.
  final_record(running);

  // No inpainting, or not a page scope: kept.
  final_record(started(presets::process(wire::ScopePages{{p[0]}}, wire::OperationOnly{Stage::Translation})));
  final_record(started(presets::process(wire::ScopeProject{}, wire::OperationFull{})));
  EXPECT_TRUE(has(first));
  EXPECT_TRUE(has(second));

  // Through inpainting is detection and inpainting: removed, with the job's commits in one step.
  const std::size_t steps = undo_steps();
  JobRequest through = presets::process(wire::ScopePages{{p[0]}}, wire::OperationThrough{Stage::Inpainting});
  through.options.record_undo = true;
  EXPECT_EQ(final_record(started(std::move(through)))["state"], "finished");
  EXPECT_FALSE(has(first));
  EXPECT_TRUE(has(second));
  EXPECT_EQ(undo_steps(), steps + 1);
  EXPECT_EQ(with_project([](OpenProject& o) { return o.undo_steps.back().size(); }), 3u);  // removal + 2 stages
}

TEST_F(JobTest, PageMarksOnlyForPageScopesWithAnAllowance) {
  open_project(2);
  const auto p = pages();
  testing::WithServiceContext service(states, dir.path());
  ASSERT_TRUE(cloud::LurafeContext::install(service.context));
  // A price of 1.25 marks only the listed page, with 13, the allowance `allowance_from_price`
  // gives for that price.
  const JobId priced = started(presets::translate_pages({p[0]}, std::nullopt, 1.25));
  final_record(priced);
  EXPECT_EQ(service.context->page_mark_of(p[0]), 13u);
  EXPECT_EQ(service.context->page_mark_of(p[1]), std::nullopt);

  JobRequest project = presets::process(wire::ScopeProject{}, wire::OperationOnly{Stage::Ocr});
  // An allowance on a project scope sets no mark.
  project.options.allowance = 7;
  final_record(started(std::move(project)));
  EXPECT_EQ(service.context->page_mark_of(p[1]), std::nullopt);
  // Uninstalled so the installed context does not reach later tests.
  cloud::LurafeContext::uninstall_for_tests();
}

// Notes left before a job's start are not its own; those its run leaves end in its final record.
TEST_F(JobTest, TheFinalRecordCarriesTheRunsNotes) {
  open_project(1);
  const auto p = pages();
  testing::WithServiceContext service(states, dir.path());
  ASSERT_TRUE(cloud::LurafeContext::install(service.context));
  // Left before the start, so it must not appear in this job's notes.
  service.context->record_left_as_it_was({p[0], std::nullopt, std::string("old"), cloud::NoteReason::NoArea});
  stages.hold(p[0], Stage::Detection);
  const JobId id = started(detect(p));
  // Left while the job is held, so it belongs to the run and is the only note in the final record,
  // with its page, line, reason and null detail.
  service.context->record_left_as_it_was({p[0], p[0], std::nullopt, cloud::NoteReason::BlockUsed});
  stages.release(p[0], Stage::Detection);
  const json last = final_record(id);
  EXPECT_EQ(last["notes"], json::parse(R"([{"page":")" + p[0].to_string() + R"(","line":")" + p[0].to_string() +
                                       R"(","reason":"block_used","detail":null}])"));
  cloud::LurafeContext::uninstall_for_tests();
}

// --- the end of a job -----------------------------------------------------------------------------------

TEST_F(JobTest, FinalStates) {
  // Ten pages, so each of the five cases gets two pages of its own.
  open_project(10);
  const auto all = pages();
  // A provider cloud error fails only its page: the job ends failed with that page listed. A plain
  // error such as "boom" fails the whole run, with no failed pages and a different log line.
  const Error trouble = cloud::CloudError(cloud::CloudError::Kind::Provider).to_error();
  struct Case {
    const char* name;
    std::function<void(pipeline::testing::Stages&, const std::vector<EntityId>&)> script;
    bool stop;
    std::string state;
    std::string error_prefix;
    std::optional<int> page;  // of the case's two pages
    std::vector<int> failed;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"clean", [](auto&, auto&) {}, false, "finished", "", std::nullopt, {}, nullptr},
      {"a page kept failing", [&](auto& s, const auto& p) { s.at(p[1], Stage::Detection).error = trouble; }, false, "failed",
       "pipeline detection failed: lurafe failed: ", 1, {1}, "processing finished with failed pages"},
      {"the run failed", [&](auto& s, const auto& p) { s.at(p[0], Stage::Detection).error = Error("boom"); }, false, "failed",
       "pipeline detection failed: lurafe failed: boom", std::nullopt, {}, "processing failed"},
      {"stopped", [&](auto& s, const auto& p) { s.hold(p[0], Stage::Detection); }, true, "stopped", "", std::nullopt, {}, nullptr},
      {"stopped after a failure",
       [&](auto& s, const auto& p) {
         s.at(p[0], Stage::Detection).error = trouble;
         s.hold(p[1], Stage::Detection);
       },
       true, "stopped", "pipeline detection failed: lurafe failed: ", 0, {0},
       "processing finished with failed pages"},
  };
  // Each case works on two pages of its own, so the scripts of one do not meet the next.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::vector<EntityId> p{all[2 * i], all[2 * i + 1]};
    c.script(stages, p);
    pipeline::testing::Stages& local = stages;
    pipeline::testing::TraceCapture log;
    const JobId id = started(detect(p));
    if (c.stop) {
      // Stopped while the held stage runs.
      const EntityId held = c.failed.empty() ? p[0] : p[1];
      // Stops only once the held stage's record is out, so the stop lands while that stage runs.
      wait_for(id, [&](const std::vector<json>& r) {
        return !r.empty() && r.back()["page"] == held.to_string() && r.back()["stage"] == "detection";
      });
      EXPECT_EQ(answer("stop_job", R"({"job":")" + text(id) + "\"}"), "null");
      local.release(held, Stage::Detection);
    }
    const json last = final_record(id);
    EXPECT_EQ(last["state"], c.state);
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(last["error"].is_null()) << last.dump();
    } else {
      // A prefix match, since the error text after the stage name comes from the cloud error's own
      // message.
      EXPECT_EQ(last["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << last.dump();
    }
    if (c.page) {
      EXPECT_EQ(last["page"], p[static_cast<std::size_t>(*c.page)].to_string());
    }
    std::vector<std::string> failed;
    for (int f : c.failed) failed.push_back(p[static_cast<std::size_t>(f)].to_string());
    EXPECT_EQ(last["failed"], json(failed));
    if (c.logged) {
      const auto lines = log.matching(c.logged);
      ASSERT_EQ(lines.size(), 1u);
      // The line starts with the ERROR level, the processing target and the message, followed by
      // the stage field.
      EXPECT_EQ(lines[0].rfind(std::string("ERROR lurafe_app::commands::processing: ") + c.logged + " stage=detection", 0), 0u)
          << lines[0];
    }
    EXPECT_EQ(app.state<Processing>().registered(), 0u);
  }
}

// A read-then-redraw job: the follow-up's first record comes before the parent's final one, and with one
// undo step for the job both runs' commits are undone together.
TEST_F(JobTest, FollowUpStartsBeforeTheParentsFinalRecordAndJoinsItsUndoStep) {
  // Detection with an OCR follow-up, recorded for undo. The follow-up's first record comes before
  // the parent's final one, and one undo step spans both runs: before+1 from the parent's commit
  // and before+2 from the follow-up's.
  open_project(1);
  const auto p = pages();
  const std::size_t steps = undo_steps();
  const std::uint64_t before = revision();
  JobRequest request = detect(p);
  request.follow_up = processing::FollowUp{wire::ScopePages{p}, wire::OperationOnly{Stage::Ocr}};
  request.options.record_undo = true;
  const JobId parent = started(std::move(request));
  final_record(parent);
  std::optional<std::size_t> follow_first, parent_final;
  std::optional<JobId> follower;
  const auto all = all_records();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A follow-up is found by its `follows` field; its own id is parsed from that first record.
    if (all[i]["follows"] == text(parent) && !follow_first) {
      follow_first = i;
      follower = JobId{*parse_uuid(all[i]["id"].get<std::string>())};
    }
    if (all[i]["id"] == text(parent) && all[i]["state"] != "running") parent_final = i;
  }
  ASSERT_TRUE(follow_first && parent_final && follower);
  EXPECT_LT(*follow_first, *parent_final);
  EXPECT_EQ(final_record(*follower)["state"], "finished");
  EXPECT_EQ(undo_steps(), steps + 1);
  EXPECT_EQ(with_project([](OpenProject& o) { return o.undo_steps.back(); }),
            (session::UndoStep{record::Revision(before + 1), record::Revision(before + 2)}));
}

// The parent's detection fails, so the follow-up never starts: every record sent belongs to the
// parent.
TEST_F(JobTest, AFollowUpIsDroppedAfterAFailedRun) {
  open_project(1);
  const auto p = pages();
  stages.at(p[0], Stage::Detection).error = Error("boom");
  JobRequest request = detect(p);
  request.follow_up = processing::FollowUp{wire::ScopePages{p}, wire::OperationOnly{Stage::Ocr}};
  const JobId parent = started(std::move(request));
  EXPECT_EQ(final_record(parent)["state"], "failed");
  for (const json& r : all_records()) EXPECT_EQ(r["id"], text(parent));
}

// The undo step is anchored at the current revision, and the empty detection result commits
// nothing, so the final record shows no changes and the undo and redo lists are unchanged.
TEST_F(JobTest, AnAnchoredJobThatChangedNothingLeavesTheUndoAndRedoLists) {
  open_project(1);
  const auto p = pages();
  const record::Revision anchor(revision());
  with_project([&](OpenProject& o) {
    // The step at the anchor and a redo entry, to show that neither list is touched.
    o.undo_steps.push_back({anchor});
    o.redo_steps.push_back({record::Revision(anchor.value() + 7)});
    return 0;
  });
  stages.at(p[0], Stage::Detection).empty = true;
  JobRequest request = detect(p);
  request.options.undo_anchor = anchor;
  EXPECT_EQ(final_record(started(std::move(request)))["changes"], 0);
  EXPECT_EQ(with_project([](OpenProject& o) { return o.redo_steps.size(); }), 1u);
  EXPECT_EQ(with_project([](OpenProject& o) { return o.undo_steps; }), (std::vector<session::UndoStep>{{anchor}}));
}

// The reader opened another project while the job ran: the job's revisions join none of its steps.
TEST_F(JobTest, NoUndoStepLandsInAProjectSwitchedToMidJob) {
  // The first page's detection commits, then the second is held while a new project replaces the
  // current one under the slot lock. Once released, the second page's output cannot land in that
  // project: the job fails and the now-current project has no undo step.
  open_project(2);
  const auto p = pages();
  stages.hold(p[1], Stage::Detection);
  JobRequest request = detect(p);
  request.options.record_undo = true;
  const JobId id = started(std::move(request));
  // The first page's detection has committed before the switch.
  wait_for(id, [](const std::vector<json>& r) { return !r.empty() && r.back()["completed"] == 1; });

  auto other = rt.block_on(project::create_session(dir.path(), "Q"));
  ASSERT_TRUE(other) << other.error().to_string();
  auto install = [](CurrentProject* current, OpenProject o) -> runtime::Task<void> {
    auto guard = co_await current->slot.lock();
    guard->emplace(std::move(o));
  };
  rt.block_on(install(&app.state<CurrentProject>(), std::move(other).value()));
  stages.release(p[1], Stage::Detection);
  EXPECT_EQ(final_record(id)["state"], "failed");  // page 2's output belongs to the other project
  EXPECT_EQ(undo_steps(), 0u);
}

// --- the commands ---------------------------------------------------------------------------------------

TEST_F(JobTest, StopJobTwiceStopsOnceAndLaterIsNotRunning) {
  open_project(1);
  const auto p = pages();
  stages.hold(p[0], Stage::Detection);
  // The command's reply is the new job id as a JSON string; its first record is the same golden as
  // a direct start's.
  const std::string reply =
      answer("process", R"({"scope":{"scope":"pages","value":[")" + p[0].to_string() +
                            R"("]},"operation":{"operation":"only","stage":"detection"}})");
  const std::string id_text = json::parse(reply).get<std::string>();
  const JobId id{*parse_uuid(id_text)};
  EXPECT_EQ(raw(id).front(), first_record(id_text));
  const std::string stop = R"({"job":")" + id_text + "\"}";
  // A second stop while the job still runs also answers null and does not send a second final
  // record.
  EXPECT_EQ(answer("stop_job", stop), "null");
  EXPECT_EQ(answer("stop_job", stop), "null");
  stages.release(p[0], Stage::Detection);
  EXPECT_EQ(final_record(id)["state"], "stopped");
  std::size_t finals = 0;
  for (const json& r : records(id)) finals += r["state"] != "running";
  EXPECT_EQ(finals, 1u);
  // Once the job has ended, stop reports it as not running, naming the id in lowercase even when
  // it was given in uppercase; a text that is not an id is an argument error.
  EXPECT_EQ(answer("stop_job", stop), "job " + id_text + " is not running");
  std::string upper = id_text;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(answer("stop_job", R"({"job":")" + upper + "\"}"), "job " + id_text + " is not running");
  EXPECT_EQ(answer("stop_job", R"({"job":"x"})").rfind("invalid args `job` for command `stop_job`: ", 0), 0u);
}

// `process` leaves an empty page scope and an empty stage list to the run: each starts a job that
// then fails with the pipeline's message. Missing `scope` or `operation` are argument errors that
// send nothing, and a second process while one runs answers with the refusal text.
TEST_F(JobTest, ProcessRefusesNothingItCanLeaveToTheRun) {
  open_project(1);
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"scope":{"scope":"pages","value":[]},"operation":{"operation":"full"}})",
       "pipeline failed: page scope is empty"},
      {R"({"scope":{"scope":"project"},"operation":{"operation":"stages","stages":[]}})",
       "pipeline failed: at least one pipeline stage must be selected"},
  };
  for (const auto& c : cases) {
    // A reply that parses as a JSON string is a job id; an error reply is not JSON.
    const std::string reply = answer("process", c.body);
    auto parsed = json::parse(reply, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << reply;
    const json last = final_record(JobId{*parse_uuid(parsed.get<std::string>())});
    EXPECT_EQ(last["state"], "failed");
    EXPECT_EQ(last["error"], c.error);
  }
  // Argument errors come first and change nothing.
  hub->clear();
  EXPECT_EQ(answer("process", R"({"operation":{"operation":"full"}})").rfind("invalid args `scope` for command `process`", 0), 0u);
  EXPECT_EQ(answer("process", R"({"scope":{"scope":"project"}})").rfind("invalid args `operation` for command `process`", 0), 0u);
  EXPECT_TRUE(hub->on(kJobChannel).empty());
  // A second process while one runs.
  const auto p = pages();
  stages.hold(p[0], Stage::Detection);
  const std::string body = R"({"scope":{"scope":"project"},"operation":{"operation":"only","stage":"detection"}})";
  const JobId first{*parse_uuid(json::parse(answer("process", body)).get<std::string>())};
  // The refusal comes back as the command's reply instead of a job id.
  EXPECT_EQ(answer("process", body), "another process is already running");
  stages.release(p[0], Stage::Detection);
  final_record(first);
}

TEST_F(JobTest, SubscribeListsTheRunningJobs) {
  open_project(1);
  const auto p = pages();
  stages.hold(p[0], Stage::Detection);
  const JobId id = started(detect(p));
  // Three records (first, RunStarted, the held stage's start) mean the page is already listed in
  // the job's record.
  wait_for(id, [](const std::vector<json>& r) { return r.size() >= 3; });
  // `subscribe` answers with the running jobs' current records, here one job listing its one page.
  const json reply = json::parse(answer("subscribe", R"({"onCanvas":"__CHANNEL__:1","onJob":"__CHANNEL__:2","onProject":"__CHANNEL__:3"})"));
  ASSERT_EQ(reply["jobs"].size(), 1u);
  EXPECT_EQ(reply["jobs"][0]["id"], text(id));
  EXPECT_EQ(reply["jobs"][0]["pages"], json::array({p[0].to_string()}));
  // The test's page has no connection of its own: the records go back to the recording hub.
  app.state<JobChannel>().set(shell::Channel(hub, kJobChannel));
  stages.release(p[0], Stage::Detection);
  final_record(id);
}

}  // namespace
}  // namespace lurafe::app
