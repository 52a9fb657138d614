/*
 * Builds and compares the dependency keys that rendered layers record, and turns a scene commit
 * into a change set that is tested against those keys. Keys are ordered by variant index, then by
 * id, then by string bytes; finish_keys uses that order to sort and drop repeats. from_changes
 * files each changed entity, component and relation into per-kind sets and maps, and touches
 * answers by looking each key up in the set that matches its alternative.
 */
#include "render/keys.h"

#include <algorithm>
#include <type_traits>

#include "scene/state/snapshot.h"

namespace lurafe::render {

DepKey ocr_key(const record::EntityId& id) { return dep::Component{id, "dev.lurafe.analysis.ocr"}; }
DepKey page_key(const record::EntityId& id) { return dep::Component{id, "dev.lurafe.page"}; }

namespace {

template <class T>
std::strong_ordering id_order(const T& a, const T& b) noexcept {
  return a <=> b;
}

// std::string::compare orders byte by byte, and a prefix sorts first, so "" < "A" < "a".
std::strong_ordering string_order(const std::string& a, const std::string& b) noexcept {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

// The cases follow DepKey's alternative order; for Component, Outgoing and Incoming the string
// field breaks id ties, so the result matches the variant's own operator<.
bool key_less(const DepKey& a, const DepKey& b) noexcept {
  if (a.index() != b.index()) return a.index() < b.index();
  switch (a.index()) {
    case 0: return id_order(std::get<0>(a).id, std::get<0>(b).id) < 0;
    case 1: return id_order(std::get<1>(a).id, std::get<1>(b).id) < 0;
    case 2: {
      const auto& x = std::get<2>(a);
      const auto& y = std::get<2>(b);
      const auto c = id_order(x.id, y.id);
      return c != 0 ? c < 0 : string_order(x.key, y.key) < 0;
    }
    case 3: return id_order(std::get<3>(a).id, std::get<3>(b).id) < 0;
    case 4: {
      const auto& x = std::get<4>(a);
      const auto& y = std::get<4>(b);
      const auto c = id_order(x.id, y.id);
      return c != 0 ? c < 0 : string_order(x.kind, y.kind) < 0;
    }
    case 5: {
      const auto& x = std::get<5>(a);
      const auto& y = std::get<5>(b);
      const auto c = id_order(x.id, y.id);
      return c != 0 ? c < 0 : string_order(x.kind, y.kind) < 0;
    }
    case 6: return id_order(std::get<6>(a).id, std::get<6>(b).id) < 0;
    // Index 7 is FamilyName, the only key without an id.
    default: return string_order(std::get<7>(a).family, std::get<7>(b).family) < 0;
  }
}

DepKeys finish_keys(KeyList list) {
  std::vector<DepKey> keys = std::move(list).take();
  std::sort(keys.begin(), keys.end(), key_less);
  // Two keys count as equal when neither is less than the other, the same order the sort used, so
  // adjacent equal keys collapse to one.
  keys.erase(std::unique(keys.begin(), keys.end(), [](const DepKey& a, const DepKey& b) { return !key_less(a, b) && !key_less(b, a); }),
             keys.end());
  keys.shrink_to_fit();
  return std::make_shared<const std::vector<DepKey>>(std::move(keys));
}

Result<ChangeSet, RendererError> ChangeSet::from_changes(const scene::SceneSnapshot& snapshot,
                                                         const scene::SceneChanges& changes) {
  ChangeSet out;
  // Created and removed entities alike count as changed, both in themselves and in their children.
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
        // A project component cannot be tied to one key, so every key counts as touched.
        out.all = true;
        break;
    }
  }
  for (const scene::RelationChange& r : changes.relations) {
    out.relations.insert(r.relation);
    // A removed relation is gone from the new snapshot; its ends were named by the commit.
    if (r.kind == scene::RelationChange::Kind::Removed) continue;
    auto found = snapshot.relation(r.relation);
    // One missing relation discards everything gathered so far and returns only the scene error.
    if (!found) return unexpected(RendererError::scene(std::move(found).error()));
    const scene::Relation& relation = found->record().relation;
    // The relation's kind is recorded under its source as outgoing and under its target as
    // incoming.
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
  // A change set with all set touches even an empty key list.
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
          // Blob and FamilyName keys reach here and never match.
          return false;
        },
        key);
    if (hit) return true;
  }
  return false;
}

}  // namespace lurafe::render
