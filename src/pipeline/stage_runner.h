// The stage runner: one stage on one page. It looks at the job's cancel flag, asks the stage whether
// anything is left to do, reports the start, runs the stage body, times it and sorts the result into an
// outcome the run commits, skips or counts as a failure. `RunningSet` holds the stage runs of one pipeline
// run and gives their results back in the order they finish.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/error.h"
#include "pipeline/events.h"
#include "pipeline/images.h"
#include "pipeline/request.h"
#include "pipeline/scope.h"
#include "runtime/channel.h"
#include "runtime/task.h"
#include "scene/state/patch.h"
#include "session/scene_session.h"

namespace lurafe::pipeline {

using session::SnapshotPtr;

// What the stages share for a whole run (the pipeline's stage resources); the stages add their own.
struct StageResources {
  virtual ~StageResources() = default;
};
using StageResourcesPtr = std::shared_ptr<StageResources>;

// What the stages of one page leave for its later stages; dropped when the page finishes.
class PageCache {
 public:
  // The page's decoded images, shared by every stage of the page in the run.
  page_images::SourceImageCache images;

  std::shared_ptr<const void> get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }
  void put(std::string key, std::shared_ptr<const void> value) {
    std::lock_guard lock(mu_);
    entries_[std::move(key)] = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const void>> entries_;
};
using PageCachePtr = std::shared_ptr<PageCache>;

// Everything one work item's stage gets. Only shared references: building one copies no page data.
struct StageContext {
  EntityId page;
  Stage stage = Stage::Detection;
  SnapshotPtr snapshot;
  std::shared_ptr<const ResolvedScope> scope;
  std::optional<PageRegion> region;            // the scope's region when it lies on this page
  std::shared_ptr<const EntitySet> entities;   // entity scopes only
  std::shared_ptr<const std::string> edition_language;
  std::shared_ptr<const RetouchOrder> retouch;  // inpainting of the order's page only
  PageCachePtr page_cache;
  page_images::SourceImageCachePtr image_cache;  // the page cache's images
  JobControlPtr control;
  ProgressSink sink;
  bool ocr_in_run = false;
  std::shared_ptr<const StageSettings> settings;

  bool is_cancelled() const { return control && control->is_cancelled(); }
  // Whether the entity lies in the scope as this item sees it.
  Result<bool, Error> covers(const EntityId& entity) const {
    return pipeline::covers(*snapshot, page, entities.get(), region, entity);
  }
};

struct StageOutput {
  scene::ScenePatch patch;
};

// One implementation per stage, reached through the table by the stage value.
class StageRunner {
 public:
  virtual ~StageRunner() = default;
  virtual std::string_view name() const = 0;
  // Yes when the stage has nothing to do for the item.
  virtual Result<bool, Error> is_done(const StageResourcesPtr& resources, const StageContext& context) const = 0;
  virtual runtime::Task<Result<StageOutput, Error>> run(StageResourcesPtr resources, StageContext context) const = 0;
};
using StageTable = std::array<std::shared_ptr<const StageRunner>, kStageCount>;

std::string_view stage_name_by_index(const StageTable& table, Stage stage);
Result<bool, Error> stage_is_done_by_index(const StageTable& table, const StageResourcesPtr& resources, Stage stage,
                                           const StageContext& context);

namespace outcome {
struct Output {
  StageOutput output;
};
struct Skipped {
  // The body ran and changed nothing (not: the stage had nothing to do).
  bool ran = false;
};
struct Cancelled {};
struct Failed {
  PipelineError error;
};
}  // namespace outcome
using StageOutcome = std::variant<outcome::Output, outcome::Skipped, outcome::Cancelled, outcome::Failed>;

struct StageRun {
  StageOutcome outcome;
  std::string name;
  std::chrono::nanoseconds elapsed{0};
  EntityId page;
  Stage stage = Stage::Detection;
};

// Runs the item's stage (inside the span "run"). Never fails as such: a failure is the Failed outcome.
runtime::Task<StageRun> run_stage(std::shared_ptr<const StageTable> table, StageResourcesPtr resources,
                                  StageContext context);

// The stage runs of one pipeline run. Each runs as a task of its own on the run's executor; their
// results queue in the order they finish and are taken one at a time. Whoever owns the set must take
// every result before dropping it (`pending() == 0`): a run never leaves a stage run behind.
class RunningSet {
 public:
  RunningSet();
  RunningSet(const RunningSet&) = delete;
  RunningSet& operator=(const RunningSet&) = delete;

  void add(const runtime::Executor& executor, runtime::Task<StageRun> run);
  // The next finished run, waiting for one; none when nothing is pending.
  runtime::Task<std::optional<StageRun>> next();
  std::size_t pending() const noexcept { return pending_; }

 private:
  std::optional<runtime::Sender<StageRun>> sender_;
  std::optional<runtime::Receiver<StageRun>> receiver_;
  std::size_t pending_ = 0;
};

}  // namespace lurafe::pipeline
