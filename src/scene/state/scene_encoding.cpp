/*
 * Writes the saved scene record straight from a SceneState and keeps per-blob reference counts.
 * EncodedScene::of writes the head, counts, and relation ids into one growing buffer and, for each
 * page and relation, takes the part cached on its record, encoding it on first use; the output is
 * an ordered list of pieces pointing either into that buffer or into a cached part.
 * BlobReferences::count walks every component once into a persistent HAMT map; apply then carries
 * the counts through a patch's operations, copying only changed trie paths and rebuilding the
 * sorted id list only when the set of referenced blobs changes.
 */
#include "scene/state/scene_encoding.h"

#include <algorithm>
#include <variant>

#include "base/panic.h"

namespace lurafe::scene {

namespace {

// The layout of StoredComponentEntry::encode_list over the in-memory list, without the records.
void encode_components(RecordWriter& w, const ComponentList& list) {
  // Written as the entry count, then per entry its key and the component's schema, payload, entity
  // ids and blob ids, each list prefixed by its count.
  w.count(list.size());
  for (const ComponentEntry& e : list) {
    w.revision(1);  // StoredComponentEntry
    e.key.encode(w);
    const StoredComponent& c = e.component;
    w.revision(1);  // StoredComponentRecord
    w.varint(c.schema());
    w.bytes(c.payload().span());
    w.count(c.entities().size());
    for (const EntityId& id : c.entities()) id.encode(w);
    w.count(c.blobs().size());
    for (const BlobId& id : c.blobs()) id.encode(w);
  }
}

// Called once a part is complete: cached parts are never appended to afterwards.
void finish_part(EncodedPart& part) {
  // Parts live as long as their records: keep no growth slack.
  part.bytes.shrink_to_fit();
}

}  // namespace

// The layout of StoredPage::encode: the page, then its entities in pre-order.
EncodedPart encode_page_part(const PageRecord& rec) {
  EncodedPart part;
  // Entities are written in pre-order from the root, so each entity's parent has already been
  // written when the entity is read back.
  const std::vector<SlotKey> order = rec.subtree_keys(rec.root);
  // A size guess: for a page of 7 entities this reserves 64 + 96 × 7 = 736 bytes, and the vector
  // still grows past it for large payloads.
  part.bytes.reserve(64 + 96 * order.size());  // ids and small components; grows for large payloads
  RecordWriter w(part.bytes);
  w.revision(1);
  rec.page_id().encode(w);
  w.varint(rec.change_stamp);
  w.count(order.size());
  for (SlotKey k : order) {
    const EntityNode& n = rec.node(k);
    w.revision(1);  // StoredEntity
    n.id.encode(w);
    // Only the page root has no parent; others write their parent's id, not its slot key.
    w.option_tag(n.parent.has_value());
    if (n.parent) rec.node(*n.parent).id.encode(w);
    encode_components(w, n.components);
  }
  finish_part(part);
  return part;
}

// StoredRelation::encode after its id.
EncodedPart encode_relation_part(const RelationRecord& r) {
  EncodedPart part;
  RecordWriter w(part.bytes);
  // The relation id is left out: `of` writes it into the fresh bytes before this part, so the
  // cached part holds only what follows it.
  r.relation.encode(w);
  encode_components(w, r.components);
  finish_part(part);
  return part;
}

// Fresh bytes are recorded as an offset and length, not a pointer, because fresh_ keeps growing
// after the piece is closed and may reallocate; the pointer is formed only in for_each_piece, once
// writing has ended.
void EncodedScene::close_fresh() {
  if (fresh_.size() > fresh_start_) {
    // With nothing written since the last piece, no empty piece is added.
    pieces_.push_back(Piece{nullptr, fresh_start_, fresh_.size() - fresh_start_});
    size_ += fresh_.size() - fresh_start_;
  }
  // Moved up even when no piece was added, so the next run starts after everything already listed.
  fresh_start_ = fresh_.size();
}

void EncodedScene::add_cached(const EncodedPart& part) {
  // Fresh bytes written before this part must come before it in the piece order.
  close_fresh();
  // An empty part adds no piece; size_ counts only bytes that appear.
  if (part.bytes.empty()) return;
  pieces_.push_back(Piece{part.bytes.data(), 0, part.bytes.size()});
  size_ += part.bytes.size();
}

// The layout of StoredState::encode: pages in page order, relations in id order.
EncodedScene EncodedScene::of(const SceneState& state) {
  EncodedScene out;
  const std::span<const EntityId> order = state.page_order();
  // Each page adds one cached piece and each relation adds a fresh run and a cached piece; the
  // extra 4 cover the head and trailing runs. For 2 pages and 1 relation there are 5 pieces (head,
  // two pages, relation head, relation part) against 8 reserved.
  out.pieces_.reserve(order.size() + 2 * state.relation_count() + 4);
  RecordWriter w(out.fresh_);
  w.revision(1);
  w.varint(state.page_order_stamp());
  encode_components(w, state.project_components());
  w.count(order.size());
  for (const EntityId& page : order) {
    auto rec = state.page_record(page);
    if (!rec) panic("ordered page exists");
    const PageRecord& r = **rec;
    // get_or_init runs the encoder only when the record has no part yet; the counter therefore
    // counts only parts this call encoded.
    const EncodedPart& part = r.encoded.get_or_init([&] {
      ++out.encoded_parts_;
      return encode_page_part(r);
    });
    out.add_cached(part);
  }
  // Relations are written in id order, so the record does not depend on how the state stores them.
  const std::vector<RelationId> ids = state.sorted_relation_ids();
  w.count(ids.size());
  for (const RelationId& id : ids) {
    const RelationRecord* r = state.relation(id);
    if (!r) panic("listed relation exists");
    // The revision tag and the id go into the fresh buffer, leaving the cached part shareable
    // between states whatever id order surrounds it.
    w.revision(1);  // StoredRelation
    id.encode(w);
    const EncodedPart& part = r->encoded.get_or_init([&] {
      ++out.encoded_parts_;
      return encode_relation_part(*r);
    });
    out.add_cached(part);
  }
  // Closes the trailing run (at least the relation count) so every byte written is in a piece.
  out.close_fresh();
  return out;
}

std::vector<std::uint8_t> EncodedScene::to_bytes() const {
  std::vector<std::uint8_t> bytes;
  // size_ is the exact total, so the copy makes a single allocation.
  bytes.reserve(size_);
  for_each_piece([&](std::span<const std::uint8_t> p) { bytes.insert(bytes.end(), p.begin(), p.end()); });
  return bytes;
}

// ---- BlobReferences ---------------------------------------------------------------------------

namespace {

using Counts = persist::HamtMap<BlobId, std::uint32_t>;

// Combines several lambdas into one visitor so std::visit can pick the overload for each operation
// kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Each blob named by the component counts once more; a component that names a blob twice counts it
// twice.
void count_up(Counts& counts, const StoredComponent& c) {
  for (const BlobId& b : c.blobs()) {
    const std::uint32_t* n = counts.find(b);
    counts.set(b, n ? *n + 1 : 1);
  }
}

// False when a blob was not counted.
bool count_down(Counts& counts, const StoredComponent& c) {
  for (const BlobId& b : c.blobs()) {
    const std::uint32_t* n = counts.find(b);
    // A missing or zero count means the component was never counted; earlier blobs of the same
    // component may already have been decremented, so the caller discards the whole result.
    if (!n || *n == 0) return false;
    // At zero the entry is erased rather than kept, so `contains` tells whether a blob is still
    // referenced.
    if (*n == 1)
      counts.erase(b);
    else
      counts.set(b, *n - 1);
  }
  return true;
}

void count_list_up(Counts& counts, const ComponentList& list) {
  for (const ComponentEntry& e : list) count_up(counts, e.component);
}
bool count_list_down(Counts& counts, const ComponentList& list) {
  for (const ComponentEntry& e : list)
    if (!count_down(counts, e.component)) return false;
  return true;
}

// Records every blob an operation touches, up or down, so apply compares only those ids instead of
// the whole map.
void note_list(std::vector<BlobId>& touched, const ComponentList& list) {
  for (const ComponentEntry& e : list) touched.insert(touched.end(), e.component.blobs().begin(), e.component.blobs().end());
}
void note(std::vector<BlobId>& touched, const std::optional<StoredComponent>& c) {
  if (c) touched.insert(touched.end(), c->blobs().begin(), c->blobs().end());
}

}  // namespace

BlobReferences BlobReferences::count(const SceneState& state) {
  BlobReferences out;
  count_list_up(out.counts_, state.project_components());
  for (const EntityId& page : state.page_order()) {
    auto rec = state.page_record(page);
    if (!rec) panic("ordered page exists");
    // Counts every entity node of each page, including the page root.
    for (const EntityNode& n : (*rec)->entities.values()) count_list_up(out.counts_, n.components);
  }
  state.for_each_relation(
      [&](const RelationId&, const RelationRecord& r) { count_list_up(out.counts_, r.components); });
  std::vector<BlobId> ids;
  ids.reserve(out.counts_.size());
  out.counts_.for_each([&](const BlobId& id, std::uint32_t) { ids.push_back(id); });
  // The HAMT yields ids in no defined order; ids() promises them ascending.
  std::sort(ids.begin(), ids.end());
  out.ids_ = std::make_shared<const std::vector<BlobId>>(std::move(ids));
  return out;
}

std::uint32_t BlobReferences::references(const BlobId& id) const noexcept {
  const std::uint32_t* n = counts_.find(id);
  return n ? *n : 0;
}

std::optional<BlobReferences> BlobReferences::apply(std::span<const PatchOperation> operations) const {
  // The persistent map makes this copy cheap, and changes to out.counts_ leave this object's
  // counts untouched.
  BlobReferences out = *this;  // shares the trie; only changed paths are copied
  std::vector<BlobId> touched;
  bool ok = true;
  for (const PatchOperation& operation : operations) {
    std::visit(Overloaded{
                   [&](const op::CreatePage& x) {
                     note_list(touched, x.components);
                     count_list_up(out.counts_, x.components);
                   },
                   [&](const op::RemovePage& x) {
                     note_list(touched, x.components);
                     ok = ok && count_list_down(out.counts_, x.components);
                   },
                   [&](const op::CreateEntity& x) {
                     note_list(touched, x.components);
                     count_list_up(out.counts_, x.components);
                   },
                   [&](const op::RemoveEntity& x) {
                     note_list(touched, x.components);
                     ok = ok && count_list_down(out.counts_, x.components);
                   },
                   [&](const op::SetComponent& x) {
                     note(touched, x.before);
                     note(touched, x.after);
                     // Counting the new value up before the old down keeps a blob present in both
                     // from passing through zero.
                     if (x.after) count_up(out.counts_, *x.after);
                     if (x.before) ok = ok && count_down(out.counts_, *x.before);
                   },
                   [&](const op::CreateRelation& x) {
                     note_list(touched, x.components);
                     count_list_up(out.counts_, x.components);
                   },
                   [&](const op::RemoveRelation& x) {
                     note_list(touched, x.components);
                     ok = ok && count_list_down(out.counts_, x.components);
                   },
                   [](const op::MovePage&) {},
                   [](const op::MoveEntity&) {},
                   [](const op::ReplaceRelation&) {},
               },
               operation);
    // Stops at the first count that would go below zero; the partly changed copy is dropped.
    if (!ok) return std::nullopt;
  }
  // `touched` is sorted and deduplicated, so `added` and `dropped` come out ascending and can be
  // merged with ids_ in one pass.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::vector<BlobId> added, dropped;
  for (const BlobId& id : touched) {
    // Only membership matters here: a count that changed but stayed above zero leaves the id list
    // as it was.
    const bool before = counts_.contains(id), after = out.counts_.contains(id);
    if (after && !before) added.push_back(id);
    if (before && !after) dropped.push_back(id);
  }
  if (added.empty() && dropped.empty()) return out;  // the same set, shared
  std::vector<BlobId> ids;
  ids.reserve(ids_->size() + added.size() - dropped.size());
  auto a = added.begin();
  auto d = dropped.begin();
  // Merges the old ascending list with `added` and skips `dropped`; e.g. ids {2, 5}, added {3, 7},
  // dropped {5}: 2 is kept, 3 goes in before 5, 5 is skipped, and 7 is appended after the loop,
  // giving {2, 3, 7}.
  for (const BlobId& id : *ids_) {
    while (a != added.end() && *a < id) ids.push_back(*a++);
    // A dropped id was counted before, so it is in the old list, and both lists are ascending; one
    // pointer therefore meets each dropped id in turn.
    if (d != dropped.end() && *d == id) {
      ++d;
      continue;
    }
    ids.push_back(id);
  }
  ids.insert(ids.end(), a, added.end());
  out.ids_ = std::make_shared<const std::vector<BlobId>>(std::move(ids));
  return out;
}

}  // namespace lurafe::scene
