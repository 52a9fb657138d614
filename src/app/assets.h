// The built web interface, compiled into the executable: one entry per file with its path ("/index.html",
// "/static/index-<hash>.js"); content types follow from the names.
#pragma once

#include <span>

#include "shell/ipc.h"

namespace lurafe::app {

std::span<const shell::EmbeddedAsset> embedded_assets();

}  // namespace lurafe::app
