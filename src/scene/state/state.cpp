/*
 * Stores the editable scene: pages in a display order, each page a tree of entity nodes in a slot
 * map, relations between entities with source and target indexes, and components on the project,
 * entities and relations. Each page record keeps an id-to-slot map and a component-key-to-slot-set
 * index that its inserts, removals and attaches update in step with the tree. SceneState maps
 * every entity id to its page id, so lookups go id to page to record to node. Many mutations check
 * against the shared record first and only then take mutable access through page_record_mut or
 * relation_mut, which clear the record's encoded field; page changes bump change_stamp, relation
 * changes bump their endpoint pages, and order changes bump page_order_stamp_.
 */
#include "scene/state/state.h"

#include <algorithm>

namespace lurafe::scene {

// ---- PageRecord -------------------------------------------------------------------------------

PageRecord PageRecord::with_root(const EntityId& page, ComponentList root_components) {
  // The page id becomes the root node with no parent; the ids map and component index are filled
  // so the root is found like any other entity.
  PageRecord rec;
  rec.root = rec.entities.insert(EntityNode{{}, page, std::nullopt, std::move(root_components)});
  rec.ids.emplace(page, rec.root);
  rec.index_components(rec.root);
  return rec;
}

std::optional<SlotKey> PageRecord::key_of(const EntityId& id) const {
  const SlotKey* key = ids.find(id);
  if (!key) return std::nullopt;
  return *key;
}

SceneResult<const EntityNode*> PageRecord::entity(const EntityId& id) const {
  auto key = key_of(id);
  if (!key) return unexpected(SceneError::entity_not_found(id));
  return &node(*key);
}

// Keeps the stored child order, which is the order that positions in insert and move calls refer
// to.
std::vector<EntityId> PageRecord::child_ids(const EntityNode& n) const {
  std::vector<EntityId> out;
  out.reserve(n.children.size());
  for (SlotKey k : n.children) out.push_back(node(k).id);
  return out;
}

// Iterative preorder walk from start: children are pushed in reverse so the first child is popped
// next. Example: R with children A and B, A with child C, gives R, A, C, B.
std::vector<SlotKey> PageRecord::subtree_keys(SlotKey start) const {
  std::vector<SlotKey> out;
  std::vector<SlotKey> stack{start};
  while (!stack.empty()) {
    SlotKey k = stack.back();
    stack.pop_back();
    out.push_back(k);
    const EntityNode& n = node(k);
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

SceneResult<std::vector<EntityId>> PageRecord::collect_subtree(const EntityId& id) const {
  auto key = key_of(id);
  if (!key) return unexpected(SceneError::entity_not_found(id));
  std::vector<EntityId> out;
  for (SlotKey k : subtree_keys(*key)) out.push_back(node(k).id);
  return out;
}

// The same preorder as subtree_keys, started at the root and pre-sized to the page's entity count.
std::vector<EntityId> PageRecord::entity_ids() const {
  std::vector<EntityId> out;
  out.reserve(entities.size());
  std::vector<SlotKey> stack{root};
  while (!stack.empty()) {
    SlotKey k = stack.back();
    stack.pop_back();
    const EntityNode& n = node(k);
    out.push_back(n.id);
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// A key absent from the index means no entity on the page carries that component, because emptied
// slot sets are erased.
bool PageRecord::entity_has(SlotKey key, std::string_view component) const {
  auto it = component_index.find(component);
  return it != component_index.end() && it->second.count(key) != 0;
}

// Filters a full preorder walk of the page rather than reading the slot set directly, so the
// result comes in tree order; the cost grows with the page size, not the match count.
std::vector<EntityId> PageRecord::entities_with_component(std::string_view key) const {
  auto it = component_index.find(key);
  if (it == component_index.end()) return {};
  std::vector<EntityId> out;
  for (SlotKey k : subtree_keys(root)) {
    if (it->second.count(k)) out.push_back(node(k).id);
  }
  return out;
}

// Adds the node's slot to the set of every component key it carries, creating the set on first
// use.
void PageRecord::index_components(SlotKey key) {
  for (const ComponentEntry& e : node(key).components) {
    auto it = component_index.find(e.key.view());
    if (it == component_index.end()) it = component_index.emplace(e.key.text(), SlotKeySet{}).first;
    it->second.insert(key);
  }
}

// Mirror of index_components; a set emptied here is erased, so a present key always has at least
// one holder.
void PageRecord::unindex_components(SlotKey key) {
  for (const ComponentEntry& e : node(key).components) {
    auto it = component_index.find(e.key.view());
    if (it == component_index.end()) continue;
    it->second.erase(key);
    if (it->second.empty()) component_index.erase(it);
  }
}

// Cuts a subtree out of the page and returns it in preorder, the root first with no parent and
// every other entry naming its parent's id, which is the shape check_attach accepts.
SceneResult<std::vector<DetachedEntity>> PageRecord::detach_subtree(const EntityId& id) {
  auto key = key_of(id);
  if (!key) return unexpected(SceneError::entity_not_found(id));
  // The page root cannot be detached.
  if (*key == root) return unexpected(SceneError::invalid("a page root cannot move into another page"));
  const EntityNode& n = node(*key);
  if (!n.parent) panic("non-root entity has a parent");
  auto& siblings = node_mut(*n.parent).children;
  auto pos = std::find(siblings.begin(), siblings.end(), *key);
  if (pos == siblings.end()) panic("parent and child indexes agree");
  // Unlinked from the parent first; the nodes themselves stay in place for the collection below.
  siblings.erase(pos);

  const std::vector<SlotKey> keys = subtree_keys(*key);
  std::vector<DetachedEntity> out;
  out.reserve(keys.size());
  for (SlotKey k : keys) {
    const EntityNode& e = node(k);
    std::optional<EntityId> parent;
    if (k != *key) parent = node(*e.parent).id;
    out.push_back(DetachedEntity{e.id, parent, e.components});
  }
  // Removal walks the preorder list backwards, so each node goes after all of its descendants;
  // each step clears the index entries and id mapping while node() still resolves the slot, then
  // frees it.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    unindex_components(*it);
    ids.erase(node(*it).id);
    entities.remove(*it);
  }
  // One stamp bump covers the whole subtree.
  change_stamp += 1;
  return out;
}

// Validates without changing anything: the parent must be on this page, the position may equal the
// child count to append, the list must be non-empty, and no id may already be on the page.
SceneResult<void> PageRecord::check_attach(const EntityId& parent, std::size_t position,
                                           std::span<const DetachedEntity> subtree) const {
  auto pk = key_of(parent);
  if (!pk) return unexpected(SceneError::entity_not_found(parent));
  if (position > node(*pk).children.size())
    return unexpected(SceneError::invalid("entity move position is out of range"));
  if (subtree.empty()) return unexpected(SceneError::invalid("invalid detached subtree"));
  for (const DetachedEntity& d : subtree) {
    if (ids.count(d.id)) return unexpected(SceneError::invalid("invalid detached subtree"));
  }
  // Each non-root entry's parent must appear earlier in the list, exactly one entry may lack a
  // parent, and no id may repeat. Example: A (root), C with parent B, B with parent A fails at C
  // as not preorder.
  std::unordered_map<EntityId, bool, IdHasher> seen;
  bool have_root = false;
  for (const DetachedEntity& d : subtree) {
    if (d.parent) {
      if (!seen.count(*d.parent))
        return unexpected(SceneError::invalid("detached subtree is not in preorder"));
    } else {
      if (have_root) return unexpected(SceneError::invalid("detached subtree has multiple roots"));
      have_root = true;
    }
    // A repeated id inside the list would attach twice.
    if (!seen.emplace(d.id, true).second)
      return unexpected(SceneError::invalid("invalid detached subtree"));
  }
  return {};
}

SceneResult<void> PageRecord::attach_subtree(const EntityId& parent, std::size_t position,
                                             std::vector<DetachedEntity> subtree) {
  // Every check runs before the first change, so a refused subtree leaves the page as it was.
  LURAFE_TRY(check_attach(parent, position, subtree));
  // Cannot fail here: check_attach already confirmed the parent is on this page.
  const SlotKey parent_key = *key_of(parent);
  std::unordered_map<EntityId, SlotKey, IdHasher> placed;
  std::optional<SlotKey> subtree_root;
  for (DetachedEntity& d : subtree) {
    // placed maps each attached id to its new slot; preorder guarantees a parent is placed before
    // its children, so at() finds it.
    SlotKey parent_slot = d.parent ? placed.at(*d.parent) : parent_key;
    SlotKey k = entities.insert(EntityNode{{}, d.id, parent_slot, std::move(d.components)});
    ids.emplace(d.id, k);
    placed.emplace(d.id, k);
    // Non-root entries are appended to their parent in list order, which rebuilds the sibling
    // order; the root is held back and inserted at position afterwards.
    if (d.parent)
      node_mut(parent_slot).children.push_back(k);
    else
      subtree_root = k;
    index_components(k);
  }
  if (!subtree_root) panic("non-empty subtree has a root");
  auto& children = node_mut(parent_key).children;
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), *subtree_root);
  change_stamp += 1;
  return {};
}

// ---- RelationIndex ----------------------------------------------------------------------------

RelationIndex RelationIndex::from_pairs(std::vector<std::pair<EntityId, RelationId>> pairs) {
  // Sorting gathers each entity's pairs together with relation ids ascending, so each run becomes
  // one sorted list and each entity appears once, as from_distinct expects. Example:
  // (e2,r5),(e1,r9),(e1,r3) becomes e1: [r3, r9], e2: [r5].
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::pair<EntityId, persist::SharedVector<RelationId>>> lists;
  for (std::size_t i = 0; i < pairs.size();) {
    std::size_t j = i;
    std::vector<RelationId> ids;
    while (j < pairs.size() && pairs[j].first == pairs[i].first) ids.push_back(pairs[j++].second);
    lists.emplace_back(pairs[i].first, persist::SharedVector<RelationId>(std::move(ids)));
    i = j;
  }
  RelationIndex index;
  index.map_ = persist::HamtMap<EntityId, persist::SharedVector<RelationId>>::from_distinct(std::move(lists));
  return index;
}

void RelationIndex::insert(const EntityId& entity, const RelationId& relation) {
  // A new entity gets a one-element list; otherwise upper_bound keeps the list ascending, placing
  // the id after any equal ones.
  persist::SharedVector<RelationId>* list = map_.find_mut(entity);
  if (!list) {
    map_.set(entity, persist::SharedVector<RelationId>{relation});
    return;
  }
  auto& v = list->mut();
  v.insert(std::upper_bound(v.begin(), v.end(), relation), relation);
}

void RelationIndex::remove(const EntityId& entity, const RelationId& relation) {
  // The const lookup runs first so a missing entity or relation returns without taking mutable
  // access to the list.
  const persist::SharedVector<RelationId>* present = map_.find(entity);
  if (!present || std::find(present->begin(), present->end(), relation) == present->end()) return;
  persist::SharedVector<RelationId>* list = map_.find_mut(entity);
  auto& v = list->mut();
  // Erases every copy of the id and drops the entity's entry once its list is empty, so get
  // reports it like an unknown entity.
  v.erase(std::remove(v.begin(), v.end(), relation), v.end());
  if (v.empty()) map_.erase(entity);
}

// Returns a view into the stored list, not a copy, or an empty span for an entity with no
// relations.
std::span<const RelationId> RelationIndex::get(const EntityId& entity) const noexcept {
  const persist::SharedVector<RelationId>* list = map_.find(entity);
  return list ? list->span() : std::span<const RelationId>();
}

// ---- ComponentOwner ---------------------------------------------------------------------------

void ComponentOwner::encode(std::vector<std::uint8_t>& out) const {
  // Writes a fixed leading byte and the kind as one byte; entity and relation owners add another
  // fixed byte followed by their raw id bytes, and project owners stop after the kind.
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(kind));
  if (kind == Kind::Entity) {
    out.push_back(1);
    out.insert(out.end(), entity.bytes().begin(), entity.bytes().end());
  } else if (kind == Kind::Relation) {
    out.push_back(1);
    out.insert(out.end(), relation.bytes().begin(), relation.bytes().end());
  }
}

// Ids are compared only for the kind that uses them; two project owners are always equal.
bool operator==(const ComponentOwner& a, const ComponentOwner& b) noexcept {
  if (a.kind != b.kind) return false;
  if (a.kind == ComponentOwner::Kind::Entity) return a.entity == b.entity;
  if (a.kind == ComponentOwner::Kind::Relation) return a.relation == b.relation;
  return true;
}

// Orders by kind first, then by raw id bytes within entity or relation owners, agreeing with
// operator== case by case.
std::strong_ordering operator<=>(const ComponentOwner& a, const ComponentOwner& b) noexcept {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  if (a.kind == ComponentOwner::Kind::Entity) return a.entity.bytes() <=> b.entity.bytes();
  if (a.kind == ComponentOwner::Kind::Relation) return a.relation.bytes() <=> b.relation.bytes();
  return std::strong_ordering::equal;
}

// ---- SceneState: reading ----------------------------------------------------------------------

SceneState SceneState::empty(const DocumentId& document) {
  // Only the document is set; every other member keeps its default value.
  SceneState s;
  s.document_ = document;
  return s;
}

// entity_pages_ maps every entity to its page, and a page root to itself, so one lookup finds the
// page for any id.
SceneResult<EntityId> SceneState::page_id_of(const EntityId& id) const {
  const EntityId* page = entity_pages_.find(id);
  if (!page) return unexpected(SceneError::entity_not_found(id));
  return *page;
}

SceneResult<const PageRecord*> SceneState::page_record(const EntityId& page) const {
  const persist::Cow<PageRecord>* rec = pages_.find(page);
  if (!rec) return unexpected(SceneError::entity_not_found(page));
  return &rec->get();
}

// Every mutable access clears the record's encoded field, even when the caller then changes
// nothing; this is why mutations check against page_record first.
SceneResult<PageRecord*> SceneState::page_record_mut(const EntityId& page) {
  persist::Cow<PageRecord>* rec = pages_.find_mut(page);
  if (!rec) return unexpected(SceneError::entity_not_found(page));
  PageRecord& out = rec->mut();
  out.encoded.reset();
  return &out;
}

// Same rule as page_record_mut: mutable access clears the relation record's encoded field.
RelationRecord* SceneState::relation_mut(const RelationId& id) {
  persist::Cow<RelationRecord>* rec = relations_.find_mut(id);
  if (!rec) return nullptr;
  RelationRecord& out = rec->mut();
  out.encoded.reset();
  return &out;
}

SceneResult<const PageRecord*> SceneState::page_of_entity(const EntityId& id) const {
  EntityId page = LURAFE_TRY(page_id_of(id));
  return page_record(page);
}

SceneResult<const EntityNode*> SceneState::entity_record(const EntityId& id) const {
  const PageRecord* rec = LURAFE_TRY(page_of_entity(id));
  return rec->entity(id);
}

// Page roots sit in the page order rather than under a node, so their position is their index in
// page_order_ and their parent is none; other entities report their parent's id and their index
// among its children.
SceneResult<ParentPosition> SceneState::parent_of(const EntityId& id) const {
  EntityId page = LURAFE_TRY(page_id_of(id));
  if (page == id) {
    auto order = page_order_.span();
    auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return unexpected(SceneError::entity_not_found(id));
    return ParentPosition{std::nullopt, static_cast<std::size_t>(it - order.begin())};
  }
  const PageRecord* rec = LURAFE_TRY(page_record(page));
  auto key = rec->key_of(id);
  if (!key) return unexpected(SceneError::entity_not_found(id));
  const EntityNode& n = rec->node(*key);
  if (!n.parent) panic("non-page entity has a parent");
  const EntityNode& p = rec->node(*n.parent);
  auto it = std::find(p.children.begin(), p.children.end(), *key);
  if (it == p.children.end()) panic("parent and child indexes agree");
  return ParentPosition{p.id, static_cast<std::size_t>(it - p.children.begin())};
}

SceneResult<std::vector<EntityId>> SceneState::children(const EntityId& id) const {
  const PageRecord* rec = LURAFE_TRY(page_of_entity(id));
  const EntityNode* n = LURAFE_TRY(rec->entity(id));
  return rec->child_ids(*n);
}

SceneResult<const StoredComponent*> SceneState::entity_component(const EntityId& id,
                                                                 std::string_view key) const {
  const EntityNode* n = LURAFE_TRY(entity_record(id));
  return n->component(key);
}

SceneResult<const StoredComponent*> SceneState::relation_component(const RelationId& id,
                                                                   std::string_view key) const {
  const RelationRecord* r = relation(id);
  if (!r) return unexpected(SceneError::relation_not_found(id));
  return r->components.find(key);
}

SceneResult<const StoredComponent*> SceneState::component(const ComponentOwner& owner,
                                                          std::string_view key) const {
  switch (owner.kind) {
    case ComponentOwner::Kind::Project:
      return project_component(key);
    case ComponentOwner::Kind::Entity:
      return entity_component(owner.entity, key);
    case ComponentOwner::Kind::Relation:
      return relation_component(owner.relation, key);
  }
  return static_cast<const StoredComponent*>(nullptr);
}

const RelationRecord* SceneState::relation(const RelationId& id) const noexcept {
  const persist::Cow<RelationRecord>* r = relations_.find(id);
  return r ? &r->get() : nullptr;
}

// The map's own iteration order is not relied upon; ids are sorted before returning.
std::vector<RelationId> SceneState::sorted_relation_ids() const {
  std::vector<RelationId> ids;
  ids.reserve(relations_.size());
  relations_.for_each([&](const RelationId& id, const auto&) { ids.push_back(id); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Gathers blob ids from project, entity and relation components; the std::set removes duplicates
// and yields them in ascending order.
std::vector<BlobId> SceneState::referenced_blobs() const {
  std::set<BlobId> blobs;
  auto add = [&](const ComponentList& list) {
    for (const ComponentEntry& e : list)
      for (const BlobId& b : e.component.blobs()) blobs.insert(b);
  };
  add(*project_components_);
  pages_.for_each([&](const EntityId&, const persist::Cow<PageRecord>& rec) {
    for (const EntityNode& n : rec->entities.values()) add(n.components);
  });
  relations_.for_each(
      [&](const RelationId&, const persist::Cow<RelationRecord>& r) { add(r->components); });
  return std::vector<BlobId>(blobs.begin(), blobs.end());
}

// Compares sharing, not contents: true only when each listed structure shares its root or storage
// with the other's and the page order stamps match, so separately built equal states give false.
bool SceneState::shares_everything_with(const SceneState& o) const noexcept {
  return pages_.shares_root(o.pages_) && entity_pages_.shares_root(o.entity_pages_) &&
         relations_.shares_root(o.relations_) && page_order_.shares(o.page_order_) &&
         project_components_.shares(o.project_components_) &&
         page_order_stamp_ == o.page_order_stamp_;
}

// ---- SceneState: structure --------------------------------------------------------------------

SceneResult<void> SceneState::insert_page(const EntityId& page, std::size_t position,
                                          ComponentList root_components) {
  // The position may equal the page count to append; a page id already known as any entity is
  // refused.
  if (entity_pages_.contains(page) || position > page_order_.size())
    return unexpected(SceneError::invalid("invalid page insertion"));
  page_order_.insert(position, page);
  page_order_stamp_ += 1;
  // The page becomes the root of its own record and maps to itself in entity_pages_.
  pages_.set(page, persist::Cow<PageRecord>(PageRecord::with_root(page, std::move(root_components))));
  entity_pages_.set(page, page);
  return {};
}

SceneResult<PageRecord> SceneState::remove_page(const EntityId& page) {
  const persist::Cow<PageRecord>* rec = pages_.find(page);
  if (!rec) return unexpected(SceneError::entity_not_found(page));
  // Only a page whose sole entity is its root can be removed; anything more is non-empty. The
  // removed record is handed back to the caller.
  if ((*rec)->entities.size() != 1) return unexpected(SceneError::non_empty_entity(page));
  std::optional<persist::Cow<PageRecord>> taken = pages_.take(page);
  if (!taken) panic("page checked above");
  auto& order = page_order_.mut();
  order.erase(std::remove(order.begin(), order.end(), page), order.end());
  page_order_stamp_ += 1;
  entity_pages_.erase(page);
  return std::move(*taken).take();
}

SceneResult<void> SceneState::insert_entity(const EntityId& page, const EntityId& entity,
                                            const EntityId& parent, std::size_t position,
                                            ComponentList components) {
  // An id already on any page is refused as a second parent before any page record is looked up.
  if (entity_pages_.contains(entity)) return unexpected(SceneError::multiple_parents(entity));
  // Checks against the shared record first, so a refusal copies nothing.
  const PageRecord* view = LURAFE_TRY(page_record(page));
  if (view->ids.count(entity)) return unexpected(SceneError::multiple_parents(entity));
  auto pk = view->key_of(parent);
  if (!pk) return unexpected(SceneError::entity_not_found(parent));
  // The position may equal the parent's child count to append at the end.
  if (position > view->node(*pk).children.size())
    return unexpected(SceneError::invalid("entity insertion position is out of range"));

  PageRecord* rec = LURAFE_TRY(page_record_mut(page));
  // After all checks the node is inserted, mapped, linked into the parent, indexed and stamped,
  // then recorded in entity_pages_.
  SlotKey k = rec->entities.insert(EntityNode{{}, entity, *pk, std::move(components)});
  rec->ids.emplace(entity, k);
  auto& children = rec->node_mut(*pk).children;
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), k);
  rec->index_components(k);
  rec->change_stamp += 1;
  entity_pages_.set(entity, page);
  return {};
}

SceneResult<EntityNode> SceneState::remove_leaf(const EntityId& entity) {
  EntityId page = LURAFE_TRY(page_id_of(entity));
  const PageRecord* view = LURAFE_TRY(page_record(page));
  auto key = view->key_of(entity);
  if (!key) return unexpected(SceneError::entity_not_found(entity));
  // Only a childless non-root entity qualifies; page roots go through remove_page instead.
  if (*key == view->root)
    return unexpected(SceneError::invalid("a page root cannot be removed as a leaf"));
  if (!view->node(*key).children.empty()) return unexpected(SceneError::non_empty_entity(entity));

  PageRecord* rec = LURAFE_TRY(page_record_mut(page));
  const EntityNode& n = rec->node(*key);
  if (!n.parent) panic("non-root entity has a parent");
  auto& siblings = rec->node_mut(*n.parent).children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), *key), siblings.end());
  rec->unindex_components(*key);
  rec->ids.erase(entity);
  std::optional<EntityNode> removed = rec->entities.remove(*key);
  rec->change_stamp += 1;
  entity_pages_.erase(entity);
  return std::move(*removed);
}

SceneResult<void> SceneState::move_in_hierarchy(const EntityId& entity,
                                                const EntityId& new_parent,
                                                std::size_t position) {
  EntityId from_page = LURAFE_TRY(page_id_of(entity));
  const EntityId* to_page_ptr = entity_pages_.find(new_parent);
  if (!to_page_ptr) return unexpected(SceneError::entity_not_found(new_parent));
  const EntityId to_page = *to_page_ptr;

  // Moving across pages detaches the subtree from the source record and attaches it under the
  // target parent, then repoints every moved id in entity_pages_; all refusals are checked on the
  // shared records first.
  if (from_page != to_page) {
    if (entity == from_page)
      return unexpected(SceneError::invalid("a page root cannot move into another page"));
    const PageRecord* target = LURAFE_TRY(page_record(to_page));
    auto pk = target->key_of(new_parent);
    if (!pk) return unexpected(SceneError::entity_not_found(new_parent));
    // The entity is not among the target parent's children here, so the full child count is the
    // upper bound.
    if (position > target->node(*pk).children.size())
      return unexpected(SceneError::invalid("entity move position is out of range"));
    const PageRecord* source = LURAFE_TRY(page_record(from_page));
    if (!source->key_of(entity)) return unexpected(SceneError::entity_not_found(entity));

    PageRecord* src = LURAFE_TRY(page_record_mut(from_page));
    std::vector<DetachedEntity> subtree = LURAFE_TRY(src->detach_subtree(entity));
    std::vector<EntityId> moved;
    moved.reserve(subtree.size());
    for (const DetachedEntity& d : subtree) moved.push_back(d.id);
    PageRecord* dst = LURAFE_TRY(page_record_mut(to_page));
    // The target cannot hold any moved id (each id lives in one page), so the attach cannot fail.
    LURAFE_TRY(dst->attach_subtree(new_parent, position, std::move(subtree)));
    for (const EntityId& id : moved) entity_pages_.set(id, to_page);
    return {};
  }

  const PageRecord* view = LURAFE_TRY(page_record(from_page));
  auto ek = view->key_of(entity);
  if (!ek) return unexpected(SceneError::entity_not_found(entity));
  auto pk = view->key_of(new_parent);
  if (!pk) return unexpected(SceneError::entity_not_found(new_parent));
  // A page root cannot move, and an entity cannot become its own parent.
  if (*ek == view->root || *ek == *pk) return unexpected(SceneError::invalid("invalid hierarchy move"));
  // Walks up from the new parent to the root; meeting the entity means the new parent lies inside
  // its subtree.
  for (std::optional<SlotKey> k = pk; k; k = view->node(*k).parent) {
    if (*k == *ek) return unexpected(SceneError::invalid("hierarchy move would create a cycle"));
  }
  const EntityNode& node = view->node(*ek);
  if (!node.parent) panic("non-root entity has a parent");
  // The position counts among the new parent's children without the entity; checked before any
  // change so a refused move leaves the state as it was.
  std::size_t count = view->node(*pk).children.size();
  // Example: a parent with children [A, E, B] moving E within it gives a count of 2, so positions
  // 0 to 2 are valid and 2 puts E last.
  if (*node.parent == *pk) count -= 1;
  if (position > count) return unexpected(SceneError::invalid("entity move position is out of range"));

  PageRecord* rec = LURAFE_TRY(page_record_mut(from_page));
  const SlotKey old_parent = *rec->node(*ek).parent;
  auto& old_children = rec->node_mut(old_parent).children;
  auto it = std::find(old_children.begin(), old_children.end(), *ek);
  if (it == old_children.end()) panic("parent and child indexes agree");
  old_children.erase(it);
  auto& new_children = rec->node_mut(*pk).children;
  new_children.insert(new_children.begin() + static_cast<std::ptrdiff_t>(position), *ek);
  rec->node_mut(*ek).parent = *pk;
  rec->change_stamp += 1;
  return {};
}

SceneResult<void> SceneState::move_page(const EntityId& page_ref, std::size_t position) {
  // A copy: the caller's id may be an element of the order that the move shifts.
  const EntityId page = page_ref;
  auto order = page_order_.span();
  auto it = std::find(order.begin(), order.end(), page);
  if (it == order.end()) return unexpected(SceneError::entity_not_found(page));
  // Checked before the page leaves the order, so a refused move changes nothing.
  if (position >= order.size())
    return unexpected(SceneError::invalid("page move position is out of range"));
  const auto from = static_cast<std::size_t>(it - order.begin());
  auto& v = page_order_.mut();
  // Example: order [P, Q, R] moving P to 2 erases to [Q, R], then inserts to give [Q, R, P];
  // positions count in the final order, so the highest valid one is size minus one.
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(from));
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(position), page);
  page_order_stamp_ += 1;
  return {};
}

// ---- SceneState: relations --------------------------------------------------------------------

void SceneState::touch_relation_pages(const Relation& relation) {
  // Bumps the change stamp of each endpoint's page once: a page holding both endpoints is stamped
  // one time, and an endpoint missing from entity_pages_ or a page whose record lookup fails is
  // skipped.
  std::optional<EntityId> a, b;
  if (const EntityId* p = entity_pages_.find(relation.source)) a = *p;
  if (const EntityId* p = entity_pages_.find(relation.target)) b = *p;
  if (b && a && *a == *b) b.reset();
  for (const auto& page : {a, b}) {
    if (!page) continue;
    if (auto rec = page_record_mut(*page)) (*rec)->change_stamp += 1;
  }
}

SceneResult<void> SceneState::insert_relation(const RelationId& id, Relation relation) {
  // Both endpoints must already exist; the id goes into the source's outgoing list and the
  // target's incoming list before the record is stored.
  if (relations_.contains(id)) return unexpected(SceneError::invalid("relation already exists"));
  if (!entity_pages_.contains(relation.source) || !entity_pages_.contains(relation.target))
    return unexpected(SceneError::invalid("relation endpoint is missing"));
  outgoing_.insert(relation.source, id);
  incoming_.insert(relation.target, id);
  touch_relation_pages(relation);
  relations_.set(id, persist::Cow<RelationRecord>(RelationRecord{std::move(relation), {}}));
  return {};
}

SceneResult<RelationRecord> SceneState::take_relation(const RelationId& id) {
  // The record leaves the map first; its endpoints then drive removal from both indexes.
  std::optional<persist::Cow<RelationRecord>> taken = relations_.take(id);
  if (!taken) return unexpected(SceneError::relation_not_found(id));
  RelationRecord rec = std::move(*taken).take();
  outgoing_.remove(rec.relation.source, id);
  incoming_.remove(rec.relation.target, id);
  touch_relation_pages(rec.relation);
  return rec;
}

SceneResult<Relation> SceneState::replace_relation(const RelationId& id, Relation relation) {
  RelationRecord* rec = relation_mut(id);
  if (!rec) return unexpected(SceneError::relation_not_found(id));
  Relation previous = rec->relation;
  // The indexes change only when an endpoint changes; a replacement that keeps both endpoints
  // leaves them as they are.
  if (!(previous.source == relation.source && previous.target == relation.target)) {
    outgoing_.remove(previous.source, id);
    incoming_.remove(previous.target, id);
    outgoing_.insert(relation.source, id);
    incoming_.insert(relation.target, id);
  }
  rec->relation = std::move(relation);
  // Stamps the pages of the previous endpoints and hands the previous relation back.
  touch_relation_pages(previous);
  return previous;
}

// ---- SceneState: components -------------------------------------------------------------------

SceneResult<std::optional<StoredComponent>> SceneState::insert_entity_component(
    const EntityId& id, const ComponentKey& key, StoredComponent component) {
  EntityId page = LURAFE_TRY(page_id_of(id));
  // Confirms on the shared record that the entity exists before taking mutable access.
  LURAFE_TRY(LURAFE_TRY(page_record(page))->entity(id));
  PageRecord* rec = LURAFE_TRY(page_record_mut(page));
  SlotKey k = *rec->key_of(id);
  std::optional<StoredComponent> old = rec->node_mut(k).components.put(key, std::move(component));
  // Only a new key touches the component index; replacing an existing value leaves the slot
  // indexed as before.
  if (!old) {
    auto it = rec->component_index.find(key.view());
    if (it == rec->component_index.end())
      it = rec->component_index.emplace(key.text(), SlotKeySet{}).first;
    it->second.insert(k);
  }
  rec->change_stamp += 1;
  return old;
}

SceneResult<std::optional<StoredComponent>> SceneState::remove_entity_component(
    const EntityId& id, std::string_view key) {
  EntityId page = LURAFE_TRY(page_id_of(id));
  const EntityNode* view = LURAFE_TRY(LURAFE_TRY(page_record(page))->entity(id));
  // A missing component returns none without mutable access and without a stamp bump.
  if (!view->components.contains(key)) return std::optional<StoredComponent>();
  PageRecord* rec = LURAFE_TRY(page_record_mut(page));
  SlotKey k = *rec->key_of(id);
  std::optional<StoredComponent> old = rec->node_mut(k).components.remove(key);
  auto it = rec->component_index.find(key);
  if (it != rec->component_index.end()) {
    it->second.erase(k);
    if (it->second.empty()) rec->component_index.erase(it);
  }
  rec->change_stamp += 1;
  return old;
}

std::optional<StoredComponent> SceneState::insert_project_component(const ComponentKey& key,
                                                                    StoredComponent component) {
  // Project components carry no index or stamp; put returns the replaced value if there was one.
  return project_components_.mut().put(key, std::move(component));
}

std::optional<StoredComponent> SceneState::remove_project_component(std::string_view key) {
  return project_components_.mut().remove(key);
}

SceneResult<std::optional<StoredComponent>> SceneState::insert_relation_component(
    const RelationId& id, const ComponentKey& key, StoredComponent component) {
  RelationRecord* rec = relation_mut(id);
  if (!rec) return unexpected(SceneError::relation_not_found(id));
  RelationRecord& r = *rec;
  std::optional<StoredComponent> old = r.components.put(key, std::move(component));
  Relation rel = r.relation;
  // Relation component changes also bump the stamps of the endpoint pages.
  touch_relation_pages(rel);
  return old;
}

SceneResult<std::optional<StoredComponent>> SceneState::remove_relation_component(
    const RelationId& id, std::string_view key) {
  const RelationRecord* view = relation(id);
  if (!view) return unexpected(SceneError::relation_not_found(id));
  // As with entities, removing an absent key returns none and changes nothing.
  if (!view->components.contains(key)) return std::optional<StoredComponent>();
  RelationRecord& r = *relation_mut(id);
  std::optional<StoredComponent> old = r.components.remove(key);
  Relation rel = r.relation;
  touch_relation_pages(rel);
  return old;
}

// A value writes the component and none removes it, routed by owner kind; entity and relation
// failures propagate, while project writes always succeed.
SceneResult<void> SceneState::put_component(const ComponentOwner& owner, const ComponentKey& key,
                                            std::optional<StoredComponent> value) {
  switch (owner.kind) {
    case ComponentOwner::Kind::Project:
      if (value)
        insert_project_component(key, std::move(*value));
      else
        remove_project_component(key.view());
      return {};
    case ComponentOwner::Kind::Entity:
      if (value)
        LURAFE_TRY(insert_entity_component(owner.entity, key, std::move(*value)));
      else
        LURAFE_TRY(remove_entity_component(owner.entity, key.view()));
      return {};
    case ComponentOwner::Kind::Relation:
      if (value)
        LURAFE_TRY(insert_relation_component(owner.relation, key, std::move(*value)));
      else
        LURAFE_TRY(remove_relation_component(owner.relation, key.view()));
      return {};
  }
  return {};
}

}  // namespace lurafe::scene
