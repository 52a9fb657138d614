// SceneSnapshot: the immutable view of one project's scene at one revision, shared between the open
// project, the renderer and running stages. Readers never lock it.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/state/blob_source.h"
#include "scene/state/state.h"
#include "scene/stored/typed_cache.h"

namespace lurafe::scene {

class SceneEdit;
class SceneSnapshot;

class RelationRef {
 public:
  RelationRef(const SceneSnapshot& s, RelationId id) : snapshot_(&s), id_(id) {}
  const RelationId& id() const noexcept { return id_; }
  const RelationRecord& record() const;

 private:
  const SceneSnapshot* snapshot_;
  RelationId id_;
};

// The relations of one kind among an entity's relations on one side of the snapshot, in ascending id
// order. Lazy: building it only looks up the entity's index entry; kinds are compared as the consumer
// pulls, so stopping at the first match touches no further relation. Borrows the snapshot.
class RelationsOfKind {
 public:
  class Iterator {
   public:
    using value_type = RelationRef;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    RelationRef operator*() const;
    Iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) noexcept { return it.at_ == it.ids_.size(); }

   private:
    friend class RelationsOfKind;
    Iterator(const RelationsOfKind& range, std::size_t at);
    void settle();
    const RelationsOfKind* range_ = nullptr;
    std::span<const RelationId> ids_;
    std::size_t at_ = 0;
  };

  RelationsOfKind(const SceneSnapshot& s, std::span<const RelationId> ids, RelationKind kind)
      : snapshot_(&s), ids_(ids), kind_(std::move(kind)) {}
  const RelationKind& kind() const noexcept { return kind_; }
  Iterator begin() const { return Iterator(*this, 0); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  bool matches(const RelationId& id) const;
  const SceneSnapshot* snapshot_;
  std::span<const RelationId> ids_;
  RelationKind kind_;
};

class EntityRef {
 public:
  EntityRef(const SceneSnapshot& s, EntityId id) : snapshot_(&s), id_(id) {}
  const EntityId& id() const noexcept { return id_; }
  const SceneSnapshot& snapshot() const noexcept { return *snapshot_; }

  SceneResult<std::optional<Typography>> typography() const;
  SceneResult<std::optional<TextRecord>> translation() const;
  SceneResult<std::optional<TextRole>> text_role() const;
  SceneResult<std::optional<TextRecord>> text_source() const;
  SceneResult<std::optional<TextGroup>> text_group() const;

  // The children of a page text group, each verified to be a text layer.
  SceneResult<std::vector<EntityRef>> text_group_members() const;
  SceneResult<std::optional<EntityRef>> fits_to_target() const;
  // The placement region: the flows-in target when there is one, else the fits-to target.
  SceneResult<std::optional<EntityRef>> flows_in_region() const;
  SceneResult<std::optional<EntityRef>> recognized_from_region() const;
  SceneResult<EntityRef> presented_content() const;

 private:
  const SceneSnapshot* snapshot_;
  EntityId id_;
};

class PageRef {
 public:
  PageRef(const SceneSnapshot& s, EntityId id) : snapshot_(&s), id_(id) {}
  const EntityId& id() const noexcept { return id_; }
  // `dev.lurafe.page`, which every page carries.
  SceneResult<Page> page() const;

 private:
  const SceneSnapshot* snapshot_;
  EntityId id_;
};

class SceneSnapshot {
 public:
  static SceneResult<SceneSnapshot> create(std::shared_ptr<const SceneState> state, BlobSnapshot blobs);

  const SceneState& state() const noexcept { return *state_; }
  const std::shared_ptr<const SceneState>& shared_state() const noexcept { return state_; }
  const BlobSnapshot& blobs() const noexcept { return blobs_; }
  const DocumentId& document() const noexcept { return state_->document(); }
  Revision revision() const noexcept { return state_->revision(); }

  // A reader's edit, and a pipeline edit whose writes carry the generation.
  SceneEdit edit() const;
  SceneEdit edit_generated(Generation generation) const;

  SceneResult<PageRef> page_ref(const EntityId& id) const;
  SceneResult<EntityRef> entity(const EntityId& id) const;
  SceneResult<RelationRef> relation(const RelationId& id) const;
  // Only for ids found in this snapshot; another id is a programming error.
  const RelationRecord& relation_record(const RelationId& id) const;
  SceneResult<std::optional<EntityId>> parent(const EntityId& id) const;
  SceneResult<std::vector<EntityId>> children(const EntityId& id) const;
  SceneResult<std::vector<EntityId>> descendants(const EntityId& id) const;
  SceneResult<std::vector<EntityId>> subtree_ids(const EntityId& id) const;
  std::vector<RelationRef> outgoing_relations(const EntityId& id) const;
  std::vector<RelationRef> incoming_relations(const EntityId& id) const;
  // An entity's relations of one kind, by the source index (outgoing) or the target index (incoming).
  // An id that is no endpoint, or not in the snapshot at all, has none.
  RelationsOfKind outgoing_relations_of_kind(const EntityId& id, RelationKind kind) const;
  RelationsOfKind incoming_relations_of_kind(const EntityId& id, RelationKind kind) const;
  std::size_t count_incoming_relations_of_kind(const EntityId& id, const RelationKind& kind) const;

  // The two questions a value check asks of the snapshot; each callable holds only a reference to it.
  class EntityExistsQuery {
   public:
    explicit EntityExistsQuery(const SceneSnapshot& s) : snapshot_(&s) {}
    bool operator()(const EntityId& id) const { return snapshot_->state().contains_entity(id); }

   private:
    const SceneSnapshot* snapshot_;
  };
  class BlobAvailableQuery {
   public:
    explicit BlobAvailableQuery(const SceneSnapshot& s) : snapshot_(&s) {}
    bool operator()(const BlobId& id) const {
      const auto& set = snapshot_->blobs().blobs;
      return set && set->contains(id);
    }

   private:
    const SceneSnapshot* snapshot_;
  };
  EntityExistsQuery entity_exists() const noexcept { return EntityExistsQuery(*this); }
  BlobAvailableQuery blob_available() const noexcept { return BlobAvailableQuery(*this); }

  SceneResult<std::optional<TextRecord>> text_source(const EntityId& id) const;
  SceneResult<std::optional<TextRecord>> translation(const EntityId& id) const;
  SceneResult<std::optional<TextRole>> text_role(const EntityId& id) const;
  SceneResult<std::optional<Typography>> typography(const EntityId& id) const;
  SceneResult<std::optional<TextGroup>> text_group(const EntityId& id) const;
  SceneResult<std::optional<TextLayout>> text_layout_component(const EntityId& id) const;
  SceneResult<std::optional<Geometry>> geometry(const EntityId& id) const;
  SceneResult<std::optional<Group>> group_component(const EntityId& id) const;
  SceneResult<std::optional<Region>> analysis_region_component(const EntityId& id) const;
  SceneResult<std::optional<Asset>> asset(const EntityId& id, std::string_view role) const;

  SceneResult<EntityRef> text_layout(const EntityId& id) const;
  SceneResult<EntityRef> text_content(const EntityId& id) const;
  SceneResult<EntityRef> analysis_region(const EntityId& id) const;
  SceneResult<EntityRef> group(const EntityId& id) const;
  SceneResult<Geometry> require_geometry(const EntityRef& e) const;

  SceneResult<std::optional<EntityRef>> page_text_group(const EntityId& page,
                                                        std::string_view language) const;
  SceneResult<std::vector<EntityRef>> page_text_groups(const EntityId& page) const;

  SceneResult<std::optional<RelationRef>> fits_to_relation(const EntityId& id) const;
  SceneResult<std::optional<RelationRef>> flows_in_relation(const EntityId& id) const;
  SceneResult<std::optional<RelationRef>> presents_relation(const EntityId& id) const;
  SceneResult<std::optional<RelationRef>> recognized_from_relation(const EntityId& id) const;

  // The context typed reads check references against: this snapshot's entities and blob set.
  const ReferenceContext& references() const noexcept { return *refs_; }

  // Reads one component kind of an entity; none when the entity does not carry it.
  template <class K>
  SceneResult<std::optional<typename K::Value>> read(const EntityId& id) const {
    const StoredComponent* c = LURAFE_TRY(state_->entity_component(id, K::kKey));
    if (!c) return std::optional<typename K::Value>();
    auto v = decoded<K>(*c, *refs_);
    if (!v) return unexpected(std::move(v).error());
    return std::optional<typename K::Value>(std::move(v).value());
  }

 private:
  class References;
  SceneSnapshot() = default;
  SceneResult<EntityRef> verified(const EntityId& id, std::string_view key, std::string_view label) const;
  SceneResult<std::optional<RelationRef>> single_relation(const EntityId& id, std::string_view kind) const;

  std::shared_ptr<const SceneState> state_;
  BlobSnapshot blobs_;
  std::shared_ptr<const ReferenceContext> refs_;
};

}  // namespace lurafe::scene
