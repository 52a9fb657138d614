// The import commands: choosing a volume for the import screen, its thumbnails, leaving pages out,
// making a project from it, and importing pages into the open project.
#pragma once

#include "app/commands/common.h"
#include "app/dispatcher.h"
#include "import/progress.h"
#include "shell/ipc.h"

namespace lurafe::app::commands {

// Sends every report on the channel as the interface's progress record; a failed send is dropped.
import::ProgressTracker::Sink progress_sink(shell::Channel channel);

// choose_import, get_import_thumbnail, remove_import_images, create_project_from_import, import.
void register_import_commands(CommandTable& table);

}  // namespace lurafe::app::commands
