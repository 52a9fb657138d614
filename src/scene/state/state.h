// The in-memory scene of one project: pages in project order, the entity tree of each page, the
// components of the project, of every entity and of every relation, and the relation indexes.
//
// A SceneState is a value. Its large members are persistent maps or shared copy-on-write units, so a
// copy costs a few reference counts and a change to a copy leaves the original untouched: the first
// write to a unit still shared with another state gives this state a private copy of that unit only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "persist/cow.h"
#include "persist/hamt.h"
#include "persist/once_cell.h"
#include "persist/shared_vector.h"
#include "persist/slot_map.h"
#include "persist/small_vector.h"
#include "scene/error.h"
#include "scene/kinds.h"
#include "scene/state/entity_keys.h"
#include "scene/stored/origin.h"
#include "scene/stored/records.h"
#include "scene/stored/stored_component.h"
#include "scene/stored/stored_state.h"

namespace lurafe::scene {

using persist::SlotKey;

inline constexpr std::size_t kMaxHierarchyDepth = 256;

struct IdHasher {
  template <class Id>
  std::size_t operator()(const Id& id) const noexcept {
    return static_cast<std::size_t>(persist::Hash<Id>{}(id, 0x5851f42d4c957f2dULL));
  }
};

struct EntityNode {
  std::vector<SlotKey> children;
  EntityId id;
  std::optional<SlotKey> parent;
  ComponentList components;

  const StoredComponent* component(std::string_view key) const noexcept {
    return components.find(key);
  }
};

// The saved form of one page or relation, kept on it until it changes (see scene_encoding.h).
struct EncodedPart {
  std::vector<std::uint8_t> bytes;
};

// The slot keys of a page's entities that carry one component key: a sorted array, one key once. A
// page holds few entities per key, so an array costs less than a tree node per entry.
class SlotKeySet {
 public:
  using const_iterator = std::vector<SlotKey>::const_iterator;

  // The keys of `sorted`, which must be ascending and unique.
  static SlotKeySet from_sorted(std::vector<SlotKey> sorted) {
    SlotKeySet s;
    s.keys_ = std::move(sorted);
    return s;
  }

  bool insert(SlotKey k) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), k);
    if (it != keys_.end() && *it == k) return false;
    keys_.insert(it, k);
    return true;
  }
  std::size_t erase(SlotKey k) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), k);
    if (it == keys_.end() || *it != k) return 0;
    keys_.erase(it);
    return 1;
  }
  std::size_t count(SlotKey k) const noexcept { return std::binary_search(keys_.begin(), keys_.end(), k) ? 1 : 0; }
  bool contains(SlotKey k) const noexcept { return count(k) != 0; }
  bool empty() const noexcept { return keys_.empty(); }
  std::size_t size() const noexcept { return keys_.size(); }
  const_iterator begin() const noexcept { return keys_.begin(); }
  const_iterator end() const noexcept { return keys_.end(); }

  friend bool operator==(const SlotKeySet&, const SlotKeySet&) = default;

 private:
  std::vector<SlotKey> keys_;
};

// One entity taken out of a page with its subtree; a detached subtree lists them in pre-order.
struct DetachedEntity {
  EntityId id;
  std::optional<EntityId> parent;
  ComponentList components;
};

class PageRecord {
 public:
  persist::SlotMap<EntityNode> entities;
  SlotKey root;
  EntityKeys ids;
  std::map<std::string, SlotKeySet, std::less<>> component_index;
  std::uint64_t change_stamp = 0;
  // The page's saved form while the record is unchanged. Every change goes through
  // SceneState::page_record_mut, which empties it; a copy starts empty.
  persist::OnceCell<EncodedPart> encoded;

  // A new page record holding only its root.
  static PageRecord with_root(const EntityId& page, ComponentList root_components);

  const EntityId& page_id() const { return node(root).id; }
  SceneResult<const EntityNode*> entity(const EntityId& id) const;
  std::optional<SlotKey> key_of(const EntityId& id) const;
  // Slot keys come only from this record; one that designates nothing is a broken invariant.
  const EntityNode& node(SlotKey key) const { return entities.at(key); }
  EntityNode& node_mut(SlotKey key) { return entities.at(key); }

  std::vector<EntityId> child_ids(const EntityNode& node) const;
  SceneResult<std::vector<EntityId>> collect_subtree(const EntityId& id) const;
  std::vector<SlotKey> subtree_keys(SlotKey start) const;
  std::vector<EntityId> entity_ids() const;
  std::vector<EntityId> entities_with_component(std::string_view key) const;
  bool entity_has(SlotKey key, std::string_view component) const;

  SceneResult<std::vector<DetachedEntity>> detach_subtree(const EntityId& id);
  // Checks everything attach_subtree checks, without changing anything.
  SceneResult<void> check_attach(const EntityId& parent, std::size_t position,
                                 std::span<const DetachedEntity> subtree) const;
  SceneResult<void> attach_subtree(const EntityId& parent, std::size_t position,
                                   std::vector<DetachedEntity> subtree);

  void index_components(SlotKey key);
  void unindex_components(SlotKey key);
};

struct RelationRecord {
  Relation relation;
  ComponentList components;
  // The saved form of the relation and its components (without the id) while unchanged; emptied by
  // every change through SceneState, a copy starts empty.
  persist::OnceCell<EncodedPart> encoded{};
};

// For each entity, the ids of its relations on one side, sorted by id bytes; no empty lists.
class RelationIndex {
 public:
  // The index of the given (entity, relation) pairs, built in one pass; each pair once.
  static RelationIndex from_pairs(std::vector<std::pair<EntityId, RelationId>> pairs);

  void insert(const EntityId& entity, const RelationId& relation);
  void remove(const EntityId& entity, const RelationId& relation);
  std::span<const RelationId> get(const EntityId& entity) const noexcept;
  bool contains(const EntityId& entity) const noexcept { return map_.contains(entity); }
  std::size_t size() const noexcept { return map_.size(); }

 private:
  persist::HamtMap<EntityId, persist::SharedVector<RelationId>> map_;
};

struct ComponentOwner {
  enum class Kind : std::uint8_t { Project = 0, Entity = 1, Relation = 2 };
  Kind kind = Kind::Project;
  EntityId entity{};      // Kind::Entity
  RelationId relation{};  // Kind::Relation

  static ComponentOwner project() { return {}; }
  static ComponentOwner of(const EntityId& e) { return {Kind::Entity, e, {}}; }
  static ComponentOwner of(const RelationId& r) { return {Kind::Relation, {}, r}; }

  // Record form: 01, the variant number, then for an entity or a relation its id record.
  void encode(std::vector<std::uint8_t>& out) const;

  friend bool operator==(const ComponentOwner& a, const ComponentOwner& b) noexcept;
  friend std::strong_ordering operator<=>(const ComponentOwner& a, const ComponentOwner& b) noexcept;
};

struct ParentPosition {
  std::optional<EntityId> parent;  // none for a page root
  std::size_t position = 0;        // among the parent's children, or in the page order
};

class SceneState {
 public:
  static SceneState empty(const DocumentId& document);

  const DocumentId& document() const noexcept { return document_; }
  Revision revision() const noexcept { return revision_; }
  void set_revision(Revision r) noexcept { revision_ = r; }
  std::uint64_t page_order_stamp() const noexcept { return page_order_stamp_; }
  void set_page_order_stamp(std::uint64_t s) noexcept { page_order_stamp_ = s; }
  std::span<const EntityId> page_order() const noexcept { return page_order_.span(); }
  std::size_t page_count() const noexcept { return page_order_.size(); }
  std::size_t entity_count() const noexcept { return entity_pages_.size(); }
  std::size_t relation_count() const noexcept { return relations_.size(); }

  // Reading.
  bool contains_entity(const EntityId& id) const noexcept { return entity_pages_.contains(id); }
  bool is_page(const EntityId& id) const noexcept { return pages_.contains(id); }
  bool contains_relation(const RelationId& id) const noexcept { return relations_.contains(id); }
  SceneResult<EntityId> page_id_of(const EntityId& id) const;
  SceneResult<const PageRecord*> page_record(const EntityId& page) const;
  // The page made private to this state, its saved form dropped: the caller is about to change it.
  SceneResult<PageRecord*> page_record_mut(const EntityId& page);
  SceneResult<const PageRecord*> page_of_entity(const EntityId& id) const;
  SceneResult<const EntityNode*> entity_record(const EntityId& id) const;
  SceneResult<ParentPosition> parent_of(const EntityId& id) const;
  SceneResult<std::vector<EntityId>> children(const EntityId& id) const;
  SceneResult<const StoredComponent*> entity_component(const EntityId& id,
                                                       std::string_view key) const;
  const ComponentList& project_components() const noexcept { return *project_components_; }
  const StoredComponent* project_component(std::string_view key) const noexcept {
    return project_components_->find(key);
  }
  SceneResult<const StoredComponent*> relation_component(const RelationId& id,
                                                         std::string_view key) const;
  SceneResult<const StoredComponent*> component(const ComponentOwner& owner,
                                                std::string_view key) const;
  const RelationRecord* relation(const RelationId& id) const noexcept;
  const RelationIndex& outgoing() const noexcept { return outgoing_; }
  const RelationIndex& incoming() const noexcept { return incoming_; }
  std::vector<BlobId> referenced_blobs() const;

  template <class F>
  void for_each_relation(F&& f) const {
    relations_.for_each([&](const RelationId& id, const persist::Cow<RelationRecord>& r) {
      f(id, r.get());
    });
  }
  // Relation ids in ascending byte order (the order stored forms use).
  std::vector<RelationId> sorted_relation_ids() const;

  // Changing (working states only).
  SceneResult<void> insert_page(const EntityId& page, std::size_t position,
                                ComponentList root_components);
  SceneResult<PageRecord> remove_page(const EntityId& page);
  SceneResult<void> insert_entity(const EntityId& page, const EntityId& entity,
                                  const EntityId& parent, std::size_t position,
                                  ComponentList components);
  SceneResult<EntityNode> remove_leaf(const EntityId& entity);
  SceneResult<void> move_in_hierarchy(const EntityId& entity, const EntityId& new_parent,
                                      std::size_t position);
  SceneResult<void> move_page(const EntityId& page, std::size_t position);
  SceneResult<void> insert_relation(const RelationId& id, Relation relation);
  SceneResult<RelationRecord> take_relation(const RelationId& id);
  SceneResult<Relation> replace_relation(const RelationId& id, Relation relation);

  SceneResult<std::optional<StoredComponent>> insert_entity_component(const EntityId& id,
                                                                      const ComponentKey& key,
                                                                      StoredComponent component);
  SceneResult<std::optional<StoredComponent>> remove_entity_component(const EntityId& id,
                                                                      std::string_view key);
  std::optional<StoredComponent> insert_project_component(const ComponentKey& key,
                                                          StoredComponent component);
  std::optional<StoredComponent> remove_project_component(std::string_view key);
  SceneResult<std::optional<StoredComponent>> insert_relation_component(
      const RelationId& id, const ComponentKey& key, StoredComponent component);
  SceneResult<std::optional<StoredComponent>> remove_relation_component(const RelationId& id,
                                                                        std::string_view key);
  // Dispatches on the owner: a new value inserts or replaces, none removes.
  SceneResult<void> put_component(const ComponentOwner& owner, const ComponentKey& key,
                                  std::optional<StoredComponent> value);

  void touch_relation_pages(const Relation& relation);

  // The saved form: pages in page order, entities in pre-order, relations in id order (so the same
  // scene always gives the same bytes).
  StoredState to_stored() const;
  // Rebuilds a state through the same primitives as every edit, then validates it. Stamps are taken
  // as stored, so reopening a project never changes it.
  static SceneResult<SceneState> from_stored(const DocumentId& document, Revision revision,
                                             StoredState stored);

  // Page markers, entity origins, every known component, the schema and relation rules, and the depth
  // limit (the page root at depth 1, at most kMaxHierarchyDepth).
  SceneResult<void> validate() const;

  // Same shared units: true when nothing was changed since one was copied from the other.
  bool shares_everything_with(const SceneState& o) const noexcept;

 private:
  // The relation made private to this state, its saved form dropped.
  RelationRecord* relation_mut(const RelationId& id);

  persist::HamtMap<EntityId, persist::Cow<PageRecord>> pages_;
  persist::HamtMap<EntityId, EntityId> entity_pages_;
  persist::HamtMap<RelationId, persist::Cow<RelationRecord>> relations_;
  RelationIndex outgoing_;
  RelationIndex incoming_;
  persist::SharedVector<EntityId> page_order_;
  persist::Cow<ComponentList> project_components_;
  DocumentId document_{};
  Revision revision_{};
  std::uint64_t page_order_stamp_ = 0;
};

}  // namespace lurafe::scene
