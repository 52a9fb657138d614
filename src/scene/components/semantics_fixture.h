// Small pages built from the state primitives, with hand-chosen entity and relation ids, for the tests
// of the relation lookups, text areas and edit targets. The primitives skip the schema, so a test can
// also set up scenes that no edit would make (two presents relations, case-shifted kinds).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace lurafe::scene::testing {

class PageBuilder {
 public:
  explicit PageBuilder(int page = 1, std::string label = "p") : page_(eid(page)) {
    EXPECT_TRUE(state_.insert_page(page_, 0, page_list(std::move(label))));
  }

  const EntityId& page() const { return page_; }
  SceneState& state() { return state_; }

  // An entity with its origin and the given components, as the last child of `parent` (the page when
  // absent).
  EntityId entity(int n, ComponentList l = {}, std::optional<EntityId> parent = std::nullopt) {
    const EntityId id = eid(n);
    const EntityId under = parent.value_or(page_);
    const std::size_t at = state_.children(under)->size();
    EXPECT_TRUE(state_.insert_entity(page_, id, under, at, with_origin(std::move(l))));
    return id;
  }

  EntityId text(int n) {
    ComponentList l;
    put<kinds::TextContent>(l, TextContent{Origin::user()});
    return entity(n, std::move(l));
  }

  // A region of the kind, with a polygon (none for no geometry component).
  EntityId region(int n, std::string_view kind, std::optional<std::vector<Point>> polygon) {
    ComponentList l;
    put<kinds::Region>(l, Region{Origin::user(), RegionKind::unchecked(std::string(kind)), std::nullopt});
    if (polygon) put<kinds::Geometry>(l, Geometry{Origin::user(), std::move(*polygon)});
    return entity(n, std::move(l));
  }
  EntityId box_region(int n, std::string_view kind, double x, double y, double w, double h) {
    return region(n, kind, Geometry::rectangle(x, y, w, h).polygon);
  }

  EntityId text_group(int n, std::string language) {
    ComponentList l;
    put<kinds::Group>(l, Group{Origin::user(), "Text · " + language});
    put<kinds::TextGroup>(l, TextGroup{LanguageTag{std::move(language)}});
    return entity(n, std::move(l));
  }
  EntityId text_layer(int n, const EntityId& group, TextLayout layout = {}) {
    ComponentList l;
    put<kinds::TextLayout>(l, layout);
    return entity(n, std::move(l), group);
  }

  void relate(int n, std::string_view kind, const EntityId& from, const EntityId& to) {
    EXPECT_TRUE(state_.insert_relation(rid(n), rel(std::string(kind), from, to)));
  }

  SceneSnapshot snapshot(std::shared_ptr<const BlobSet> blobs = nullptr) const {
    return snapshot_of(state_, std::move(blobs));
  }

 private:
  SceneState state_ = SceneState::empty(DocumentId(eid(999).bytes()));
  EntityId page_;
};

inline std::vector<RelationId> ids_of(const RelationsOfKind& walk) {
  std::vector<RelationId> out;
  for (const RelationRef& r : walk) out.push_back(r.id());
  return out;
}

}  // namespace lurafe::scene::testing
