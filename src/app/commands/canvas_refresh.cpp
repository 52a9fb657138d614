// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/canvas_refresh.h"

#include <utility>

#include "app/commands/common.h"
#include "app/commands/line_lookup.h"
#include "app/commands/processing.h"

namespace lurafe::app::canvas {

// Brings the desktop to the outcome first, then reads the canvas state, so the state returned is
// the synchronized one.
runtime::Task<Result<wire::CanvasState, Error>> refresh(Desktop& desktop, const session::CommitOutcome& outcome,
                                                        std::optional<record::EntityId> active_page) {
  auto synchronizing = desktop.synchronize(outcome, active_page);
  auto synchronized = co_await std::move(synchronizing);
  if (!synchronized) co_return unexpected(std::move(synchronized).error());
  co_return desktop.canvas_state();
}

runtime::Task<Result<std::optional<wire::JobId>, Error>> reletter_page(AppHandle app, session::CommitOutcome outcome,
                                                                      std::optional<record::EntityId> active_page,
                                                                      record::EntityId page) {
  // The text mask is looked up in the committed snapshot before the refresh, and its presence
  // alone decides whether a job follows.
  auto mask = outcome.snapshot->asset(page, "text-mask");
  if (!mask) co_return unexpected(mask.error().to_error());
  const bool cleaned = mask->has_value();
  auto refreshing = refresh(commands::desktop(app), outcome, active_page);
  auto state = co_await std::move(refreshing);
  if (!state) co_return unexpected(std::move(state).error());
  // The new state is pushed before the mask decides anything further, so a page never cleaned
  // still gets its push.
  commands::push_canvas(app, *state);
  // A page never cleaned has no drawn lettering to bring back or take away.
  if (!cleaned) co_return std::optional<wire::JobId>();
  // The job is tied to the revision of the edit that was committed.
  processing::JobRequest request = processing::presets::reletter_page(page, outcome.revision);
  auto start = processing::start_job(app, std::move(request));
  auto job = co_await std::move(start);
  if (!job) co_return unexpected(std::move(job).error());
  co_return std::optional<wire::JobId>(*job);
}

// Unlike reletter_page, this neither refreshes nor pushes the canvas; the caller does that first.
runtime::Task<Result<std::optional<wire::JobId>, Error>> reletter_page_after_text(AppHandle app,
                                                                                 session::CommitOutcome outcome,
                                                                                 record::EntityId page,
                                                                                 record::EntityId layer, bool had_text) {
  const scene::SceneSnapshot& snapshot = *outcome.snapshot;
  auto mask = snapshot.asset(page, "text-mask");
  if (!mask) co_return unexpected(mask.error().to_error());
  // Only a page with lettering to clean needs it done again.
  if (!*mask) co_return std::optional<wire::JobId>();
  // The line's text state is read from the committed snapshot, the same one the mask came from.
  auto has_text = commands::text_layer_translation(snapshot, layer);
  if (!has_text) co_return unexpected(std::move(has_text).error());
  // Example: a line with no text before (had_text false) that has a translation now starts a job;
  // a line whose text state did not change starts none.
  if (*has_text == had_text) co_return std::optional<wire::JobId>();
  processing::JobRequest request = processing::presets::reletter_page(page, outcome.revision);
  auto start = processing::start_job(app, std::move(request));
  auto job = co_await std::move(start);
  if (!job) co_return unexpected(std::move(job).error());
  co_return std::optional<wire::JobId>(*job);
}

}  // namespace lurafe::app::canvas
