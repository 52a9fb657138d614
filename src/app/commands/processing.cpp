// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "app/commands/processing.h"

#include "app/commands/canvas_refresh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/commands/common.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "base/saturate.h"
#include "base/uuid.h"
#include "cloud/context.h"
#include "log/console.h"
#include "log/log.h"
#include "pipeline/run.h"
#include "runtime/runtime.h"
#include "scene/error.h"
#include "session/edit_helpers.h"
#include "session/project_readers.h"

namespace lurafe::app {

// --- the registry -----------------------------------------------------------------------------------

Result<void, Error> Processing::ensure_idle() const {
  // Only an advisory check: the lock is released on return, so the answer can change before use.
  // admit makes the deciding check under the lock.
  if (!is_idle()) return unexpected(Error(std::string(kAnotherProcessRunning)));
  return {};
}

// Idle means no job control is registered. Records in jobs_ are not consulted, so a finished job
// whose record is still present does not make the registry busy.
bool Processing::is_idle() const {
  std::lock_guard lock(controls_mutex_);
  return controls_.empty();
}

// A follow-up (follows true) may join a busy registry, but a fresh job is admitted only into an
// empty one. The emptiness test and the insert share one lock, so two fresh starts cannot both
// pass. A known id has its control replaced rather than added twice, so each id appears at most
// once.
bool Processing::admit(const JobId& id, pipeline::JobControlPtr control, bool follows) {
  std::lock_guard lock(controls_mutex_);
  if (!controls_.empty() && !follows) return false;
  for (auto& [key, value] : controls_) {
    if (key == id) {
      value = std::move(control);
      return true;
    }
  }
  controls_.emplace_back(id, std::move(control));
  return true;
}

// Only signals the control. The entry stays until run_job calls remove_control. An unknown id
// returns false, which stop_job turns into an error reply.
bool Processing::cancel(const JobId& id) const {
  std::lock_guard lock(controls_mutex_);
  for (const auto& [key, control] : controls_) {
    if (key == id) {
      control->cancel();
      return true;
    }
  }
  return false;
}

// Signals every control first, then drops all controls and all records. A job task still running
// later finds no record in take_record and therefore sends no final record.
void Processing::cancel_all() {
  {
    std::lock_guard lock(controls_mutex_);
    for (const auto& entry : controls_) entry.second->cancel();
  }
  {
    std::lock_guard lock(controls_mutex_);
    controls_.clear();
  }
  std::lock_guard lock(jobs_mutex_);
  jobs_.clear();
}

// Upsert keyed by id. A new id is appended, and an existing id is overwritten in place, keeping
// its position.
void Processing::insert_record(wire::Job record) {
  std::lock_guard lock(jobs_mutex_);
  for (wire::Job& j : jobs_) {
    if (j.id == record.id) {
      j = std::move(record);
      return;
    }
  }
  jobs_.push_back(std::move(record));
}

// Applies the change under jobs_mutex_ and returns a copy of the changed record, so callers can
// send it on the channel without holding the lock. Returns nullopt once the record has been taken
// or cleared, and every caller then sends nothing.
std::optional<wire::Job> Processing::update(const JobId& id, const std::function<void(wire::Job&)>& change) {
  std::lock_guard lock(jobs_mutex_);
  for (wire::Job& j : jobs_) {
    if (j.id == id) {
      change(j);
      return j;
    }
  }
  return std::nullopt;
}

void Processing::remove_control(const JobId& id) {
  // The control is moved out so that whatever its release does happens after controls_mutex_ is
  // dropped, when this local goes out of scope.
  pipeline::JobControlPtr released;
  {
    std::lock_guard lock(controls_mutex_);
    auto it = std::find_if(controls_.begin(), controls_.end(), [&](const auto& e) { return e.first == id; });
    if (it == controls_.end()) return;
    released = std::move(it->second);
    controls_.erase(it);
  }
}

// Removes and returns the record, so a second take for the same id yields nullopt. run_job relies
// on this to send the final record at most once.
std::optional<wire::Job> Processing::take_record(const JobId& id) {
  std::lock_guard lock(jobs_mutex_);
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const wire::Job& j) { return j.id == id; });
  if (it == jobs_.end()) return std::nullopt;
  wire::Job record = std::move(*it);
  jobs_.erase(it);
  return record;
}

std::vector<wire::Job> Processing::records() const {
  std::lock_guard lock(jobs_mutex_);
  // Returns a copy taken under the lock, so callers can read it without holding jobs_mutex_.
  return jobs_;
}

std::size_t Processing::registered() const {
  std::lock_guard lock(controls_mutex_);
  return controls_.size();
}

}  // namespace lurafe::app

namespace lurafe::app::processing {

namespace {

constexpr std::string_view kTarget = "lurafe_app::commands::processing";

using record::EntityId;
using wire::Stage;

// Clamps instead of wrapping: for example, max-1 plus 5 yields max, while 2 plus 3 yields 5.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The division test detects overflow before multiplying. When a is 0 the test is skipped and the
  // product is 0.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::string_view stage_field(const std::optional<Stage>& stage) {
  // A pipeline error that carries no stage is logged with the stage "none".
  return stage ? wire::stage_name(*stage) : std::string_view("none");
}

// Consumes the cloud notes: each note's detail is moved out, and its reason becomes its name
// string in the wire note.
std::vector<wire::JobNote> job_notes(std::vector<cloud::StageNote> notes) {
  std::vector<wire::JobNote> out;
  out.reserve(notes.size());
  for (cloud::StageNote& n : notes)
    out.push_back(wire::JobNote{n.page, n.line, std::string(cloud::note_reason_name(n.reason)), std::move(n.detail)});
  return out;
}

// Everything the job task gets from the start.
struct JobTask {
  // The state of the app, captured at start. run_job uses it for every registry, channel and
  // project access.
  AppHandle app;
  JobId id;
  std::string edition_language;
  JobOptions options;
  wire::Scope scope;
  wire::Operation operation;
  std::optional<FollowUp> follow_up;
  // The same control object that admit stored in the registry, so stop_job and cancel_all reach
  // this run.
  pipeline::JobControlPtr control;
  // Taken under the project lock after any raster removals, so the run starts from the document as
  // it was then.
  session::SnapshotPtr snapshot;
  std::shared_ptr<pipeline::Pipeline> pipeline;
  // Null unless the request had an undo anchor or asked for record_undo. When present, it collects
  // the revisions of both the raster removals and the commits.
  RevisionListPtr revisions;
};

// The end of a run, as the final record shows it.
struct Ending {
  // Set both when the whole run failed and when it finished with a first failing page. Its
  // presence makes the job end as Failed unless the run was cancelled.
  std::optional<std::string> error;
  // Only set from first_failure. A whole-run error leaves it empty.
  std::optional<EntityId> failed_page;
  std::vector<EntityId> blocked;
  std::vector<EntityId> over;
  std::vector<EntityId> failed;
  bool cancelled = false;
};

// Two failure shapes are handled. A run that errored as a whole gives only an error, with empty
// page lists and cancelled false. A run that completed copies its page lists and cancel flag, and
// adds the first failure's error and page when one exists.
Ending read_outcome(Result<pipeline::RunOutcome, pipeline::PipelineError> ran) {
  Ending end;
  if (!ran) {
    const pipeline::PipelineError& e = ran.error();
    end.error = e.display_alternate();
    log::error(kTarget, "processing failed",
               {{"stage", log::display(stage_field(e.stage))}, {"error", log::display(*end.error)}});
    return end;
  }
  pipeline::RunOutcome& outcome = *ran;
  end.blocked = std::move(outcome.blocked_pages);
  end.over = std::move(outcome.over_allowance_pages);
  end.failed = std::move(outcome.failed_pages);
  end.cancelled = outcome.cancelled;
  if (outcome.first_failure) {
    const auto& [page, e] = *outcome.first_failure;
    end.error = e.display_alternate();
    end.failed_page = page;
    log::error(kTarget, "processing finished with failed pages",
               {{"stage", log::display(stage_field(e.stage))},
                {"error", log::display(*end.error)},
                {"failed", static_cast<std::uint64_t>(end.failed.size())}});
  }
  return end;
}

// Joins the job's revisions into one undo step of the project it ran on. Revisions of a project that
// is no longer open (another one was opened meanwhile) join nobody's step.
runtime::Task<void> record_job_undo(AppHandle& app, const JobTask& job, std::vector<record::Revision> revisions) {
  auto guard = co_await app.state<CurrentProject>().slot.lock();
  // With no project open the revisions are dropped, and no undo step is recorded.
  if (!*guard) co_return;
  OpenProject& p = **guard;
  // Compares document identity against the snapshot the job started from, so a different open
  // project never receives these revisions.
  if (p.session.document() != job.snapshot->document()) co_return;
  // An anchor extends the existing undo step it names. Without one, the revisions form a new step.
  if (job.options.undo_anchor)
    p.extend_undo_step(*job.options.undo_anchor, std::move(revisions));
  else
    p.record_undo_step(std::move(revisions));
}

runtime::Task<void> run_job(JobTask job) {
  AppHandle& app = job.app;
  // The run's request, with the sink, the block callback and the translation order filled in.
  auto progress = std::make_shared<JobProgress>(app, job.id);
  std::shared_ptr<const pipeline::RetouchOrder> retouch;
  if (job.options.retouch) {
    // The app is captured by value and the lambda is mutable, because set_block_progress takes a
    // non-const AppHandle reference.
    job.options.retouch->progress = [app, id = job.id](std::uint64_t done, std::uint64_t total) mutable {
      set_block_progress(app, id, done, total);
    };
    retouch = job.options.retouch;
  }
  pipeline::RunRequest request;
  request.scope = job.scope;
  request.operation = job.operation;
  request.control = job.control;
  request.sink = progress->sink();
  // The translation order is read from the start snapshot, not from the live project.
  request.in_order = project::read_translate_in_order(*job.snapshot);
  request.edition_language = job.edition_language;
  request.retouch = std::move(retouch);
  auto settings = std::make_shared<pipeline::StageSettings>();
  settings->model = job.options.model;
  settings->script = job.options.script;
  request.settings = std::move(settings);
  // Every commit that changed the document bumps the record's changes counter, saturating. The
  // counter is not sent here; the next progress event sends it.
  pipeline::CommitterPtr committer =
      std::make_shared<commands::AppCommitter>(app, job.revisions, job.id, [app](const JobId& id) mutable {
        (void)app.state<Processing>().update(id, [](wire::Job& j) { j.changes = saturating_add(j.changes, 1); });
      });

  auto running = job.pipeline->run(job.snapshot, std::move(request), std::move(committer));
  // read_outcome logs failures, so nothing else here logs the run's error.
  Ending end = read_outcome(co_await std::move(running));

  // The undo step, then the notes, then the follow-up: its stages must not add to this job's notes.
  std::optional<record::Revision> follow_anchor;
  if (job.revisions) {
    // The revisions are taken before the follow-up starts, so the follow-up, which gets a list of
    // its own, never mixes its revisions into this step.
    std::vector<record::Revision> revisions = job.revisions->take();
    follow_anchor = job.options.undo_anchor;
    // The follow-up extends the same undo step. For add_line this is the given anchor. For
    // read_line, which has no anchor, it is the first revision this job made. With neither, the
    // follow-up gets no anchor and no list, and records each commit separately.
    if (!follow_anchor && !revisions.empty()) follow_anchor = revisions.front();
    co_await record_job_undo(app, job, std::move(revisions));
  }
  std::vector<wire::JobNote> notes;
  // Notes are taken before the follow-up starts. A follow-up does not clear notes at start, so
  // anything left afterwards would belong to it.
  if (auto context = cloud::LurafeContext::current()) notes = job_notes(context->take_notes());

  // A follow-up runs only after a clean finish, never after a cancel or an error.
  if (job.follow_up && !end.cancelled && !end.error) {
    JobRequest next{job.follow_up->scope, job.follow_up->operation, std::nullopt, JobOptions{}};
    next.options.undo_anchor = follow_anchor;
    // follows is set while this job's control is still registered. admit therefore accepts the
    // follow-up, and the registry stays busy without a gap in which a fresh job could be admitted.
    auto started = start_job(app, std::move(next), job.id);
    auto result = co_await std::move(started);
    // A follow-up that fails to start is only logged. This job still ends according to its own
    // outcome.
    if (!result) {
      const std::string error = result.error().to_string();
      log::error(kTarget, "follow-up run did not start", {{"error", log::display(error)}});
    }
  }

  Processing& registry = app.state<Processing>();
  registry.remove_control(job.id);
  std::optional<wire::Job> record = registry.take_record(job.id);
  // No record means cancel_all cleared it, and then no final state is sent.
  if (!record) co_return;
  // Cancelled takes priority over an error, and an error over a normal finish.
  record->state = end.cancelled ? wire::JobState::Stopped
                  : end.error   ? wire::JobState::Failed
                                : wire::JobState::Finished;
  record->error = std::move(end.error);
  record->blocked = std::move(end.blocked);
  record->over = std::move(end.over);
  record->failed = std::move(end.failed);
  record->notes = std::move(notes);
  // A failed page replaces the last page the progress events showed.
  if (end.failed_page) record->page = end.failed_page;
  app.state<JobChannel>().send(*record);
}

}  // namespace

JobId new_job_id() { return JobId{new_uuid_v4()}; }

std::uint32_t allowance_from_price(double price) noexcept {
  // Tenths of the price, rounded half away from zero: 1.25 gives 12.5, which rounds to 13.
  return saturating_cast<std::uint32_t>(std::round(price * 10.0));
}

namespace presets {

namespace {
wire::Scope pages_scope(std::vector<EntityId> pages) { return wire::ScopePages{std::move(pages)}; }
wire::Operation stages(std::vector<Stage> list) { return wire::OperationStages{std::move(list)}; }
wire::Operation only(Stage stage) { return wire::OperationOnly{stage}; }
}  // namespace

// A plain run with no follow-up and default options, so no undo list and no allowance.
JobRequest process(wire::Scope scope, wire::Operation operation) {
  return JobRequest{std::move(scope), std::move(operation), std::nullopt, {}};
}

JobRequest translate_pages(std::vector<EntityId> pages, std::optional<std::string> model, std::optional<double> agree) {
  JobRequest r{pages_scope(std::move(pages)), stages({Stage::Translation, Stage::Inpainting}), std::nullopt, {}};
  r.options.model = std::move(model);
  // The allowance is set only when a price was agreed. Without one, start_job sets no page marks.
  if (agree) r.options.allowance = allowance_from_price(*agree);
  return r;
}

JobRequest retranslate_page(const EntityId& page, std::optional<std::string> model) {
  JobRequest r{pages_scope({page}), wire::OperationFull{}, std::nullopt, {}};
  r.options.model = std::move(model);
  return r;
}

JobRequest retouch_page(const EntityId& page, std::vector<EntityId> blocks) {
  JobRequest r{pages_scope({page}), only(Stage::Inpainting), std::nullopt, {}};
  // The order's progress callback is left empty here. run_job fills it so that block progress
  // reaches the job record.
  r.options.retouch = std::make_shared<pipeline::RetouchOrder>(pipeline::RetouchOrder{page, std::move(blocks), {}});
  // All inpainting commits of the retouch, including the raster removal at start, form one new
  // undo step.
  r.options.record_undo = true;
  return r;
}

JobRequest add_line(const EntityId& line, const EntityId& page, record::Revision anchor) {
  // Reads and translates the single line, then inpaints its whole page as a follow-up joined to
  // the same undo step.
  JobRequest r{wire::ScopeEntities{{line}}, stages({Stage::Ocr, Stage::Translation}),
               FollowUp{pages_scope({page}), only(Stage::Inpainting)}, {}};
  // The step at this anchor is extended rather than a new step being started.
  r.options.undo_anchor = anchor;
  return r;
}

JobRequest read_line(const EntityId& line, const EntityId& page) {
  JobRequest r{wire::ScopeEntities{{line}}, stages({Stage::Ocr, Stage::Translation}),
               FollowUp{pages_scope({page}), only(Stage::Inpainting)}, {}};
  // Without an anchor, record_undo starts a new step. The follow-up then extends it through the
  // job's first revision.
  r.options.record_undo = true;
  return r;
}

JobRequest reletter_page(const EntityId& page, record::Revision anchor) {
  JobRequest r{pages_scope({page}), only(Stage::Inpainting), std::nullopt, {}};
  r.options.undo_anchor = anchor;
  return r;
}

JobRequest add_edition(std::vector<EntityId> pages, std::optional<std::string> model) {
  JobRequest r{pages_scope(std::move(pages)), wire::OperationFull{}, std::nullopt, {}};
  r.options.model = std::move(model);
  return r;
}

JobRequest import_script(std::vector<EntityId> pages, std::shared_ptr<const pipeline::ScriptPlacement> script) {
  JobRequest r{pages_scope(std::move(pages)), stages({Stage::Detection, Stage::Translation, Stage::Inpainting}),
               std::nullopt, {}};
  // The script placement reaches the stages through the run's StageSettings.
  r.options.script = std::move(script);
  return r;
}

JobRequest agree_page(const EntityId& page) {
  // No allowance is set, so start_job sets no page marks for this request.
  return JobRequest{pages_scope({page}), stages({Stage::Ocr, Stage::Translation, Stage::Inpainting}), std::nullopt, {}};
}

}  // namespace presets

Result<void, Error> ensure_idle(AppHandle& app) { return app.state<Processing>().ensure_idle(); }

void cancel_all(AppHandle& app) {
  // try_get makes this a no-op when the Processing state was never registered.
  if (auto registry = app.states().try_get<Processing>()) registry->cancel_all();
}

void cancel_all_on_exit(AppHandle& app) { cancel_all(app); }

runtime::Task<Result<JobId, Error>> start_job(AppHandle app, JobRequest request, std::optional<JobId> follows) {
  // 1. The managed state. Before the start-up registered the pipeline nothing is started or changed.
  CurrentProject& current = app.state<CurrentProject>();
  Processing& registry = app.state<Processing>();
  JobChannel& channel = app.state<JobChannel>();
  // Before the pipeline is registered, the start fails with nothing changed.
  std::shared_ptr<pipeline::Pipeline> pipeline = app.states().try_get<pipeline::Pipeline>();
  if (!pipeline) co_return unexpected(Error(std::string(kNotReady)));

  // 2. The revision list of a job whose changes form one undo step.
  RevisionListPtr revisions;
  // Any undo anchor or record_undo gives the job a list. Otherwise commits are recorded one by
  // one.
  if (request.options.undo_anchor || request.options.record_undo) revisions = std::make_shared<RevisionList>();

  // 3-6. Under the project lock: the open project, the refusal of a busy registry before anything
  // changes, the snapshot and the edition language.
  session::SnapshotPtr snapshot;
  std::string language;
  {
    // The lock is held across the busy check, the raster removals and the snapshot, so the
    // snapshot already contains the removals.
    auto guard = co_await current.slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(commands::kNoProjectOpen)));
    // A follow-up skips this check because its parent is still registered. This check is not
    // final; admit decides later.
    if (!follows && !registry.is_idle()) co_return unexpected(Error(std::string(kAnotherProcessRunning)));
    OpenProject& p = **guard;
    // 5. A page scope that will be cleaned again loses the rasters earlier runs generated, each page in
    // a commit of its own. A stage list that cannot be made is the run's failure to report, not this.
    if (const auto* scope_pages = std::get_if<wire::ScopePages>(&request.scope)) {
      // Rasters are removed only when the operation includes inpainting. A list that cannot be
      // built skips the removal and leaves the error to the run.
      auto list = pipeline::operation_stages(request.operation);
      if (list && std::find(list->begin(), list->end(), Stage::Inpainting) != list->end()) {
        for (const EntityId& page : scope_pages->pages) {
          auto removal = session::remove_generated_rasters(p, page);
          auto removed = co_await std::move(removal);
          if (!removed) co_return unexpected(std::move(removed).error());
          // A null outcome means the page had no generated rasters, and an unchanged revision
          // means nothing was committed.
          if (!*removed) continue;
          const session::CommitOutcome& outcome = **removed;
          if (outcome.revision == outcome.before) continue;
          // With a list, the removal joins the job's undo step. Without one, each removed page
          // gets its own step.
          if (revisions)
            revisions->append(outcome.revision);
          else
            p.record_undo_step({outcome.revision});
        }
      }
    }
    snapshot = p.session.current_snapshot();
    // The edition's text serves as the language both for the font download and for the run.
    language = p.edition.text;
  }

  // 7. The edition's lettering font.
  {
    // The download runs after the project lock is released. A failure here ends the start before
    // anything is registered.
    auto font = commands::desktop(app).download_font(language);
    if (auto fetched = co_await std::move(font); !fetched) co_return unexpected(std::move(fetched).error());
  }

  // 8. The page marks of an agreed allowance (page scopes only).
  if (const auto* pages = std::get_if<wire::ScopePages>(&request.scope); pages && request.options.allowance) {
    // Each page gets the allowance mark. The first page that fails ends the start.
    for (const EntityId& page : pages->pages)
      if (auto marked = cloud::LurafeContext::set_page_mark(page, *request.options.allowance); !marked)
        co_return unexpected(std::move(marked).error());
  }

  // 9-10. Admission: the authority on a busy registry.
  const JobId id = new_job_id();
  auto control = std::make_shared<pipeline::JobControl>();
  // The authoritative busy check, needed because another job may have been admitted while the font
  // was downloading.
  if (!registry.admit(id, control, follows.has_value())) co_return unexpected(Error(std::string(kAnotherProcessRunning)));

  // 11-14. The first record; a job of its own starts with no notes left from before it.
  wire::Job record;
  record.id = id;
  record.follows = follows;
  // Only a fresh job clears leftover notes. A follow-up leaves them, since its parent has already
  // taken its own.
  if (!follows)
    if (auto context = cloud::LurafeContext::current()) (void)context->take_notes();
  registry.insert_record(record);
  // The record is stored before it is sent, so progress updates that follow always find it.
  channel.send(record);

  // 15. The job task; nothing waits for it.
  JobTask task{app,
               id,
               std::move(language),
               std::move(request.options),
               std::move(request.scope),
               std::move(request.operation),
               std::move(request.follow_up),
               std::move(control),
               std::move(snapshot),
               std::move(pipeline),
               std::move(revisions)};
  // The task is detached, so the id returns at once and the outcome arrives only through the job
  // channel.
  runtime::spawn(app.executor(), run_job(std::move(task)));
  co_return id;
}

void set_block_progress(AppHandle& app, const JobId& job, std::uint64_t done, std::uint64_t total) {
  // Nothing is sent once the record is gone.
  auto record = app.state<Processing>().update(job, [&](wire::Job& j) { j.blocks = wire::BlockProgress{done, total}; });
  if (record) app.state<JobChannel>().send(*record);
}

pipeline::ProgressSink JobProgress::sink() const {
  // Every copy of JobProgress reaches the same counts_ object, so events from any copy of the sink
  // share one counter.
  return std::make_shared<const std::function<void(pipeline::RunEvent)>>(
      [self = *this](pipeline::RunEvent e) mutable { self.on_event(std::move(e)); });
}

void JobProgress::on_event(pipeline::RunEvent event) {
  namespace ev = pipeline::event;
  // StageRunning events change neither the counters nor the record, and send nothing.
  if (std::holds_alternative<ev::StageRunning>(event)) return;

  // The log line and the counter change of the event.
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  {
    // Committed and skipped stages each count as one completed step.
    const bool advance = std::holds_alternative<ev::StageCommitted>(event) || std::holds_alternative<ev::StageSkipped>(event);
    if (const auto* c = std::get_if<ev::StageCommitted>(&event)) {
      const std::string page = c->page.to_string();
      const std::string elapsed = log::duration_text(c->elapsed);
      log::info(kTarget, "stage committed",
                {{"page", log::display(page)},
                 {"stage", log::display(wire::stage_name(c->stage))},
                 {"elapsed", log::display(elapsed)}});
    } else if (const auto* s = std::get_if<ev::StageSkipped>(&event)) {
      const std::string page = s->page.to_string();
      log::info(kTarget, "stage skipped (nothing to change)",
                {{"page", log::display(page)}, {"stage", log::display(wire::stage_name(s->stage))}});
    }
    std::lock_guard lock(counts_->mutex);
    if (const auto* r = std::get_if<ev::RunStarted>(&event)) {
      counts_->completed = 0;
      // Total is pages times stages: 3 pages with 2 stages give 6.
      counts_->total = saturating_mul(r->pages.size(), r->stages.size());
    } else if (advance) {
      // Completed never exceeds total: at 6 of 6, further events leave it at 6.
      counts_->completed = std::min(counts_->total, saturating_add(counts_->completed, 1));
    }
    completed = counts_->completed;
    total = counts_->total;
  }

  // The record is updated after the counts lock is released, so the two mutexes are never held
  // together here.
  auto record = app_.state<Processing>().update(job_, [&](wire::Job& j) {
    j.completed = completed;
    j.total = total;
    std::visit(
        [&j](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          (void)e;  // StageRunning never gets here
          if constexpr (std::is_same_v<T, ev::RunStarted>) {
            // A new run clears the current page, stage and model.
            j.page.reset();
            j.stage.reset();
            j.model.reset();
          } else if constexpr (std::is_same_v<T, ev::StageStarted>) {
            j.page = e.page;
            j.stage = e.stage;
            j.model = e.name;
            // pages lists the pages in progress, each added at most once and removed when
            // PageFinished arrives.
            if (std::find(j.pages.begin(), j.pages.end(), e.page) == j.pages.end()) j.pages.push_back(e.page);
          } else if constexpr (std::is_same_v<T, ev::StageCommitted>) {
            j.page = e.page;
            j.stage = e.stage;
            j.model = e.name;
          } else if constexpr (std::is_same_v<T, ev::StageSkipped>) {
            j.page = e.page;
            j.stage = e.stage;
            j.model.reset();
          } else if constexpr (std::is_same_v<T, ev::PageFinished>) {
            j.page = e.page;
            j.stage.reset();
            j.model.reset();
            std::erase(j.pages, e.page);
          }
        },
        event);
  });
  if (record) app_.state<JobChannel>().send(*record);
}

}  // namespace lurafe::app::processing

namespace lurafe::app::commands {

namespace {

bool superseded(const scene::SceneError& e) {
  using K = scene::SceneError::Kind;
  // These kinds mean the document changed under the output. The output is reported as superseded
  // rather than as a failure.
  return e.kind() == K::EntityNotFound || e.kind() == K::RelationNotFound || e.kind() == K::PatchConflict;
}

runtime::Task<shell::IpcReply> process(Call& call) {
  wire::Scope scope = LURAFE_ARG(call.arg<wire::Scope>("scope"));
  wire::Operation operation = LURAFE_ARG(call.arg<wire::Operation>("operation"));
  (void)LURAFE_ARG(call.state<CurrentProject>("project"));
  (void)LURAFE_ARG(call.state<Processing>("processing"));
  (void)LURAFE_ARG(call.state<JobChannel>("jobChannel"));
  // Named first: g++ 12 destroys a temporary argument of a coroutine call twice.
  processing::JobRequest request = processing::presets::process(std::move(scope), std::move(operation));
  auto start = processing::start_job(call.handle(), std::move(request));
  auto started = co_await std::move(start);
  if (!started) co_return error_reply(started.error());
  // The reply carries only the new job id. Progress and the outcome arrive through the job
  // channel.
  co_return text_reply(wire::to_json_text(*started, 40));
}

runtime::Task<shell::IpcReply> stop_job(Call& call) {
  const JobId job = LURAFE_ARG(call.arg<JobId>("job"));
  auto registry = LURAFE_ARG(call.state<Processing>("processing"));
  // Cancelling only signals the run. The null reply comes before the run stops, and the final
  // Stopped record arrives later on the channel.
  if (!registry->cancel(job)) co_return error_reply(Error(fmt::format("job {} is not running", uuid_to_string(job.value))));
  co_return null_reply();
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
    // The patch was made against an older snapshot. Rebasing it onto the current state keeps the
    // reader's edits made since then.
    auto rebased = scene::ScenePatch::rebase(output.patch, current->shared_state());
    if (!rebased) {
      if (!superseded(rebased.error())) co_return unexpected(rebased.error().to_error());
      const std::string shown = rebased.error().message();
      log::info("lurafe_app::commands::project", "pipeline output was superseded by a document edit",
                {{"error", log::display(shown)}});
      // The current snapshot is returned alongside the status.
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
      // A job without a revision list records the commit through record_current_revision.
      p.record_current_revision(committed);
    }
    // The changes counter grows only for commits that made a new revision.
    if (changed && on_change_) on_change_(job_);
    // The active page is read under the lock and used for the refresh after the lock is released.
    active = p.active_page;
  }

  // The refresh runs outside the project lock.
  auto refreshing = canvas::refresh(desktop(app_), committed, active);
  auto shown = co_await std::move(refreshing);
  if (!shown) {
    // The change is saved and in the undo bookkeeping already; failing here would report a commit
    // that happened as lost. The canvas catches up with the next change it is shown.
    const std::string error = shown.error().to_string();
    log::warn("lurafe_app::commands::processing", "the canvas could not show the committed output",
              {{"page", log::display(output.page.to_string())}, {"error", log::display(error)}});
    co_return CommitResult{CommitStatus::Committed, committed.snapshot};
  }
  push_canvas(app_, *shown);
  // Both the success path and the failed-refresh path return the committed snapshot.
  co_return CommitResult{CommitStatus::Committed, committed.snapshot};
}

void register_processing_commands(CommandTable& table) {
  // Binds the command names to their handlers in the command table.
  table.set("process", &process);
  table.set("stop_job", &stop_job);
}

}  // namespace lurafe::app::commands
