/*
 * Folds the operations of one committed patch into a SceneChanges summary. Each kind of fact is
 * first gathered in an ordered map or set keyed by id, or by owner and key text. So every output
 * list comes out sorted and names each thing once, and a later operation on the same thing decides
 * what is reported.
 */
#include "scene/state/changes.h"

#include <map>
#include <set>
#include <string>

namespace lurafe::scene {

SceneChanges SceneChanges::from_operations(Revision from, Revision to,
                                           std::span<const PatchOperation> operations) {
  // The first field is set from the first operation that creates or removes the id; later
  // operations change only the second field.
  std::map<EntityId, std::pair<bool, bool>> state;  // (existed before, exists after)
  std::set<EntityId> named;
  std::map<std::pair<ComponentOwner, std::string>, ComponentChange> comps;
  std::map<RelationId, RelationChange::Kind> rels;

  // Example: CreatePage and then RemovePage of one id leaves (false, false), which is dropped
  // below. RemoveEntity alone leaves (true, false), which is reported as removed.
  auto lifecycle = [&](const EntityId& id, bool created) {
    auto [it, fresh] = state.try_emplace(id, !created, created);
    if (!fresh) it->second.second = created;
  };
  for (const PatchOperation& o : operations) {
    if (auto* x = std::get_if<op::CreatePage>(&o)) {
      lifecycle(x->page, true);
      named.insert(x->page);
    } else if (auto* x = std::get_if<op::RemovePage>(&o)) {
      lifecycle(x->page, false);
      named.insert(x->page);
    } else if (auto* x = std::get_if<op::MovePage>(&o)) {
      named.insert(x->page);
    } else if (auto* x = std::get_if<op::CreateEntity>(&o)) {
      lifecycle(x->entity, true);
      // Inserts both the page and the entity: the initializer list is a range insert into the set.
      named.insert({x->page, x->entity});
    } else if (auto* x = std::get_if<op::RemoveEntity>(&o)) {
      lifecycle(x->entity, false);
      named.insert({x->page, x->entity});
    } else if (auto* x = std::get_if<op::MoveEntity>(&o)) {
      // Names the moved entity together with its old and new page and parent. A move changes no
      // lifecycle.
      named.insert({x->entity, x->from_page, x->from_parent, x->to_page, x->to_parent});
    } else if (auto* x = std::get_if<op::SetComponent>(&o)) {
      // Nothing before means Added, nothing after means Removed, and anything else is Changed.
      const auto kind = !x->before ? ComponentChange::Kind::Added
                        : !x->after ? ComponentChange::Kind::Removed
                                    : ComponentChange::Kind::Changed;
      // A later write to the same owner and key replaces an earlier one. So Added followed by
      // Changed is reported only as Changed.
      comps[{x->owner, x->key.text()}] = ComponentChange{x->key, x->owner, kind};
    } else if (auto* x = std::get_if<op::CreateRelation>(&o)) {
      rels[x->relation] = RelationChange::Kind::Created;
    } else if (auto* x = std::get_if<op::RemoveRelation>(&o)) {
      rels[x->relation] = RelationChange::Kind::Removed;
    } else if (auto* x = std::get_if<op::ReplaceRelation>(&o)) {
      // try_emplace, so a replace does not hide an earlier Created or Removed. A Create or Remove
      // that comes later still overwrites Changed.
      rels.try_emplace(x->relation, RelationChange::Kind::Changed);
    }
  }
  SceneChanges out;
  for (const auto& [id, s] : state)
    if (s.first != s.second) out.lifecycle.emplace_back(s.first, id);
  out.entities.assign(named.begin(), named.end());
  // The map order gives the components sorted by owner and then by key text.
  for (auto& [k, c] : comps) out.components.push_back(std::move(c));
  for (const auto& [id, kind] : rels) out.relations.push_back(RelationChange{kind, id});
  out.from_revision = from;
  out.to_revision = to;
  return out;
}

}  // namespace lurafe::scene
