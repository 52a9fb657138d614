// The canvas's fetches: the manifest and resources of the shown frame by its generation, pages
// prepared ahead of time in the desktop's page-frame cache and their manifests and resources by page
// and revision. None of them changes the project or the shown frame.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

void register_canvas_commands(CommandTable& table);

}  // namespace lurafe::app::commands
