// Relation lookups by kind: for one entity and one built-in relation kind, the single relation that
// leaves it, all that leave it, or all that reach it. Callers across the system ask these questions
// of immutable snapshots; nothing here changes a scene or takes a lock.
#pragma once

#include <optional>

#include "scene/state/snapshot.h"

namespace lurafe::scene {

// The single outgoing relation of `kind`: none when there is none; more than one is Invalid
// "entity {} has multiple {} relations". Relations of the kind that reach the entity do not count.
SceneResult<std::optional<RelationRef>> find_relation_of_kind(const SceneSnapshot& snapshot,
                                                              const EntityId& entity, RelationKind kind);

SceneResult<std::optional<RelationRef>> find_recognized_from_relation(const SceneSnapshot& snapshot,
                                                                      const EntityId& entity);
SceneResult<std::optional<RelationRef>> find_presents_relation(const SceneSnapshot& snapshot,
                                                               const EntityId& entity);
SceneResult<std::optional<RelationRef>> find_fits_to_relation(const SceneSnapshot& snapshot,
                                                              const EntityId& entity);
SceneResult<std::optional<RelationRef>> find_flows_in_relation(const SceneSnapshot& snapshot,
                                                               const EntityId& entity);

// Lazy walks in ascending relation-id order; each borrows the snapshot.
RelationsOfKind outgoing_recognized_from_relations(const SceneSnapshot& snapshot, const EntityId& entity);
RelationsOfKind outgoing_inside_relations(const SceneSnapshot& snapshot, const EntityId& entity);
RelationsOfKind incoming_recognized_from_relations(const SceneSnapshot& snapshot, const EntityId& entity);
RelationsOfKind incoming_presents_relations(const SceneSnapshot& snapshot, const EntityId& entity);

// The first item of a walk, or none (later ones are not looked at).
std::optional<RelationRef> first_relation(const RelationsOfKind& walk);

}  // namespace lurafe::scene
