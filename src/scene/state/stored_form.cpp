// The scene state to and from its saved record.
#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>
#include <vector>

#include "scene/state/rebuild_steps.h"
#include "scene/state/state.h"

namespace lurafe::scene {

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
  for (const RelationId& id : sorted_relation_ids()) {
    const RelationRecord& r = *relation(id);
    out.relations.push_back(StoredRelation{id, r.relation, r.components.to_stored()});
  }
  return out;
}

namespace {

thread_local RebuildSteps* t_rebuild_steps = nullptr;

using Clock = std::chrono::steady_clock;

// Adds the time since the last mark to a step of the scope's record, when there is one.
class StepClock {
 public:
  StepClock() : into_(RebuildStepsScope::current()), last_(into_ ? Clock::now() : Clock::time_point()) {}
  void mark(double RebuildSteps::*step) {
    if (!into_) return;
    const Clock::time_point now = Clock::now();
    into_->*step += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }

 private:
  RebuildSteps* into_;
  Clock::time_point last_;
};

}  // namespace

RebuildStepsScope::RebuildStepsScope(RebuildSteps& into) noexcept : previous_(t_rebuild_steps) {
  t_rebuild_steps = &into;
}
RebuildStepsScope::~RebuildStepsScope() { t_rebuild_steps = previous_; }
RebuildSteps* RebuildStepsScope::current() noexcept { return t_rebuild_steps; }

namespace {

// An open-addressing table of the ids placed so far while a stored scene is rebuilt: sized once for
// every id the stored form holds, so the rebuild asks "seen before?" without building the persistent
// maps one insert at a time. Hashing is keyed per process, as in the persistent maps.
template <class Id, class Value>
class PlacedIds {
 public:
  explicit PlacedIds(std::size_t count) : key_(persist::new_hash_key()) {
    std::size_t cap = 16;
    while (cap < count * 2) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
  }
  const Value* find(const Id& id) const noexcept {
    for (std::size_t i = start(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.id == id) return &s.value;
    }
  }
  // The id must be absent.
  void insert(const Id& id, Value value) noexcept {
    std::size_t i = start(id);
    while (slots_[i].used) i = (i + 1) & mask_;
    slots_[i] = Slot{id, value, true};
  }

 private:
  struct Slot {
    Id id{};
    Value value{};
    bool used = false;
  };
  std::size_t start(const Id& id) const noexcept {
    return static_cast<std::size_t>(persist::Hash<Id>{}(id, key_)) & mask_;
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint64_t key_;
};

struct Place {
  std::uint32_t page = 0;  // position in the page order
  SlotKey key;
};

// The children lists, the id index and the component index of a page whose nodes were inserted in
// pre-order into an empty slot map (so a node's slot index is its dense position).
void index_page(PageRecord& rec) {
  auto nodes = rec.entities.values();
  auto keys = rec.entities.keys();
  std::vector<std::uint32_t> child_counts(nodes.size(), 0);
  for (const EntityNode& n : nodes)
    if (n.parent) ++child_counts[n.parent->index];
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].children.reserve(child_counts[i]);
  rec.ids.reserve(nodes.size());
  std::map<std::string_view, std::vector<SlotKey>> by_component;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const EntityNode& n = nodes[i];
    if (n.parent) nodes[n.parent->index].children.push_back(keys[i]);
    rec.ids.emplace(n.id, keys[i]);
    // Key texts are shared blocks or static copies, so the views stay valid while the nodes move.
    for (const ComponentEntry& e : n.components) by_component[e.key.view()].push_back(keys[i]);
  }
  for (auto& [key, list] : by_component)
    rec.component_index.emplace(std::string(key), SlotKeySet::from_sorted(std::move(list)));
}

}  // namespace

SceneResult<SceneState> SceneState::from_stored(const DocumentId& document, Revision revision,
                                                StoredState stored) {
  // The checks and their order are those of rebuilding through the editing primitives (insert_page,
  // insert_entity, insert_relation) one record after another; the maps are then built once each.
  StepClock clock;
  SceneState s = SceneState::empty(document);
  s.revision_ = revision;
  s.project_components_.mut() = LURAFE_TRY(ComponentList::from_stored(std::move(stored.project_components)));

  std::size_t total = 0;
  for (const StoredPage& page : stored.pages) total += page.entities.size();
  PlacedIds<EntityId, Place> placed(total);
  std::vector<std::pair<EntityId, persist::Cow<PageRecord>>> pages;
  pages.reserve(stored.pages.size());
  std::vector<EntityId> order;
  order.reserve(stored.pages.size());
  std::vector<std::pair<EntityId, EntityId>> entity_pages;
  entity_pages.reserve(total);

  for (std::size_t pi = 0; pi < stored.pages.size(); ++pi) {
    StoredPage& page = stored.pages[pi];
    const auto page_index = static_cast<std::uint32_t>(pi);
    if (page.entities.empty()) return unexpected(SceneError::invalid("stored page has no root entity"));
    StoredEntity& root = page.entities.front();
    if (root.id != page.root || root.parent)
      return unexpected(SceneError::invalid("stored page root is invalid"));
    ComponentList root_list = LURAFE_TRY(ComponentList::from_stored(std::move(root.components)));
    if (placed.find(page.root)) return unexpected(SceneError::invalid("invalid page insertion"));
    PageRecord rec;
    rec.entities.reserve(page.entities.size());
    rec.root = rec.entities.insert(EntityNode{{}, page.root, std::nullopt, std::move(root_list)});
    placed.insert(page.root, Place{page_index, rec.root});
    entity_pages.emplace_back(page.root, page.root);
    for (std::size_t i = 1; i < page.entities.size(); ++i) {
      StoredEntity& e = page.entities[i];
      if (!e.parent) return unexpected(SceneError::invalid("stored child has no parent"));
      const Place* parent = placed.find(*e.parent);
      if (!parent || parent->page != page_index) return unexpected(SceneError::entity_not_found(*e.parent));
      const SlotKey parent_key = parent->key;
      ComponentList list = LURAFE_TRY(ComponentList::from_stored(std::move(e.components)));
      if (placed.find(e.id)) return unexpected(SceneError::multiple_parents(e.id));
      const SlotKey k = rec.entities.insert(EntityNode{{}, e.id, parent_key, std::move(list)});
      placed.insert(e.id, Place{page_index, k});
      entity_pages.emplace_back(e.id, page.root);
    }
    // The page's stored records are spent: giving their memory back now lets the pages after it
    // reuse it while it is still warm.
    std::vector<StoredEntity>().swap(page.entities);
    index_page(rec);
    // Stamps are taken as stored, so reopening a project never changes it.
    rec.change_stamp = page.change_stamp;
    order.push_back(page.root);
    pages.emplace_back(page.root, persist::Cow<PageRecord>(std::move(rec)));
  }
  s.page_order_stamp_ = stored.page_order_stamp;
  clock.mark(&RebuildSteps::pages_ms);

  PlacedIds<RelationId, bool> relation_ids(stored.relations.size());
  std::vector<std::pair<RelationId, persist::Cow<RelationRecord>>> relations;
  relations.reserve(stored.relations.size());
  std::vector<std::pair<EntityId, RelationId>> outgoing, incoming;
  outgoing.reserve(stored.relations.size());
  incoming.reserve(stored.relations.size());
  for (StoredRelation& r : stored.relations) {
    if (relation_ids.find(r.id)) return unexpected(SceneError::invalid("relation already exists"));
    if (!placed.find(r.relation.source) || !placed.find(r.relation.target))
      return unexpected(SceneError::invalid("relation endpoint is missing"));
    relation_ids.insert(r.id, true);
    ComponentList list = LURAFE_TRY(ComponentList::from_stored(std::move(r.components)));
    outgoing.emplace_back(r.relation.source, r.id);
    incoming.emplace_back(r.relation.target, r.id);
    relations.emplace_back(r.id, persist::Cow<RelationRecord>(RelationRecord{std::move(r.relation), std::move(list)}));
  }

  clock.mark(&RebuildSteps::relations_ms);

  s.pages_ = persist::HamtMap<EntityId, persist::Cow<PageRecord>>::from_distinct(std::move(pages));
  s.entity_pages_ = persist::HamtMap<EntityId, EntityId>::from_distinct(std::move(entity_pages));
  s.relations_ = persist::HamtMap<RelationId, persist::Cow<RelationRecord>>::from_distinct(std::move(relations));
  s.outgoing_ = RelationIndex::from_pairs(std::move(outgoing));
  s.incoming_ = RelationIndex::from_pairs(std::move(incoming));
  s.page_order_ = persist::SharedVector<EntityId>(std::move(order));
  clock.mark(&RebuildSteps::maps_ms);

  auto valid = s.validate();
  clock.mark(&RebuildSteps::validate_ms);
  if (!valid) return unexpected(std::move(valid).error());
  return s;
}

}  // namespace lurafe::scene
