/*
 * Answers read queries over one scene revision. A SceneSnapshot pairs a shared SceneState with the
 * blob snapshot taken at the same document and revision, and every lookup goes to that state.
 * EntityRef, PageRef, RelationRef and the lazy RelationsOfKind range hold a plain pointer to the
 * snapshot plus an id, so they must not outlive the snapshot object they came from. Typed
 * component reads go through read<K>, which decodes the stored component against a References
 * context built from the same state and blob set. Relation helpers scan an entity's outgoing index
 * and resolve targets through checked lookups such as analysis_region and text_content.
 */
#include "scene/state/snapshot.h"

#include <fmt/format.h>

#include "scene/state/edit.h"

namespace lurafe::scene {

// Answers reference checks during component decoding. It holds its own shared owners of the state
// and blob set, so it stays valid however the SceneSnapshot that created it is copied or moved.
class SceneSnapshot::References final : public ReferenceContext {
 public:
  References(std::shared_ptr<const SceneState> state, std::shared_ptr<const BlobSet> blobs)
      : state_(std::move(state)), blobs_(std::move(blobs)) {}
  bool has_entity(const EntityId& id) const override { return state_->contains_entity(id); }
  // A snapshot without a blob set reports every blob as absent rather than failing.
  bool has_blob(const BlobId& id) const override { return blobs_ && blobs_->contains(id); }

 private:
  std::shared_ptr<const SceneState> state_;
  std::shared_ptr<const BlobSet> blobs_;
};

// Goes through relation_record, so an id not in this snapshot panics instead of returning an
// error.
const RelationRecord& RelationRef::record() const { return snapshot_->relation_record(id_); }

bool RelationsOfKind::matches(const RelationId& id) const {
  // Whole texts: equal length, then equal bytes; no case folding.
  return snapshot_->relation_record(id).relation.kind.view() == kind_.view();
}

// Settling in the constructor makes begin() land on the first matching relation, or on the end
// position when none match.
RelationsOfKind::Iterator::Iterator(const RelationsOfKind& range, std::size_t at)
    : range_(&range), ids_(range.ids_), at_(at) {
  settle();
}

// Skips ids whose relation kind differs; stopping at ids_.size() is exactly what the sentinel
// comparison treats as the end. Example: kinds [a, b, a] searching for b moves at_ from 0 to 1.
void RelationsOfKind::Iterator::settle() {
  while (at_ < ids_.size() && !range_->matches(ids_[at_])) ++at_;
}

// Only meaningful while the iterator is not at the end; at_ then indexes a matching id.
RelationRef RelationsOfKind::Iterator::operator*() const { return RelationRef(*range_->snapshot_, ids_[at_]); }

RelationsOfKind::Iterator& RelationsOfKind::Iterator::operator++() {
  // Steps past the current match before settling, since settle alone would stop on the same id
  // again.
  ++at_;
  settle();
  return *this;
}

// Refuses a null state, and any state and blob snapshot whose document or revision differ.
SceneResult<SceneSnapshot> SceneSnapshot::create(std::shared_ptr<const SceneState> state,
                                                 BlobSnapshot blobs) {
  if (!state || state->document() != blobs.document || state->revision() != blobs.revision)
    return unexpected(SceneError::invalid("scene state and blob snapshot identify different revisions"));
  SceneSnapshot s;
  // References is built from the still-held state before state is moved into state_; moving first
  // would hand References a null pointer.
  s.refs_ = std::make_shared<References>(state, blobs.blobs);
  s.state_ = std::move(state);
  s.blobs_ = std::move(blobs);
  return s;
}

// Both edits start from this snapshot; only edit_generated attaches a generation to the writes.
SceneEdit SceneSnapshot::edit() const { return SceneEdit(*this, std::nullopt); }
SceneEdit SceneSnapshot::edit_generated(Generation generation) const {
  return SceneEdit(*this, std::move(generation));
}

SceneResult<PageRef> SceneSnapshot::page_ref(const EntityId& id) const {
  // Only page roots qualify; any other entity, even one that exists, yields EntityNotFound.
  if (!state_->is_page(id)) return unexpected(SceneError::entity_not_found(id));
  return PageRef(*this, id);
}

SceneResult<EntityRef> SceneSnapshot::entity(const EntityId& id) const {
  if (!state_->contains_entity(id)) return unexpected(SceneError::entity_not_found(id));
  return EntityRef(*this, id);
}

SceneResult<RelationRef> SceneSnapshot::relation(const RelationId& id) const {
  if (!state_->contains_relation(id)) return unexpected(SceneError::relation_not_found(id));
  return RelationRef(*this, id);
}

const RelationRecord& SceneSnapshot::relation_record(const RelationId& id) const {
  const RelationRecord* r = state_->relation(id);
  if (!r) panic("persistent map key is not present");
  return *r;
}

SceneResult<std::optional<EntityId>> SceneSnapshot::parent(const EntityId& id) const {
  // Page roots have no parent, so their result holds none; the position within the parent is
  // dropped.
  ParentPosition p = LURAFE_TRY(state_->parent_of(id));
  return p.parent;
}

SceneResult<std::vector<EntityId>> SceneSnapshot::children(const EntityId& id) const {
  return state_->children(id);
}

SceneResult<std::vector<EntityId>> SceneSnapshot::subtree_ids(const EntityId& id) const {
  // The ids come back in preorder from the entity's own page record, starting with the entity
  // itself.
  const PageRecord* rec = LURAFE_TRY(state_->page_of_entity(id));
  return rec->collect_subtree(id);
}

SceneResult<std::vector<EntityId>> SceneSnapshot::descendants(const EntityId& id) const {
  std::vector<EntityId> all = LURAFE_TRY(subtree_ids(id));
  // Dropping the first element is safe because a successful subtree walk always begins with the
  // requested entity; a leaf gives an empty list.
  all.erase(all.begin());
  return all;
}

std::vector<RelationRef> SceneSnapshot::outgoing_relations(const EntityId& id) const {
  std::vector<RelationRef> out;
  // Order follows the outgoing index, which keeps each entity's relation ids ascending; an id with
  // no entry gives an empty list.
  for (const RelationId& r : state_->outgoing().get(id)) out.emplace_back(*this, r);
  return out;
}

std::vector<RelationRef> SceneSnapshot::incoming_relations(const EntityId& id) const {
  std::vector<RelationRef> out;
  for (const RelationId& r : state_->incoming().get(id)) out.emplace_back(*this, r);
  return out;
}

RelationsOfKind SceneSnapshot::outgoing_relations_of_kind(const EntityId& id, RelationKind kind) const {
  // The range keeps the index's span for this entity and filters by kind only as it is iterated.
  return RelationsOfKind(*this, state_->outgoing().get(id), std::move(kind));
}

RelationsOfKind SceneSnapshot::incoming_relations_of_kind(const EntityId& id, RelationKind kind) const {
  return RelationsOfKind(*this, state_->incoming().get(id), std::move(kind));
}

std::size_t SceneSnapshot::count_incoming_relations_of_kind(const EntityId& id, const RelationKind& kind) const {
  std::size_t n = 0;
  // Counts by scanning every incoming relation and comparing kind text exactly; no range object is
  // built.
  for (const RelationId& r : state_->incoming().get(id))
    if (relation_record(r).relation.kind.view() == kind.view()) ++n;
  return n;
}

SceneResult<std::optional<TextRecord>> SceneSnapshot::text_source(const EntityId& id) const {
  // Each typed read returns none when the entity lacks the component, and an error when the entity
  // is missing or decoding fails.
  return read<kinds::TextSource>(id);
}
SceneResult<std::optional<TextRecord>> SceneSnapshot::translation(const EntityId& id) const {
  return read<kinds::TextTranslation>(id);
}
SceneResult<std::optional<TextRole>> SceneSnapshot::text_role(const EntityId& id) const {
  return read<kinds::TextRole>(id);
}
SceneResult<std::optional<Typography>> SceneSnapshot::typography(const EntityId& id) const {
  return read<kinds::Typography>(id);
}
SceneResult<std::optional<TextGroup>> SceneSnapshot::text_group(const EntityId& id) const {
  return read<kinds::TextGroup>(id);
}
SceneResult<std::optional<TextLayout>> SceneSnapshot::text_layout_component(const EntityId& id) const {
  return read<kinds::TextLayout>(id);
}
SceneResult<std::optional<Geometry>> SceneSnapshot::geometry(const EntityId& id) const {
  return read<kinds::Geometry>(id);
}
SceneResult<std::optional<Group>> SceneSnapshot::group_component(const EntityId& id) const {
  return read<kinds::Group>(id);
}
SceneResult<std::optional<Region>> SceneSnapshot::analysis_region_component(const EntityId& id) const {
  return read<kinds::Region>(id);
}

SceneResult<std::optional<Asset>> SceneSnapshot::asset(const EntityId& id, std::string_view role) const {
  // Absent Assets, or Assets without the role, both give none; only a missing entity or a decode
  // failure is an error. The role is copied into a std::string for the map lookup.
  std::optional<Assets> assets = LURAFE_TRY(read<kinds::Assets>(id));
  if (!assets) return std::optional<Asset>();
  auto it = assets->entries.find(std::string(role));
  if (it == assets->entries.end()) return std::optional<Asset>();
  return std::optional<Asset>(it->second);
}

SceneResult<Page> PageRef::page() const {
  std::optional<Page> p = LURAFE_TRY(snapshot_->read<kinds::Page>(id_));
  // Unlike the other typed reads, a page without its page component is an error here.
  if (!p) return unexpected(SceneError::invalid("page component is missing"));
  return std::move(*p);
}

SceneResult<EntityRef> SceneSnapshot::verified(const EntityId& id, std::string_view key,
                                               std::string_view label) const {
  // The presence check uses the raw key and does not decode; the label only shapes the error text,
  // as in 'entity X is not text layout'.
  const StoredComponent* c = LURAFE_TRY(state_->entity_component(id, key));
  if (!c) return unexpected(SceneError::invalid(fmt::format("entity {} is not {}", id.to_string(), label)));
  return EntityRef(*this, id);
}

SceneResult<EntityRef> SceneSnapshot::text_layout(const EntityId& id) const {
  // Decoding first lets a malformed component report its decode error before the presence check
  // under kLayerText runs.
  LURAFE_TRY(read<kinds::TextLayout>(id));
  return verified(id, keys::kLayerText, "text layout");
}
SceneResult<EntityRef> SceneSnapshot::text_content(const EntityId& id) const {
  LURAFE_TRY(read<kinds::TextContent>(id));
  return verified(id, keys::kTextContent, "text content");
}
SceneResult<EntityRef> SceneSnapshot::analysis_region(const EntityId& id) const {
  LURAFE_TRY(read<kinds::Region>(id));
  return verified(id, keys::kAnalysisRegion, "analysis region");
}
SceneResult<EntityRef> SceneSnapshot::group(const EntityId& id) const {
  LURAFE_TRY(read<kinds::Group>(id));
  return verified(id, keys::kGroup, "group");
}

SceneResult<Geometry> SceneSnapshot::require_geometry(const EntityRef& e) const {
  // Turns an absent geometry into an error naming the entity, so callers get either a value or a
  // failure.
  std::optional<Geometry> g = LURAFE_TRY(read<kinds::Geometry>(e.id()));
  if (!g)
    return unexpected(SceneError::invalid(fmt::format("entity {} is not geometry", e.id().to_string())));
  return std::move(*g);
}

SceneResult<std::optional<EntityRef>> SceneSnapshot::page_text_group(const EntityId& page,
                                                                     std::string_view language) const {
  // Looks only at the page's direct children and compares language text exactly, so 'en' and 'EN'
  // are different groups.
  std::vector<EntityId> kids = LURAFE_TRY(state_->children(page));
  std::vector<EntityId> kept;
  for (const EntityId& child : kids) {
    std::optional<TextGroup> g = LURAFE_TRY(text_group(child));
    if (g && g->language.text == language) kept.push_back(child);
  }
  if (kept.empty()) return std::optional<EntityRef>();
  // Two or more matching children are reported as an invalid project instead of picking one.
  if (kept.size() > 1)
    return unexpected(SceneError::invalid(
        fmt::format("page {} contains multiple text groups for {}", page.to_string(), language)));
  // The match must also carry the group component, otherwise group() returns its 'is not group'
  // error.
  EntityRef g = LURAFE_TRY(group(kept.front()));
  return std::optional<EntityRef>(g);
}

SceneResult<std::vector<EntityRef>> SceneSnapshot::page_text_groups(const EntityId& page) const {
  std::vector<EntityId> kids = LURAFE_TRY(state_->children(page));
  std::vector<EntityRef> out;
  for (const EntityId& child : kids) {
    // Selects by presence of the text group key without decoding it; each selected child must then
    // pass group(), and the first failure aborts the whole list.
    const StoredComponent* c = LURAFE_TRY(state_->entity_component(child, keys::kTextGroup));
    if (!c) continue;
    out.push_back(LURAFE_TRY(group(child)));
  }
  return out;
}

SceneResult<std::optional<RelationRef>> SceneSnapshot::single_relation(const EntityId& id,
                                                                       std::string_view kind) const {
  std::optional<RelationRef> found;
  // Walks the outgoing relations in ascending id order and compares kind text exactly.
  for (const RelationId& r : state_->outgoing().get(id)) {
    if (relation_record(r).relation.kind.view() != kind) continue;
    // A second match is an error rather than a choice, so callers never depend on which of two
    // relations comes first.
    if (found)
      return unexpected(
          SceneError::invalid(fmt::format("entity {} has multiple {} relations", id.to_string(), kind)));
    found.emplace(*this, r);
  }
  return found;
}

SceneResult<std::optional<RelationRef>> SceneSnapshot::fits_to_relation(const EntityId& id) const {
  return single_relation(id, relation_kinds::kFitsTo);
}
SceneResult<std::optional<RelationRef>> SceneSnapshot::flows_in_relation(const EntityId& id) const {
  return single_relation(id, relation_kinds::kFlowsIn);
}
SceneResult<std::optional<RelationRef>> SceneSnapshot::presents_relation(const EntityId& id) const {
  return single_relation(id, relation_kinds::kPresents);
}
SceneResult<std::optional<RelationRef>> SceneSnapshot::recognized_from_relation(const EntityId& id) const {
  return single_relation(id, relation_kinds::kRecognizedFrom);
}

// ---- EntityRef --------------------------------------------------------------------------------

SceneResult<std::optional<Typography>> EntityRef::typography() const { return snapshot_->typography(id_); }
SceneResult<std::optional<TextRecord>> EntityRef::translation() const { return snapshot_->translation(id_); }
SceneResult<std::optional<TextRole>> EntityRef::text_role() const { return snapshot_->text_role(id_); }
SceneResult<std::optional<TextRecord>> EntityRef::text_source() const { return snapshot_->text_source(id_); }
SceneResult<std::optional<TextGroup>> EntityRef::text_group() const { return snapshot_->text_group(id_); }

SceneResult<std::vector<EntityRef>> EntityRef::text_group_members() const {
  // The entity must carry a text group component; any other entity, such as a text content entity,
  // gets the 'is not a page text group' error.
  std::optional<TextGroup> g = LURAFE_TRY(text_group());
  if (!g)
    return unexpected(SceneError::invalid(fmt::format("group {} is not a page text group", id_.to_string())));
  std::vector<EntityId> kids = LURAFE_TRY(snapshot_->children(id_));
  std::vector<EntityRef> out;
  // Each child must pass text_layout; the first child that does not aborts the call, so a partial
  // member list is never returned.
  for (const EntityId& child : kids) out.push_back(LURAFE_TRY(snapshot_->text_layout(child)));
  return out;
}

namespace {
// No relation gives none; a relation whose target is not an analysis region is an error, not none.
SceneResult<std::optional<EntityRef>> region_target(const SceneSnapshot& s,
                                                    const std::optional<RelationRef>& r) {
  if (!r) return std::optional<EntityRef>();
  EntityRef e = LURAFE_TRY(s.analysis_region(r->record().relation.target));
  return std::optional<EntityRef>(e);
}
}  // namespace

SceneResult<std::optional<EntityRef>> EntityRef::fits_to_target() const {
  std::optional<RelationRef> r = LURAFE_TRY(snapshot_->fits_to_relation(id_));
  return region_target(*snapshot_, r);
}

SceneResult<std::optional<EntityRef>> EntityRef::flows_in_region() const {
  std::optional<RelationRef> r = LURAFE_TRY(snapshot_->flows_in_relation(id_));
  // The flows-in relation wins when present; otherwise the fits-to target is used. Example:
  // fits-to box plus flows-in bubble resolves to bubble, fits-to box alone resolves to box.
  if (r) return region_target(*snapshot_, r);
  return fits_to_target();
}

SceneResult<std::optional<EntityRef>> EntityRef::recognized_from_region() const {
  std::optional<RelationRef> r = LURAFE_TRY(snapshot_->recognized_from_relation(id_));
  return region_target(*snapshot_, r);
}

SceneResult<EntityRef> EntityRef::presented_content() const {
  std::optional<RelationRef> r = LURAFE_TRY(snapshot_->presents_relation(id_));
  // A text layer without a presents relation is an error; with one, the target must carry text
  // content.
  if (!r) return unexpected(SceneError::invalid(fmt::format("text layer {} has no content", id_.to_string())));
  return snapshot_->text_content(r->record().relation.target);
}

}  // namespace lurafe::scene
