// Three lookups that the line commands share, on one immutable snapshot: the region a text layer's
// text was read from, whether a line already has a translation, and the page a line sits on. They
// change nothing and take no lock; a failure is the calling command's error.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "scene/state/snapshot.h"

namespace lurafe::app::commands {

struct LineSource {
  record::EntityId content;  // the layer's text content
  record::EntityId region;   // the region that content was recognized from
};

// Fails with the scene's errors (no text layout, no content, several recognized-from relations), or
// with "text {layer} has no region" when the content was typed rather than read.
Result<LineSource, Error> read_line_source(const scene::SceneSnapshot& snapshot, const record::EntityId& layer);

// True when the line carries a translation with anything but white space in it.
Result<bool, Error> text_layer_translation(const scene::SceneSnapshot& snapshot, const record::EntityId& line);

// The page above the line (the walk starts at its parent, through groups); "line {id} is not on a
// page" when the chain of parents ends without one.
Result<record::EntityId, Error> page_of_line(const scene::SceneSnapshot& snapshot, const record::EntityId& line);

}  // namespace lurafe::app::commands
