// The run's work table and its policies: scripted sequences for the limits, prerequisites, order and
// flags, a randomized run checking every limit at every step, and the failure and re-run policies.
#include "pipeline/scheduler.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "pipeline/test_support.h"

namespace lurafe::pipeline {
namespace {

using testing::eid;
using S = Stage;
// The four stages in pipeline order. The randomized test keeps this order when it draws a subset,
// which its prerequisite check depends on, and other tests index it with `i % 4`.
const std::vector<S> kFull = {S::Detection, S::Ocr, S::Translation, S::Inpainting};

// Builds ids eid(1) to eid(n), so page k sits at index k-1. An n of 0 gives an empty list.
std::vector<EntityId> page_ids(int n) {
  std::vector<EntityId> out;
  for (int i = 1; i <= n; ++i) out.push_back(eid(i));
  return out;
}

// Hands out items while the scheduler gives them, counting each into `in_flight`.
std::vector<ItemRef> fill(Scheduler& s, InFlight& in_flight) {
  std::vector<ItemRef> out;
  // Each hand-out is counted before `next` is called again, because `next` enforces the stage
  // limit from `in_flight`. Without the increment, one call to `fill` could hand out a whole stage
  // at once.
  while (auto item = s.next(in_flight)) {
    ++in_flight[stage_index(item->stage)];
    out.push_back(*item);
  }
  return out;
}
// Plays the caller's part when an item ends: the stage count drops first, so the next `fill` sees
// the freed slot. The page-complete flag that `complete` returns is ignored here.
void end(Scheduler& s, InFlight& in_flight, const ItemRef& item) {
  --in_flight[stage_index(item.stage)];
  s.complete(item.page, item.stage);
}

TEST(Scheduler, LimitsFollowTheConcurrency) {
  // A concurrency of 0 is expected to behave exactly like 1: stage limit 1, page limit 4.
  for (std::size_t concurrency : {0u, 1u}) {
    SCOPED_TRACE(concurrency);
    const auto pages = page_ids(6);
    Scheduler s(pages, kFull, concurrency, false);
    EXPECT_EQ(s.stage_limit(), 1u);
    EXPECT_EQ(s.page_limit(), 4u);
    InFlight f{};
    EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Detection}}));
    end(s, f, {eid(1), S::Detection});
    // Once page 1's detection ends, its OCR and page 2's detection each take the single slot of
    // their own stage. Page 3's detection waits behind page 2's.
    EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Ocr}, {eid(2), S::Detection}}));
  }
  const auto pages = page_ids(10);
  // With concurrency 3, up to three items of one stage run at once, while the page limit stays at
  // 4.
  Scheduler s(pages, std::vector<S>{S::Ocr, S::Translation}, 3, false);
  EXPECT_EQ(s.page_limit(), 4u);
  InFlight f{};
  // No detection in the run: OCR needs nothing before it.
  EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Ocr}, {eid(2), S::Ocr}, {eid(3), S::Ocr}}));
  // Ending two OCR items leaves one OCR running (page 3) and frees two OCR slots. Translation has
  // used none of its slots yet.
  end(s, f, {eid(1), S::Ocr});
  end(s, f, {eid(2), S::Ocr});
  // Page 4 may open (4 pages at most); page 5 may not, and the scan stops there.
  EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Translation}, {eid(2), S::Translation}, {eid(4), S::Ocr}}));
  // Pages 1 to 4 have started and none is complete, so the open count equals the page limit.
  EXPECT_EQ(s.open_pages(), 4u);
}

TEST(Scheduler, InOrderTranslationWaitsForEarlierPages) {
  for (bool in_order : {true, false}) {
    SCOPED_TRACE(in_order);
    const auto pages = page_ids(3);
    // All three OCR items start together. OCR then ends in reverse page order to see whether
    // translation waits for page 1.
    Scheduler s(pages, std::vector<S>{S::Ocr, S::Translation}, 3, in_order);
    InFlight f{};
    ASSERT_EQ(fill(s, f).size(), 3u);
    end(s, f, {eid(3), S::Ocr});
    end(s, f, {eid(2), S::Ocr});
    const auto handed = fill(s, f);
    if (in_order) {
      EXPECT_TRUE(handed.empty());  // page 1's OCR is still running
      end(s, f, {eid(1), S::Ocr});
      // Only page 1's translation comes out. Page 2's waits until page 1's translation is done,
      // not merely started.
      EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Translation}}));
      end(s, f, {eid(1), S::Translation});
      EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(2), S::Translation}}));
    } else {
      EXPECT_EQ(handed, (std::vector<ItemRef>{{eid(2), S::Translation}, {eid(3), S::Translation}}));
    }
  }
}

TEST(Scheduler, NoNewPagesSkipAndReset) {
  const auto pages = page_ids(3);
  Scheduler untouched(pages, kFull, 2, false);
  untouched.set_no_new_pages();
  InFlight f{};
  // Setting the flag before any hand-out leaves no page that may start, so nothing is handed out.
  EXPECT_TRUE(fill(untouched, f).empty());

  Scheduler s(pages, std::vector<S>{S::Detection, S::Ocr}, 1, false);
  ASSERT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Detection}}));
  // The flag is set after page 1 has opened, so it stops only later pages.
  s.set_no_new_pages();
  end(s, f, {eid(1), S::Detection});
  // The started page goes on; no other page opens.
  EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Ocr}}));
  // A superseded item goes back to pending and is handed out again, its page still open once.
  --f[stage_index(S::Ocr)];
  // The test has already lowered its own OCR count, because `reset` takes no in-flight counts.
  s.reset(eid(1), S::Ocr);
  EXPECT_EQ(s.state(eid(1), S::Ocr), ItemState::Pending);
  EXPECT_EQ(fill(s, f), (std::vector<ItemRef>{{eid(1), S::Ocr}}));
  // Handing out the reset item again does not count its page as opened a second time.
  EXPECT_EQ(s.open_pages(), 1u);
  // Page 1's only remaining item is running, so nothing pending is marked done and the page does
  // not finish yet.
  const auto skipped = s.skip_page(eid(1));
  EXPECT_EQ(skipped.count, 0u);  // the running item is left to end by itself
  EXPECT_FALSE(skipped.finished);
  end(s, f, {eid(1), S::Ocr});
  // The page completes through the `complete` call inside `end`, which closes it and drops the
  // open count to 0.
  EXPECT_EQ(s.open_pages(), 0u);
  EXPECT_TRUE(s.is_complete(eid(1)));
}

// A random run: pages, stages, concurrency and order flag drawn; items end, re-run or fail at random.
// At every step: running per stage within the stage limit, open pages within the page limit,
// prerequisites done, translation in order, and each item ends exactly once.
TEST(Scheduler, RandomizedRunsKeepEveryLimit) {
  // A fixed seed makes every round reproducible. The trace below records each round's drawn
  // parameters.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    // Draws 0 to 11 pages, so empty runs are covered, and later a concurrency from 0 to 4.
    const int page_count = static_cast<int>(rng() % 12);
    std::vector<S> stages;
    for (S st : kFull)
      if (rng() % 3 != 0) stages.push_back(st);
    if (stages.empty()) stages.push_back(S::Ocr);
    const std::size_t concurrency = rng() % 5;
    const bool in_order = rng() % 2;
    SCOPED_TRACE(::testing::Message() << "round " << round << " pages " << page_count << " stages "
                                      << stages.size() << " c " << concurrency << " in order " << in_order);
    const auto pages = page_ids(page_count);
    Scheduler s(pages, stages, concurrency, in_order);
    InFlight f{};
    std::vector<ItemRef> running;
    std::set<std::pair<EntityId, S>> ended;
    std::map<std::pair<EntityId, S>, int> reruns;
    std::size_t done = 0;
    // Maps an id back to its index in `pages` from byte 1 of the id, minus one.
    auto page_no = [&](const EntityId& p) { return static_cast<std::size_t>(p.bytes()[1]) - 1; };
    // The step cap bounds the loop. A finished run leaves it earlier, through the break taken when
    // nothing is running after a fill.
    for (int step = 0; step < 10000; ++step) {
      for (const ItemRef& item : fill(s, f)) {
        // An item that has ended must never be handed out again. Reset items are never added to
        // `ended`, so their re-runs pass this check.
        ASSERT_FALSE(ended.contains({item.page, item.stage}));
        // Walks the run's stages in order up to the item's own stage; every earlier one must
        // already be done for this page.
        for (S before : stages) {
          if (before == item.stage) break;
          ASSERT_EQ(s.state(item.page, before), ItemState::Done);
        }
        // In order, every earlier page's translation must be done before this one starts.
        if (in_order && item.stage == S::Translation) {
          for (std::size_t q = 0; q < page_no(item.page); ++q) ASSERT_EQ(s.state(pages[q], S::Translation), ItemState::Done);
        }
        running.push_back(item);
      }
      for (std::size_t st = 0; st < kStageCount; ++st) ASSERT_LE(f[st], s.stage_limit());
      // Recounts open pages from the item states, independently of the scheduler's own counter.
      std::size_t open = 0;
      for (const EntityId& p : pages) {
        bool any = false;
        for (S st : stages) any |= s.state(p, st) != ItemState::Pending;
        // Started pages hold a non-pending item unless a re-run reset their only started item.
        if (any && !s.is_complete(p)) ++open;
      }
      ASSERT_LE(open, s.page_limit());
      ASSERT_LE(s.open_pages(), s.page_limit());
      // Nothing running right after a fill means nothing more can start. The final checks then
      // tell a finished run from a stuck one.
      if (running.empty()) break;
      const std::size_t pick = rng() % running.size();
      const ItemRef item = running[pick];
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(pick));
      // The stage count drops for every outcome below: re-run, completion, or completion followed
      // by a skip.
      --f[stage_index(item.stage)];
      const int roll = static_cast<int>(rng() % 10);
      // A re-run happens on one roll in ten and at most twice per item, so every item eventually
      // ends and the run terminates.
      if (roll == 0 && reruns[{item.page, item.stage}] < 2) {
        ++reruns[{item.page, item.stage}];
        // The reset item goes back to pending and must return through `fill`, so it counts neither
        // as ended nor as done.
        s.reset(item.page, item.stage);
        continue;
      }
      ended.insert({item.page, item.stage});
      s.complete(item.page, item.stage);
      ++done;
      if (roll == 1) {
        // On roll 1 the rest of the page is skipped. Its pending items count as done through
        // `skipped.count`, while its running items stay in `running` and end later through
        // `complete`.
        const auto skipped = s.skip_page(item.page);
        done += skipped.count;
        // Items the skip marked done go into `ended`, so any later hand-out of them fails the
        // check at the top of the loop.
        for (S st : stages)
          if (s.state(item.page, st) == ItemState::Done) ended.insert({item.page, st});
      }
    }
    EXPECT_TRUE(running.empty());
    // Each item is counted exactly once, either by `complete` or through a skip count, so the
    // total equals pages × stages.
    EXPECT_EQ(done, pages.size() * stages.size());
    for (const EntityId& p : pages) EXPECT_TRUE(s.is_complete(p));
    EXPECT_EQ(s.open_pages(), 0u);
  }
}

struct Policies : ::testing::Test {
  testing::RecordingSink sink;
  // The control is shared with every run the fixture builds, so a test can cancel from outside the
  // run.
  JobControlPtr control = std::make_shared<JobControl>();

  // Builds a run over a scene of `pages` pages with project scope. The resources, stage table and
  // committer are null.
  std::unique_ptr<RunState> state(int pages, Operation op = wire::OperationFull{}, std::size_t concurrency = 1) {
    RunRequest request{wire::ScopeProject{}, std::move(op), control, sink.sink()};
    auto s = RunState::create(nullptr, nullptr, testing::shared(testing::pages_scene(pages)), std::move(request),
                              nullptr, concurrency);
    EXPECT_TRUE(s) << s.error().display();
    return std::move(s).value();
  }
  static PipelineError failure(const std::string& text, S stage = S::Ocr) {
    return PipelineError{Error(text), stage, Phase::Stage};
  }
};

TEST_F(Policies, ThirdFailureInARowStopsTheRun) {
  testing::TraceCapture log("warn");
  auto s = state(6, wire::OperationOnly{S::Ocr}, 4);
  // Four hand-outs leave pages 1 to 4 running OCR at once.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s->next_item());
  EXPECT_FALSE(s->fail_page(eid(1), S::Ocr, failure("a")));
  EXPECT_FALSE(s->fail_page(eid(2), S::Ocr, failure("b")));
  // The third failure with no success in between stops the run, and its error is returned as the
  // stop error.
  auto stop = s->fail_page(eid(3), S::Ocr, failure("c"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->error.message(), "c");
  auto outcome = s->outcome(false);
  // Only the first two pages are listed as failed: the stopping page is reported through the
  // returned error.
  EXPECT_EQ(outcome.failed_pages, (std::vector<EntityId>{eid(1), eid(2)}));
  ASSERT_TRUE(outcome.first_failure);
  EXPECT_EQ(outcome.first_failure->first, eid(1));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARN lurafe_pipeline::execution: page failed; skipped, the run goes on page=" +
                          eid(1).to_string() + " stage=ocr error=pipeline ocr failed: a");
  EXPECT_EQ(lines[2], "WARN lurafe_pipeline::execution: too many pages failed; the run stops page=" +
                          eid(3).to_string() + " stage=ocr failed=3 in_a_row=3");

  // Same sequence, but the counter is reset between failures, as after a stage run that succeeded.
  // Four failures then do not stop the run.
  auto t = state(6, wire::OperationOnly{S::Ocr}, 4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(t->next_item());
  EXPECT_FALSE(t->fail_page(eid(1), S::Ocr, failure("a")));
  EXPECT_FALSE(t->fail_page(eid(2), S::Ocr, failure("b")));
  t->failures_in_a_row = 0;  // a stage run that did not fail
  EXPECT_FALSE(t->fail_page(eid(3), S::Ocr, failure("c")));
  EXPECT_FALSE(t->fail_page(eid(4), S::Ocr, failure("d")));
}

TEST_F(Policies, TenthFailedPageStopsTheRun) {
  auto s = state(12, wire::OperationOnly{S::Ocr}, 12);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(s->next_item());
  // The counter is reset before each failure, so only the total number of failed pages matters:
  // pages 1 to 9 pass, and the tenth stops the run.
  for (int i = 1; i <= 9; ++i) {
    s->failures_in_a_row = 0;
    EXPECT_FALSE(s->fail_page(eid(i), S::Ocr, failure("x"))) << i;
  }
  s->failures_in_a_row = 0;
  EXPECT_TRUE(s->fail_page(eid(10), S::Ocr, failure("x")));
}

TEST_F(Policies, FailedPageIsSkippedOnce) {
  auto s = state(2, wire::OperationFull{}, 1);
  auto first = s->next_item();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->page, eid(1));
  EXPECT_FALSE(s->fail_page(eid(1), S::Detection, failure("x", S::Detection)));
  // The failed detection and the page's three pending items all count as done: 4 items, the whole
  // page.
  EXPECT_EQ(s->items_done(), 4u);
  EXPECT_TRUE(s->scheduler().is_complete(eid(1)));
  // A second failure on the page (a stage that was still out) adds no second entry.
  s->failures_in_a_row = 0;
  EXPECT_FALSE(s->fail_page(eid(1), S::Detection, failure("y", S::Detection)));
  EXPECT_EQ(s->outcome(false).failed_pages, std::vector<EntityId>{eid(1)});
  int finished = 0;
  // The sink reports the page finished once, even though it failed twice.
  for (const auto& line : sink.lines()) finished += line == "finished 1";
  EXPECT_EQ(finished, 1);
}

TEST_F(Policies, SupersededTwiceRunsAgainThenGivesUp) {
  testing::TraceCapture log;
  auto s = state(1, wire::OperationOnly{S::Ocr});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s->next_item());
    // Lowering the OCR count first lets `next_item` hand the item out again under stage limit 1.
    s->item_ended(S::Ocr);
    EXPECT_TRUE(s->rerun_superseded(eid(1), S::Ocr));
  }
  ASSERT_TRUE(s->next_item());
  s->item_ended(S::Ocr);
  // The third supersession of the same item gives up instead of running it again.
  EXPECT_FALSE(s->rerun_superseded(eid(1), S::Ocr));
  EXPECT_EQ(log.matching("stage output superseded by an edit; running it again page=").size(), 2u);
  EXPECT_EQ(log.matching("WARN lurafe_pipeline::execution: stage output superseded again; giving up page=").size(), 1u);
}

TEST_F(Policies, FinishReportsCancelAndUnfinishedWork) {
  // A run with no pages finishes successfully and is not marked cancelled.
  auto empty = state(0);
  EXPECT_EQ(empty->total(), 0u);
  auto none = RunState::finish(std::move(empty));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->cancelled);

  auto s = state(2);
  // Completing items directly, without hand-outs and without cancelling, leaves the count short of
  // the total. `finish` then reports the scheduler's own failure, in the rebase phase.
  for (int i = 0; i < 5; ++i) s->complete_item(eid(1 + i % 2), kFull[i % 4]);
  auto stopped = RunState::finish(std::move(s));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "pipeline failed: pipeline scheduler stopped after 5 of 8 work items");
  EXPECT_EQ(stopped.error().phase, Phase::Rebase);

  auto c = state(2);
  // Cancelling through the shared control before any hand-out makes `next_item` give none.
  // `finish` still yields an outcome, with a total of 2 pages × 4 stages.
  control->cancel();
  EXPECT_FALSE(c->next_item());
  auto cancelled = RunState::finish(std::move(c));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(cancelled->total, 8u);
}

TEST_F(Policies, RunStartedFirstAndContextsCarryTheScope) {
  auto s = state(3, wire::OperationThrough{S::Inpainting}, 2);
  // Creating the run sends exactly one progress line before any item is handed out.
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"run 3x2"});
  auto c = s->next_item();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->page, eid(1));
  EXPECT_EQ(*c->edition_language, "en");
  EXPECT_FALSE(c->ocr_in_run);
  ASSERT_TRUE(c->page_cache);
  // `next_item` counts its own hand-out in the stage's in-flight count.
  EXPECT_EQ(s->in_flight()[stage_index(S::Detection)], 1u);
  auto d = s->next_item();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->page, eid(2));
  // Each page gets its own cache: pages 1 and 2 receive different ones.
  EXPECT_NE(c->page_cache, d->page_cache);
}

TEST(CheckSnapshot, SameProjectNotOlder) {
  auto older = testing::pages_scene(1);
  scene::SceneState next = older.state();
  // A copy of the scene with its revision raised by one, so the same project at a newer revision.
  next.set_revision(record::Revision(older.revision().value() + 1));
  auto newer = scene::testing::snapshot_of(std::move(next));
  // The same snapshot and a newer one are both accepted. An older revision and a snapshot from
  // another document are refused.
  EXPECT_TRUE(Committer::check_snapshot(older, older));
  EXPECT_TRUE(Committer::check_snapshot(older, newer));
  auto back = Committer::check_snapshot(newer, older);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().to_string(), "committer returned an older scene revision");
  // An empty scene under a different document id stands for a snapshot from another project.
  auto other = scene::testing::snapshot_of(scene::SceneState::empty(record::DocumentId(eid(5).bytes())));
  auto foreign = Committer::check_snapshot(older, other);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "committer returned a snapshot from another project");
}

}  // namespace
}  // namespace lurafe::pipeline
