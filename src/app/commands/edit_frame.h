// The frame every command that edits the scene runs around its own checks and patch: an optional idle
// check before the lock; the current-project lock; "no project is open"; the command's commit on the
// current snapshot; one undo step when the commit made a revision; an optional repair of the active
// page; the active page copied and the lock released; the canvas refreshed and its state pushed on
// `onCanvas` (also after a commit that changed nothing). Nothing goes out on `onProject`: the
// interface reads the undo state with `get_project`.
//
// A failure before or in the commit changes nothing. After the commit the change and its undo step
// stand: a failure of the locked tail or of the canvas refresh is the command's answer all the same.
#pragma once

#include <functional>
#include <optional>

#include "app/call.h"
#include "app/commands/common.h"
#include "app/state.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/task.h"
#include "scene/state/patch.h"
#include "session/open_project.h"

namespace lurafe::app::commands {

struct FrameSteps {
  bool idle_check = false;          // refuse beside a running job, before the lock is taken
  bool record_undo = true;          // undo and redo move their steps themselves
  bool repair_active_page = false;  // the commit may have removed or restored pages
};

// The command's checks, patch and commit on the open project, under the lock.
using CommitStep = std::function<runtime::Task<Result<session::CommitOutcome, Error>>(OpenProject&)>;
// A patch built on the current snapshot; the frame commits it.
using PatchStep = std::function<Result<scene::ScenePatch, Error>(OpenProject&, const scene::SceneSnapshot&)>;
// Runs after the undo record, still under the lock; a failure skips the canvas refresh.
using LockedStep = std::function<Result<void, Error>(OpenProject&, const session::CommitOutcome&)>;

struct FrameResult {
  session::CommitOutcome outcome;
  std::optional<record::EntityId> active_page;
};

runtime::Task<Result<FrameResult, Error>> run_edit(AppHandle& app, FrameSteps steps, CommitStep commit,
                                                   LockedStep locked = {});
// The same with a patch the frame commits through `OpenProject::commit_patch`.
runtime::Task<Result<FrameResult, Error>> run_patch_edit(AppHandle& app, FrameSteps steps, PatchStep build,
                                                         LockedStep locked = {});

// The frame's last two steps on their own: refreshes the canvas for `active_page` and pushes its state
// on `onCanvas`; the refresh's failure is the error and nothing is pushed.
runtime::Task<Result<wire::CanvasState, Error>> refresh_and_push(AppHandle& app, const session::CommitOutcome& outcome,
                                                                 std::optional<record::EntityId> active_page);

// A scene error as the command's error.
template <class T>
Result<T, Error> lift(scene::SceneResult<T> r) {
  if (!r) return unexpected(r.error().to_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

}  // namespace lurafe::app::commands
