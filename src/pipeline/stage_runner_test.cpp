// One stage run at a time through fake stages, and the running set's finishing order.
#include "pipeline/stage_runner.h"

#include <gtest/gtest.h>

#include "pipeline/test_support.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::pipeline {
namespace {

using testing::eid;
using S = Stage;

struct StageRunnerTest : ::testing::Test {
  // Three worker threads, so the two held runs in the ordering test can run at once.
  runtime::Runtime rt{{.worker_threads = 3}};
  testing::Stages stages;
  std::shared_ptr<const StageTable> table = stages.table();
  testing::RecordingSink sink;
  JobControlPtr control = std::make_shared<JobControl>();
  // Two pages, eid(1) and eid(2).
  SnapshotPtr snapshot = testing::shared(testing::pages_scene(2));

  StageContext context(int page, S stage) {
    StageContext c;
    c.page = eid(page);
    c.stage = stage;
    c.snapshot = snapshot;
    c.control = control;
    c.sink = sink.sink();
    return c;
  }
  // Drives one item to completion on the runtime with null stage resources.
  StageRun run(StageContext c) { return runtime::testing::run(rt, run_stage(table, nullptr, std::move(c))); }
};

TEST_F(StageRunnerTest, OutcomesAndTheirEvents) {
  // Cancelled first: neither is_done (which would fail here) nor the body, no event.
  stages.at(eid(1), S::Ocr).is_done_error = Error("not asked");
  // Cancelled before the run; the failing is_done set above would show if it were called.
  control->cancel();
  StageRun cancelled = run(context(1, S::Ocr));
  EXPECT_TRUE(std::holds_alternative<outcome::Cancelled>(cancelled.outcome));
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_TRUE(stages.bodies().empty());
  // A fresh control, because context() copies this member into every later item.
  control = std::make_shared<JobControl>();

  // The is_done error now surfaces: display stops at the runner's name, while the alternate
  // display adds the cause "not asked".
  StageRun failed_check = run(context(1, S::Ocr));
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(failed_check.outcome));
  const PipelineError& check = std::get<outcome::Failed>(failed_check.outcome).error;
  EXPECT_EQ(check.stage, S::Ocr);
  EXPECT_EQ(check.phase, Phase::Stage);
  EXPECT_EQ(check.display(), "pipeline ocr failed: lurafe failed");
  EXPECT_EQ(check.display_alternate(), "pipeline ocr failed: lurafe failed: not asked");
  EXPECT_TRUE(sink.lines().empty());

  // A done stage gives Skipped with ran false and emits no events.
  stages.at(eid(1), S::Detection).done = true;
  StageRun done = run(context(1, S::Detection));
  EXPECT_TRUE(std::holds_alternative<outcome::Skipped>(done.outcome));
  EXPECT_FALSE(std::get<outcome::Skipped>(done.outcome).ran);
  EXPECT_EQ(done.name, "lurafe");
  EXPECT_TRUE(sink.lines().empty());

  // An empty patch from the body gives Skipped with ran true, after both start events were sent.
  stages.at(eid(2), S::Translation).empty = true;
  StageRun empty = run(context(2, S::Translation));
  EXPECT_TRUE(std::holds_alternative<outcome::Skipped>(empty.outcome));
  EXPECT_TRUE(std::get<outcome::Skipped>(empty.outcome).ran);
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{"started 2 translation", "running 2 translation"}));

  stages.at(eid(2), S::Inpainting).error = Error("boom").context("cleaning");
  StageRun body = run(context(2, S::Inpainting));
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(body.outcome));
  EXPECT_EQ(std::get<outcome::Failed>(body.outcome).error.display_alternate(),
            "pipeline inpainting failed: lurafe failed: cleaning: boom");

  // With nothing configured, the fake stage returns a one-operation patch, so the outcome is
  // Output.
  StageRun output = run(context(1, S::Translation));
  ASSERT_TRUE(std::holds_alternative<outcome::Output>(output.outcome));
  EXPECT_EQ(std::get<outcome::Output>(output.outcome).output.patch.operations().size(), 1u);
  EXPECT_EQ(output.page, eid(1));
  EXPECT_EQ(output.stage, S::Translation);
  EXPECT_GT(output.elapsed.count(), 0);

  // An error with no stage displays without a stage name.
  EXPECT_EQ(PipelineError{Error("x")}.display(), "pipeline failed: x");
}

TEST_F(StageRunnerTest, ResultsComeInFinishingOrder) {
  // Held bodies block until released, so the test controls which run finishes first.
  stages.hold(eid(1), S::Detection);
  stages.hold(eid(2), S::Detection);
  auto body = [&]() -> runtime::Task<std::vector<std::string>> {
    RunningSet set;
    const runtime::Executor ex = co_await runtime::current_executor();
    set.add(ex, run_stage(table, nullptr, context(1, S::Detection)));
    set.add(ex, run_stage(table, nullptr, context(2, S::Detection)));
    while (stages.bodies().size() < 2) co_await runtime::testing::yield();
    // Releasing page 2 first makes it the first result, though page 1 was added first.
    stages.release(eid(2), S::Detection);
    std::vector<std::string> order;
    auto first = co_await set.next();
    order.push_back(testing::RecordingSink::page(first->page));
    stages.release(eid(1), S::Detection);
    auto second = co_await set.next();
    order.push_back(testing::RecordingSink::page(second->page));
    EXPECT_EQ(set.pending(), 0u);
    // With both results taken, next() returns none at once instead of waiting.
    EXPECT_FALSE(co_await set.next());
    co_return order;
  };
  EXPECT_EQ(runtime::testing::run(rt, body()), (std::vector<std::string>{"2", "1"}));
}

}  // namespace
}  // namespace lurafe::pipeline
