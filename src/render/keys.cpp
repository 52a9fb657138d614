#include "render/keys.h"

#include <type_traits>

#include "scene/state/snapshot.h"

namespace lurafe::render {

DepKey ocr_key(const record::EntityId& id) { return dep::Component{id, "dev.lurafe.analysis.ocr"}; }
DepKey page_key(const record::EntityId& id) { return dep::Component{id, "dev.lurafe.page"}; }

DepKeys finish_keys(std::set<DepKey> keys) {
  return std::make_shared<const std::vector<DepKey>>(std::make_move_iterator(keys.begin()),
                                                     std::make_move_iterator(keys.end()));
}

Result<ChangeSet, RendererError> ChangeSet::from_changes(const scene::SceneSnapshot& snapshot,
                                                         const scene::SceneChanges& changes) {
  ChangeSet out;
  for (const auto& [removed, id] : changes.lifecycle) {
    (void)removed;
    out.entities.insert(id);
    out.children.insert(id);
  }
  for (const record::EntityId& id : changes.entities) {
    out.entities.insert(id);
    out.children.insert(id);
  }
  for (const scene::ComponentChange& c : changes.components) {
    switch (c.owner.kind) {
      case scene::ComponentOwner::Kind::Entity:
        out.components[c.owner.entity].emplace(c.key.view());
        break;
      case scene::ComponentOwner::Kind::Relation:
        out.relations.insert(c.owner.relation);
        break;
      case scene::ComponentOwner::Kind::Project:
        out.all = true;
        break;
    }
  }
  for (const scene::RelationChange& r : changes.relations) {
    out.relations.insert(r.relation);
    // A removed relation is gone from the new snapshot; its ends were named by the commit.
    if (r.kind == scene::RelationChange::Kind::Removed) continue;
    auto found = snapshot.relation(r.relation);
    if (!found) return unexpected(RendererError::scene(std::move(found).error()));
    const scene::Relation& relation = found->record().relation;
    out.outgoing[relation.source].emplace(relation.kind.view());
    out.incoming[relation.target].emplace(relation.kind.view());
  }
  return out;
}

namespace {

bool holds(const std::map<record::EntityId, std::set<std::string, std::less<>>>& map, const record::EntityId& id,
           const std::string& key) {
  auto it = map.find(id);
  return it != map.end() && it->second.contains(key);
}

}  // namespace

bool ChangeSet::touches(std::span<const DepKey> keys) const {
  if (all) return true;
  for (const DepKey& key : keys) {
    const bool hit = std::visit(
        [&](const auto& k) -> bool {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, dep::Entity>) return entities.contains(k.id);
          if constexpr (std::is_same_v<K, dep::Children>) return children.contains(k.id);
          if constexpr (std::is_same_v<K, dep::Component>) return holds(components, k.id, k.key);
          if constexpr (std::is_same_v<K, dep::Relation>) return relations.contains(k.id);
          if constexpr (std::is_same_v<K, dep::Outgoing>) return holds(outgoing, k.id, k.kind);
          if constexpr (std::is_same_v<K, dep::Incoming>) return holds(incoming, k.id, k.kind);
          return false;
        },
        key);
    if (hit) return true;
  }
  return false;
}

}  // namespace lurafe::render
