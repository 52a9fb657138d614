// The transform preview's matrix: the element's start frame carried onto its latest frame.
#pragma once

#include "canvas/core/canvas_core.h"

namespace lurafe::canvas {

// Translate by −c0, rotate by −a0, scale by (w1/w0, h1/h0), rotate by a1, translate by c1 (c the frames'
// centres, a their clockwise angles). Applied after the layer's placement, before the camera.
Affine preview_matrix(const EditFrame& start, const EditFrame& latest) noexcept;

}  // namespace lurafe::canvas
