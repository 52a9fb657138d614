// Helpers for building small scenes in tests.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

#include "base/hex.h"
#include "scene/state/state.h"

namespace lurafe::scene::testing {

// Ids that sort by their number.
inline EntityId eid(int n) {
  // Bytes 0 and 1 hold n with the high byte first, so eid(258) starts with bytes 1, 2; bits above
  // the low 16 are lost in the casts, and byte 6 holds the same fixed value in every id.
  Uuid b{};
  b[0] = static_cast<std::uint8_t>(n >> 8);
  b[1] = static_cast<std::uint8_t>(n);
  b[6] = 0x70;
  return EntityId(b);
}
// Same layout as eid but without the fixed byte 6.
inline RelationId rid(int n) {
  Uuid b{};
  b[0] = static_cast<std::uint8_t>(n >> 8);
  b[1] = static_cast<std::uint8_t>(n);
  return RelationId(b);
}

inline StoredComponent comp(std::string_view payload) {
  // The payload is the text's bytes, and the result is dereferenced without a check, so create has
  // to succeed for these arguments.
  return *StoredComponent::create(1, std::vector<std::uint8_t>(payload.begin(), payload.end()));
}
inline ComponentKey key(std::string_view text) { return ComponentKey::unchecked(std::string(text)); }
inline StoredComponent comp_with_blobs(std::initializer_list<int> blobs) {
  std::vector<BlobId> ids;
  for (int b : blobs) {
    // Only the last digest byte is set, so the values 0 to 255 give distinct ids.
    Digest32 d{};
    d[31] = static_cast<std::uint8_t>(b);
    ids.push_back(BlobId(d));
  }
  return *StoredComponent::create(1, std::vector<std::uint8_t>{}, {}, ids);
}
inline ComponentList list(std::initializer_list<const char*> keys) {
  ComponentList l;
  // Each component's payload is its own key text.
  for (const char* k : keys) l.put(key(k), comp(k));
  return l;
}
inline Relation rel(std::string kind, const EntityId& a, const EntityId& b) {
  return Relation{Origin::user(), RelationKind::unchecked(std::move(kind)), a, b};
}

inline std::string hex_of(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Two lowercase digits per byte, high half first: 0xA3 becomes "a3".
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

inline void render_list(std::ostringstream& o, const ComponentList& l) {
  // Components are compared by digest, one " key=digest" per entry in the list's iteration order.
  for (const auto& e : l) o << " " << e.key.text() << "=" << hex_of(e.component.digest());
}

// A canonical text of everything a state holds, for comparing states.
inline std::string render(const SceneState& s) {
  std::ostringstream o;
  o << "order-stamp " << s.page_order_stamp() << "\nproject";
  render_list(o, s.project_components());
  // Pages follow page_order and relations follow sorted_relation_ids, so two states render alike
  // only when their orders also match; a parent is written as the id of the node the page record
  // resolves it to, or "-" for a root.
  for (const EntityId& page : s.page_order()) {
    const PageRecord& r = **s.page_record(page);
    o << "\npage " << page.to_string() << " stamp " << r.change_stamp;
    for (const EntityId& id : r.entity_ids()) {
      const EntityNode& n = **r.entity(id);
      o << "\n  " << id.to_string() << " parent "
        << (n.parent ? r.node(*n.parent).id.to_string() : "-");
      render_list(o, n.components);
    }
  }
  for (const RelationId& id : s.sorted_relation_ids()) {
    const RelationRecord& r = *s.relation(id);
    o << "\nrelation " << id.to_string() << " " << r.relation.kind.text() << " "
      << r.relation.source.to_string() << " " << r.relation.target.to_string();
    render_list(o, r.components);
  }
  return o.str();
}

}  // namespace lurafe::scene::testing

#include "scene/stored/typed_cache.h"

namespace lurafe::scene::testing {

class AcceptAll final : public ReferenceContext {
 public:
  // Answers true for any entity or blob, so build never refuses a reference in tests.
  bool has_entity(const EntityId&) const override { return true; }
  bool has_blob(const BlobId&) const override { return true; }
};

inline StoredComponent page_comp(std::string label = "p") {
  return *build<kinds::Page>(Page{std::move(label), 100, 200}, AcceptAll{});
}
inline StoredComponent origin_comp(Origin o = Origin::user()) {
  return *build<kinds::EntityOrigin>(EntityOrigin{std::move(o)}, AcceptAll{});
}
inline ComponentList with_origin(ComponentList l = {}) {
  // l is taken by value, so the caller's list is not changed.
  l.put(keys::key(keys::kEntityOrigin), origin_comp());
  return l;
}
inline ComponentList page_list(std::string label = "p") {
  ComponentList l = with_origin();
  l.put(keys::key(keys::kPage), page_comp(std::move(label)));
  return l;
}
template <class K>
inline void put(ComponentList& l, const typename K::Value& v) {
  l.put(keys::key(K::kKey), *build<K>(v, AcceptAll{}));
}

}  // namespace lurafe::scene::testing

#include "scene/state/snapshot.h"

namespace lurafe::scene::testing {

inline SceneSnapshot snapshot_of(SceneState s, std::shared_ptr<const BlobSet> blobs = nullptr) {
  BlobSnapshot b;
  b.document = s.document();
  b.revision = s.revision();
  if (blobs) b.blobs = std::move(blobs);
  // The blob snapshot takes the state's document and revision, and blobs is set only when it is
  // given.
  return *SceneSnapshot::create(std::make_shared<const SceneState>(std::move(s)), std::move(b));
}

// A committed successor: the patch's result at the next revision.
inline std::shared_ptr<const SceneState> committed(const std::shared_ptr<const SceneState>& result) {
  // The result is a copy with its revision advanced by next(); the shared state is left as it is.
  SceneState next = *result;
  next.set_revision(result->revision().next());
  return std::make_shared<const SceneState>(std::move(next));
}

}  // namespace lurafe::scene::testing
