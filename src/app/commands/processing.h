// The processing family's committer: how a job's stage output reaches the open project.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/call.h"
#include "pipeline/commit.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "wire/records/processing.h"

namespace lurafe::app::commands {

// A job's revision list: the revisions its commits made, gathered into one undo step at its end.
struct RevisionList {
  void append(record::Revision r) {
    std::lock_guard lock(mutex);
    revisions.push_back(r);
  }
  std::vector<record::Revision> take() {
    std::lock_guard lock(mutex);
    return std::exchange(revisions, {});
  }
  std::mutex mutex;
  std::vector<record::Revision> revisions;
};
using RevisionListPtr = std::shared_ptr<RevisionList>;

// The committer of one job. Under the current-project lock it rebases the output onto the project's
// scene, hands back what an edit of the reader overtook, commits and saves the rest, joins the new
// revision to the job's undo bookkeeping and counts it as one of the job's changes; then, with the lock
// released, it brings the canvas up to date.
class AppCommitter final : public pipeline::Committer {
 public:
  // Called once for every commit that made a new revision, under the project lock (keep it short).
  using ChangeHook = std::function<void(const wire::JobId&)>;

  AppCommitter(AppHandle app, RevisionListPtr revisions, wire::JobId job, ChangeHook on_change)
      : app_(std::move(app)), revisions_(std::move(revisions)), job_(job), on_change_(std::move(on_change)) {}

  runtime::Task<Result<pipeline::CommitResult, Error>> commit(pipeline::PipelineOutput output) override {
    return commit_output(std::move(output));
  }
  runtime::Task<Result<pipeline::CommitResult, Error>> commit_output(pipeline::PipelineOutput output);

 private:
  AppHandle app_;
  RevisionListPtr revisions_;
  wire::JobId job_;
  ChangeHook on_change_;
};

}  // namespace lurafe::app::commands
