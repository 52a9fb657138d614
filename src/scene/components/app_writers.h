// The application's component writers: the project settings, the page marks the jobs set, the text
// layer's layout, and the two region makers. They are the typed writes of component_ops.h under the
// names the commands use; every one observes the old value, enforces the ownership rules and records
// nothing when the new stored form equals the old.
#pragma once

#include <optional>
#include <string>

#include "scene/components/component_ops.h"

namespace lurafe::scene::app {

using scene::read_page_over;

using scene::write_project;
using scene::write_project_context;
using scene::write_project_model;
using scene::write_project_notes;
using scene::write_project_reading_direction;
using scene::write_project_translation_order;
using scene::write_project_webtoon;

using scene::remove_page_blocked;
using scene::remove_page_over;
using scene::write_page_blocked;
using scene::write_page_not_placed;
using scene::write_page_over;

using scene::write_analysis_region;
using scene::write_geometry;
using scene::write_layer_raster;
using scene::write_layer_text;
using scene::write_text_source;
using scene::write_text_translation;
using scene::write_text_typography;
using scene::write_visibility;

// A new region entity under the parent at the position, with the geometry and a region of kind
// `dev.lurafe.region.text` (or `.mask`) carrying the label, both stamped as the edit's. A failed step
// leaves what was already written in the edit, which the caller then drops.
SceneResult<EntityId> create_text_region(SceneEdit& edit, const EntityId& parent, SiblingPosition position,
                                         const Geometry& polygon, std::optional<std::string> label);
SceneResult<EntityId> create_mask_region(SceneEdit& edit, const EntityId& parent, SiblingPosition position,
                                         const Geometry& polygon, std::optional<std::string> label);

}  // namespace lurafe::scene::app
