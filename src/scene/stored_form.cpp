// The scene state to and from its saved record.
#include <algorithm>

#include "scene/state.h"

namespace lurafe::scene {

// Pages are written in page order, each with its entities in subtree order from the root;
// from_stored needs the root first and each parent before its children, because it looks the
// parent up while inserting.
StoredState SceneState::to_stored() const {
  StoredState out;
  out.page_order_stamp = page_order_stamp_;
  out.project_components = project_components_->to_stored();
  out.pages.reserve(page_order_.size());
  for (const EntityId& page : page_order_.span()) {
    const persist::Cow<PageRecord>* found = pages_.find(page);
    if (!found) panic("ordered page exists");
    const PageRecord& rec = found->get();
    StoredPage sp;
    sp.root = page;
    sp.change_stamp = rec.change_stamp;
    for (SlotKey k : rec.subtree_keys(rec.root)) {
      const EntityNode& n = rec.node(k);
      StoredEntity se;
      se.id = n.id;
      if (n.parent) se.parent = rec.node(*n.parent).id;
      se.components = n.components.to_stored();
      sp.entities.push_back(std::move(se));
    }
    out.pages.push_back(std::move(sp));
  }
  // Relations are written sorted by id, so the output does not depend on the order they are held
  // in.
  for (const RelationId& id : sorted_relation_ids()) {
    const RelationRecord& r = *relation(id);
    out.relations.push_back(StoredRelation{id, r.relation, r.components.to_stored()});
  }
  return out;
}

// Rebuilds the state by replaying inserts on an empty state, so the usual insert checks apply to
// saved data, then validates the whole result at the end.
SceneResult<SceneState> SceneState::from_stored(const DocumentId& document, Revision revision,
                                                StoredState stored) {
  SceneState s = SceneState::empty(document);
  s.revision_ = revision;
  s.project_components_.mut() = LURAFE_TRY(ComponentList::from_stored(std::move(stored.project_components)));

  std::vector<std::pair<EntityId, std::uint64_t>> stamps;
  stamps.reserve(stored.pages.size());
  for (StoredPage& page : stored.pages) {
    // The root must be the first entity, carry the page's id and have no parent.
    if (page.entities.empty()) return unexpected(SceneError::invalid("stored page has no root entity"));
    StoredEntity& root = page.entities.front();
    if (root.id != page.root || root.parent)
      return unexpected(SceneError::invalid("stored page root is invalid"));
    ComponentList root_list = LURAFE_TRY(ComponentList::from_stored(std::move(root.components)));
    LURAFE_TRY(s.insert_page(page.root, s.page_order_.size(), std::move(root_list)));
    for (std::size_t i = 1; i < page.entities.size(); ++i) {
      StoredEntity& e = page.entities[i];
      if (!e.parent) return unexpected(SceneError::invalid("stored child has no parent"));
      const PageRecord* rec = LURAFE_TRY(s.page_record(page.root));
      const EntityNode* parent = LURAFE_TRY(rec->entity(*e.parent));
      // Appending at the parent's current child count keeps children in the order they were saved.
      const std::size_t position = parent->children.size();
      ComponentList list = LURAFE_TRY(ComponentList::from_stored(std::move(e.components)));
      LURAFE_TRY(s.insert_entity(page.root, e.id, *e.parent, position, std::move(list)));
    }
    stamps.emplace_back(page.root, page.change_stamp);
  }
  s.page_order_stamp_ = stored.page_order_stamp;

  for (StoredRelation& r : stored.relations) {
    LURAFE_TRY(s.insert_relation(r.id, r.relation));
    ComponentList list = LURAFE_TRY(ComponentList::from_stored(std::move(r.components)));
    // The relation's components are set after insert_relation, which takes only the relation
    // itself.
    persist::Cow<RelationRecord>* rec = s.relations_.find_mut(r.id);
    if (!rec) panic("inserted relation exists");
    rec->mut().components = std::move(list);
  }
  // The stamps are restored after the relations: inserting a relation raises its pages' stamps, and a
  // reopened project must keep the stamps it was saved with.
  for (const auto& [page, stamp] : stamps) LURAFE_TRY(s.page_record_mut(page))->change_stamp = stamp;

  // Inserts check each step on its own; this validation covers the finished state as a whole.
  LURAFE_TRY(s.validate());
  return s;
}

}  // namespace lurafe::scene
