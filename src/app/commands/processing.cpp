// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "app/commands/processing.h"

#include <optional>
#include <string>
#include <utility>

#include "app/commands/common.h"
#include "app/state.h"
#include "log/log.h"
#include "scene/error.h"

namespace lurafe::app::commands {

namespace {

bool superseded(const scene::SceneError& e) {
  using K = scene::SceneError::Kind;
  return e.kind() == K::EntityNotFound || e.kind() == K::RelationNotFound || e.kind() == K::PatchConflict;
}

}  // namespace

runtime::Task<Result<pipeline::CommitResult, Error>> AppCommitter::commit_output(pipeline::PipelineOutput output) {
  using pipeline::CommitResult;
  using pipeline::CommitStatus;
  session::CommitOutcome committed;
  std::optional<record::EntityId> active;
  {
    auto guard = co_await app_.state<CurrentProject>().slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    const session::SnapshotPtr current = p.session.current_snapshot();
    auto rebased = scene::ScenePatch::rebase(output.patch, current->shared_state());
    if (!rebased) {
      if (!superseded(rebased.error())) co_return unexpected(rebased.error().to_error());
      const std::string shown = rebased.error().message();
      log::info("lurafe_app::commands::project", "pipeline output was superseded by a document edit",
                {{"error", log::display(shown)}});
      co_return CommitResult{CommitStatus::Superseded, current};
    }
    // Nothing left once the reader's edits are in: no empty revision, no undo step.
    if (rebased->operations().empty()) co_return CommitResult{CommitStatus::Committed, current};

    auto outcome = co_await p.commit_patch(std::move(rebased).value());
    if (!outcome) co_return unexpected(std::move(outcome).error());
    committed = std::move(outcome).value();
    const bool changed = committed.revision != committed.before;
    // Only a revision this commit made joins the job's step: undoing the job must never undo the
    // reader's own last edit.
    if (revisions_) {
      if (changed) revisions_->append(committed.revision);
    } else {
      p.record_current_revision(committed);
    }
    if (changed && on_change_) on_change_(job_);
    active = p.active_page;
  }

  DesktopPort& canvas = desktop(app_);
  Result<bool, Error> shown = false;
  {
    log::Span span = log::Span::detached(log::Level::Info, "lurafe_desktop", "synchronize");
    shown = co_await canvas.show_page(committed.snapshot, active);
  }
  if (!shown) {
    // The change is saved and in the undo bookkeeping already; failing here would report a commit
    // that happened as lost. The canvas catches up with the next change it is shown.
    const std::string error = shown.error().to_string();
    log::warn("lurafe_app::commands::processing", "the canvas could not show the committed output",
              {{"page", log::display(output.page.to_string())}, {"error", log::display(error)}});
    co_return CommitResult{CommitStatus::Committed, committed.snapshot};
  }
  push_canvas(app_, canvas.canvas_state());
  co_return CommitResult{CommitStatus::Committed, committed.snapshot};
}

}  // namespace lurafe::app::commands
