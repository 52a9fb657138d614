// How exports draw pages until the renderer letters them: the page's imported picture and its raster
// layers (cleanup and paint, as the page's direct children give them, with their visibility and
// opacity), composited by the native rasterizer. Pages larger than one device surface are drawn in
// bands. The rasterizer is made once, on the compute pool, at the first export that needs it.
#pragma once

#include <memory>

#include "export/page_render.h"

namespace lurafe::app {

std::shared_ptr<output::PageRenderer> make_source_layer_renderer();

}  // namespace lurafe::app
