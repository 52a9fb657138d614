// Whole runs with fake stages and an in-memory committer: event order, finishing order, concurrency
// from the service's limiter, what each kind of service failure does, page marks, cancellation,
// draining after a stop, re-runs of superseded output and the run lock.
#include "pipeline/run.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/context.h"
#include "cloud/error.h"
#include "cloud/gateway.h"
#include "pipeline/test_support.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"

namespace lurafe::pipeline {
namespace {

using testing::eid;
using S = Stage;
using cloud::CloudError;
using Kind = CloudError::Kind;
using RunResult = Result<RunOutcome, PipelineError>;

// A run's answer, written by the runtime thread that finishes the run and read by the test's thread once
// `has_value` says it is there.
class Answer {
 public:
  // The release store below publishes the value, so a reader that sees `has_value` true after its
  // acquire load also sees the emplaced result.
  void emplace(RunResult r) {
    value_.emplace(std::move(r));
    ready_.store(true, std::memory_order_release);
  }
  bool has_value() const { return ready_.load(std::memory_order_acquire); }
  RunResult& operator*() { return *value_; }

 private:
  // Written once, before `ready_` is set; never touched again by the writer.
  std::optional<RunResult> value_;
  std::atomic<bool> ready_{false};
};

// Each test builds its own runtime with four worker threads. The fixture pipeline has no resources
// and uses the fixture's fake stages.
struct RunTest : ::testing::Test {
  runtime::Runtime rt{{.worker_threads = 4}};
  testing::Stages stages;
  Pipeline pipeline{nullptr, stages.table()};
  testing::RecordingSink sink;
  JobControlPtr control = std::make_shared<JobControl>();
  std::shared_ptr<testing::MemoryCommitter> committer;

  // Three pages unless a test asks for another scene.
  void SetUp() override { scene(3); }
  // Drops any installed service context, so the next test starts without a limiter and runs one
  // item per stage at a time.
  void TearDown() override { cloud::LurafeContext::uninstall_for_tests(); }

  // Replaces the committer with a fresh in-memory one over a new scene of `pages` pages. Snapshots
  // taken from the old committer stay valid.
  void scene(int pages) { committer = std::make_shared<testing::MemoryCommitter>(testing::shared(testing::pages_scene(pages))); }
  // A service context whose limiter allows `limit` calls (capped by `server` when given).
  std::shared_ptr<cloud::LurafeContext> context(std::uint64_t limit, std::optional<std::uint64_t> server = std::nullopt) {
    cloud::GatewayOptions o;
    o.base_address = "http://127.0.0.1:9";
    auto gateway = cloud::Gateway::create("0.0.0-test", std::move(o));
    EXPECT_TRUE(gateway) << gateway.error().to_string();
    auto c = std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
    // The limiter is set before the context is installed, because a run reads it once when it
    // starts.
    auto& limiter = *rt.block_on(read_limiter(c));
    limiter.set_limit(limit);
    limiter.set_server_limit(server);
    // Installing fails if a context is already there; TearDown and the concurrency test uninstall
    // first.
    EXPECT_TRUE(cloud::LurafeContext::install(c));
    return c;
  }
  static runtime::Task<std::shared_ptr<cloud::Limiter>> read_limiter(std::shared_ptr<cloud::LurafeContext> c) {
    auto g = co_await c->runtime.read();
    co_return g->limiter();
  }
  RunRequest request(Operation op, Scope scope = wire::ScopeProject{}) {
    return RunRequest{std::move(scope), std::move(op), control, sink.sink()};
  }
  runtime::Task<RunResult> start(Operation op) { return pipeline.run(committer->current(), request(std::move(op)), committer); }
  RunResult run(Operation op) { return runtime::testing::run(rt, start(std::move(op))); }
  std::string label(int page) { return committer->current()->page_ref(eid(page))->page()->label; }
  // The label the in-memory committer records for one stage's commit on a page.
  std::string l(const char* stage, int page) { return std::string("Pipeline ") + stage + " for page " + eid(page).to_string(); }
  // Runs the request on its own task; the answer arrives in `out`.
  std::shared_ptr<Answer> spawn(Operation op) {
    // The run goes on the runtime so the test thread stays free to hold, release and poll.
    auto out = std::make_shared<Answer>();
    auto body = [](RunTest* t, Operation op, std::shared_ptr<Answer> out) -> runtime::Task<void> {
      RunResult r = co_await t->start(std::move(op));
      out->emplace(std::move(r));
    };
    rt.spawn(body(this, std::move(op), out));
    return out;
  }
  template <class F>
  void wait_until(F f) {
    // Polls every 2 ms and fails the test after 20 s. On failure only this helper returns, so
    // callers should not depend on the condition afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TEST_F(RunTest, EventsOfOnePageInOrder) {
  scene(1);
  // A stage marked done has nothing to do, so translation is skipped without a body or a commit,
  // yet it still counts as one of the three items.
  stages.at(eid(1), S::Translation).done = true;
  testing::TraceCapture log;
  auto r = run(wire::OperationThrough{S::Translation});
  ASSERT_TRUE(r) << r.error().display_alternate();
  // The page finishes when OCR commits; the translation skip is reported after it.
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{"run 1x3", "started 1 detection", "running 1 detection",
                                                    "committed 1 detection", "started 1 ocr", "running 1 ocr",
                                                    "committed 1 ocr", "finished 1", "skipped 1 translation"}));
  EXPECT_EQ(committer->labels(), (std::vector<std::string>{l("detection", 1), l("ocr", 1)}));
  EXPECT_EQ(label(1), "ocr");
  EXPECT_EQ(r->items_done, 3u);
  EXPECT_EQ(r->total, 3u);
  // Two commits, detection and OCR, each add one revision.
  EXPECT_EQ(r->last_revision.value(), r->start_revision.value() + 2);
  EXPECT_FALSE(r->cancelled);
  const auto outputs = log.matching("stage output page=");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], "INFO execute: lurafe_pipeline::execution: stage output page=" + eid(1).to_string() +
                            " stage=detection operations=1");
}

TEST_F(RunTest, ConcurrencyComesFromTheLimiter) {
  struct Case {
    std::optional<std::uint64_t> limit, server;
    int expected;
  };
  // No context gives 1. A limit of 5 capped by a server limit of 3 gives 3. A limit of 0 is raised
  // to 1. A limit of 2 gives 2.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 1}, Case{5, 3, 3}, Case{0, std::nullopt, 1}, Case{2, std::nullopt, 2}}) {
    SCOPED_TRACE(c.expected);
    cloud::LurafeContext::uninstall_for_tests();
    if (c.limit) context(*c.limit, c.server);
    testing::Stages local;
    Pipeline p{nullptr, local.table()};
    // Every detection is held, so the number of started bodies shows how many the scheduler let
    // run at once.
    for (int i = 1; i <= 6; ++i) local.hold(eid(i), S::Detection);
    auto start = committer->current();
    scene(6);
    auto out = std::make_shared<Answer>();
    auto body = [](Pipeline* p, RunRequest req, std::shared_ptr<testing::MemoryCommitter> c,
                   std::shared_ptr<Answer> out) -> runtime::Task<void> {
      RunResult r = co_await p->run(c->current(), std::move(req), c);
      out->emplace(std::move(r));
    };
    rt.spawn(body(&p, request(wire::OperationOnly{S::Detection}), committer, out));
    wait_until([&] { return static_cast<int>(local.bodies().size()) == c.expected; });
    // Gives the scheduler time to start more than allowed, so the check below can catch an
    // overrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(static_cast<int>(local.bodies().size()), c.expected);
    for (int i = 1; i <= 6; ++i) local.release(eid(i), S::Detection);
    wait_until([&] { return out->has_value(); });
    ASSERT_TRUE(**out);
    EXPECT_EQ(local.max_running(), c.expected);
    EXPECT_EQ(local.bodies().size(), 6u);
  }
}

TEST_F(RunTest, ResultsAreTakenInFinishingOrder) {
  context(2);
  scene(2);
  stages.hold(eid(1), S::Detection);
  stages.hold(eid(2), S::Detection);
  auto out = spawn(wire::OperationOnly{S::Detection});
  wait_until([&] { return stages.bodies().size() == 2; });
  // Page 2 is released first; its commit must land before page 1's, showing results are taken as
  // they finish, not in page order.
  stages.release(eid(2), S::Detection);
  wait_until([&] { return committer->labels().size() == 1; });
  stages.release(eid(1), S::Detection);
  wait_until([&] { return out->has_value(); });
  ASSERT_TRUE(**out);
  EXPECT_EQ(committer->labels(), (std::vector<std::string>{l("detection", 2), l("detection", 1)}));
  // PageFinished is sent before the commit event of the item that finished the page.
  const auto lines = sink.lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"finished 2", "committed 2 detection", "finished 1", "committed 1 detection"}));
}

// Page 1's OCR fails with a service error of each kind (under two context messages); pages 2 and 3 are
// processed one at a time after it.
TEST_F(RunTest, ServiceFailuresByKind) {
  // Refused marks the page blocked; Price marks it over the allowance; Trouble fails only the
  // page; Credits and Fatal fail the whole run.
  enum class Class { Refused, Price, Trouble, Credits, Fatal };
  struct Case {
    CloudError error;
    Class expected;
  };
  const std::vector<Case> cases = {
      {CloudError::content_blocked("violence", false), Class::Refused},
      {CloudError::price(2.5, false), Class::Price},
      {CloudError(Kind::RateLimited), Class::Trouble},
      {CloudError(Kind::Provider), Class::Trouble},
      {CloudError::busy("ocr"), Class::Trouble},
      {CloudError(Kind::Ticket), Class::Trouble},
      {CloudError::unreachable(502), Class::Trouble},
      {CloudError::network("connection reset"), Class::Trouble},
      {CloudError::http(503, "later"), Class::Trouble},
      {CloudError::http(404, "no such page"), Class::Fatal},
      {CloudError::unauthorized(), Class::Fatal},
      {CloudError(Kind::PageExpired), Class::Fatal},
      {CloudError(Kind::InsufficientCredits), Class::Credits},
      {CloudError(Kind::PaidCreditsRequired), Class::Credits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    scene(3);
    testing::Stages local;
    Pipeline p{nullptr, local.table()};
    // The service error is wrapped in two context messages. The Fatal case checks they survive
    // into the run's error; the Trouble case checks the first failure shows only the top.
    local.at(eid(1), S::Ocr).error = c.error.to_error().context("reading lines").context("page 1");
    testing::RecordingSink events;
    RunRequest req{wire::ScopeProject{}, wire::OperationThrough{S::Ocr}, control, events.sink()};
    // Each case gets a fresh scene and fresh stages, but no context, so items run one per stage at
    // a time.
    auto r = runtime::testing::run(rt, p.run(committer->current(), std::move(req), committer));
    const auto labels = committer->labels();
    auto page1 = committer->current();
    switch (c.expected) {
      case Class::Refused: {
        ASSERT_TRUE(r) << r.error().display_alternate();
        EXPECT_EQ(r->blocked_pages, std::vector<EntityId>{eid(1)});
        auto mark = scene::read_page_blocked(*page1, eid(1));
        ASSERT_TRUE(mark && *mark);
        EXPECT_EQ(**mark, (scene::ContentBlocked{"violence", false}));
        // All 6 items count: page 1's detection and OCR, plus both items of pages 2 and 3.
        EXPECT_EQ(r->items_done, 6u);
        break;
      }
      case Class::Price: {
        ASSERT_TRUE(r) << r.error().display_alternate();
        EXPECT_EQ(r->over_allowance_pages, std::vector<EntityId>{eid(1)});
        auto mark = scene::read_page_over(*page1, eid(1));
        ASSERT_TRUE(mark && *mark);
        EXPECT_EQ(**mark, (scene::OverAllowance{2.5, "read"}));
        break;
      }
      case Class::Trouble:
        ASSERT_TRUE(r) << r.error().display_alternate();
        EXPECT_EQ(r->failed_pages, std::vector<EntityId>{eid(1)});
        ASSERT_TRUE(r->first_failure);
        EXPECT_EQ(r->first_failure->second.display(), "pipeline ocr failed: lurafe failed");
        break;
      case Class::Credits:
        ASSERT_FALSE(r);
        // The run's error still carries the service error, so its kind can be read back.
        EXPECT_EQ(r.error().error.find<CloudError>()->kind(), c.error.kind());
        // Pages 1 and 2 had started (two stages: two pages open at once) and went on; page 3 never did.
        EXPECT_EQ(labels, (std::vector<std::string>{l("detection", 1), l("detection", 2), l("ocr", 2)}));
        break;
      case Class::Fatal:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display_alternate(),
                  "pipeline ocr failed: lurafe failed: page 1: reading lines: " + c.error.to_error().to_string());
        break;
    }
    if (c.expected != Class::Credits && c.expected != Class::Fatal) {
      // Pages 2 and 3 went through both stages; page 1's mark, if any, came from the run.
      for (int page : {2, 3}) EXPECT_NE(std::find(labels.begin(), labels.end(), l("ocr", page)), labels.end());
      // Page 1 must finish exactly once, even though its OCR ended in a mark or a failure.
      int finished = 0;
      for (const auto& e : events.lines()) finished += e == "finished 1";
      EXPECT_EQ(finished, 1);
    }
  }
}

TEST_F(RunTest, PriceMarksAndTheirClearing) {
  // Translation priced over the allowance marks "translation", `over` marks "page".
  for (auto [over, want] : {std::pair{false, "translation"}, std::pair{true, "page"}}) {
    scene(1);
    testing::Stages local;
    Pipeline p{nullptr, local.table()};
    // The price is 4, with `over` choosing between a translation mark and a whole-page mark.
    local.at(eid(1), S::Translation).error = CloudError::price(4, over).to_error();
    auto r = runtime::testing::run(rt, p.run(committer->current(), request(wire::OperationFull{}), committer));
    ASSERT_TRUE(r) << r.error().display_alternate();
    auto mark = scene::read_page_over(*committer->current(), eid(1));
    ASSERT_TRUE(mark && *mark);
    EXPECT_EQ((*mark)->what, want);
    // A priced translation still ran its body; only the page mark records the refusal.
    EXPECT_EQ(local.bodies(), (std::vector<std::string>{"1 detection", "1 ocr", "1 translation"}));
  }
  // A page carrying a mark loses it once OCR commits, not after detection.
  for (auto [op, cleared] : {std::pair{Operation{wire::OperationOnly{S::Detection}}, false},
                            std::pair{Operation{wire::OperationOnly{S::Ocr}}, true}}) {
    scene(1);
    committer->edit([](scene::SceneEdit& e) {
      ASSERT_TRUE(scene::app::write_page_over(e, eid(1), scene::OverAllowance{1, "read"}));
    });
    auto r = run(op);
    ASSERT_TRUE(r) << r.error().display_alternate();
    auto mark = scene::read_page_over(*committer->current(), eid(1));
    ASSERT_TRUE(mark);
    EXPECT_EQ(!*mark, cleared);
  }
  // Translated again at the agreed price with the same result (no change): the mark goes all the same;
  // a stage with nothing to do leaves it.
  for (auto [done, cleared] : {std::pair{false, true}, std::pair{true, false}}) {
    scene(1);
    committer->edit([](scene::SceneEdit& e) {
      ASSERT_TRUE(scene::app::write_page_over(e, eid(1), scene::OverAllowance{2.5, "translation"}));
    });
    testing::Stages local;
    Pipeline p{nullptr, local.table()};
    // Not done and empty is a translation that ran and changed nothing; done means it had nothing
    // to do.
    local.at(eid(1), S::Translation).empty = !done;
    local.at(eid(1), S::Translation).done = done;
    auto r = runtime::testing::run(rt, p.run(committer->current(), request(wire::OperationOnly{S::Translation}), committer));
    ASSERT_TRUE(r) << r.error().display_alternate();
    auto mark = scene::read_page_over(*committer->current(), eid(1));
    ASSERT_TRUE(mark);
    EXPECT_EQ(!*mark, cleared) << "done " << done;
  }
}

TEST_F(RunTest, DetectionPriceFromTheContextSetsThePageAside) {
  auto c = context(1);
  scene(2);
  // A price remembered on the context for page 1 makes detection set the page aside before OCR.
  c->remember_page_price(eid(1), 7.5);
  auto r = run(wire::OperationThrough{S::Ocr});
  ASSERT_TRUE(r) << r.error().display_alternate();
  EXPECT_EQ(r->over_allowance_pages, std::vector<EntityId>{eid(1)});
  auto mark = scene::read_page_over(*committer->current(), eid(1));
  ASSERT_TRUE(mark && *mark);
  EXPECT_EQ(**mark, (scene::OverAllowance{7.5, "page"}));
  // The run takes the remembered price, so it is not there for a second run.
  EXPECT_FALSE(c->take_over_price(eid(1)));
  const auto bodies = stages.bodies();
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "1 ocr"), 0);
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "2 ocr"), 1);
}

TEST_F(RunTest, OutputOfRunningStagesIsKeptAfterAStop) {
  context(2);
  scene(2);
  // A plain error, not a service error, stops the run at once.
  stages.at(eid(1), S::Detection).error = Error("disk on fire");
  stages.hold(eid(2), S::Detection);
  testing::TraceCapture log;
  auto out = spawn(wire::OperationOnly{S::Detection});
  wait_until([&] { return stages.bodies().size() == 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Page 2 is released only after page 1's failure has had time to stop the run, so its output
  // arrives after the stop.
  stages.release(eid(2), S::Detection);
  wait_until([&] { return out->has_value(); });
  ASSERT_FALSE(**out);
  EXPECT_EQ((**out).error().display_alternate(), "pipeline detection failed: lurafe failed: disk on fire");
  // Page 2's output is committed even though the run failed; page 1 has nothing.
  EXPECT_EQ(committer->labels(), std::vector<std::string>{l("detection", 2)});
  EXPECT_EQ(log.matching("stage output kept after the run failed page=" + eid(2).to_string()).size(), 1u);
  // The kept output sends no event.
  for (const auto& e : sink.lines()) EXPECT_NE(e, "committed 2 detection");
}

TEST_F(RunTest, CancelBeforeAndDuring) {
  control->cancel();
  auto before = run(wire::OperationFull{});
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->cancelled);
  // RunStarted is still sent, 3 pages by 4 stages, and then nothing runs.
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"run 3x4"});
  EXPECT_TRUE(stages.bodies().empty());

  control = std::make_shared<JobControl>();
  scene(1);
  stages.hold(eid(1), S::Detection);
  testing::TraceCapture log;
  auto out = spawn(wire::OperationFull{});
  wait_until([&] { return stages.bodies().size() == 1; });
  control->cancel();
  stages.release(eid(1), S::Detection);
  wait_until([&] { return out->has_value(); });
  ASSERT_TRUE(**out);
  EXPECT_TRUE((**out)->cancelled);
  // Output that arrives after the cancel is neither committed nor logged.
  EXPECT_TRUE(committer->labels().empty());
  EXPECT_TRUE(log.matching("stage output").empty());
}

TEST_F(RunTest, SupersededOutputRunsTwiceMoreThenCounts) {
  scene(1);
  // The committer answers the next three commits as superseded by an edit.
  committer->supersede(3);
  auto r = run(wire::OperationOnly{S::Ocr});
  ASSERT_TRUE(r) << r.error().display_alternate();
  // Three bodies: the first two supersedes re-run the item; the third gives up.
  EXPECT_EQ(stages.bodies(), (std::vector<std::string>{"1 ocr", "1 ocr", "1 ocr"}));
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{"run 1x1", "started 1 ocr", "running 1 ocr", "started 1 ocr",
                                                    "running 1 ocr", "started 1 ocr", "running 1 ocr", "finished 1",
                                                    "committed 1 ocr"}));
  EXPECT_EQ(label(1), "1");  // the output was dropped
}

TEST_F(RunTest, RefusedSnapshotsAndPlanningErrors) {
  auto older = committer->current();
  scene(1);
  committer->edit([](scene::SceneEdit& e) { ASSERT_TRUE(e.set_page(eid(1), scene::Page{"x", 100, 200})); });
  // The committer answers with a snapshot older than the run's, which must fail the run in the
  // commit phase.
  committer->answer_with(older);
  auto lower = run(wire::OperationOnly{S::Ocr});
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().display(), "pipeline ocr failed: committer returned an older scene revision");
  EXPECT_EQ(lower.error().phase, Phase::Commit);

  testing::RecordingSink none;
  // No stages selected is a planning error, returned before any event.
  auto empty = runtime::testing::run(
      rt, pipeline.run(committer->current(), RunRequest{wire::ScopeProject{}, wire::OperationStages{}, control, none.sink()},
                       committer));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "pipeline failed: at least one pipeline stage must be selected");
  EXPECT_TRUE(none.lines().empty());
}

TEST_F(RunTest, SecondRunPlansAfterTheFirst) {
  scene(1);
  stages.hold(eid(1), S::Detection);
  auto first = spawn(wire::OperationOnly{S::Detection});
  wait_until([&] { return stages.bodies().size() == 1; });
  testing::RecordingSink second_sink;
  auto second = std::make_shared<Answer>();
  auto body = [](RunTest* t, RunRequest req, std::shared_ptr<Answer> out) -> runtime::Task<void> {
    RunResult r = co_await t->pipeline.run(t->committer->current(), std::move(req), t->committer);
    out->emplace(std::move(r));
  };
  rt.spawn(body(this, RunRequest{wire::ScopeProject{}, wire::OperationOnly{S::Ocr}, control, second_sink.sink()}, second));
  // While the first run holds the run lock, the second must not even plan, so its sink stays
  // empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(second_sink.lines().empty());
  stages.release(eid(1), S::Detection);
  wait_until([&] { return first->has_value() && second->has_value(); });
  ASSERT_TRUE(**first);
  ASSERT_TRUE(**second);
  // The second run planned only after the first run's commit, on its scene.
  EXPECT_EQ(second_sink.lines().front(), "run 1x1");
  // The second run planned on the scene the first one left behind it, so its output is re-run once.
  const auto bodies = stages.bodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "1 detection");
  EXPECT_EQ(bodies[1], "1 ocr");
}

}  // namespace
}  // namespace lurafe::pipeline
