// The canvas after a committed edit: the desktop is handed the committed snapshot for the page the
// reader has open and gives back the state the interface is sent; and the re-lettering of a page once
// a line's text appeared or went away.
#pragma once

#include <optional>

#include "app/call.h"
#include "app/state.h"
#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "session/scene_session.h"
#include "wire/records/canvas.h"
#include "wire/records/processing.h"

namespace lurafe::app::canvas {

// Brings the desktop up to the outcome's snapshot for the active page (none: no page) and gives the new
// canvas state, whether or not a frame was installed. A desktop failure is the error; the commit
// stands either way.
runtime::Task<Result<wire::CanvasState, Error>> refresh(Desktop& desktop, const session::CommitOutcome& outcome,
                                                        std::optional<record::EntityId> active_page);

// After a line edit committed with `outcome` (the lock released): refreshes the canvas for
// `active_page` and pushes its state; then, when `page` has a text mask, starts the job that cleans and
// letters it again, joined to the edit's undo step. A failed text-mask lookup, refresh or job start is
// the error (the edit stays); none when nothing was started.
runtime::Task<Result<std::optional<wire::JobId>, Error>> reletter_page(AppHandle app, session::CommitOutcome outcome,
                                                                      std::optional<record::EntityId> active_page,
                                                                      record::EntityId page);

// After a translation edit of `layer` on `page`: when the page has a text mask and the line's text
// state in the outcome differs from `had_text`, starts the job that cleans and letters the page again,
// joined to the edit's undo step. None when nothing was started.
runtime::Task<Result<std::optional<wire::JobId>, Error>> reletter_page_after_text(AppHandle app,
                                                                                 session::CommitOutcome outcome,
                                                                                 record::EntityId page,
                                                                                 record::EntityId layer, bool had_text);

}  // namespace lurafe::app::canvas
