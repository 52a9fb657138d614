// Dependency keys of rendered layers and the change set of one scene update: a layer is rendered again
// only when an update touches one of the scene facts it was read from.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "record/ids.h"
#include "render/error.h"
#include "scene/state/changes.h"

namespace lurafe::scene {
class SceneSnapshot;
}

namespace lurafe::render {

namespace dep {
struct Entity {
  record::EntityId id;
  friend auto operator<=>(const Entity&, const Entity&) = default;
};
struct Children {
  record::EntityId id;
  friend auto operator<=>(const Children&, const Children&) = default;
};
struct Component {
  record::EntityId id;
  std::string key;
  friend auto operator<=>(const Component&, const Component&) = default;
};
struct Relation {
  record::RelationId id;
  friend auto operator<=>(const Relation&, const Relation&) = default;
};
struct Outgoing {
  record::EntityId id;
  std::string kind;
  friend auto operator<=>(const Outgoing&, const Outgoing&) = default;
};
struct Incoming {
  record::EntityId id;
  std::string kind;
  friend auto operator<=>(const Incoming&, const Incoming&) = default;
};
struct Blob {
  record::BlobId id;
  friend auto operator<=>(const Blob&, const Blob&) = default;
};
struct FamilyName {
  std::string family;
  friend auto operator<=>(const FamilyName&, const FamilyName&) = default;
};
}  // namespace dep

// One scene fact a rendered result depends on. The variant's index is the key's tag; keys sort by tag,
// then field by field (ids by their bytes, strings byte by byte).
using DepKey = std::variant<dep::Entity, dep::Children, dep::Component, dep::Relation, dep::Outgoing, dep::Incoming,
                            dep::Blob, dep::FamilyName>;

DepKey ocr_key(const record::EntityId& id);   // the entity's OCR analysis component
DepKey page_key(const record::EntityId& id);  // the entity's page component

// Keys as a walk gathers them: in any order, repeats allowed. Appending is cheap; the order and the
// repeats are settled once, by `finish_keys`.
class KeyList {
 public:
  KeyList() = default;
  KeyList(std::initializer_list<DepKey> keys) : keys_(keys) {}
  void insert(DepKey key) { keys_.push_back(std::move(key)); }
  template <class It>
  void insert(It first, It last) {
    keys_.insert(keys_.end(), first, last);
  }
  std::vector<DepKey>::const_iterator begin() const { return keys_.begin(); }
  std::vector<DepKey>::const_iterator end() const { return keys_.end(); }
  std::size_t size() const noexcept { return keys_.size(); }
  std::vector<DepKey> take() && { return std::move(keys_); }

 private:
  std::vector<DepKey> keys_;
};

// The keys' order (the order of `DepKey`'s own comparison, without visiting through the variant).
bool key_less(const DepKey& a, const DepKey& b) noexcept;

// A finished layer's or page's keys: sorted, without duplicates, shared.
using DepKeys = std::shared_ptr<const std::vector<DepKey>>;
DepKeys finish_keys(KeyList keys);

struct ChangeSet {
  std::set<record::EntityId> entities;
  std::set<record::EntityId> children;
  std::map<record::EntityId, std::set<std::string, std::less<>>> components;
  std::set<record::RelationId> relations;
  std::map<record::EntityId, std::set<std::string, std::less<>>> outgoing;
  std::map<record::EntityId, std::set<std::string, std::less<>>> incoming;
  bool all = false;

  // The summary of a commit's changes. Every entity the commit names counts as changed in itself and
  // in its children; a project component cannot be narrowed; a relation that was not removed is looked
  // up in the new snapshot for its kind and ends (missing there: the scene error, no change set).
  static Result<ChangeSet, RendererError> from_changes(const scene::SceneSnapshot& snapshot,
                                                       const scene::SceneChanges& changes);

  // Whether the change set touches any of the keys (blob and family keys never match).
  bool touches(std::span<const DepKey> keys) const;
};

namespace layer_deps {
inline bool touched_by(const ChangeSet& changes, std::span<const DepKey> keys) { return changes.touches(keys); }
}  // namespace layer_deps

}  // namespace lurafe::render
