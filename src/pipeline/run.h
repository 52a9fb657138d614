// One pipeline run: the loop that joins the run's bookkeeping, the stage runner and the output commit.
// It works the request's pages through their stages until every work item is done, the job is
// cancelled or the run fails, and decides what each kind of stage result (and each answer of the
// translation service about content, price and credits) does to the run.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "pipeline/commit.h"
#include "pipeline/error.h"
#include "pipeline/scheduler.h"
#include "pipeline/stage_runner.h"
#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::pipeline {

// The managed pipeline state: the stages' shared resources and table, and the run lock, which lets one
// run work at a time in the whole process.
class Pipeline {
 public:
  static constexpr std::string_view kStateTypeName = "lurafe_pipeline::pipeline::Pipeline";

  Pipeline(StageResourcesPtr resources, std::shared_ptr<const StageTable> table)
      : resources_(std::move(resources)), table_(std::move(table)), run_lock_(std::make_shared<runtime::AsyncMutex>()) {}

  // Waits for the run lock, plans, runs and drains. With no service context installed the run works
  // one item of each stage at a time; with one, as many as the call limiter allows, read once per run.
  // Never returns while a stage run is pending; the run lock is released on every way out.
  runtime::Task<Result<RunOutcome, PipelineError>> run(SnapshotPtr snapshot, RunRequest request,
                                                       CommitterPtr committer) const;

  const StageResourcesPtr& resources() const noexcept { return resources_; }
  const std::shared_ptr<const StageTable>& table() const noexcept { return table_; }

 private:
  StageResourcesPtr resources_;
  std::shared_ptr<const StageTable> table_;
  std::shared_ptr<runtime::AsyncMutex> run_lock_;
};

// Sets one page aside as over the reader's allowance: its pending items are skipped and, once per run,
// the page is marked ("page" when `over`, else "read" for OCR and "translation" otherwise).
runtime::Task<Result<void, PipelineError>> skip_over_allowance(RunState& state, EntityId page, Stage stage, double price,
                                                               bool over);

}  // namespace lurafe::pipeline
