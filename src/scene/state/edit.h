// SceneEdit: the one way a scene changes. An edit works on a private copy of a snapshot's state;
// every change it makes is applied to the copy, appended as a patch operation and, where it relied on
// a fact of the base scene, recorded as an observation. `finish` checks the schema of what was touched
// and turns the edit into a patch. An edit that is dropped leaves no trace.
//
// An edit opened with a Generation is a pipeline edit: it writes as that producer and may change only
// what the ownership rules leave to it. Without one it is a reader's edit, which may change anything.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scene/state/patch.h"
#include "scene/state/snapshot.h"

namespace lurafe::scene {

struct SiblingPosition {
  enum class Kind : std::uint8_t { Start, End, Before, After };
  Kind kind = Kind::End;
  EntityId anchor;

  static SiblingPosition start() { return {Kind::Start, {}}; }
  static SiblingPosition end() { return {Kind::End, {}}; }
  static SiblingPosition before(EntityId a) { return {Kind::Before, a}; }
  static SiblingPosition after(EntityId a) { return {Kind::After, a}; }
};

enum class RemovalMode : std::uint8_t { Leaf, Subtree, PromoteChildren };

class SceneEdit {
 public:
  SceneEdit(const SceneSnapshot& base, std::optional<Generation> generation);
  SceneEdit(SceneEdit&&) = default;
  SceneEdit& operator=(SceneEdit&&) = default;

  const SceneState& working() const noexcept { return working_; }
  const SceneSnapshot& base() const noexcept { return base_; }
  const std::optional<Generation>& generation() const noexcept { return generation_; }
  bool is_pipeline() const noexcept { return generation_.has_value(); }
  // The origin this edit stamps on what it creates.
  Origin own_origin() const;
  std::span<const PatchOperation> operations() const noexcept { return operations_; }
  const std::set<PatchObservation>& observations() const noexcept { return observations_; }
  // References are checked against the edit in progress: the working state's entities, and the
  // pending blobs before the project's blob set.
  class References final : public ReferenceContext {
   public:
    explicit References(const SceneEdit& e) : edit_(&e) {}
    bool has_entity(const EntityId& id) const override { return edit_->working_.contains_entity(id); }
    bool has_blob(const BlobId& id) const override;

   private:
    const SceneEdit* edit_;
  };
  References references() const noexcept { return References(*this); }

  SceneResult<EntityId> create_page(const Page& value, SiblingPosition position);
  SceneResult<void> set_page(const EntityId& page, const Page& value);
  SceneResult<EntityId> create_entity(const EntityId& parent, SiblingPosition position);
  // `new_parent` none moves a page within the page order.
  SceneResult<void> move_entity(const EntityId& entity, std::optional<EntityId> new_parent,
                                SiblingPosition position);
  SceneResult<void> remove_entity(const EntityId& entity, RemovalMode mode);
  SceneResult<RelationId> create_relation(std::string_view kind, const EntityId& source, const EntityId& target);

  SceneResult<const StoredComponent*> component(const ComponentOwner& owner, std::string_view key) const;
  SceneResult<void> observe_component(const ComponentOwner& owner, const ComponentKey& key);
  SceneResult<void> observe_assets(const EntityId& entity);
  SceneResult<void> observe_entity_page(const EntityId& entity);
  SceneResult<void> put_component(const ComponentOwner& owner, const ComponentKey& key,
                                  std::optional<StoredComponent> value);

  SceneResult<void> set_group(const EntityId& entity, Group value);
  SceneResult<void> set_visibility(const EntityId& entity, Visibility value);
  SceneResult<void> add_asset(const EntityId& entity, std::string role, std::string media_type,
                              AssetMetadata metadata, Bytes bytes);
  SceneResult<void> remove_asset(const EntityId& entity, std::string_view role);

  // Ownership: may this edit replace or remove a value carrying this stamp?
  SceneResult<void> check_component_authority(const std::optional<Origin>& stamp) const;
  SceneResult<void> claim_entity(const EntityId& entity);
  // The entity rule of a pipeline edit's removals.
  SceneResult<void> check_entity_removal(const EntityId& entity) const;

  // The two modes of a translation write; each is raised around one write only.
  void set_take_over(bool raised) noexcept { take_over_ = raised; }
  void set_replace(bool raised) noexcept { replace_ = raised; }
  bool take_over() const noexcept { return take_over_; }
  bool replace() const noexcept { return replace_; }

  // The stamped write sequence on an entity for a stamped kind K.
  template <class K>
  SceneResult<void> write_stamped(const EntityId& entity, typename K::Value value);

  SceneResult<EntityId> write_text_content(const EntityId& parent, SiblingPosition position);
  SceneResult<EntityId> write_text_layers(const EntityId& page, const LanguageTag& language,
                                          SiblingPosition position, const EntityId& text_entity,
                                          TextLayout layout);

  void touch(const EntityId& entity) { touched_.insert(entity); }

  // Checks the touched entities and their relations, then builds the patch.
  static SceneResult<ScenePatch> finish(SceneEdit edit);

 private:
  void observe(PatchObservation o) { observations_.insert(std::move(o)); }
  SceneResult<std::size_t> resolve(std::span<const EntityId> siblings, const SiblingPosition& p,
                                   const std::optional<EntityId>& excluded) const;
  SceneResult<StoredComponent> origin_component() const;
  SceneResult<void> remove_one(const EntityId& entity);
  SceneResult<void> remove_relation(const RelationId& id);

  SceneSnapshot base_;
  SceneState working_;
  std::vector<PatchOperation> operations_;
  std::vector<PendingBlob> pending_;
  std::optional<Generation> generation_;
  std::unordered_set<EntityId> touched_;
  std::set<PatchObservation> observations_;
  bool take_over_ = false;
  bool replace_ = false;
};

template <class K>
SceneResult<void> SceneEdit::write_stamped(const EntityId& entity, typename K::Value value) {
  if (!working_.contains_entity(entity)) return unexpected(SceneError::entity_not_found(entity));
  const ComponentKey key = keys::key(K::kKey);
  const StoredComponent* current = LURAFE_TRY(working_.entity_component(entity, K::kKey));
  std::optional<typename K::Value> now;
  const References refs(*this);
  if (current) now = LURAFE_TRY(decoded<K>(*current, refs));
  LURAFE_TRY(observe_component(ComponentOwner::of(entity), key));
  if (now) LURAFE_TRY(check_component_authority(now->origin));
  // Stamping: the reader's edits write User, a pipeline edit its generation; a take-over write keeps
  // the stamp the value came with.
  if (!(is_pipeline() && take_over_)) value.replace_origin(own_origin());
  StoredComponent built = LURAFE_TRY(build<K>(value, refs));
  LURAFE_TRY(put_component(ComponentOwner::of(entity), key, std::move(built)));
  touch(entity);
  return {};
}

}  // namespace lurafe::scene
