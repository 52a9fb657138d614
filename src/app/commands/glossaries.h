// The reader's glossaries from the interface: list, save (with the store's checks) and delete.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

// list_glossaries, save_glossary, delete_glossary.
void register_glossary_commands(CommandTable& table);

}  // namespace lurafe::app::commands
