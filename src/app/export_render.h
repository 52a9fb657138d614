// How exports draw pages. Without a renderer: the page's imported picture and its raster
// layers (cleanup and paint, as the page's direct children give them, with their visibility and
// opacity), composited by the native rasterizer. Pages larger than one device surface are drawn in
// bands. The rasterizer is the desktop's one, made on the compute pool at the first export that needs it.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/result.h"
#include "desktop/desktop.h"
#include "export/page_render.h"
#include "rasterizer/native.h"
#include "render/renderer.h"
#include "runtime/task.h"

namespace lurafe::app {

// Where an export's renderer takes the native rasterizer from.
using RasterizerSource =
    std::function<runtime::Task<Result<std::shared_ptr<rasterizer::NativeRasterizer>, Error>>()>;

// The desktop's rasterizer (the desktop outlives every export: it lives as long as the process).
RasterizerSource desktop_rasterizer(desktop::Desktop& desktop);

std::shared_ptr<output::PageRenderer> make_source_layer_renderer(RasterizerSource rasterizer);

// Pages drawn through the renderer: the picture, raster layers, image elements and lettering of the
// page in the export's language, rasterized from the renderer's prepared frame (a layer alone from its
// crop frame). The layers' visuals come from the frame: lettering with its text, faces, box and style.
std::shared_ptr<output::PageRenderer> make_lettering_renderer(render::Renderer renderer, RasterizerSource rasterizer);

// What exports draw pages with: the desktop's renderer when it has one (lettering included), else the
// page's picture and its raster layers; both on the desktop's native rasterizer.
std::shared_ptr<output::PageRenderer> page_renderer(desktop::Desktop& desktop);

}  // namespace lurafe::app
