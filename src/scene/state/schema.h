// The scene's schema rules: which components may sit together on an entity, where text groups, text
// layers and groups may stand, and which entities each built-in relation kind may join.
#pragma once

#include <functional>
#include <optional>

#include "scene/state/state.h"
#include "scene/stored/typed_cache.h"

namespace lurafe::scene {

// A context in which an entity exists when the state holds it and every blob is accepted (blob
// presence is the storage layer's check when it adopts a state file).
class StateReferences final : public ReferenceContext {
 public:
  explicit StateReferences(const SceneState& state) : state_(&state) {}
  bool has_entity(const EntityId& id) const override { return state_->contains_entity(id); }
  bool has_blob(const BlobId&) const override { return true; }

 private:
  const SceneState* state_;
};

using EntityExists = std::function<bool(const EntityId&)>;

// The component and hierarchy rules of one entity.
SceneResult<void> validate_schema(const SceneState& state, const EntityId& entity);
// Rules for a relation already in the state (`relation` is its value).
SceneResult<void> validate_relations(const SceneState& state, const Relation& relation,
                                     const EntityExists& exists);
// Rules for a relation about to be created.
SceneResult<void> validate_new_relation(const SceneState& state, const Relation& relation,
                                        const EntityExists& exists);
SceneResult<void> validate_relation_endpoints(const SceneState& state, const Relation& relation,
                                              const EntityExists& exists);
SceneResult<void> validate_placement_relations(const SceneState& state, const Relation& relation);
// The region kind of the entity's analysis region, or none.
SceneResult<std::optional<RegionKind>> region_kind_of(const SceneState& state, const EntityId& entity);

}  // namespace lurafe::scene
