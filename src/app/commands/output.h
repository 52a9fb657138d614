// The preview commands of the output family: a page thumbnail of the open project and the cover of a
// project for the shelf, kept in the project's folder.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

// get_thumbnail, get_project_cover.
void register_output_commands(CommandTable& table);

}  // namespace lurafe::app::commands
