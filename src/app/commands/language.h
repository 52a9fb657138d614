// The language of the volume chosen for import.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

// find_import_language.
void register_language_commands(CommandTable& table);

}  // namespace lurafe::app::commands
