// Choosing a translation script and summarising what it holds for the open project.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

// choose_script, read_script.
void register_script_commands(CommandTable& table);

}  // namespace lurafe::app::commands
