// The open project's translation context from the interface: its story, characters and glossary choice
// with the notes and the size of each part, and saving a new story as one undoable revision.
#pragma once

#include "app/commands/common.h"
#include "app/dispatcher.h"
#include "wire/records/context.h"

namespace lurafe::cloud {
class LurafeContext;
}

namespace lurafe::app::commands {

// The view of the open project as it is now; the caller holds the current-project lock.
wire::ProjectContextView context_view(const OpenProject& project, const cloud::LurafeContext& service);

// get_project_context, set_project_context.
void register_project_context_commands(CommandTable& table);

}  // namespace lurafe::app::commands
