// Putting a stage's output into the project. The pipeline's half, `rebase_output`, rebases the patch
// onto the run's latest snapshot, names it and hands it to the run's `Committer` unless the job was
// cancelled, then adopts the snapshot the committer returns. The committer (the application's, or a
// test's) commits and saves it, or recognises that an edit of the reader overtook it.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/error.h"
#include "pipeline/request.h"
#include "runtime/task.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"
#include "session/scene_session.h"

namespace lurafe::pipeline {

using session::SnapshotPtr;

// A stage's labelled output as a committer receives it.
struct PipelineOutput {
  scene::ScenePatch patch;
  EntityId page;
  Stage stage = Stage::Detection;
};

enum class CommitStatus : std::uint8_t { Committed, Superseded };

// The status with the project's scene after the commit (a new revision) or its current one.
struct CommitResult {
  CommitStatus status = CommitStatus::Committed;
  SnapshotPtr snapshot;
};

inline constexpr std::string_view kOtherProject = "committer returned a snapshot from another project";
inline constexpr std::string_view kOlderRevision = "committer returned an older scene revision";
inline constexpr std::string_view kRebaseFailed = "failed to rebase stage output onto the latest scene";

class Committer {
 public:
  virtual ~Committer() = default;
  virtual runtime::Task<Result<CommitResult, Error>> commit(PipelineOutput output) = 0;

  // What a commit may return: the same project, a revision not below the run's.
  static Result<void, Error> check_snapshot(const scene::SceneSnapshot& run, const scene::SceneSnapshot& committed);
};
using CommitterPtr = std::shared_ptr<Committer>;

enum class CommitOutcome : std::uint8_t { Committed, Cancelled, Superseded };

// "Pipeline <stage> for page <id>".
std::string output_label(Stage stage, const EntityId& page);

class RunState;
// Rebase (phase rebase), label, the cancel check, commit (phase commit), the snapshot check (phase
// commit); the returned snapshot then becomes the run's.
runtime::Task<Result<CommitOutcome, PipelineError>> rebase_output(EntityId page, Stage stage, scene::ScenePatch patch,
                                                                  RunState& state);

}  // namespace lurafe::pipeline
