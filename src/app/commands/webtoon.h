// Cutting the chosen images as a webtoon strip and the preview of the cut's pages.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

// cut_import_webtoon, get_webtoon_thumbnail.
void register_webtoon_commands(CommandTable& table);

}  // namespace lurafe::app::commands
