// ScenePatch: a change to a scene as the operations applied, the facts of the base scene they relied
// on, the blobs they add and an optional label. Its id is the BLAKE3 digest of an encoding of all that
// together with the base document and revision. A patch built on an older scene is rebased onto the
// current one, where a fact that no longer holds is a conflict.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/hash.h"
#include "scene/state/state.h"

namespace lurafe::scene {

namespace obs {
struct PageOrder {
  std::uint64_t stamp = 0;
  friend auto operator<=>(const PageOrder&, const PageOrder&) = default;
};
struct PageStamp {
  EntityId page;
  std::optional<std::uint64_t> stamp;
  friend auto operator<=>(const PageStamp&, const PageStamp&) = default;
};
struct EntityChildren {
  EntityId entity;
  std::vector<EntityId> children;
  friend bool operator==(const EntityChildren&, const EntityChildren&) = default;
  friend auto operator<=>(const EntityChildren& a, const EntityChildren& b) {
    if (auto c = a.entity <=> b.entity; c != 0) return c;
    return std::lexicographical_compare_three_way(a.children.begin(), a.children.end(),
                                                  b.children.begin(), b.children.end());
  }
};
struct ComponentDigest {
  ComponentOwner owner;
  ComponentKey key = ComponentKey::unchecked({});
  std::optional<Digest32> digest;
  friend bool operator==(const ComponentDigest&, const ComponentDigest&) = default;
  friend std::strong_ordering operator<=>(const ComponentDigest& a, const ComponentDigest& b) {
    if (auto c = a.owner <=> b.owner; c != 0) return c;
    if (auto c = a.key <=> b.key; c != 0) return c;
    return a.digest <=> b.digest;
  }
};
}  // namespace obs

// Ordered by kind (in declaration order), then by fields.
using PatchObservation = std::variant<obs::PageOrder, obs::PageStamp, obs::EntityChildren, obs::ComponentDigest>;

namespace op {
struct CreatePage {
  EntityId page;
  std::uint32_t position = 0;
  ComponentList components;
};
struct RemovePage {
  EntityId page;
  std::uint32_t position = 0;
  ComponentList components;
};
struct MovePage {
  EntityId page;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
struct CreateEntity {
  EntityId page, entity, parent;
  std::uint32_t position = 0;
  ComponentList components;
};
struct RemoveEntity {
  EntityId page, entity, parent;
  std::uint32_t position = 0;
  ComponentList components;
};
struct MoveEntity {
  EntityId entity;
  EntityId from_page, from_parent;
  std::uint32_t from_position = 0;
  EntityId to_page, to_parent;
  std::uint32_t to_position = 0;
};
struct SetComponent {
  ComponentOwner owner;
  ComponentKey key = ComponentKey::unchecked({});
  std::optional<StoredComponent> before, after;
};
struct CreateRelation {
  RelationId relation;
  Relation value;
  ComponentList components;
};
struct RemoveRelation {
  RelationId relation;
  Relation value;
  ComponentList components;
};
struct ReplaceRelation {
  RelationId relation;
  Relation before, after;
};
}  // namespace op

// The kind number of each alternative is its index.
using PatchOperation = std::variant<op::CreatePage, op::RemovePage, op::MovePage, op::CreateEntity,
                                    op::RemoveEntity, op::MoveEntity, op::SetComponent,
                                    op::CreateRelation, op::RemoveRelation, op::ReplaceRelation>;

PatchOperation inverse(const PatchOperation& operation);
// The inverse of each operation, last first.
std::vector<PatchOperation> inverse(std::span<const PatchOperation> operations);

void encode_observation(RecordWriter& w, const PatchObservation& o);
void encode_operation(RecordWriter& w, const PatchOperation& o);

struct PendingBlob {
  BlobId id;
  Bytes bytes;
};

class ScenePatch {
 public:
  static SceneResult<ScenePatch> create(std::shared_ptr<const SceneState> base, SceneState result,
                                        std::vector<PatchObservation> observations,
                                        std::vector<PatchOperation> operations,
                                        std::vector<PendingBlob> blobs,
                                        std::optional<std::string> label = std::nullopt);

  const std::shared_ptr<const SceneState>& base() const noexcept { return base_; }
  const std::shared_ptr<const SceneState>& result() const noexcept { return result_; }
  std::span<const PatchObservation> observations() const noexcept { return *observations_; }
  std::span<const PatchOperation> operations() const noexcept { return *operations_; }
  std::span<const PendingBlob> blobs() const noexcept { return *blobs_; }
  const DocumentId& document() const noexcept { return document_; }
  Revision base_revision() const noexcept { return base_revision_; }
  const std::optional<std::string>& label() const noexcept { return label_; }
  const Digest32& id() const noexcept { return id_; }

  // Replaces the label; the id follows.
  void set_label(std::optional<std::string> label);
  void compute_identity();
  // The bytes the id is the digest of.
  std::vector<std::uint8_t> identity_bytes() const;

  // Onto the current state of the project: the same patch when nothing was committed since its base,
  // else a new patch after every observation was checked and every operation applied again.
  static SceneResult<ScenePatch> rebase(const ScenePatch& patch, std::shared_ptr<const SceneState> current);
  static SceneResult<void> check_rebase(const ScenePatch& patch, std::shared_ptr<const SceneState> current);
  // A copy of the state with the operations applied in order (observations are not checked).
  static SceneResult<SceneState> apply(const SceneState& state, std::span<const PatchOperation> operations);
  // One operation with its checks; on failure the state may be partly changed and must be dropped.
  static SceneResult<void> apply_operation(SceneState& state, const PatchOperation& operation);
  static SceneResult<void> check_observation(const SceneState& state, const PatchObservation& o);

 private:
  ScenePatch() = default;

  std::shared_ptr<const SceneState> base_;
  std::shared_ptr<const SceneState> result_;
  std::shared_ptr<const std::vector<PatchObservation>> observations_;
  std::shared_ptr<const std::vector<PatchOperation>> operations_;
  std::shared_ptr<const std::vector<PendingBlob>> blobs_;
  DocumentId document_;
  Revision base_revision_;
  std::optional<std::string> label_;
  Digest32 id_{};
};

// The stored form of a state, encoded as the saved scene record.
SceneResult<std::vector<std::uint8_t>> encode_scene_state(const SceneState& state);

}  // namespace lurafe::scene
