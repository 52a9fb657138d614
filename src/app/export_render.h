// How exports draw pages. Without a renderer: the page's imported picture and its raster
// layers (cleanup and paint, as the page's direct children give them, with their visibility and
// opacity), composited by the native rasterizer. Pages larger than one device surface are drawn in
// bands. The rasterizer is made once, on the compute pool, at the first export that needs it.
#pragma once

#include <memory>

#include "export/page_render.h"
#include "render/renderer.h"

namespace lurafe::app {

std::shared_ptr<output::PageRenderer> make_source_layer_renderer();

// Pages drawn through the renderer: the picture, raster layers, image elements and lettering of the
// page in the export's language, rasterized from the renderer's prepared frame (a layer alone from its
// crop frame). The layers' visuals come from the frame: lettering with its text, faces, box and style.
std::shared_ptr<output::PageRenderer> make_lettering_renderer(render::Renderer renderer);

}  // namespace lurafe::app
