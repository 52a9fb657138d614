/*
 * Makes region entities in an edit: one shared helper creates the entity, writes its geometry,
 * then writes an analysis region of the chosen kind, and the two public makers differ only in that
 * kind.
 */
#include "scene/components/app_writers.h"

namespace lurafe::scene::app {

namespace {
SceneResult<EntityId> create_region(SceneEdit& edit, const EntityId& parent, SiblingPosition position,
                                    const Geometry& polygon, std::optional<std::string> label, RegionKind kind) {
  // Each LURAFE_TRY returns the first failure at once; steps already taken stay in the edit.
  const EntityId id = LURAFE_TRY(edit.create_entity(parent, position));
  LURAFE_TRY(write_geometry(edit, id, polygon));
  // The user origin given here is not final: in a generated edit the region comes out stamped with
  // the edit's producer, as the detection test shows.
  LURAFE_TRY(write_analysis_region(edit, id, Region{Origin::user(), std::move(kind), std::move(label)}));
  return id;
}
}  // namespace

SceneResult<EntityId> create_text_region(SceneEdit& edit, const EntityId& parent, SiblingPosition position,
                                         const Geometry& polygon, std::optional<std::string> label) {
  return create_region(edit, parent, position, polygon, std::move(label), region_kinds::text());
}

SceneResult<EntityId> create_mask_region(SceneEdit& edit, const EntityId& parent, SiblingPosition position,
                                         const Geometry& polygon, std::optional<std::string> label) {
  return create_region(edit, parent, position, polygon, std::move(label), region_kinds::mask());
}

}  // namespace lurafe::scene::app
