// Between the scene's values and their wire records: the typography of a line and the points of an
// outline travel as `wire::Typography` and `wire::Point`, whose one JSON form lives in the wire layer.
#pragma once

#include "scene/stored/layers.h"
#include "scene/stored/records.h"
#include "wire/records/editing.h"

namespace lurafe::app::commands {

wire::FontStyle to_wire(scene::FontStyle s) noexcept;
wire::TextAlignment to_wire(scene::TextAlignment a) noexcept;
wire::WritingMode to_wire(scene::WritingMode m) noexcept;
scene::FontStyle to_scene(wire::FontStyle s) noexcept;
scene::TextAlignment to_scene(wire::TextAlignment a) noexcept;
scene::WritingMode to_scene(wire::WritingMode m) noexcept;

inline wire::Point to_wire(const scene::Point& p) noexcept { return {p.x, p.y}; }

// The stored typography field for field (its stamp and extensions stay in the scene).
wire::Typography to_wire(const scene::Typography& t);
// The typography a command received, stamped with `origin`; no extensions.
scene::Typography to_scene(const wire::Typography& t, scene::Origin origin);

}  // namespace lurafe::app::commands
