// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cloud/context.h"
#include "cloud/error.h"
#include "cloud/gateway.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "scene/components/app_writers.h"
#include "scene/state/edit.h"
#include "session/edit_helpers.h"

namespace lurafe::pipeline {

namespace {

// The log target of every event the loop writes.
constexpr std::string_view kTarget = "lurafe_pipeline::execution";
using cloud::CloudError;
using Kind = CloudError::Kind;

// The first CloudError in the chain (outermost first) that passes the test.
template <class F>
const CloudError* find_cloud(const Error& error, F test) {
  // Walks the error and then its causes, outermost first, so an outer CloudError that passes the
  // test wins over one it wraps.
  for (const Error* e = &error; e != nullptr; e = e->cause())
    if (const CloudError* c = e->payload<CloudError>(); c && test(*c)) return c;
  return nullptr;
}

// The kinds counted as trouble on the service's side. An HTTP error counts only with a status of
// 500 or more, so 503 counts and 404 does not; every other kind is false.
bool is_service_trouble(const CloudError& c) {
  switch (c.kind()) {
    case Kind::RateLimited:
    case Kind::Provider:
    case Kind::Busy:
    case Kind::Ticket:
    case Kind::Unreachable:
    case Kind::Network:
      return true;
    case Kind::Http:
      return c.status() >= 500;
    default:
      return false;
  }
}

// A scene error while writing or finishing a mark is reported as a failure of the stage in the
// rebase phase.
PipelineError edit_error(const scene::SceneError& e, Stage stage) { return PipelineError{e.to_error(), stage, Phase::Rebase}; }

bool contains(const std::vector<EntityId>& list, const EntityId& page) {
  return std::find(list.begin(), list.end(), page) != list.end();
}

// The loop's state beside the run state: the span its events belong to.
struct Loop {
  // Both fields are references: the Loop lives in `run`'s frame beside the state and the span it
  // points to.
  RunState& state;
  const log::Span& span;

  void event(log::Level level, std::string_view message, log::FieldSpan fields) const {
    log::event(&span, level, kTarget, message, fields);
  }

  // Commits one page mark built in a reader's edit of the run's snapshot.
  template <class F>
  runtime::Task<Result<void, PipelineError>> mark(EntityId page, Stage stage, F write) {
    // The mark is written in an edit of the run's snapshot and committed through `rebase_output`.
    // Only an error is passed on; the commit outcome is dropped.
    scene::SceneEdit edit = state.snapshot->edit();
    if (auto w = write(edit); !w) co_return unexpected(edit_error(w.error(), stage));
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch) co_return unexpected(edit_error(patch.error(), stage));
    auto committed = co_await rebase_output(page, stage, std::move(patch).value(), state);
    if (!committed) co_return unexpected(std::move(committed).error());
    co_return Result<void, PipelineError>{};
  }

  // The page is skipped for the rest of the run each time, but its mark is written at most once
  // per run: a page already in `over_allowance_pages` is only skipped again.
  runtime::Task<Result<void, PipelineError>> skip_over(EntityId page, Stage stage, double price, bool over) {
    const std::string page_text = page.to_string();
    const log::Field fields[] = {{"page", log::display(page_text)},
                                 {"stage", log::display(stage_text(stage))},
                                 {"price", price},
                                 {"over", over}};
    event(log::Level::Warn, "page over the allowance; skipped for the reader", fields);
    state.skip_page(page);
    if (contains(state.over_allowance_pages, page)) co_return Result<void, PipelineError>{};
    state.over_allowance_pages.push_back(page);
    // The mark's kind: "page" when the whole page is over the allowance, otherwise the stage's
    // work, where Ocr gives "read" and any other stage gives "translation".
    std::string what = over ? "page" : (stage == Stage::Ocr ? "read" : "translation");
    co_return co_await mark(page, stage, [&](scene::SceneEdit& edit) {
      return scene::app::write_page_over(edit, page, scene::OverAllowance{price, what});
    });
  }

  runtime::Task<Result<void, PipelineError>> refused(EntityId page, Stage stage, const CloudError& c) {
    const std::string page_text = page.to_string();
    const std::string category = c.category();
    const bool refunded = c.refunded();
    const log::Field fields[] = {{"page", log::display(page_text)},
                                 {"stage", log::display(stage_text(stage))},
                                 {"category", category},
                                 {"refunded", refunded}};
    event(log::Level::Warn, "page refused by the content check; skipped", fields);
    // The item is completed and the page skipped before the mark; like the allowance mark, the
    // blocked mark is written at most once per page.
    state.complete_item(page, stage);
    state.skip_page(page);
    if (contains(state.blocked_pages, page)) co_return Result<void, PipelineError>{};
    state.blocked_pages.push_back(page);
    co_return co_await mark(page, stage, [&](scene::SceneEdit& edit) {
      return scene::app::write_page_blocked(edit, page, scene::ContentBlocked{category, refunded});
    });
  }

  // The order decides: blocked content first, then price, then service trouble, then missing
  // credits, and anything else stops the run. An error whose chain holds both a Price and a
  // ContentBlocked error is therefore handled as refused.
  runtime::Task<Result<void, PipelineError>> failed(EntityId page, Stage stage, PipelineError error) {
    if (const CloudError* c = find_cloud(error.error, [](const CloudError& e) { return e.kind() == Kind::ContentBlocked; })) {
      const CloudError blocked = *c;
      co_return co_await refused(page, stage, blocked);
    }
    if (const CloudError* c = find_cloud(error.error, [](const CloudError& e) { return e.kind() == Kind::Price; })) {
      const double credits = c->credits();
      const bool over = c->over();
      state.complete_item(page, stage);
      co_return co_await skip_over(page, stage, credits, over);
    }
    if (find_cloud(error.error, is_service_trouble)) {
      // `fail_page` decides: an error it returns stops the run, and none lets the loop go on.
      if (auto stop = state.fail_page(page, stage, std::move(error))) co_return unexpected(std::move(*stop));
      co_return Result<void, PipelineError>{};
    }
    if (find_cloud(error.error, [](const CloudError& e) {
          return e.kind() == Kind::InsufficientCredits || e.kind() == Kind::PaidCreditsRequired;
        })) {
      const std::string page_text = page.to_string();
      const std::string shown = error.display();
      const log::Field fields[] = {{"page", log::display(page_text)},
                                   {"stage", log::display(stage_text(stage))},
                                   {"error", log::display(shown)}};
      event(log::Level::Warn, "out of credits; the pages charged go on, no new page starts", fields);
      state.complete_item(page, stage);
      state.skip_page(page);
      // No new page starts, while pages already started go on; only the first credits error is
      // kept as the run's deferred error.
      state.scheduler().set_no_new_pages();
      if (!state.deferred_error) state.deferred_error = std::move(error);
      co_return Result<void, PipelineError>{};
    }
    // Any other error is returned, and `handle` makes it the run's stop error.
    co_return unexpected(std::move(error));
  }

  runtime::Task<Result<void, PipelineError>> output(StageRun run, scene::ScenePatch patch) {
    const EntityId page = run.page;
    const Stage stage = run.stage;
    auto committed = co_await rebase_output(page, stage, std::move(patch), state);
    if (!committed) co_return unexpected(std::move(committed).error());
    // A cancelled commit ends quietly, with no completion and no event.
    if (*committed == CommitOutcome::Cancelled) co_return Result<void, PipelineError>{};
    // A superseded output is run again when `rerun_superseded` agrees, and is then not counted as
    // complete; otherwise it completes like a committed one.
    if (*committed == CommitOutcome::Superseded && state.rerun_superseded(page, stage))
      co_return Result<void, PipelineError>{};
    state.complete_item(page, stage);
    send(state.sink(), event::StageCommitted{run.name, run.elapsed, page, stage});

    // OCR and translation output clears an over-allowance mark. After detection, a price that the
    // current cloud context holds for the page skips the page as over the allowance as a whole.
    if (stage == Stage::Ocr || stage == Stage::Translation) {
      co_return co_await clear_over(page, stage);
    } else if (stage == Stage::Detection) {
      if (auto context = cloud::LurafeContext::current())
        if (auto price = context->take_over_price(page)) co_return co_await skip_over(page, stage, *price, true);
    }
    co_return Result<void, PipelineError>{};
  }

  // A page read or translated at last is no longer over the allowance, even when the result is what it
  // was (the price was agreed and paid).
  runtime::Task<Result<void, PipelineError>> clear_over(EntityId page, Stage stage) {
    // The committed mark is read first, so the clearing patch is built and committed only when
    // there is a mark.
    auto mark = scene::app::read_page_over(*state.snapshot, page);
    if (!mark) co_return unexpected(edit_error(mark.error(), stage));
    if (*mark) {
      auto clear = patch::clear_over_allowance(*state.snapshot, page);
      if (!clear) co_return unexpected(edit_error(clear.error(), stage));
      auto cleared = co_await rebase_output(page, stage, std::move(clear).value(), state);
      if (!cleared) co_return unexpected(std::move(cleared).error());
    }
    co_return Result<void, PipelineError>{};
  }

  // After a stop error: output is still committed, failures only logged.
  runtime::Task<void> drain(StageRun run) {
    const std::string page_text = run.page.to_string();
    // Output is still rebased and committed, but no completion or event is sent and a failure is
    // only logged; failed outcomes are logged, and skipped ones are dropped.
    if (auto* o = std::get_if<outcome::Output>(&run.outcome)) {
      const log::Field fields[] = {{"page", log::display(page_text)},
                                   {"stage", log::display(stage_text(run.stage))},
                                   {"operations", o->output.patch.operations().size()}};
      event(log::Level::Info, "stage output kept after the run failed", fields);
      auto committed = co_await rebase_output(run.page, run.stage, std::move(o->output.patch), state);
      if (!committed) {
        const std::string shown = committed.error().display();
        const log::Field lost[] = {{"page", log::display(page_text)},
                                   {"stage", log::display(stage_text(run.stage))},
                                   {"error", log::display(shown)}};
        event(log::Level::Warn, "stage output lost after the run failed", lost);
      }
    } else if (auto* f = std::get_if<outcome::Failed>(&run.outcome)) {
      const std::string shown = f->error.display();
      const log::Field fields[] = {{"page", log::display(page_text)},
                                   {"stage", log::display(stage_text(run.stage))},
                                   {"error", log::display(shown)}};
      event(log::Level::Warn, "stage failed after the run failed", fields);
    }
  }

  runtime::Task<void> handle(StageRun run) {
    // Called first, so every finished item is ended even when cancellation or a stop error makes
    // the rest of the method pass it by.
    state.item_ended(run.stage);
    if (state.is_cancelled()) co_return;  // dropped unlooked-at, output included
    if (state.stop_error) {
      co_await drain(std::move(run));
      co_return;
    }
    // Any outcome other than a failure resets the count of consecutive failures.
    if (!std::holds_alternative<outcome::Failed>(run.outcome)) state.failures_in_a_row = 0;
    Result<void, PipelineError> handled;
    if (auto* o = std::get_if<outcome::Output>(&run.outcome)) {
      const std::string page_text = run.page.to_string();
      const log::Field fields[] = {{"page", log::display(page_text)},
                                   {"stage", log::display(stage_text(run.stage))},
                                   {"operations", o->output.patch.operations().size()}};
      event(log::Level::Info, "stage output", fields);
      scene::ScenePatch patch = std::move(o->output.patch);
      handled = co_await output(std::move(run), std::move(patch));
    } else if (auto* skipped = std::get_if<outcome::Skipped>(&run.outcome)) {
      state.complete_item(run.page, run.stage);
      send(state.sink(), event::StageSkipped{run.stage, run.page});
      // A skipped stage that still ran clears an over-allowance mark for OCR or translation, just
      // as its output would.
      if (skipped->ran && (run.stage == Stage::Ocr || run.stage == Stage::Translation))
        handled = co_await clear_over(run.page, run.stage);
    } else if (auto* f = std::get_if<outcome::Failed>(&run.outcome)) {
      PipelineError error = std::move(f->error);
      handled = co_await failed(run.page, run.stage, std::move(error));
    }
    // A handling error becomes the stop error, and later items are drained instead of handled.
    if (!handled) state.stop_error = std::move(handled).error();
  }
};

// How many stage runs may go at once: the effective limit of the gateway's limiter, at least 1, or
// 1 when there is no cloud context.
runtime::Task<std::size_t> run_concurrency() {
  auto context = cloud::LurafeContext::current();
  if (!context) co_return 1;
  auto gateway = co_await context->runtime.read();
  co_return std::max<std::size_t>(gateway->limiter()->effective_limit(), 1);
}

}  // namespace

runtime::Task<Result<RunOutcome, PipelineError>> Pipeline::run(SnapshotPtr snapshot, RunRequest request,
                                                               CommitterPtr committer) const {
  // The run lock makes runs of one pipeline go one at a time; it is held until this coroutine
  // ends.
  auto run_lock = co_await run_lock_->lock();
  const log::Span span = log::Span::detached(log::Level::Info, "lurafe_pipeline::pipeline", "execute");
  const std::size_t concurrency = co_await run_concurrency();

  auto created = RunState::create(resources_, table_, std::move(snapshot), std::move(request), std::move(committer),
                                  concurrency);
  if (!created) co_return unexpected(std::move(created).error());
  std::unique_ptr<RunState> state = std::move(created).value();
  // A request that is already cancelled ends at once with the cancelled outcome, before any stage
  // starts.
  if (state->is_cancelled()) co_return state->outcome(true);

  const runtime::Executor executor = co_await runtime::current_executor();
  RunningSet running;
  Loop loop{*state, span};
  for (;;) {
    // Each turn starts every item the state hands out now, then waits for one to finish and
    // handles it before asking again. The loop ends when `running.next()` has nothing left to
    // give.
    while (std::optional<StageContext> item = state->next_item())
      running.add(executor, run_stage(table_, resources_, std::move(*item)));
    std::optional<StageRun> finished = co_await running.next();
    if (!finished) break;
    // Finished runs are handled one at a time on this coroutine, so the changes to the run state
    // happen in sequence.
    co_await loop.handle(std::move(*finished));
  }
  co_return RunState::finish(std::move(state));
}

// Writes an over-allowance skip from outside a run's loop, with its events logged on an empty
// span.
runtime::Task<Result<void, PipelineError>> skip_over_allowance(RunState& state, EntityId page, Stage stage, double price,
                                                               bool over) {
  const log::Span none;
  Loop loop{state, none};
  co_return co_await loop.skip_over(page, stage, price, over);
}

}  // namespace lurafe::pipeline
