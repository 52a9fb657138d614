/*
 * Runs one stage of one work item on one page and turns what happens into a StageRun that is
 * always returned, never thrown. run_stage looks up the stage's implementation in the table,
 * checks cancellation, asks is_done, sends the start events and awaits the body. It times every
 * path, including the cancelled one. RunningSet spawns each run as its own task. A forwarding task
 * sends the finished StageRun into a channel the set owns, so results are received in the order
 * the runs finish.
 */
#include "pipeline/stage_runner.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <utility>

#include "base/panic.h"
#include "log/log.h"
#include "runtime/runtime.h"

namespace lurafe::pipeline {

namespace {

// Log target for the span that wraps each stage run.
constexpr std::string_view kTarget = "lurafe_pipeline::stage_runner";

// Every stage a run reaches must have a runner installed in its table slot; an empty slot is a
// panic, not an error result.
const StageRunner& implementation(const StageTable& table, Stage stage) {
  const auto& impl = table[stage_index(stage)];
  if (!impl) panic(fmt::format("no implementation of the {} stage is installed", stage_text(stage)));
  return *impl;
}

// Awaits one stage run and pushes its result into the set's channel, so a run that finishes sooner
// is received sooner.
runtime::Task<void> forward(runtime::Task<StageRun> run, runtime::Sender<StageRun> out) {
  StageRun result = co_await std::move(run);
  out.send(std::move(result));
}

}  // namespace

std::string_view stage_name_by_index(const StageTable& table, Stage stage) {
  return implementation(table, stage).name();
}

Result<bool, Error> stage_is_done_by_index(const StageTable& table, const StageResourcesPtr& resources, Stage stage,
                                           const StageContext& context) {
  return implementation(table, stage).is_done(resources, context);
}

runtime::Task<StageRun> run_stage(std::shared_ptr<const StageTable> table, StageResourcesPtr resources,
                                  StageContext context) {
  const auto start = std::chrono::steady_clock::now();
  const StageRunner& impl = implementation(*table, context.stage);
  log::Span span = log::Span::detached(log::Level::Info, kTarget, "run");
  // The outcome starts as Cancelled, so an item whose job is already cancelled skips both is_done
  // and the body, yet still gets a name, page, stage and elapsed time.
  StageRun out{outcome::Cancelled{}, std::string(impl.name()), {}, context.page, context.stage};

  bool started = false;
  // Cancellation is checked once, before is_done. StageStarted and StageRunning are sent only when
  // the stage says work remains, so a failed check or a Skipped result emits no events.
  if (!context.is_cancelled()) {
    auto entered = span.enter();
    auto done = impl.is_done(resources, context);
    if (!done) {
      out.outcome = outcome::Failed{make_failed_error(out.stage, out.name, std::move(done).error(), Phase::Stage)};
    } else if (*done) {
      out.outcome = outcome::Skipped{};
    } else {
      send(context.sink, event::StageStarted{out.name, out.page, out.stage});
      send(context.sink, event::StageRunning{out.name, out.page, out.stage});
      started = true;
    }
  }
  if (started) {
    // A body error becomes Failed in Phase::Stage. A patch with no operations becomes Skipped with
    // ran set, telling it apart from is_done's Skipped. Any other patch becomes Output.
    Result<StageOutput, Error> result = co_await impl.run(std::move(resources), std::move(context));
    if (!result)
      out.outcome = outcome::Failed{make_failed_error(out.stage, out.name, std::move(result).error(), Phase::Stage)};
    else if (result->patch.operations().empty())
      out.outcome = outcome::Skipped{.ran = true};
    else
      out.outcome = outcome::Output{std::move(result).value()};
  }
  // Elapsed time spans the is_done check as well as the body.
  out.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  co_return out;
}

// The set holds both ends of one channel for its whole life; its own sender keeps the channel
// open.
RunningSet::RunningSet() {
  auto [tx, rx] = runtime::channel<StageRun>();
  sender_.emplace(std::move(tx));
  receiver_.emplace(std::move(rx));
}

void RunningSet::add(const runtime::Executor& executor, runtime::Task<StageRun> run) {
  // pending_ is counted before the task is spawned, so a next() call right after add() waits for
  // this run.
  ++pending_;
  runtime::spawn(executor, forward(std::move(run), *sender_));
}

runtime::Task<std::optional<StageRun>> RunningSet::next() {
  // With nothing pending, next() returns none at once instead of waiting on a channel that cannot
  // close.
  if (pending_ == 0) co_return std::nullopt;
  std::optional<StageRun> r = co_await receiver_->recv();
  // The set keeps a sender itself, so the channel never ends while it lives.
  if (!r) panic("the stage runs' channel closed with runs pending");
  // pending_ drops only after a result is actually received.
  --pending_;
  co_return r;
}

}  // namespace lurafe::pipeline
