// The built web interface, compiled into the executable: one entry per file with its path ("/index.html",
// "/static/index-<hash>.js") and the file as one Brotli stream, ordered by the perfect-hash index that
// comes with it; content types follow from the names. Written by tools/embed_assets at build time.
#pragma once

#include "shell/asset_index.h"

namespace lurafe::app {

shell::StoredAssets embedded_assets();

}  // namespace lurafe::app
