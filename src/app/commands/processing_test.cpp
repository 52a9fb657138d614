// The job's committer on a real project: superseded output, empty output, the undo bookkeeping and the
// change count, no project, a canvas that cannot follow; and the pipeline's half in front of it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "app/commands/processing.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "pipeline/scheduler.h"
#include "pipeline/test_support.h"
#include "scene/components/app_writers.h"
#include "session/edit_helpers.h"

namespace lurafe::app::commands {
namespace {

using pipeline::CommitStatus;
using pipeline::PipelineOutput;
using pipeline::Stage;
using record::EntityId;

// Fixture for the committer tests: `changes` counts calls of the change hook, and `revisions`
// starts as a null pointer, so a committer built before a test sets it has no revision list and
// each commit makes its own undo step.
struct Committing : testing::CommandTest {
  int changes = 0;
  RevisionListPtr revisions;

  // Each call builds a fresh committer with an empty job id, taking the fixture's `revisions`
  // pointer as it is at that moment; a list assigned later reaches only committers built after it.
  AppCommitter committer() {
    return AppCommitter(app, revisions, wire::JobId{}, [this](const wire::JobId&) { ++changes; });
  }
  // Runs one commit to its end on the test runtime, handing the patch over as translation output
  // for `page`.
  Result<pipeline::CommitResult, Error> commit(scene::ScenePatch patch, const EntityId& page) {
    AppCommitter c = committer();
    return rt.block_on(c.commit_output(PipelineOutput{std::move(patch), page, Stage::Translation}));
  }
  // A reader's edit of the current scene, not committed: the page relabelled.
  scene::ScenePatch relabel(const EntityId& page, std::string label) {
    // The edit starts from the current snapshot, so the patch is based on the project's present
    // revision; nothing changes in the project until it is committed.
    scene::SceneEdit edit = snapshot()->edit();
    EXPECT_TRUE(edit.set_page(page, scene::Page{std::move(label), 100, 100}));
    return *scene::SceneEdit::finish(std::move(edit));
  }
  // Counts the messages the hub received on the canvas channel, one per commit the canvas was
  // brought up to date with.
  std::size_t canvas_pushes() { return hub->on(testing::kCanvasChannel).size(); }
};

// Two commits without a list each add one revision, one undo step, one change and one canvas
// update; a third commit with a list adds its revision to the list instead of a step.
TEST_F(Committing, CommitsCountAndJoinTheUndoBookkeeping) {
  open_project(2);
  const auto p = pages();
  const std::uint64_t start = revision();
  const std::size_t steps = undo_steps();
  auto first = commit(relabel(p[0], "a"), p[0]);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->status, CommitStatus::Committed);
  EXPECT_EQ(first->snapshot->revision().value(), start + 1);
  auto second = commit(relabel(p[1], "b"), p[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(undo_steps(), steps + 2);  // no revision list: one step per commit
  EXPECT_EQ(canvas_pushes(), 2u);
  EXPECT_EQ(canvas->take().size(), 2u);

  // Only the third commit's committer gets this list, because `committer()` reads the pointer per
  // call.
  revisions = std::make_shared<RevisionList>();
  auto third = commit(relabel(p[0], "c"), p[0]);
  ASSERT_TRUE(third);
  EXPECT_EQ(revisions->revisions, std::vector<record::Revision>{third->snapshot->revision()});
  // The undo step count stays at steps + 2: with a list, the revision waits there to be gathered
  // into the job's step at its end.
  EXPECT_EQ(undo_steps(), steps + 2);
  EXPECT_EQ(changes, 3);
}

// The patch from `clear_over_allowance` leaves the freshly opened page as it is, so the commit
// reports Committed while the revision stays at `start`.
TEST_F(Committing, NothingLeftToCommitMakesNoRevision) {
  open_project(1);
  const auto p = pages();
  revisions = std::make_shared<RevisionList>();
  const std::uint64_t start = revision();
  auto empty = commit(*patch::clear_over_allowance(*snapshot(), p[0]), p[0]);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(empty->status, CommitStatus::Committed);
  EXPECT_EQ(empty->snapshot->revision().value(), start);
  EXPECT_EQ(revision(), start);
  // The job's list gets no revision it did not make (undoing the job would undo another change).
  EXPECT_TRUE(revisions->revisions.empty());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(canvas_pushes(), 0u);
}

// The stage output hides a layer that a later edit removes before the commit, so the output can no
// longer be applied: it comes back Superseded, with no revision and no change counted.
TEST_F(Committing, OutputOvertakenByAnEditIsSuperseded) {
  open_project(1);
  const auto p = pages();
  EntityId layer;
  edit_project([&](scene::SceneEdit& e) { layer = *e.create_entity(p[0], scene::SiblingPosition::end()); });
  scene::SceneEdit stage_edit = snapshot()->edit();
  ASSERT_TRUE(scene::app::write_visibility(stage_edit, layer, scene::Visibility{scene::Origin::user(), false}));
  scene::ScenePatch output = *scene::SceneEdit::finish(std::move(stage_edit));
  edit_project([&](scene::SceneEdit& e) { ASSERT_TRUE(e.remove_entity(layer, scene::RemovalMode::Leaf)); });
  const std::uint64_t before = revision();
  // Captures the trace while the commit runs; exactly one captured line mentions the superseding,
  // and it starts with the INFO message below.
  pipeline::testing::TraceCapture log;
  auto r = commit(std::move(output), p[0]);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, CommitStatus::Superseded);
  EXPECT_EQ(r->snapshot->revision().value(), before);
  EXPECT_EQ(revision(), before);
  EXPECT_EQ(changes, 0);
  const auto lines = log.matching("superseded");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("INFO lurafe_app::commands::project: pipeline output was superseded by a document edit error=", 0), 0u)
      << lines[0];
}

// The canvas double fails to show the output. The commit is already saved by then, so the revision
// and the change count stay, no canvas message goes out, and one warning is logged.
TEST_F(Committing, CanvasFailureAfterTheSaveKeepsTheCommit) {
  open_project(1);
  const auto p = pages();
  canvas->show_error = Error("no frame");
  pipeline::testing::TraceCapture log("warn");
  const std::uint64_t before = revision();
  auto r = commit(relabel(p[0], "x"), p[0]);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, CommitStatus::Committed);
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(canvas_pushes(), 0u);
  EXPECT_EQ(log.matching("the canvas could not show the committed output").size(), 1u);
}

// The project is closed between building the run state and rebasing the output. The rebase then
// fails in the Commit phase with a message naming the stage and the page, and the run keeps its
// starting snapshot.
TEST_F(Committing, RunSideFailuresNameTheStageAndPage) {
  open_project(1);
  const auto p = pages();
  const session::SnapshotPtr snap = snapshot();
  auto c = std::make_shared<AppCommitter>(committer());
  auto state = pipeline::RunState::create(nullptr, nullptr, snap,
                                          pipeline::RunRequest{wire::ScopeProject{}, wire::OperationFull{}}, c, 1);
  ASSERT_TRUE(state);
  scene::ScenePatch output = relabel(p[0], "t");
  auto close = [](CurrentProject* current) -> runtime::Task<void> {
    auto guard = co_await current->slot.lock();
    guard->reset();
  };
  // Resetting the slot under its lock before the rebase leaves the committer with no open project.
  rt.block_on(close(&app.state<CurrentProject>()));
  auto r = rt.block_on(pipeline::rebase_output(p[0], Stage::Translation, std::move(output), **state));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().phase, pipeline::Phase::Commit);
  EXPECT_EQ(r.error().error.to_string(),
            "failed to commit translation output for page " + p[0].to_string() + ": no project is open");
  EXPECT_EQ((*state)->snapshot, snap);
}

}  // namespace
}  // namespace lurafe::app::commands
