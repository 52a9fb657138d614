// Small scenes for the library tests: pages with assets, text groups with lines, page and project
// components, built on the scene's page builder.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "scene/components/semantics_fixture.h"

namespace lurafe::project::testing {

namespace kinds = scene::kinds;
namespace keys = scene::keys;
using scene::ComponentList;
using scene::Origin;
using scene::testing::put;
using Builder = scene::testing::PageBuilder;
using record::BlobId;
using record::EntityId;

inline BlobId blob(int n) {
  Digest32 d{};
  d[0] = static_cast<std::uint8_t>(n);
  return BlobId(d);
}

// Pages with assets need their blobs in the snapshot's blob set.
inline std::shared_ptr<scene::MemoryBlobSet> blobs() {
  auto set = std::make_shared<scene::MemoryBlobSet>();
  for (int i = 0; i < 10; ++i) set->insert(blob(i));
  return set;
}

inline scene::Assets assets(std::initializer_list<std::pair<const char*, int>> roles) {
  scene::Assets a;
  for (const auto& [role, n] : roles) a.entries[role] = scene::Asset{Origin::user(), blob(n), "image/png", {}};
  return a;
}

template <class K>
inline void add(Builder& b, const EntityId& id, const typename K::Value& v) {
  ASSERT_TRUE(b.state().insert_entity_component(id, keys::key(K::kKey),
                                                *scene::build<K>(v, scene::testing::AcceptAll{})));
}

inline void add_assets(Builder& b, const EntityId& id, std::initializer_list<std::pair<const char*, int>> roles) {
  add<kinds::Assets>(b, id, assets(roles));
}

inline scene::TextRecord text(std::string t) { return scene::TextRecord{std::move(t), Origin::user(), std::nullopt}; }
inline scene::TextRole role(std::string r) { return scene::TextRole{Origin::user(), std::move(r)}; }

// A text with source text and a role, and a line presenting it in `group` (relation id = n).
inline EntityId line(Builder& b, int n, const EntityId& group, std::optional<std::string> source,
              std::optional<std::string> translation = std::nullopt, std::string text_role = "dev.lurafe.text.dialogue") {
  const EntityId t = b.text(n);
  if (source) add<kinds::TextSource>(b, t, text(*source));
  add<kinds::TextRole>(b, t, role(text_role));
  const EntityId layer = b.text_layer(n + 1, group);
  if (translation) add<kinds::TextTranslation>(b, layer, text(*translation));
  b.relate(n, scene::relation_kinds::kPresents, layer, t);
  return t;
}

template <class K>
inline void add_project(Builder& b, const typename K::Value& v) {
  ASSERT_TRUE(b.state().put_component(scene::ComponentOwner::project(), scene::keys::key(K::kKey),
                                      *scene::build<K>(v, scene::testing::AcceptAll{})));
}

// Another page at the end of the page order, with its label.
inline EntityId add_page(Builder& b, int n, std::string label = "p") {
  const EntityId id = scene::testing::eid(n);
  EXPECT_TRUE(b.state().insert_page(id, b.state().page_count(), scene::testing::page_list(std::move(label))));
  return id;
}

// An entity with its origin on any page of the builder's scene, as the last child of `parent` (the page
// itself when absent).
inline EntityId entity_on(Builder& b, const EntityId& page, int n, ComponentList l = {},
                          std::optional<EntityId> parent = std::nullopt) {
  const EntityId id = scene::testing::eid(n);
  const EntityId under = parent.value_or(page);
  const std::size_t at = b.state().children(under)->size();
  EXPECT_TRUE(b.state().insert_entity(page, id, under, at, scene::testing::with_origin(std::move(l))));
  return id;
}

// A translated (or untranslated) line in the page's text group for `language`, made with ids n..n+2.
inline void line_on(Builder& b, const EntityId& page, int n, const std::string& language, bool translated) {
  ComponentList g;
  put<kinds::Group>(g, scene::Group{Origin::user(), "Text"});
  put<kinds::TextGroup>(g, scene::TextGroup{scene::LanguageTag{language}});
  const EntityId group = entity_on(b, page, n, std::move(g));
  ComponentList t;
  put<kinds::TextContent>(t, scene::TextContent{Origin::user()});
  put<kinds::TextSource>(t, text("source"));
  const EntityId content = entity_on(b, page, n + 1, std::move(t));
  ComponentList l;
  put<kinds::TextLayout>(l, scene::TextLayout{});
  if (translated) put<kinds::TextTranslation>(l, text("translation"));
  const EntityId layer = entity_on(b, page, n + 2, std::move(l), group);
  b.relate(n, scene::relation_kinds::kPresents, layer, content);
}

}  // namespace lurafe::project::testing
