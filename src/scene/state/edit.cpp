/*
 * Collects one edit of a scene on a working copy of a base snapshot's state. Each mutating method
 * checks its input, applies the change to working_, and appends the matching PatchOperation to
 * operations_. Where the change depends on what the base state held, it also records an
 * observation: the page order stamp, a parent's children, a page's change stamp or a component
 * digest. Entities whose kinds may have changed are added to touched_. finish consumes the edit,
 * checks their schema and every relation touching them, and builds a ScenePatch from the base
 * state, the working state, the observations, the operations and the pending blobs. Origins are
 * stamped as generated when the edit has a generation and as user otherwise, and pipeline edits
 * must also pass the ownership checks.
 */
#include "scene/state/edit.h"

#include <algorithm>

#include <fmt/format.h>

#include "scene/state/schema.h"

namespace lurafe::scene {

namespace k = keys;

// Blobs added during this edit count before the base snapshot's blob set. A null blob set answers
// false.
bool SceneEdit::References::has_blob(const BlobId& id) const {
  for (const PendingBlob& b : edit_->pending_)
    if (b.id == id) return true;
  return edit_->base_.blobs().blobs && edit_->base_.blobs().blobs->contains(id);
}

// working_ starts as a copy of the base state. All later reads for checks go to working_, and
// observations go to base_.
SceneEdit::SceneEdit(const SceneSnapshot& base, std::optional<Generation> generation)
    : base_(base), working_(base.state()), generation_(std::move(generation)) {}

Origin SceneEdit::own_origin() const {
  return generation_ ? Origin::generated(*generation_) : Origin::user();
}

SceneResult<StoredComponent> SceneEdit::origin_component() const {
  return build<kinds::EntityOrigin>(EntityOrigin{own_origin()}, references());
}

// The excluded id is left out first, so a move is placed among the other siblings. Example:
// siblings [A, B, C] and A moved After C gives the list [B, C], so C is at 1 and the result is 2.
SceneResult<std::size_t> SceneEdit::resolve(std::span<const EntityId> siblings, const SiblingPosition& p,
                                            const std::optional<EntityId>& excluded) const {
  std::vector<EntityId> list;
  list.reserve(siblings.size());
  for (const EntityId& id : siblings)
    if (!excluded || id != *excluded) list.push_back(id);
  switch (p.kind) {
    case SiblingPosition::Kind::Start:
      return std::size_t{0};
    case SiblingPosition::Kind::End:
      return list.size();
    case SiblingPosition::Kind::Before:
    case SiblingPosition::Kind::After: {
      auto it = std::find(list.begin(), list.end(), p.anchor);
      // The anchor must be in the filtered list, so an anchor equal to the excluded id also fails
      // here.
      if (it == list.end())
        return unexpected(SceneError::invalid(p.kind == SiblingPosition::Kind::Before
                                                  ? "before anchor is not a sibling"
                                                  : "after anchor is not a sibling"));
      const auto i = static_cast<std::size_t>(it - list.begin());
      return p.kind == SiblingPosition::Kind::Before ? i : i + 1;
    }
  }
  // Reached only if the kind is not one of the four enum values.
  return std::size_t{0};
}

// ---- structure --------------------------------------------------------------------------------

SceneResult<EntityId> SceneEdit::create_page(const Page& value, SiblingPosition position) {
  // Inserting depends on the base page order, so a patch built on a different order can be
  // detected.
  observe(obs::PageOrder{base_.state().page_order_stamp()});
  const EntityId page = EntityId::generate();
  // The position is resolved against the working order, which includes pages already added or
  // moved in this edit.
  const std::size_t at = LURAFE_TRY(resolve(working_.page_order(), position, std::nullopt));
  ComponentList list;
  list.put(k::key(k::kPage), LURAFE_TRY(build<kinds::Page>(value, references())));
  list.put(k::key(k::kEntityOrigin), LURAFE_TRY(origin_component()));
  LURAFE_TRY(working_.insert_page(page, at, list));
  // The operation keeps the resolved index and the full component list that the page was created
  // with.
  operations_.push_back(op::CreatePage{page, static_cast<std::uint32_t>(at), std::move(list)});
  return page;
}

SceneResult<void> SceneEdit::set_page(const EntityId& page, const Page& value) {
  // put_component would also accept entities that are not pages, hence this explicit check.
  if (!working_.is_page(page)) return unexpected(SceneError::entity_not_found(page));
  StoredComponent c = LURAFE_TRY(build<kinds::Page>(value, references()));
  return put_component(ComponentOwner::of(page), k::key(k::kPage), std::move(c));
}

SceneResult<EntityId> SceneEdit::create_entity(const EntityId& parent, SiblingPosition position) {
  // Fails when the parent is unknown, and finds the page the new child will live on.
  const EntityId page = LURAFE_TRY(working_.page_id_of(parent));
  // A parent created in this edit has no base children to observe.
  if (base_.state().contains_entity(parent))
    observe(obs::EntityChildren{parent, LURAFE_TRY(base_.state().children(parent))});
  const std::vector<EntityId> siblings = LURAFE_TRY(working_.children(parent));
  const std::size_t at = LURAFE_TRY(resolve(siblings, position, std::nullopt));
  const EntityId entity = EntityId::generate();
  ComponentList list;
  list.put(k::key(k::kEntityOrigin), LURAFE_TRY(origin_component()));
  LURAFE_TRY(working_.insert_entity(page, entity, parent, at, list));
  operations_.push_back(op::CreateEntity{page, entity, parent, static_cast<std::uint32_t>(at), std::move(list)});
  return entity;
}

SceneResult<void> SceneEdit::move_entity(const EntityId& entity, std::optional<EntityId> new_parent,
                                         SiblingPosition position) {
  const EntityId page = LURAFE_TRY(working_.page_id_of(entity));
  // A page is its own page id, so this branch handles reordering among pages only.
  if (page == entity) {
    if (new_parent) return unexpected(SceneError::invalid("pages must remain at the project root"));
    const ParentPosition at = LURAFE_TRY(working_.parent_of(entity));
    // The page is excluded from the order, so a position is counted among the other pages.
    const std::size_t to = LURAFE_TRY(resolve(working_.page_order(), position, entity));
    // An unchanged position returns before any observation or operation is recorded.
    if (to == at.position) return {};
    observe(obs::PageOrder{base_.state().page_order_stamp()});
    LURAFE_TRY(working_.move_page(entity, to));
    operations_.push_back(
        op::MovePage{entity, static_cast<std::uint32_t>(at.position), static_cast<std::uint32_t>(to)});
    return {};
  }
  if (!new_parent) return unexpected(SceneError::invalid("only pages may use the project root"));
  const EntityId to_page = LURAFE_TRY(working_.page_id_of(*new_parent));
  // The subtree is collected from this page's record, so only a target on the same page can lie
  // inside it. That includes the entity itself, so moving an entity under itself is refused as a
  // cycle.
  if (to_page == page) {
    const PageRecord* rec = LURAFE_TRY(working_.page_record(page));
    const std::vector<EntityId> subtree = LURAFE_TRY(rec->collect_subtree(entity));
    if (std::find(subtree.begin(), subtree.end(), *new_parent) != subtree.end())
      return unexpected(SceneError::hierarchy_cycle());
  }
  const ParentPosition at = LURAFE_TRY(working_.parent_of(entity));
  const std::vector<EntityId> siblings = LURAFE_TRY(working_.children(*new_parent));
  const std::size_t to = LURAFE_TRY(resolve(siblings, position, entity));
  // A move to the same parent and index is a no-op and records nothing.
  if (at.parent == *new_parent && at.position == to) return {};
  // Both the old and the new parent's base child lists are observed, when those parents exist in
  // the base.
  for (const EntityId& p : {*at.parent, *new_parent}) {
    if (base_.state().contains_entity(p)) observe(obs::EntityChildren{p, LURAFE_TRY(base_.state().children(p))});
  }
  LURAFE_TRY(working_.move_in_hierarchy(entity, *new_parent, to));
  touch(entity);
  operations_.push_back(op::MoveEntity{entity, page, *at.parent, static_cast<std::uint32_t>(at.position), to_page,
                                       *new_parent, static_cast<std::uint32_t>(to)});
  return {};
}

SceneResult<void> SceneEdit::remove_one(const EntityId& entity) {
  const EntityId page = LURAFE_TRY(working_.page_id_of(entity));
  // The parent and position are read before removal, because they are gone once the entity is
  // removed.
  const ParentPosition at = LURAFE_TRY(working_.parent_of(entity));
  if (page == entity) {
    // Removing a page yields its whole record, and the operation keeps the components of the
    // page's root node.
    PageRecord removed = LURAFE_TRY(working_.remove_page(entity));
    ComponentList list = removed.node(removed.root).components;
    operations_.push_back(op::RemovePage{entity, static_cast<std::uint32_t>(at.position), std::move(list)});
    return {};
  }
  EntityNode removed = LURAFE_TRY(working_.remove_leaf(entity));
  operations_.push_back(op::RemoveEntity{page, entity, *at.parent, static_cast<std::uint32_t>(at.position),
                                         std::move(removed.components)});
  return {};
}

SceneResult<void> SceneEdit::remove_relation(const RelationId& id) {
  const RelationRecord* r = working_.relation(id);
  if (!r) return unexpected(SceneError::relation_not_found(id));
  // The relation's own origin decides whether a pipeline edit may remove it.
  LURAFE_TRY(check_component_authority(r->relation.origin));
  RelationRecord taken = LURAFE_TRY(working_.take_relation(id));
  operations_.push_back(op::RemoveRelation{id, std::move(taken.relation), std::move(taken.components)});
  return {};
}

SceneResult<void> SceneEdit::remove_entity(const EntityId& entity, RemovalMode mode) {
  const EntityId page = LURAFE_TRY(working_.page_id_of(entity));
  const bool is_root = page == entity;
  if (!is_root) {
    // Only non-root entities are checked here. An entity that holds a text group component cannot
    // be removed in any mode.
    const StoredComponent* g = LURAFE_TRY(working_.entity_component(entity, k::kTextGroup));
    if (g) return unexpected(SceneError::invalid("a page text group cannot be removed"));
  }
  // The base page's change stamp is observed only when that page exists in the base.
  if (auto rec = base_.state().page_record(page)) observe(obs::PageStamp{page, (*rec)->change_stamp});
  if (is_root) observe(obs::PageOrder{base_.state().page_order_stamp()});
  const PageRecord* rec = LURAFE_TRY(working_.page_record(page));
  const std::vector<EntityId> subtree = LURAFE_TRY(rec->collect_subtree(entity));
  if (is_pipeline()) {
    // A pipeline edit must own every entity in the subtree, even in Leaf mode, where the subtree
    // holds the entity alone.
    for (const EntityId& id : subtree) LURAFE_TRY(check_entity_removal(id));
  }
  const std::vector<EntityId> children = LURAFE_TRY(working_.children(entity));
  if (mode == RemovalMode::PromoteChildren && is_root && !children.empty())
    return unexpected(SceneError::invalid("page children cannot be promoted"));
  if (mode == RemovalMode::Leaf && !children.empty()) return unexpected(SceneError::non_empty_entity(entity));
  // Relations are gathered over the whole subtree. In PromoteChildren mode this includes the
  // children, so a relation on a child also blocks the removal.
  std::set<RelationId> incident;
  for (const EntityId& id : subtree) {
    for (const RelationId& r : working_.outgoing().get(id)) incident.insert(r);
    for (const RelationId& r : working_.incoming().get(id)) incident.insert(r);
  }
  if (mode != RemovalMode::Subtree && !incident.empty())
    return unexpected(SceneError::incident_relations(entity));
  // Removed entities leave touched_, so finish does not check the schema of entities that no
  // longer exist. In the other modes only the entity itself goes, and promoted children keep
  // whatever touch they had.
  if (mode == RemovalMode::Subtree) {
    for (const EntityId& id : subtree) touched_.erase(id);
  } else {
    touched_.erase(entity);
  }
  switch (mode) {
    case RemovalMode::Leaf:
      return remove_one(entity);
    case RemovalMode::Subtree:
      // Relations go before entities. The subtree is then walked backwards, so that, with parents
      // listed before their descendants, each entity is a leaf by the time it is removed.
      for (const RelationId& r : incident) LURAFE_TRY(remove_relation(r));
      for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) LURAFE_TRY(remove_one(*it));
      return {};
    case RemovalMode::PromoteChildren: {
      const ParentPosition at = LURAFE_TRY(working_.parent_of(entity));
      if (!at.parent) return unexpected(SceneError::invalid("page cannot be promoted"));
      // The children take the removed entity's slot, in order. Example: parent children [X, E, Y],
      // with E having children c1 and c2 and E at 1. c1 is moved to 1 and c2 to 2, giving [X, c1,
      // c2, E, Y], and removing E leaves [X, c1, c2, Y].
      for (std::size_t i = 0; i < children.size(); ++i) {
        const ParentPosition from = LURAFE_TRY(working_.parent_of(children[i]));
        LURAFE_TRY(working_.move_in_hierarchy(children[i], *at.parent, at.position + i));
        operations_.push_back(op::MoveEntity{children[i], page, *from.parent,
                                             static_cast<std::uint32_t>(from.position), page, *at.parent,
                                             static_cast<std::uint32_t>(at.position + i)});
      }
      return remove_one(entity);
    }
  }
  return {};
}

SceneResult<RelationId> SceneEdit::create_relation(std::string_view kind, const EntityId& source,
                                                   const EntityId& target) {
  if (!working_.contains_entity(source)) return unexpected(SceneError::entity_not_found(source));
  if (!working_.contains_entity(target)) return unexpected(SceneError::entity_not_found(target));
  const RelationId id = RelationId::generate();
  // The kind text is taken unchecked here; validate_new_relation decides whether it and the
  // relation are acceptable.
  Relation value{own_origin(), RelationKind::unchecked(std::string(kind)), source, target};
  const References refs = references();
  // Entity existence is answered through references(), the same source that finish uses.
  LURAFE_TRY(validate_new_relation(working_, value, [&](const EntityId& e) { return refs.has_entity(e); }));
  LURAFE_TRY(working_.insert_relation(id, value));
  operations_.push_back(op::CreateRelation{id, std::move(value), {}});
  return id;
}

// ---- components -------------------------------------------------------------------------------

SceneResult<const StoredComponent*> SceneEdit::component(const ComponentOwner& owner, std::string_view key) const {
  // Reads the working state, so reads see writes made earlier in this edit.
  return working_.component(owner, key);
}

SceneResult<void> SceneEdit::observe_component(const ComponentOwner& owner, const ComponentKey& key) {
  const SceneState& b = base_.state();
  // Entities and relations that are absent from the base have nothing to observe, so nothing is
  // recorded.
  if (owner.kind == ComponentOwner::Kind::Entity && !b.contains_entity(owner.entity)) return {};
  if (owner.kind == ComponentOwner::Kind::Relation && !b.contains_relation(owner.relation)) return {};
  const StoredComponent* c = LURAFE_TRY(b.component(owner, key.view()));
  std::optional<Digest32> digest;
  // A component absent from the base is recorded as an empty digest, so its absence is observed
  // too.
  if (c) digest = c->digest();
  observe(obs::ComponentDigest{owner, key, digest});
  return {};
}

SceneResult<void> SceneEdit::observe_assets(const EntityId& entity) {
  return observe_component(ComponentOwner::of(entity), k::key(k::kAssets));
}

SceneResult<void> SceneEdit::observe_entity_page(const EntityId& entity) {
  const EntityId page = LURAFE_TRY(working_.page_id_of(entity));
  std::optional<std::uint64_t> stamp;
  // The stamp is taken from the working copy's page record, and is left empty when that record is
  // not found.
  if (auto rec = working_.page_record(page)) stamp = (*rec)->change_stamp;
  observe(obs::PageStamp{page, stamp});
  return {};
}

SceneResult<void> SceneEdit::put_component(const ComponentOwner& owner, const ComponentKey& key,
                                           std::optional<StoredComponent> value) {
  const StoredComponent* current = LURAFE_TRY(working_.component(owner, key.view()));
  // Removing something that is absent, or writing an equal value, records no operation.
  if (!current && !value) return {};
  if (current && value && *current == *value) return {};
  std::optional<StoredComponent> before;
  // The old value is copied before working_ is overwritten, because the operation carries both
  // before and after.
  if (current) before = *current;
  LURAFE_TRY(working_.put_component(owner, key, value));
  operations_.push_back(op::SetComponent{owner, key, std::move(before), std::move(value)});
  return {};
}

SceneResult<void> SceneEdit::set_group(const EntityId& entity, Group value) {
  return write_stamped<kinds::Group>(entity, std::move(value));
}

SceneResult<void> SceneEdit::set_visibility(const EntityId& entity, Visibility value) {
  return write_stamped<kinds::Visibility>(entity, std::move(value));
}

SceneResult<void> SceneEdit::add_asset(const EntityId& entity, std::string role, std::string media_type,
                                       AssetMetadata metadata, Bytes bytes) {
  // The blob id is the digest of its bytes. The bytes wait in pending_ until finish hands them to
  // the patch.
  const BlobId blob = BlobId::digest_of(bytes.span());
  pending_.push_back(PendingBlob{blob, std::move(bytes)});
  const StoredComponent* current = LURAFE_TRY(working_.entity_component(entity, k::kAssets));
  Assets assets;
  // An entity without an Assets component starts from an empty map.
  if (current) assets = LURAFE_TRY(decoded<kinds::Assets>(*current, references()));
  // Only replacing an existing role needs authority. A new role is always stamped with this edit's
  // origin.
  if (auto it = assets.entries.find(role); it != assets.entries.end())
    LURAFE_TRY(check_component_authority(it->second.origin));
  LURAFE_TRY(observe_assets(entity));
  assets.entries[role] = Asset{own_origin(), blob, std::move(media_type), std::move(metadata)};
  StoredComponent built = LURAFE_TRY(build<kinds::Assets>(assets, references()));
  LURAFE_TRY(put_component(ComponentOwner::of(entity), k::key(k::kAssets), std::move(built)));
  // Assets decide what kind of entity this is, so finish() checks it like any other written kind.
  touch(entity);
  return {};
}

SceneResult<void> SceneEdit::remove_asset(const EntityId& entity, std::string_view role) {
  const StoredComponent* current = LURAFE_TRY(working_.entity_component(entity, k::kAssets));
  if (!current) return {};
  Assets assets = LURAFE_TRY(decoded<kinds::Assets>(*current, references()));
  auto it = assets.entries.find(std::string(role));
  if (it == assets.entries.end()) return {};
  LURAFE_TRY(check_component_authority(it->second.origin));
  LURAFE_TRY(observe_assets(entity));
  assets.entries.erase(it);
  // When the last role goes, the component is removed instead of being stored with an empty map.
  if (assets.entries.empty()) {
    LURAFE_TRY(put_component(ComponentOwner::of(entity), k::key(k::kAssets), std::nullopt));
  } else {
    StoredComponent built = LURAFE_TRY(build<kinds::Assets>(assets, references()));
    LURAFE_TRY(put_component(ComponentOwner::of(entity), k::key(k::kAssets), std::move(built)));
  }
  touch(entity);
  return {};
}

// ---- ownership --------------------------------------------------------------------------------

SceneResult<void> SceneEdit::check_component_authority(const std::optional<Origin>& stamp) const {
  // Only a pipeline edit is restricted, and only for a value that carries an origin, unless
  // replace_ is set.
  if (!is_pipeline() || replace_ || !stamp) return {};
  // User-owned values stay closed to a pipeline edit even when take_over_ is set.
  if (stamp->is_user())
    return unexpected(SceneError::authorship("pipeline cannot overwrite or remove a user-owned component"));
  if (take_over_) return {};
  const std::string_view owner = stamp->generation->producer.view();
  const std::string_view self = generation_->producer.view();
  // A producer may always overwrite its own values. Another producer's values need take_over_.
  if (owner == self) return {};
  return unexpected(SceneError::authorship(fmt::format("producer {} owns this component, not {}", owner, self)));
}

SceneResult<void> SceneEdit::check_entity_removal(const EntityId& entity) const {
  const StoredComponent* c = LURAFE_TRY(working_.entity_component(entity, k::kEntityOrigin));
  // Every entity must carry an origin before a pipeline edit may remove it.
  if (!c) return unexpected(SceneError::invalid("entity lifecycle origin is missing"));
  EntityOrigin o = LURAFE_TRY(decoded<kinds::EntityOrigin>(*c, references()));
  if (o.origin.is_user())
    return unexpected(SceneError::authorship(fmt::format("pipeline cannot remove user-owned entity {}", entity.to_string())));
  const std::string_view owner = o.origin.generation->producer.view();
  const std::string_view self = generation_->producer.view();
  // Unlike component authority, neither take_over_ nor replace_ is consulted here: the producer
  // must match.
  if (owner != self)
    return unexpected(SceneError::authorship(
        fmt::format("producer {} owns entity {}, not {}", owner, entity.to_string(), self)));
  return {};
}

SceneResult<void> SceneEdit::claim_entity(const EntityId& entity) {
  if (is_pipeline()) return unexpected(SceneError::authorship("pipeline edits cannot claim user entity ownership"));
  // Rewrites the entity's origin to the user. put_component makes this a no-op when the origin is
  // already equal.
  StoredComponent c = LURAFE_TRY(build<kinds::EntityOrigin>(EntityOrigin{Origin::user()}, references()));
  return put_component(ComponentOwner::of(entity), k::key(k::kEntityOrigin), std::move(c));
}

// ---- text groups and layers -------------------------------------------------------------------

SceneResult<EntityId> SceneEdit::write_text_content(const EntityId& parent, SiblingPosition position) {
  // create_entity gives the entity its origin, and the TextContent component is then stamped with
  // the same origin.
  const EntityId id = LURAFE_TRY(create_entity(parent, position));
  LURAFE_TRY(write_stamped<kinds::TextContent>(id, TextContent{own_origin()}));
  touch(id);
  return id;
}

SceneResult<EntityId> SceneEdit::write_text_layers(const EntityId& page, const LanguageTag& language,
                                                   SiblingPosition position, const EntityId& text_entity,
                                                   TextLayout layout) {
  if (!working_.is_page(page)) return unexpected(SceneError::entity_not_found(page));
  std::vector<EntityId> groups;
  // Only the page's direct children are searched, and groups match on the exact language text.
  for (const EntityId& child : LURAFE_TRY(working_.children(page))) {
    const StoredComponent* c = LURAFE_TRY(working_.entity_component(child, k::kTextGroup));
    if (!c) continue;
    TextGroup g = LURAFE_TRY(decoded<kinds::TextGroup>(*c, references()));
    if (g.language.text == language.text) groups.push_back(child);
  }
  if (groups.size() > 1)
    return unexpected(SceneError::invalid(fmt::format("page contains multiple text groups for {}", language.text)));
  EntityId group;
  if (groups.empty()) {
    // A new group goes at the end of the page and gets a name, visibility, and its TextGroup
    // component before it is touched.
    group = LURAFE_TRY(create_entity(page, SiblingPosition::end()));
    LURAFE_TRY(set_group(group, Group{own_origin(), fmt::format("Text · {}", language.text)}));
    LURAFE_TRY(set_visibility(group, Visibility{own_origin(), true, 1.0f}));
    StoredComponent tg = LURAFE_TRY(build<kinds::TextGroup>(TextGroup{language}, references()));
    LURAFE_TRY(put_component(ComponentOwner::of(group), k::key(k::kTextGroup), std::move(tg)));
    touch(group);
  } else {
    group = groups.front();
    // A user edit that reuses an existing group takes ownership of it.
    if (!is_pipeline()) LURAFE_TRY(claim_entity(group));
  }
  const EntityId layer = LURAFE_TRY(create_entity(group, position));
  LURAFE_TRY(write_stamped<kinds::TextLayout>(layer, std::move(layout)));
  touch(layer);
  // The presents relation runs from the new layer to the text entity, and create_relation fails if
  // that entity does not exist.
  LURAFE_TRY(create_relation(relation_kinds::kPresents, layer, text_entity));
  return layer;
}

// ---- finish -----------------------------------------------------------------------------------

SceneResult<ScenePatch> SceneEdit::finish(SceneEdit edit) {
  // touched_ has already lost removed entities, so each id checked here still exists in the
  // working state.
  for (const EntityId& id : edit.touched_) LURAFE_TRY(validate_schema(edit.working_, id));
  std::set<RelationId> relations;
  // Relations touching a touched entity are checked again, because a schema change at one end can
  // make them invalid.
  for (const EntityId& id : edit.touched_) {
    for (const RelationId& r : edit.working_.outgoing().get(id)) relations.insert(r);
    for (const RelationId& r : edit.working_.incoming().get(id)) relations.insert(r);
  }
  const References refs = edit.references();
  const EntityExists exists = [&](const EntityId& e) { return refs.has_entity(e); };
  for (const RelationId& r : relations) {
    const RelationRecord* rec = edit.working_.relation(r);
    // Each gathered id comes from the working indices, so a missing record is reported as not
    // found.
    if (!rec) return unexpected(SceneError::relation_not_found(r));
    LURAFE_TRY(validate_relations(edit.working_, rec->relation, exists));
  }
  // The observations are copied into the vector form that ScenePatch::create takes.
  std::vector<PatchObservation> observations(edit.observations_.begin(), edit.observations_.end());
  return ScenePatch::create(edit.base_.shared_state(), std::move(edit.working_), std::move(observations),
                            std::move(edit.operations_), std::move(edit.pending_));
}

}  // namespace lurafe::scene
