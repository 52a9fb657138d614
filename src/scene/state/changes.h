// SceneChanges: what a committed patch changed, for the caches that keep data derived from a scene.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "scene/state/patch.h"

namespace lurafe::scene {

struct ComponentChange {
  enum class Kind : std::uint8_t { Added = 0, Removed = 1, Changed = 2 };
  ComponentKey key = ComponentKey::unchecked({});
  ComponentOwner owner;
  Kind kind = Kind::Changed;
  friend bool operator==(const ComponentChange&, const ComponentChange&) = default;
};

struct RelationChange {
  enum class Kind : std::uint8_t { Created = 0, Removed = 1, Changed = 2 };
  Kind kind = Kind::Changed;
  RelationId relation;
  friend bool operator==(const RelationChange&, const RelationChange&) = default;
};

struct SceneChanges {
  std::vector<std::pair<bool, EntityId>> lifecycle;  // (removed, id), by id
  std::vector<EntityId> entities;                    // every id the page and entity operations name
  std::vector<ComponentChange> components;           // by owner, then key
  std::vector<RelationChange> relations;             // by id
  Revision from_revision;
  Revision to_revision;

  static SceneChanges from_operations(Revision from, Revision to, std::span<const PatchOperation> operations);
};

}  // namespace lurafe::scene
