/*
 * Takes a stage's patch from rebase to adoption: it rebases the patch onto the run's current
 * snapshot, labels it, hands it to the run's committer, then checks the committer's snapshot and
 * makes it the run's. check_snapshot is the rule applied to that answer. Errors up to the rebase
 * check are tagged Phase::Rebase and all later ones Phase::Commit. A cancel seen before the commit
 * returns Cancelled and nothing is committed.
 */
#include "pipeline/commit.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include "base/panic.h"
#include "pipeline/scheduler.h"

namespace lurafe::pipeline {

// The document is compared first, so a snapshot from another project reports kOtherProject even
// when its revision is also lower; an equal revision passes.
Result<void, Error> Committer::check_snapshot(const scene::SceneSnapshot& run, const scene::SceneSnapshot& committed) {
  if (run.document() != committed.document()) return unexpected(Error(std::string(kOtherProject)));
  if (committed.revision() < run.revision()) return unexpected(Error(std::string(kOlderRevision)));
  return {};
}

std::string output_label(Stage stage, const EntityId& page) {
  return fmt::format("Pipeline {} for page {}", stage_text(stage), page.to_string());
}

runtime::Task<Result<CommitOutcome, PipelineError>> rebase_output(EntityId page, Stage stage, scene::ScenePatch patch,
                                                                  RunState& state) {
  // Held locally so that the committer's answer is checked against the snapshot this patch was
  // rebased onto.
  const SnapshotPtr current = state.snapshot;
  auto rebase_error = [&](const scene::SceneError& e) {
    return PipelineError{e.to_error().context(std::string(kRebaseFailed)), stage, Phase::Rebase};
  };
  auto rebased = scene::ScenePatch::rebase(patch, current->shared_state());
  if (!rebased) co_return unexpected(rebase_error(rebased.error()));
  // The check only gates; its value is dropped and the rebased patch goes on unchanged.
  if (auto checked = scene::ScenePatch::check_rebase(*rebased, current->shared_state()); !checked)
    co_return unexpected(rebase_error(checked.error()));
  scene::ScenePatch labelled = std::move(rebased).value();
  labelled.set_label(output_label(stage, page));

  // Cancellation is looked at only here; a cancel during the commit's await does not stop it.
  if (state.is_cancelled()) co_return CommitOutcome::Cancelled;

  PipelineOutput output{std::move(labelled), page, stage};
  auto committed = co_await state.committer()->commit(std::move(output));
  if (!committed)
    co_return unexpected(PipelineError{
        std::move(committed).error().context(
            fmt::format("failed to commit {} output for page {}", stage_text(stage), page.to_string())),
        stage, Phase::Commit});
  // A missing snapshot breaks the committer's contract, so it panics instead of returning an
  // error.
  if (!committed->snapshot) panic("a committer answered without a snapshot");
  if (auto ok = Committer::check_snapshot(*current, *committed->snapshot); !ok)
    co_return unexpected(PipelineError{std::move(ok).error(), stage, Phase::Commit});
  // Adopted for Superseded answers too, once both checks have passed.
  state.snapshot = std::move(committed->snapshot);
  co_return committed->status == CommitStatus::Committed ? CommitOutcome::Committed : CommitOutcome::Superseded;
}

}  // namespace lurafe::pipeline
