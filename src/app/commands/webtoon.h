// Cutting the chosen images as a webtoon strip and the preview of the cut's pages.
#pragma once

#include <memory>

#include "app/dispatcher.h"
#include "import/strip.h"

namespace lurafe::cloud {
class LurafeContext;
}

namespace lurafe::app::commands {

// The cutter's text detector: the service context's local detector pair (loaded on first use). The
// start-up installs it as the `webtoon::TextBoxDetector` state.
std::shared_ptr<webtoon::TextBoxDetector> make_strip_text_detector(std::shared_ptr<const cloud::LurafeContext> context);

// cut_import_webtoon, get_webtoon_thumbnail.
void register_webtoon_commands(CommandTable& table);

}  // namespace lurafe::app::commands
