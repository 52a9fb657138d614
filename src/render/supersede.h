// Renders raced against newer views: the canvas starts a render or an update for one generation of its
// view and drops the work once a newer generation exists.
#pragma once

#include <functional>
#include <optional>

#include "render/frame.h"
#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::render {

// Completes once `is_current()` says no. The wait on `advanced` is armed before each check, so an
// advance between the check and the wait is not missed.
runtime::Task<void> superseded(const runtime::Notify& advanced, std::function<bool()> is_current);

// The call's result, or none once superseded (the call is then dropped at its current wait).
// Supersession is looked at first, also when both are ready at once.
runtime::Task<std::optional<RendererResult<SharedFrame>>> race_superseded(
    const runtime::Notify& advanced, std::function<bool()> is_current, runtime::Task<RendererResult<SharedFrame>> call);

}  // namespace lurafe::render
