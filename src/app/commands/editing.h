// The reader's edits of the open project by hand: undo and redo; renaming, deleting and moving pages;
// moving, deleting, showing and hiding layers; a line's source text, translation and typography, and
// fitting lines to their boxes; adding and removing masks. Each runs the editing frame (edit_frame.h).
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

void register_editing_commands(CommandTable& table);

}  // namespace lurafe::app::commands
