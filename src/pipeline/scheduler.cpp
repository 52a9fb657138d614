/*
 * Breaks a run into one work item per (page, stage) and hands them out under three limits:
 * per-stage concurrency, the number of pages open at once, and, when asked, translation in page
 * order. RunState owns a Scheduler and wraps it with the run's context, in-flight counts, page
 * caches, failures, re-runs and the final outcome. The run loop asks next_item for work and
 * reports each item through item_ended and one of complete_item, skip_page, fail_page or
 * rerun_superseded. finish then turns the state into the run's result. Items are stored
 * page-major, so a page's items sit together in the run's stage order.
 */
#include "pipeline/scheduler.h"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.h"
#include "session/open_project.h"

namespace lurafe::pipeline {

namespace {
constexpr std::string_view kTarget = "lurafe_pipeline::execution";
}  // namespace

// A concurrency of 0 is raised to 1, so at least one item of each stage can run.
Scheduler::Scheduler(std::span<const EntityId> pages, std::span<const Stage> stages, std::size_t concurrency,
                     bool in_order)
    : pages_(pages.begin(), pages.end()), stages_(stages.size()), in_order_(in_order) {
  // Items are laid out page by page; item i of a page is the run's i-th stage, which is what
  // `position_` indexes into.
  items_.reserve(pages_.size() * stages_);
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    for (Stage s : stages) items_.push_back(WorkItem{ItemState::Pending, s});
    // A page that is listed twice keeps its first index, because emplace does not overwrite.
    index_.emplace(pages_[p], p);
  }
  started_.assign(pages_.size(), 0);
  // `position_` maps a stage to its place in the run's stage list; a stage listed twice keeps its
  // first place. Every lookup treats a negative position as "stage not in this run".
  for (std::size_t i = 0; i < stages.size(); ++i)
    if (position_[stage_index(stages[i])] < 0) position_[stage_index(stages[i])] = static_cast<int>(i);
  stage_limit_ = std::max<std::size_t>(concurrency, 1);
  // Extra pages are let open so later stages can overlap earlier ones. With concurrency 2 and
  // three stages, up to 4 pages are open; with concurrency 1 and two stages, two pages are open.
  page_limit_ = stage_limit_ + (stages_ > 0 ? stages_ - 1 : 0);
}

bool Scheduler::all_done(std::size_t page) const noexcept {
  for (const WorkItem& w : items_of(page))
    if (w.state != ItemState::Done) return false;
  return true;
}

std::optional<std::size_t> Scheduler::find(const EntityId& page) const {
  auto it = index_.find(page);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::optional<ItemRef> Scheduler::next(const InFlight& in_flight) {
  // Negative when the run has no translation stage, which turns the in-order check below off.
  const int translation = position_[stage_index(Stage::Translation)];
  for (std::size_t p = cursor_; p < pages_.size(); ++p) {
    // Whether a page has started is kept, not read off its items: an item put back to pending by a
    // re-run must not open its page a second time.
    if (!started_[p] && (open_pages_ >= page_limit_ || no_new_pages_)) return std::nullopt;
    auto items = items_of(p);
    for (std::size_t i = 0; i < items.size(); ++i) {
      WorkItem& w = items[i];
      if (w.state != ItemState::Pending) continue;
      // `in_flight` is kept by RunState and counts running items per stage, so a stage already at
      // its limit is passed over while other stages of the same page may still start.
      if (in_flight[stage_index(w.stage)] >= stage_limit_) continue;
      // Every stage of the run before this one in pipeline order is a prerequisite on the page.
      bool ready = true;
      for (std::size_t j = 0; j < i && ready; ++j) ready = items[j].state == ItemState::Done;
      if (!ready) continue;
      // In-order translation waits until every earlier unfinished page, counted from `cursor_`,
      // has its translation done. Pages before `cursor_` are all done already.
      if (in_order_ && w.stage == Stage::Translation && translation >= 0) {
        for (std::size_t q = cursor_; q < p && ready; ++q)
          ready = items_of(q)[static_cast<std::size_t>(translation)].state == ItemState::Done;
        if (!ready) continue;
      }
      // A page counts against `page_limit_` from its first handed-out item until page_finished.
      if (!started_[p]) {
        started_[p] = 1;
        ++open_pages_;
      }
      w.state = ItemState::Running;
      return ItemRef{pages_[p], w.stage};
    }
    // Pages start in table order, so every later page is unstarted too, with the same first stage
    // held back by the same limit or order: none of them could start either.
    if (!started_[p]) return std::nullopt;
  }
  return std::nullopt;
}

void Scheduler::page_finished(std::size_t page) {
  // The cursor moves only over a leading run of finished pages. A finished page behind an
  // unfinished one is skipped item by item in next instead.
  if (started_[page] && open_pages_ > 0) --open_pages_;
  while (cursor_ < pages_.size() && all_done(cursor_)) ++cursor_;
}

bool Scheduler::complete(const EntityId& page, Stage stage) {
  const auto p = find(page);
  const int at = position_[stage_index(stage)];
  if (!p || at < 0) return false;
  // Reports true only on the step from not-done to all-done, so PageFinished is sent once per page
  // even if the same item is completed again.
  const bool was_complete = all_done(*p);
  items_of(*p)[static_cast<std::size_t>(at)].state = ItemState::Done;
  if (was_complete || !all_done(*p)) return false;
  page_finished(*p);
  return true;
}

Scheduler::Skipped Scheduler::skip_page(const EntityId& page) {
  Skipped out;
  const auto p = find(page);
  if (!p) return out;
  const bool was_complete = all_done(*p);
  // Running items are left alone; their results still come back through the run loop.
  for (WorkItem& w : items_of(*p))
    if (w.state == ItemState::Pending) {
      w.state = ItemState::Done;
      ++out.count;
    }
  if (!was_complete && all_done(*p)) {
    out.finished = true;
    page_finished(*p);
  }
  return out;
}

void Scheduler::reset(const EntityId& page, Stage stage) {
  const auto p = find(page);
  const int at = position_[stage_index(stage)];
  if (!p || at < 0) return;
  WorkItem& w = items_of(*p)[static_cast<std::size_t>(at)];
  // Only a running item goes back to pending; `started_` stays set, so the page is not counted
  // open twice.
  if (w.state == ItemState::Running) w.state = ItemState::Pending;
}

std::optional<ItemState> Scheduler::state(const EntityId& page, Stage stage) const {
  const auto p = find(page);
  const int at = position_[stage_index(stage)];
  if (!p || at < 0) return std::nullopt;
  return items_of(*p)[static_cast<std::size_t>(at)].state;
}

bool Scheduler::is_complete(const EntityId& page) const {
  const auto p = find(page);
  return p && all_done(*p);
}

// Plans the scope, announces the run, then builds the state. A planning error returns before any
// event is sent, so an empty stage selection leaves the sink silent.
Result<std::unique_ptr<RunState>, PipelineError> RunState::create(StageResourcesPtr resources,
                                                                  std::shared_ptr<const StageTable> table,
                                                                  SnapshotPtr snapshot, RunRequest request,
                                                                  CommitterPtr committer, std::size_t concurrency) {
  auto resolved = resolve_scope(request.scope, request.operation, request.retouch.get(), *snapshot);
  if (!resolved) return unexpected(std::move(resolved).error());
  Resolution r = std::move(resolved).value();
  // The event carries the page list and the stages, which the test sink shows as pages x stages: 3
  // pages with 4 stages give "run 3x4".
  send(request.sink, event::RunStarted{*r.scope->pages, r.stages});

  // The request's edition language wins; otherwise the snapshot's default edition is used.
  std::string language =
      request.edition_language ? *request.edition_language : project::default_edition(*snapshot).text;
  std::unique_ptr<RunState> s(new RunState(Scheduler(*r.scope->pages, r.stages, concurrency, request.in_order)));
  // Total is pages times stages: 3 pages through detection and OCR make 6 items.
  s->total_ = r.scope->pages->size() * r.stages.size();
  s->scope_ = std::move(r.scope);
  s->stages_ = std::move(r.stages);
  s->edition_language_ = std::make_shared<const std::string>(std::move(language));
  s->retouch_ = std::move(request.retouch);
  s->settings_ = request.settings ? std::move(request.settings) : std::make_shared<const StageSettings>();
  s->start_ = std::chrono::steady_clock::now();
  s->resources_ = std::move(resources);
  s->table_ = std::move(table);
  s->committer_ = std::move(committer);
  s->control_ = std::move(request.control);
  s->sink_ = std::move(request.sink);
  // The revision is read before the snapshot is moved into the state below.
  s->start_revision_ = snapshot->revision();
  s->ocr_in_run_ = std::find(s->stages_.begin(), s->stages_.end(), Stage::Ocr) != s->stages_.end();
  s->snapshot = std::move(snapshot);
  return s;
}

std::optional<StageContext> RunState::next_item() {
  // After a cancel or a stopping error no new item is handed out, but running items still end and
  // are counted.
  if (is_cancelled() || stop_error) return std::nullopt;
  const auto item = scheduler_.next(in_flight_);
  if (!item) return std::nullopt;
  ++in_flight_[stage_index(item->stage)];
  // One cache per page, created on its first item and shared by all its stages until the page
  // finishes or is skipped.
  PageCachePtr& cache = page_caches_[item->page];
  if (!cache) cache = std::make_shared<PageCache>();

  StageContext c;
  c.page = item->page;
  c.stage = item->stage;
  c.snapshot = snapshot;
  c.scope = scope_;
  // The region is given only to items of its own page, and the retouch only to that page's
  // inpainting item.
  if (scope_->region && scope_->region->page == item->page) c.region = scope_->region;
  c.entities = scope_->entities;
  c.edition_language = edition_language_;
  if (retouch_ && item->stage == Stage::Inpainting && retouch_->page == item->page) c.retouch = retouch_;
  c.page_cache = cache;
  // Aliasing pointer: it shares ownership of the page cache but points at its image member, so the
  // images live as long as any holder.
  c.image_cache = page_images::SourceImageCachePtr(cache, &cache->images);
  c.control = control_;
  c.sink = sink_;
  c.ocr_in_run = ocr_in_run_;
  c.settings = settings_;
  return c;
}

void RunState::item_ended(Stage stage) {
  auto& n = in_flight_[stage_index(stage)];
  // Guarded so a stray extra call cannot wrap the unsigned count.
  if (n > 0) --n;
}

void RunState::complete_item(const EntityId& page, Stage stage) {
  if (scheduler_.complete(page, stage)) {
    page_caches_.erase(page);
    send(sink_, event::PageFinished{page});
  }
  // Counted on every call, whether or not the page finished.
  ++items_done_;
}

void RunState::skip_page(const EntityId& page) {
  const Scheduler::Skipped s = scheduler_.skip_page(page);
  items_done_ += s.count;
  page_caches_.erase(page);
  if (s.finished) send(sink_, event::PageFinished{page});
}

// Returns the error when the run must stop, or nullopt when the page is set aside and the run goes
// on.
std::optional<PipelineError> RunState::fail_page(const EntityId& page, Stage stage, PipelineError error) {
  ++failures_in_a_row;
  const std::string page_text = page.to_string();
  // The third failure in a row stops the run (the counter is 3 > 2), as does a failure once 9
  // pages have already failed.
  if (failures_in_a_row > 2 || failed_pages_.size() > 8) {
    log::warn(kTarget, "too many pages failed; the run stops",
              {{"page", log::display(page_text)},
               {"stage", log::display(stage_text(stage))},
               {"failed", failed_pages_.size() + 1},
               {"in_a_row", failures_in_a_row}});
    return error;
  }
  const std::string shown = error.display();
  log::warn(kTarget, "page failed; skipped, the run goes on",
            {{"page", log::display(page_text)}, {"stage", log::display(stage_text(stage))}, {"error", log::display(shown)}});
  // The failed item counts as done and the page's pending items are skipped, so the page still
  // ends with one PageFinished and its items count toward the total.
  complete_item(page, stage);
  skip_page(page);
  if (std::find(failed_pages_.begin(), failed_pages_.end(), page) == failed_pages_.end()) failed_pages_.push_back(page);
  // Only the first failure is kept for the outcome; later ones are just logged.
  if (!first_failure_) first_failure_.emplace(page, std::move(error));
  return std::nullopt;
}

bool RunState::rerun_superseded(const EntityId& page, Stage stage) {
  std::uint8_t& n = reruns_[{page, stage}];
  // Saturates at 255 so repeated supersedes cannot wrap back to a small count.
  if (n < 255) ++n;
  const std::string page_text = page.to_string();
  // The first two supersedes put the item back to pending; the third returns false and leaves it
  // to the caller. That makes three runs in all.
  if (n <= 2) {
    log::info(kTarget, "stage output superseded by an edit; running it again",
              {{"page", log::display(page_text)}, {"stage", log::display(stage_text(stage))}});
    scheduler_.reset(page, stage);
    return true;
  }
  log::warn(kTarget, "stage output superseded again; giving up",
            {{"page", log::display(page_text)}, {"stage", log::display(stage_text(stage))}});
  return false;
}

RunOutcome RunState::outcome(bool cancelled) {
  RunOutcome o;
  o.blocked_pages = blocked_pages;
  o.over_allowance_pages = over_allowance_pages;
  o.failed_pages = failed_pages_;
  o.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  // Moved out and reset, so the failure is handed to one outcome only.
  o.first_failure = std::move(first_failure_);
  first_failure_.reset();
  o.start_revision = start_revision_;
  o.last_revision = snapshot->revision();
  o.items_done = items_done_;
  o.total = total_;
  o.cancelled = cancelled;
  return o;
}

Result<RunOutcome, PipelineError> RunState::finish(std::unique_ptr<RunState> s) {
  // A stopping error wins over a deferred one, and both win over cancellation.
  if (s->stop_error) return unexpected(std::move(*s->stop_error));
  if (s->deferred_error) return unexpected(std::move(*s->deferred_error));
  const bool cancelled = s->is_cancelled();
  // A cancelled run succeeds with whatever it did. Otherwise every item must be counted: 5 of 6
  // gives "pipeline scheduler stopped after 5 of 6 work items".
  if (cancelled || s->items_done_ == s->total_) return s->outcome(cancelled);
  return unexpected(PipelineError{
      Error(fmt::format("pipeline scheduler stopped after {} of {} work items", s->items_done_, s->total_)),
      std::nullopt, Phase::Rebase});
}

}  // namespace lurafe::pipeline
