// Jobs: one run of the pipeline over a scope of the open project, started by a command and reported on
// `onJob`. The registry of running jobs (`Processing`), the job start every job-starting command calls
// (`processing::start_job`, with the request presets of its callers), the job task with its progress
// sink, and the job's committer (`AppCommitter`), through which its stage output reaches the project.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/call.h"
#include "base/error.h"
#include "base/result.h"
#include "pipeline/commit.h"
#include "pipeline/events.h"
#include "pipeline/request.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "wire/records/processing.h"

namespace lurafe::pipeline {
class Pipeline;
}

namespace lurafe::app {

class CommandTable;
using wire::JobId;

inline constexpr std::string_view kAnotherProcessRunning = "another process is already running";
inline constexpr std::string_view kNotReady = "Lurafe is not ready";

// The registry of running jobs: the cancel flags (`controls`; the registry is busy exactly while this
// holds an entry) and the latest record of each job (`jobs`). Each map has its own short lock and the
// two are never held together: a job goes in controls first, records second, and out in the same
// order. Records are copied out under the lock and sent after it is released.
class Processing {
 public:
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::processing::Processing";

  // "another process is already running" while any job is registered.
  Result<void, Error> ensure_idle() const;
  bool is_idle() const;

  // Admission: with `follows` false, refused while any job is registered; the check and the insert are
  // one critical section, so of two racing starts exactly one gets in.
  bool admit(const JobId& id, pipeline::JobControlPtr control, bool follows);
  // Sets the job's cancel flag; false when no job of that id is registered. The entry stays.
  bool cancel(const JobId& id) const;
  // Cancels every job and forgets them all, controls first, then records; sends nothing.
  void cancel_all();

  void insert_record(wire::Job record);
  // Applies `change` to the job's record under the lock and returns a copy of the result; none (and
  // nothing applied) when the job has no record.
  std::optional<wire::Job> update(const JobId& id, const std::function<void(wire::Job&)>& change);
  // Unregistering, in this order: the control, then the record (returned when it was there).
  void remove_control(const JobId& id);
  std::optional<wire::Job> take_record(const JobId& id);

  // Copies of every record, in registration order (what `subscribe` lists).
  std::vector<wire::Job> records() const;
  std::size_t registered() const;

 private:
  mutable std::mutex controls_mutex_;
  std::vector<std::pair<JobId, pipeline::JobControlPtr>> controls_;
  mutable std::mutex jobs_mutex_;
  std::vector<wire::Job> jobs_;
};

}  // namespace lurafe::app

namespace lurafe::app::processing {

// A new job's identifier: a random (version 4) UUID.
JobId new_job_id();

// The job's revision list: the revisions its raster removals and commits made, gathered into one undo
// step at its end.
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

// The options of one job start, as the calling command gives them.
struct JobOptions {
  // The job's revisions join the undo step that holds this revision.
  std::optional<record::Revision> undo_anchor;
  // A retouch of page blocks; the job task fills its progress slot before the run gets it.
  std::shared_ptr<pipeline::RetouchOrder> retouch;
  std::optional<std::string> model;
  std::shared_ptr<const pipeline::ScriptPlacement> script;
  // Credits agreed per page in tenths, written as page marks by the start (page scopes only).
  std::optional<std::uint32_t> allowance;
  // Gather the job's revisions into one undo step even without an anchor.
  bool record_undo = false;
};

// A second request the job task starts as a job of its own once this one ended well.
struct FollowUp {
  wire::Scope scope;
  wire::Operation operation;
};

// What a command hands to the job start.
struct JobRequest {
  wire::Scope scope;
  wire::Operation operation;
  std::optional<FollowUp> follow_up;
  JobOptions options;
};

// The agreed price (credits) as an allowance in tenths: price × 10 rounded half away from zero,
// saturated to 32 bits; NaN and negatives give 0.
std::uint32_t allowance_from_price(double price) noexcept;

// The requests of the commands that start jobs.
namespace presets {
JobRequest process(wire::Scope scope, wire::Operation operation);
// Translation and lettering of the pages; `agree` is the agreed price per page in credits.
JobRequest translate_pages(std::vector<record::EntityId> pages, std::optional<std::string> model,
                           std::optional<double> agree);
JobRequest retranslate_page(const record::EntityId& page, std::optional<std::string> model);
// One undo step for the whole retouch.
JobRequest retouch_page(const record::EntityId& page, std::vector<record::EntityId> blocks);
// The new line read and translated, then its page cleaned and lettered; joins the line's own commit.
JobRequest add_line(const record::EntityId& line, const record::EntityId& page, record::Revision anchor);
JobRequest read_line(const record::EntityId& line, const record::EntityId& page);
// Cleaning and lettering again after an edit of the page's lines (clear_translations, delete_lines,
// set_lines_used, swap_lines, place_line, translate_line, set_translation): joins the edit's undo step.
JobRequest reletter_page(const record::EntityId& page, record::Revision anchor);
JobRequest add_edition(std::vector<record::EntityId> pages, std::optional<std::string> model);
JobRequest import_script(std::vector<record::EntityId> pages, std::shared_ptr<const pipeline::ScriptPlacement> script);
JobRequest agree_page(const record::EntityId& page);
}  // namespace presets

// "another process is already running" while any job is registered.
Result<void, Error> ensure_idle(AppHandle& app);
// Stops every job and empties the registry without sending anything (a project switch, the exit).
void cancel_all(AppHandle& app);
// The application's exit hook.
void cancel_all_on_exit(AppHandle& app);

// The job start: checks that the pipeline is ready, a project is open and no job runs; removes the
// generated rasters of a page scope that will be cleaned; makes the edition's lettering font available;
// writes the page marks of an allowance; registers and announces the job and spawns its task. A
// follow-up start (`follows` set) is admitted beside the job it follows. Refusals come before anything
// changes; a failure after a change leaves that change and registers nothing.
runtime::Task<Result<JobId, Error>> start_job(AppHandle app, JobRequest request, std::optional<JobId> follows = {});

// Sends the job's record on `onJob` with its blocks set; nothing when the job is not registered.
void set_block_progress(AppHandle& app, const JobId& job, std::uint64_t done, std::uint64_t total);

// The progress sink of one job: turns the run's events into record updates sent on `onJob`.
class JobProgress {
 public:
  JobProgress(AppHandle app, JobId job) : app_(std::move(app)), job_(job) {}
  void on_event(pipeline::RunEvent event);
  pipeline::ProgressSink sink() const;

 private:
  struct Counts {
    std::mutex mutex;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
  };
  AppHandle app_;
  JobId job_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace lurafe::app::processing

namespace lurafe::app::commands {

using processing::RevisionList;
using processing::RevisionListPtr;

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

// `process` and `stop_job`.
void register_processing_commands(CommandTable& table);

}  // namespace lurafe::app::commands
