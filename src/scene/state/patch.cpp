/*
 * Turns patch observations and operations into record bytes, inverts operations, and applies and
 * rebases ScenePatch values. create and rebase fill the same fields and both end with
 * compute_identity. That digests identity_bytes, which writes each observation and operation in
 * order through encode_observation and encode_operation. apply works on a copy of the state and
 * runs apply_operation for each operation. Each step first checks that the state still matches the
 * values the operation recorded, and a mismatch is a patch conflict. rebase checks every
 * observation against the current state, replays the operations, and shares the observation,
 * operation and blob vectors with the original patch.
 */
#include "scene/state/patch.h"

#include <fmt/format.h>

#include "scene/state/scene_encoding.h"

namespace lurafe::scene {
namespace {

// Merges the lambdas below into one callable, so std::visit can choose the overload that matches
// the alternative it holds. The next declaration lets the template arguments be deduced from the
// lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The count comes first so a reader of the record knows how many entries follow.
void write_components(RecordWriter& w, const ComponentList& list) {
  w.count(list.size());
  for (const ComponentEntry& e : list) e.to_record().encode(w);
}

// A presence tag is written, and the component record follows only when there is one, so an absent
// component and a present one encode differently.
void write_optional(RecordWriter& w, const std::optional<StoredComponent>& c) {
  w.option_tag(c.has_value());
  if (c) c->to_record().encode(w);
}

void write_owner_key(RecordWriter& w, const ComponentOwner& owner, const ComponentKey& key) {
  owner.encode(w.buffer());
  key.encode(w);
}

SceneError conflict(std::string text) { return SceneError::patch_conflict(std::move(text)); }

// An absent expected component matches only a null pointer. A present one matches only a non-null
// component that compares equal.
bool same_optional(const std::optional<StoredComponent>& a, const StoredComponent* b) {
  if (!a) return b == nullptr;
  return b != nullptr && *a == *b;
}

}  // namespace

void encode_observation(RecordWriter& w, const PatchObservation& o) {
  w.revision(1);
  // The kind is the variant index written as one byte: PageOrder 0, PageStamp 1, EntityChildren 2,
  // ComponentDigest 3.
  w.u8(static_cast<std::uint8_t>(o.index()));
  std::visit(Overloaded{
                 [&](const obs::PageOrder& x) { w.varint(x.stamp); },
                 [&](const obs::PageStamp& x) {
                   x.page.encode(w);
                   // An absent stamp records that the page did not exist; check_observation treats
                   // it that way.
                   w.option_tag(x.stamp.has_value());
                   if (x.stamp) w.varint(*x.stamp);
                 },
                 [&](const obs::EntityChildren& x) {
                   x.entity.encode(w);
                   // The children are written in their order, and the check compares them in order
                   // as well.
                   w.count(x.children.size());
                   for (const EntityId& c : x.children) c.encode(w);
                 },
                 [&](const obs::ComponentDigest& x) {
                   write_owner_key(w, x.owner, x.key);
                   // An absent digest records that the component did not exist when it was
                   // observed.
                   w.option_tag(x.digest.has_value());
                   if (x.digest) w.raw(*x.digest);
                 },
             },
             o);
}

void encode_operation(RecordWriter& w, const PatchOperation& o) {
  w.revision(1);
  // The kind is the variant index written as a varint. Reordering the alternatives of
  // PatchOperation would change the identity bytes of every patch.
  w.varint(o.index());
  std::visit(Overloaded{
                 [&](const op::CreatePage& x) {
                   x.page.encode(w);
                   w.varint(x.position);
                   write_components(w, x.components);
                 },
                 [&](const op::RemovePage& x) {
                   x.page.encode(w);
                   w.varint(x.position);
                   write_components(w, x.components);
                 },
                 [&](const op::MovePage& x) {
                   x.page.encode(w);
                   w.varint(x.from);
                   w.varint(x.to);
                 },
                 [&](const op::CreateEntity& x) {
                   x.page.encode(w);
                   x.entity.encode(w);
                   x.parent.encode(w);
                   w.varint(x.position);
                   write_components(w, x.components);
                 },
                 [&](const op::RemoveEntity& x) {
                   x.page.encode(w);
                   x.entity.encode(w);
                   x.parent.encode(w);
                   w.varint(x.position);
                   write_components(w, x.components);
                 },
                 [&](const op::MoveEntity& x) {
                   x.entity.encode(w);
                   x.from_page.encode(w);
                   x.from_parent.encode(w);
                   w.varint(x.from_position);
                   x.to_page.encode(w);
                   x.to_parent.encode(w);
                   w.varint(x.to_position);
                 },
                 [&](const op::SetComponent& x) {
                   write_owner_key(w, x.owner, x.key);
                   // Both the expected prior value and the new value go into the identity.
                   write_optional(w, x.before);
                   write_optional(w, x.after);
                 },
                 [&](const op::CreateRelation& x) {
                   x.relation.encode(w);
                   x.value.encode(w);
                   write_components(w, x.components);
                 },
                 [&](const op::RemoveRelation& x) {
                   x.relation.encode(w);
                   x.value.encode(w);
                   write_components(w, x.components);
                 },
                 [&](const op::ReplaceRelation& x) {
                   x.relation.encode(w);
                   x.before.encode(w);
                   x.after.encode(w);
                 },
             },
             o);
}

// Create and remove swap and keep every field. Moves swap their from and to sides, and
// replacements swap before and after. For example, MovePage{p, from 2, to 5} becomes MovePage{p,
// from 5, to 2}. Because removals check the recorded components, the inverse of a create applies
// only to the state the create produced.
PatchOperation inverse(const PatchOperation& operation) {
  return std::visit(
      Overloaded{
          [](const op::CreatePage& x) -> PatchOperation { return op::RemovePage{x.page, x.position, x.components}; },
          [](const op::RemovePage& x) -> PatchOperation { return op::CreatePage{x.page, x.position, x.components}; },
          [](const op::MovePage& x) -> PatchOperation { return op::MovePage{x.page, x.to, x.from}; },
          [](const op::CreateEntity& x) -> PatchOperation {
            return op::RemoveEntity{x.page, x.entity, x.parent, x.position, x.components};
          },
          [](const op::RemoveEntity& x) -> PatchOperation {
            return op::CreateEntity{x.page, x.entity, x.parent, x.position, x.components};
          },
          [](const op::MoveEntity& x) -> PatchOperation {
            return op::MoveEntity{x.entity, x.to_page, x.to_parent, x.to_position,
                                  x.from_page, x.from_parent, x.from_position};
          },
          [](const op::SetComponent& x) -> PatchOperation { return op::SetComponent{x.owner, x.key, x.after, x.before}; },
          [](const op::CreateRelation& x) -> PatchOperation {
            return op::RemoveRelation{x.relation, x.value, x.components};
          },
          [](const op::RemoveRelation& x) -> PatchOperation {
            return op::CreateRelation{x.relation, x.value, x.components};
          },
          [](const op::ReplaceRelation& x) -> PatchOperation { return op::ReplaceRelation{x.relation, x.after, x.before}; },
      },
      operation);
}

std::vector<PatchOperation> inverse(std::span<const PatchOperation> operations) {
  std::vector<PatchOperation> out;
  out.reserve(operations.size());
  // Last operation first, because later operations can depend on earlier ones. For [CreateEntity
  // e, SetComponent on e], undoing in order would run RemoveEntity while e still has the new
  // component, and that check would fail.
  for (auto it = operations.rbegin(); it != operations.rend(); ++it) out.push_back(inverse(*it));
  return out;
}

// ---- ScenePatch -------------------------------------------------------------------------------

SceneResult<ScenePatch> ScenePatch::create(std::shared_ptr<const SceneState> base, SceneState result,
                                           std::vector<PatchObservation> observations,
                                           std::vector<PatchOperation> operations,
                                           std::vector<PendingBlob> blobs,
                                           std::optional<std::string> label) {
  // A null base panics instead of returning an error.
  if (!base) panic("patch has a base state");
  ScenePatch p;
  // The document and revision are read before base is moved into the patch.
  p.document_ = base->document();
  p.base_revision_ = base->revision();
  p.base_ = std::move(base);
  p.result_ = std::make_shared<const SceneState>(std::move(result));
  // These are held as shared pointers to const, so rebase can hand the same vectors to the new
  // patch without copying them.
  p.observations_ = std::make_shared<const std::vector<PatchObservation>>(std::move(observations));
  p.operations_ = std::make_shared<const std::vector<PatchOperation>>(std::move(operations));
  p.blobs_ = std::make_shared<const std::vector<PendingBlob>>(std::move(blobs));
  p.label_ = std::move(label);
  p.compute_identity();  // the writers cannot fail, so neither can the identity
  return p;
}

std::vector<std::uint8_t> ScenePatch::identity_bytes() const {
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  // The result state and the blob bytes are not written, only the blob ids, so two patches with
  // equal inputs get the same id.
  w.revision(1);
  document_.encode(w);
  base_revision_.encode(w);
  w.count(observations_->size());
  for (const PatchObservation& o : *observations_) encode_observation(w, o);
  w.count(operations_->size());
  for (const PatchOperation& o : *operations_) encode_operation(w, o);
  w.count(blobs_->size());
  for (const PendingBlob& b : *blobs_) b.id.encode(w);
  w.option_tag(label_.has_value());
  // The label is part of the bytes, which is why set_label must recompute the id.
  if (label_) w.text(*label_);
  return out;
}

void ScenePatch::compute_identity() { id_ = Blake3::digest(identity_bytes()); }

void ScenePatch::set_label(std::optional<std::string> label) {
  label_ = std::move(label);
  compute_identity();
}

SceneResult<void> ScenePatch::check_observation(const SceneState& state, const PatchObservation& o) {
  return std::visit(
      Overloaded{
          [&](const obs::PageOrder& x) -> SceneResult<void> {
            if (state.page_order_stamp() != x.stamp)
              return unexpected(conflict("observed project page order changed"));
            return {};
          },
          [&](const obs::PageStamp& x) -> SceneResult<void> {
            auto rec = state.page_record(x.page);
            // The observation holds if the page exists with the same change stamp, or if the page
            // is absent and no stamp was recorded. A page created or removed since then counts as
            // changed.
            const bool same = rec ? (x.stamp && *x.stamp == (*rec)->change_stamp) : !x.stamp;
            if (!same) return unexpected(conflict(fmt::format("observed page {} changed", x.page.to_string())));
            return {};
          },
          [&](const obs::EntityChildren& x) -> SceneResult<void> {
            // Existence is checked first, so a removed entity is reported as a conflict.
            if (!state.contains_entity(x.entity))
              return unexpected(conflict(fmt::format("children of entity {} changed", x.entity.to_string())));
            std::vector<EntityId> now = LURAFE_TRY(state.children(x.entity));
            // The comparison is by order, so reordering the same children is also a conflict.
            if (now != x.children)
              return unexpected(conflict(fmt::format("children of entity {} changed", x.entity.to_string())));
            return {};
          },
          [&](const obs::ComponentDigest& x) -> SceneResult<void> {
            const StoredComponent* now = LURAFE_TRY(state.component(x.owner, x.key.view()));
            // The same rule as for page stamps: an equal digest for a present component, or no
            // digest for an absent one.
            const bool same = now ? (x.digest && *x.digest == now->digest()) : !x.digest;
            if (!same) return unexpected(conflict(fmt::format("observed component {} changed", x.key.view())));
            return {};
          },
      },
      o);
}

SceneResult<void> ScenePatch::apply_operation(SceneState& s, const PatchOperation& operation) {
  return std::visit(
      Overloaded{
          [&](const op::CreatePage& x) -> SceneResult<void> {
            // Creation has no recorded prior state to compare; any check is left to SceneState.
            return s.insert_page(x.page, x.position, x.components);
          },
          [&](const op::RemovePage& x) -> SceneResult<void> {
            ParentPosition at = LURAFE_TRY(s.parent_of(x.page));
            // The page must still be top level (no parent) at the recorded position.
            if (at.parent || at.position != x.position) return unexpected(conflict("page position changed"));
            const PageRecord* rec = LURAFE_TRY(s.page_record(x.page));
            // Only the root node's components are compared with the recorded list, so the inverse
            // CreatePage restores exactly what was removed.
            if (!(rec->node(rec->root).components == x.components))
              return unexpected(conflict("page components changed"));
            LURAFE_TRY(s.remove_page(x.page));
            return {};
          },
          [&](const op::MovePage& x) -> SceneResult<void> {
            ParentPosition at = LURAFE_TRY(s.parent_of(x.page));
            if (at.parent || at.position != x.from) return unexpected(conflict("page position changed"));
            return s.move_page(x.page, x.to);
          },
          [&](const op::CreateEntity& x) -> SceneResult<void> {
            return s.insert_entity(x.page, x.entity, x.parent, x.position, x.components);
          },
          [&](const op::RemoveEntity& x) -> SceneResult<void> {
            EntityId page = LURAFE_TRY(s.page_id_of(x.entity));
            if (page != x.page) return unexpected(conflict("entity changed pages"));
            ParentPosition at = LURAFE_TRY(s.parent_of(x.entity));
            if (at.parent != x.parent || at.position != x.position)
              return unexpected(conflict("entity position changed"));
            const EntityNode* n = LURAFE_TRY(s.entity_record(x.entity));
            if (!(n->components == x.components)) return unexpected(conflict("entity components changed"));
            // Only after page, parent, position and components all match the record.
            LURAFE_TRY(s.remove_leaf(x.entity));
            return {};
          },
          [&](const op::MoveEntity& x) -> SceneResult<void> {
            EntityId page = LURAFE_TRY(s.page_id_of(x.entity));
            if (page != x.from_page) return unexpected(conflict("entity changed pages"));
            // The current parent must be on the same page as the entity, and the target parent
            // must be on to_page. Both are checked before the position.
            EntityId parent_page = LURAFE_TRY(s.page_id_of(x.from_parent));
            if (parent_page != page) return unexpected(conflict("entity changed pages"));
            EntityId to_page = LURAFE_TRY(s.page_id_of(x.to_parent));
            if (to_page != x.to_page) return unexpected(conflict("entity changed pages"));
            ParentPosition at = LURAFE_TRY(s.parent_of(x.entity));
            if (at.parent != x.from_parent || at.position != x.from_position)
              return unexpected(conflict("entity position changed"));
            return s.move_in_hierarchy(x.entity, x.to_parent, x.to_position);
          },
          [&](const op::SetComponent& x) -> SceneResult<void> {
            const StoredComponent* now = LURAFE_TRY(s.component(x.owner, x.key.view()));
            // The new value is written only when the current value equals the recorded before
            // value.
            if (!same_optional(x.before, now))
              return unexpected(conflict(fmt::format("component {} changed", x.key.view())));
            return s.put_component(x.owner, x.key, x.after);
          },
          [&](const op::CreateRelation& x) -> SceneResult<void> {
            // The relation is inserted before its components. A failure partway leaves the
            // relation in the state, which the caller then drops.
            LURAFE_TRY(s.insert_relation(x.relation, x.value));
            for (const ComponentEntry& e : x.components)
              LURAFE_TRY(s.insert_relation_component(x.relation, e.key, e.component));
            return {};
          },
          [&](const op::RemoveRelation& x) -> SceneResult<void> {
            const RelationRecord* r = s.relation(x.relation);
            // A missing relation gives relation_not_found, not a conflict.
            if (!r) return unexpected(SceneError::relation_not_found(x.relation));
            if (!(r->relation == x.value) || !(r->components == x.components))
              return unexpected(conflict("relation changed"));
            LURAFE_TRY(s.take_relation(x.relation));
            return {};
          },
          [&](const op::ReplaceRelation& x) -> SceneResult<void> {
            const RelationRecord* r = s.relation(x.relation);
            if (!r) return unexpected(SceneError::relation_not_found(x.relation));
            // Only the relation value is compared here; its components are not.
            if (!(r->relation == x.before)) return unexpected(conflict("relation changed"));
            LURAFE_TRY(s.replace_relation(x.relation, x.after));
            return {};
          },
      },
      operation);
}

SceneResult<SceneState> ScenePatch::apply(const SceneState& state, std::span<const PatchOperation> operations) {
  // The input state is never changed. At the first failing operation the error is returned and the
  // partly changed copy is discarded.
  SceneState copy = state;
  for (const PatchOperation& o : operations) LURAFE_TRY(apply_operation(copy, o));
  return copy;
}

SceneResult<ScenePatch> ScenePatch::rebase(const ScenePatch& patch, std::shared_ptr<const SceneState> current) {
  // A patch from another document is rejected before anything else is looked at.
  if (patch.document_ != current->document())
    return unexpected(SceneError::invalid("patch belongs to another project"));
  // This compares pointers, not contents. An equal state held in a different object still goes
  // through the full check and replay.
  if (patch.base_.get() == current.get()) return patch;
  // Every observation is checked before any operation is replayed.
  for (const PatchObservation& o : *patch.observations_) LURAFE_TRY(check_observation(*current, o));
  // The operations are applied again to the current state; the old result is not reused.
  SceneState result = LURAFE_TRY(apply(*current, *patch.operations_));
  ScenePatch out;
  out.document_ = current->document();
  out.base_revision_ = current->revision();
  out.base_ = std::move(current);
  out.result_ = std::make_shared<const SceneState>(std::move(result));
  // The vectors are shared, but the identity is recomputed, since the base revision is part of the
  // identity bytes.
  out.observations_ = patch.observations_;
  out.operations_ = patch.operations_;
  out.blobs_ = patch.blobs_;
  out.label_ = patch.label_;
  out.compute_identity();
  return out;
}

SceneResult<void> ScenePatch::check_rebase(const ScenePatch& patch, std::shared_ptr<const SceneState> current) {
  // Runs the full rebase, including the replay, and keeps only whether it succeeded.
  LURAFE_TRY(rebase(patch, std::move(current)));
  return {};
}

SceneResult<std::vector<std::uint8_t>> encode_scene_state(const SceneState& state) {
  return EncodedScene::of(state).to_bytes();
}

}  // namespace lurafe::scene
