// The bookkeeping of one pipeline run. `Scheduler` is the table of work items (one per page and stage)
// and decides which may start next: pages in document order, stages in pipeline order within a page,
// at most `stage limit` items of one stage at once and at most `page limit` pages open at once, and,
// when the project translates in order, translation page after page. `RunState` wraps it with the
// page-failure and re-run policies, the progress events and the run's outcome. Both belong to the run's
// task alone; nothing here is locked.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/commit.h"
#include "pipeline/error.h"
#include "pipeline/events.h"
#include "pipeline/request.h"
#include "pipeline/scope.h"
#include "pipeline/stage_runner.h"
#include "record/ids.h"

namespace lurafe::pipeline {

enum class ItemState : std::uint8_t { Pending = 0, Running = 1, Done = 2 };

// Two bytes: the state, then the stage.
struct WorkItem {
  ItemState state = ItemState::Pending;
  Stage stage = Stage::Detection;
};
static_assert(sizeof(WorkItem) == 2);

struct ItemRef {
  EntityId page;
  Stage stage = Stage::Detection;
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

// Running items per stage.
using InFlight = std::array<std::uint32_t, kStageCount>;

class Scheduler {
 public:
  Scheduler(std::span<const EntityId> pages, std::span<const Stage> stages, std::size_t concurrency, bool in_order);

  // The next item that may start, now running; none when nothing may start now.
  std::optional<ItemRef> next(const InFlight& in_flight);
  // Marks the item done; true when its page just became complete.
  bool complete(const EntityId& page, Stage stage);
  struct Skipped {
    std::size_t count = 0;   // pending items marked done
    bool finished = false;   // the page just became complete
  };
  // Marks the page's pending items done; running ones end by themselves.
  Skipped skip_page(const EntityId& page);
  // A running item goes back to pending (its output was superseded).
  void reset(const EntityId& page, Stage stage);
  void set_no_new_pages() noexcept { no_new_pages_ = true; }

  std::size_t stage_limit() const noexcept { return stage_limit_; }
  std::size_t page_limit() const noexcept { return page_limit_; }
  std::size_t open_pages() const noexcept { return open_pages_; }
  std::size_t page_count() const noexcept { return pages_.size(); }
  std::size_t stage_count() const noexcept { return stages_; }
  std::optional<ItemState> state(const EntityId& page, Stage stage) const;
  bool is_complete(const EntityId& page) const;

 private:
  std::span<WorkItem> items_of(std::size_t page) noexcept { return {items_.data() + page * stages_, stages_}; }
  std::span<const WorkItem> items_of(std::size_t page) const noexcept {
    return {items_.data() + page * stages_, stages_};
  }
  bool all_done(std::size_t page) const noexcept;
  std::optional<std::size_t> find(const EntityId& page) const;
  void page_finished(std::size_t page);

  std::vector<EntityId> pages_;
  std::vector<WorkItem> items_;        // pages × stages, a page's items together
  std::vector<std::uint8_t> started_;  // a page counts as open from its first hand-out
  std::map<EntityId, std::size_t> index_;
  std::array<int, kStageCount> position_{-1, -1, -1, -1};  // a stage's place in a page's items
  std::size_t stages_ = 0;
  std::size_t stage_limit_ = 1;
  std::size_t page_limit_ = 1;
  std::size_t open_pages_ = 0;
  std::size_t cursor_ = 0;
  bool in_order_ = false;
  bool no_new_pages_ = false;
};

// What a job asks one run to do.
struct RunRequest {
  Scope scope;
  Operation operation;
  JobControlPtr control;
  ProgressSink sink;
  bool in_order = false;
  std::optional<std::string> edition_language;
  std::shared_ptr<const RetouchOrder> retouch;
  std::shared_ptr<const StageSettings> settings;
};

struct RunOutcome {
  std::vector<EntityId> blocked_pages;
  std::vector<EntityId> over_allowance_pages;
  std::vector<EntityId> failed_pages;
  std::chrono::nanoseconds elapsed{0};
  std::optional<std::pair<EntityId, PipelineError>> first_failure;
  record::Revision start_revision;
  record::Revision last_revision;
  std::size_t items_done = 0;
  std::size_t total = 0;
  bool cancelled = false;
};

class RunState {
 public:
  // Resolves the scope, sends `RunStarted` and builds the table. A refusal sends nothing.
  static Result<std::unique_ptr<RunState>, PipelineError> create(StageResourcesPtr resources,
                                                                 std::shared_ptr<const StageTable> table,
                                                                 SnapshotPtr snapshot, RunRequest request,
                                                                 CommitterPtr committer, std::size_t concurrency);

  // The next item that may start, with its context; none once cancelled or stopped.
  std::optional<StageContext> next_item();
  void complete_item(const EntityId& page, Stage stage);
  // The failure policy: none when the run goes on, else the error that stops it.
  std::optional<PipelineError> fail_page(const EntityId& page, Stage stage, PipelineError error);
  // The re-run policy: true when the item runs again.
  bool rerun_superseded(const EntityId& page, Stage stage);
  void skip_page(const EntityId& page);
  bool is_cancelled() const { return control_ && control_->is_cancelled(); }
  // The in-flight count of the stage goes down by one (never below 0).
  void item_ended(Stage stage);

  RunOutcome outcome(bool cancelled);
  // The stop error, else the deferred error, else the outcome when cancelled or every item is done,
  // else the scheduler's own failure.
  static Result<RunOutcome, PipelineError> finish(std::unique_ptr<RunState> state);

  const ResolvedScope& scope() const noexcept { return *scope_; }
  const std::vector<Stage>& stages() const noexcept { return stages_; }
  Scheduler& scheduler() noexcept { return scheduler_; }
  std::size_t total() const noexcept { return total_; }
  std::size_t items_done() const noexcept { return items_done_; }
  const StageResourcesPtr& resources() const noexcept { return resources_; }
  const std::shared_ptr<const StageTable>& table() const noexcept { return table_; }
  const CommitterPtr& committer() const noexcept { return committer_; }
  const ProgressSink& sink() const noexcept { return sink_; }
  const InFlight& in_flight() const noexcept { return in_flight_; }

  // What the run reads and writes beside the operations above.
  SnapshotPtr snapshot;
  std::vector<EntityId> blocked_pages;
  std::vector<EntityId> over_allowance_pages;
  std::optional<PipelineError> stop_error;
  std::optional<PipelineError> deferred_error;
  std::uint32_t failures_in_a_row = 0;

 private:
  RunState(Scheduler scheduler) : scheduler_(std::move(scheduler)) {}

  std::shared_ptr<const ResolvedScope> scope_;
  std::vector<Stage> stages_;
  Scheduler scheduler_;
  std::size_t total_ = 0;
  std::vector<EntityId> failed_pages_;
  std::shared_ptr<const std::string> edition_language_;
  std::shared_ptr<const RetouchOrder> retouch_;
  std::shared_ptr<const StageSettings> settings_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::pair<EntityId, PipelineError>> first_failure_;
  StageResourcesPtr resources_;
  std::shared_ptr<const StageTable> table_;
  CommitterPtr committer_;
  JobControlPtr control_;
  ProgressSink sink_;
  std::map<EntityId, PageCachePtr> page_caches_;
  InFlight in_flight_{};
  std::size_t items_done_ = 0;
  std::map<std::pair<EntityId, Stage>, std::uint8_t> reruns_;
  record::Revision start_revision_;
  bool ocr_in_run_ = false;
};

}  // namespace lurafe::pipeline
