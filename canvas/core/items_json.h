// The JSON texts the canvas hands the page's glue for drawing vectors: a shown vector layer's items and
// local bounds, the previewed stroke. Numbers that are not finite (never in a checked frame) are written
// as 0, so the text always parses.
#pragma once

#include <string>
#include <string_view>

#include "canvas/core/canvas_core.h"

namespace lurafe::canvas {

namespace json {
void json_string(std::string& out, std::string_view s);
void json_affine(std::string& out, const Affine& m);
}  // namespace json

// {"localBounds":[x,y,w,h],"items":[…]} of a layer with vector content ("items":[] for another).
std::string vector_layer_json(const raster::PreparedLayer& layer);
// {"kind":"paint"|"erase","diameter":d,"color":[r,g,b,a],"points":[x,y,…]}
std::string stroke_json(const StrokePreview& stroke);

}  // namespace lurafe::canvas
