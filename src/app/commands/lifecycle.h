// The project lifecycle commands: the live feed and the queries of the open project, opening, creating,
// renaming, closing, deleting and locating projects, and the shelf listing.
#pragma once

#include "app/commands/common.h"
#include "app/dispatcher.h"

namespace lurafe::app::commands {

// Makes a freshly opened project the open one: stops the previous project's jobs, installs the new one,
// fetches its fonts, shows its active page, summarizes the previous one into the library, and tells the
// interface. Only the canvas's failure to show the page comes back (the new project is then open).
runtime::Task<Result<void, Error>> switch_project(AppHandle& app, OpenProject project);
// The same for a caller that already holds `CurrentProject::switching` (to keep other switches out
// until it has finished with the new project).
runtime::Task<Result<void, Error>> switch_project_locked(AppHandle& app, OpenProject project);

// Stops the jobs, takes the open project out, clears the canvas, summarizes the project into the
// library and tells the interface that nothing is open. Cannot fail.
runtime::Task<void> close_open_project(AppHandle& app);

void register_lifecycle_commands(CommandTable& table);

}  // namespace lurafe::app::commands
