/*
 * Finds relations of one built-in kind around an entity by filtering the snapshot's outgoing or
 * incoming walks. find_relation_of_kind reads at most two items of a walk to tell apart none, one
 * and too many. The four find_* wrappers only fix the kind. The walk helpers hand back the
 * snapshot's lazy walks as they are, and first_relation takes the head of any walk.
 */
#include "scene/components/relation_lookup.h"

#include <fmt/format.h>

namespace lurafe::scene {

SceneResult<std::optional<RelationRef>> find_relation_of_kind(const SceneSnapshot& snapshot,
                                                              const EntityId& entity, RelationKind kind) {
  // The kind is moved into the walk; later code reads it back through walk.kind().
  const RelationsOfKind walk = snapshot.outgoing_relations_of_kind(entity, std::move(kind));
  auto it = walk.begin();
  if (it == walk.end()) return std::optional<RelationRef>();
  // The first item is copied out before the iterator moves on.
  const RelationRef first = *it;
  // Only a second item is checked. With inside relations 2 and 9 the error is raised on seeing 9,
  // and any further items are never read. The message takes its kind text from walk.kind() because
  // `kind` was moved away.
  if (++it != walk.end())
    return unexpected(SceneError::invalid(
        fmt::format("entity {} has multiple {} relations", entity.to_string(), walk.kind().view())));
  return std::optional<RelationRef>(first);
}

SceneResult<std::optional<RelationRef>> find_recognized_from_relation(const SceneSnapshot& snapshot,
                                                                      const EntityId& entity) {
  return find_relation_of_kind(snapshot, entity, relation_kinds::recognized_from());
}
SceneResult<std::optional<RelationRef>> find_presents_relation(const SceneSnapshot& snapshot,
                                                               const EntityId& entity) {
  return find_relation_of_kind(snapshot, entity, relation_kinds::presents());
}
SceneResult<std::optional<RelationRef>> find_fits_to_relation(const SceneSnapshot& snapshot,
                                                              const EntityId& entity) {
  return find_relation_of_kind(snapshot, entity, relation_kinds::fits_to());
}
SceneResult<std::optional<RelationRef>> find_flows_in_relation(const SceneSnapshot& snapshot,
                                                               const EntityId& entity) {
  return find_relation_of_kind(snapshot, entity, relation_kinds::flows_in());
}

RelationsOfKind outgoing_recognized_from_relations(const SceneSnapshot& snapshot, const EntityId& entity) {
  return snapshot.outgoing_relations_of_kind(entity, relation_kinds::recognized_from());
}
RelationsOfKind outgoing_inside_relations(const SceneSnapshot& snapshot, const EntityId& entity) {
  return snapshot.outgoing_relations_of_kind(entity, relation_kinds::inside());
}
RelationsOfKind incoming_recognized_from_relations(const SceneSnapshot& snapshot, const EntityId& entity) {
  return snapshot.incoming_relations_of_kind(entity, relation_kinds::recognized_from());
}
RelationsOfKind incoming_presents_relations(const SceneSnapshot& snapshot, const EntityId& entity) {
  return snapshot.incoming_relations_of_kind(entity, relation_kinds::presents());
}

std::optional<RelationRef> first_relation(const RelationsOfKind& walk) {
  auto it = walk.begin();
  if (it == walk.end()) return std::nullopt;
  return *it;
}

}  // namespace lurafe::scene
