// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/edit_frame.h"

#include <utility>

#include "app/commands/canvas_refresh.h"
#include "app/commands/processing.h"

namespace lurafe::app::commands {

runtime::Task<Result<FrameResult, Error>> run_edit(AppHandle& app, FrameSteps steps, CommitStep commit,
                                                   LockedStep locked) {
  // Checked before the lock is awaited, so a command refused beside a running job never queues
  // behind the project lock.
  if (steps.idle_check) {
    if (auto idle = processing::ensure_idle(app); !idle) co_return unexpected(std::move(idle).error());
  }
  FrameResult result;
  {
    // The guard holds the current-project lock until the end of this block, through the commit and
    // the locked tail; an empty slot means no project is open and nothing is touched.
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    // The commit task is created while `p` is referenced under the guard and awaited at once, so
    // the whole commit runs with the lock held.
    auto committing = commit(p);
    auto committed = co_await std::move(committing);
    if (!committed) co_return unexpected(std::move(committed).error());
    result.outcome = std::move(committed).value();
    // Undo and redo pass `record_undo = false` because their commit step moves the steps between
    // the lists itself.
    if (steps.record_undo) p.record_current_revision(result.outcome);
    if (steps.repair_active_page) p.repair_active_page();
    if (locked) {
      if (auto tail = locked(p, result.outcome); !tail) co_return unexpected(std::move(tail).error());
    }
    // Copied inside the block because the lock is released at its end and the refresh below works
    // from this copy, not from the project.
    result.active_page = p.active_page;
  }
  // Runs after the lock is released; its failure becomes the command's error even though the
  // commit and its undo step already stand.
  auto pushing = refresh_and_push(app, result.outcome, result.active_page);
  if (auto pushed = co_await std::move(pushing); !pushed) co_return unexpected(std::move(pushed).error());
  co_return result;
}

runtime::Task<Result<FrameResult, Error>> run_patch_edit(AppHandle& app, FrameSteps steps, PatchStep build,
                                                         LockedStep locked) {
  // The build is called inside the commit, under the lock, on the snapshot current at that moment,
  // so the patch is built on the state it is committed onto.
  CommitStep commit = [build = std::move(build)](OpenProject& p) -> runtime::Task<Result<session::CommitOutcome, Error>> {
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    auto patch = build(p, *snapshot);
    if (!patch) co_return unexpected(std::move(patch).error());
    co_return co_await p.commit_patch(std::move(patch).value());
  };
  auto run = run_edit(app, steps, std::move(commit), std::move(locked));
  co_return co_await std::move(run);
}

runtime::Task<Result<wire::CanvasState, Error>> refresh_and_push(AppHandle& app, const session::CommitOutcome& outcome,
                                                                 std::optional<record::EntityId> active_page) {
  // On a refresh failure the function returns before `push_canvas`, so nothing goes out on
  // `onCanvas`.
  auto refreshing = canvas::refresh(desktop(app), outcome, active_page);
  auto state = co_await std::move(refreshing);
  if (!state) co_return unexpected(std::move(state).error());
  push_canvas(app, *state);
  co_return std::move(state).value();
}

}  // namespace lurafe::app::commands
