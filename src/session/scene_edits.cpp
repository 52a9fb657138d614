/*
 * Builds scene patches for user actions and answers the questions that guard them. Each patch
 * function opens an edit on the given snapshot, applies its steps and finishes the edit into a
 * ScenePatch. The first failing step returns its error through LURAFE_TRY and no patch is made, so
 * a call changes all or nothing. Entities the reader edits are claimed in the edit first, and the
 * text, visibility and typography writers mark their values with a user origin. The later
 * namespaces only read the snapshot: they narrow id lists, classify layers and decide whether a
 * line was read from the page and so must not be deleted.
 */
#include "session/scene_edits.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/utf8.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "scene/kinds.h"

namespace lurafe::session {

// Copies the request, marks it as the user's, and drops size and line height unless they are above
// zero: 0, -3 and NaN become none while 12 stays. Extensions are never kept.
scene::Typography stored_typography(const scene::Typography& asked) {
  scene::Typography t = asked;
  t.origin = scene::Origin::user();
  // "Not above zero" means none: the renderer then fits the size, and the default spacing applies.
  if (t.size && !(*t.size > 0)) t.size.reset();
  if (t.line_height && !(*t.line_height > 0)) t.line_height.reset();
  t.extensions.clear();
  return t;
}

}  // namespace lurafe::session

namespace lurafe::patch {
using scene::EntityId;
using scene::SceneResult;
using scene::ScenePatch;
using scene::SceneSnapshot;

SceneResult<ScenePatch> rename_page(const SceneSnapshot& snapshot, const EntityId& page, std::string label,
                                    double width, double height) {
  scene::SceneEdit edit = snapshot.edit();
  // The page's label, width and height are all replaced with the given values.
  LURAFE_TRY(edit.set_page(page, scene::Page{std::move(label), width, height}));
  return scene::SceneEdit::finish(std::move(edit));
}

// Each id goes with its whole subtree, in the order given. Unlike delete_layers, nothing here
// skips an id already removed with an earlier one, so callers can pass the list through
// resolve_unique first.
SceneResult<ScenePatch> remove_entities(const SceneSnapshot& snapshot, std::span<const EntityId> ids) {
  scene::SceneEdit edit = snapshot.edit();
  for (const EntityId& id : ids) LURAFE_TRY(edit.remove_entity(id, scene::RemovalMode::Subtree));
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> move_pages(const SceneSnapshot& snapshot, std::span<const EntityId> pages,
                                   const scene::SiblingPosition& position) {
  scene::SceneEdit edit = snapshot.edit();
  // A null parent keeps the pages at top level. Each page is moved in turn, so with end() the
  // pages [B, A] finish last in that order, B before A.
  for (const EntityId& page : pages) LURAFE_TRY(edit.move_entity(page, std::nullopt, position));
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> move_layer(const SceneSnapshot& snapshot, const EntityId& layer, const EntityId& parent,
                                   const std::optional<EntityId>& anchor) {
  scene::SceneEdit edit = snapshot.edit();
  // The layer is claimed before anything else, so a failed claim leaves no patch.
  LURAFE_TRY(edit.claim_entity(layer));
  // A text group the reader puts a layer into is the reader's from then on: the pipeline must not
  // remove it with the layer inside.
  if (LURAFE_TRY(scene::read_text_group(snapshot, parent))) LURAFE_TRY(edit.claim_entity(parent));
  // With an anchor the layer goes just before it; otherwise it goes after the parent's last child.
  LURAFE_TRY(edit.move_entity(layer, parent, anchor ? scene::SiblingPosition::before(*anchor)
                                                   : scene::SiblingPosition::end()));
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> delete_layers(const SceneSnapshot& snapshot, std::span<const EntityId> layers,
                                      std::span<const EntityId> contents) {
  scene::SceneEdit edit = snapshot.edit();
  for (const EntityId& layer : layers) {
    // A page in the list fails the whole call before any removal, pointing to delete_pages
    // instead.
    if (snapshot.state().is_page(layer)) return unexpected(scene::SceneError::invalid("delete pages with delete_pages"));
    LURAFE_TRY(edit.remove_entity(layer, scene::RemovalMode::Subtree));
  }
  // A content can lie in the subtree of a layer removed above (a group holding both): asking the edit,
  // not the snapshot, skips it instead of failing on an entity that is already gone.
  for (const EntityId& content : contents) {
    if (!edit.working().contains_entity(content)) continue;
    LURAFE_TRY(edit.remove_entity(content, scene::RemovalMode::Subtree));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> set_visibility(const SceneSnapshot& snapshot, std::span<const EntityId> layers,
                                       std::optional<bool> visible, std::optional<float> opacity) {
  scene::SceneEdit edit = snapshot.edit();
  for (const EntityId& layer : layers) {
    const std::optional<scene::Visibility> stored = LURAFE_TRY(scene::read_visibility(snapshot, layer));
    // An absent record starts from default values, and only the fields given overwrite it. So
    // opacity 0.5 with no visible flag keeps the stored visibility.
    scene::Visibility value = stored.value_or(scene::Visibility{});
    if (visible) value.visible = *visible;
    if (opacity) value.opacity = *opacity;
    value.origin = scene::Origin::user();
    LURAFE_TRY(scene::app::write_visibility(edit, layer, value));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

namespace {
// Claims the layer and then its content, stopping at the first refusal.
SceneResult<void> claim_line(scene::SceneEdit& edit, const EntityId& layer, const EntityId& content) {
  LURAFE_TRY(edit.claim_entity(layer));
  return edit.claim_entity(content);
}
}  // namespace

SceneResult<ScenePatch> set_source_text(const SceneSnapshot& snapshot, std::string text,
                                        std::optional<scene::LanguageTag> language, const EntityId& layer,
                                        const EntityId& content) {
  scene::SceneEdit edit = snapshot.edit();
  LURAFE_TRY(claim_line(edit, layer, content));
  // Source text is written on the content entity, while a translation goes on the layer.
  LURAFE_TRY(scene::app::write_text_source(edit, content,
                                           scene::TextRecord{std::move(text), scene::Origin::user(), std::move(language)}));
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> translation_text(const SceneSnapshot& snapshot, std::optional<std::string> lettered,
                                         std::optional<scene::LanguageTag> language, const EntityId& layer,
                                         const EntityId& content) {
  scene::SceneEdit edit = snapshot.edit();
  LURAFE_TRY(claim_line(edit, layer, content));
  // When no lettered text is given, the layer's translation is removed rather than stored empty.
  if (!lettered) {
    LURAFE_TRY(scene::remove_text_translation(edit, layer));
  } else {
    LURAFE_TRY(scene::app::write_text_translation(
        edit, layer, scene::TextRecord{std::move(*lettered), scene::Origin::user(), std::move(language)}));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> set_typography(const SceneSnapshot& snapshot, std::span<const session::TypographyTarget> targets) {
  scene::SceneEdit edit = snapshot.edit();
  for (const session::TypographyTarget& t : targets) {
    // Fails when the layer has no text layout, before anything is claimed.
    const scene::EntityRef layer = LURAFE_TRY(snapshot.text_layout(t.layer));
    // The stored value is replaced whole, but one that does not read is a damaged line: refuse it.
    (void)LURAFE_TRY(layer.typography());
    LURAFE_TRY(claim_line(edit, t.layer, t.content));
    // The value passes through stored_typography, so non-positive sizes and extensions never reach
    // storage.
    LURAFE_TRY(scene::app::write_text_typography(edit, t.layer, session::stored_typography(t.typography)));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<AddedMask> add_mask(const SceneSnapshot& snapshot, const EntityId& page, double x, double y, double width,
                                double height) {
  scene::SceneEdit edit = snapshot.edit();
  const scene::Geometry box = scene::Geometry::rectangle(x, y, width, height);
  // The mask is added after the page's last child with a rectangular geometry. The new id is
  // returned with the patch so the caller can refer to it.
  const EntityId mask =
      LURAFE_TRY(scene::app::create_mask_region(edit, page, scene::SiblingPosition::end(), box, std::nullopt));
  ScenePatch patch = LURAFE_TRY(scene::SceneEdit::finish(std::move(edit)));
  return AddedMask{std::move(patch), mask};
}

SceneResult<ScenePatch> remove_mask(const SceneSnapshot& snapshot, const EntityId& mask) {
  // A one-element array lets the single id go through remove_entities.
  const EntityId one[] = {mask};
  return remove_entities(snapshot, one);
}

}  // namespace lurafe::patch

namespace lurafe::entities {
using scene::EntityId;

// The set drops duplicates. Each id is then walked up to its root, and any id with a listed
// ancestor is dropped, since removing that ancestor covers it. For example, listing group G, layer
// L inside G, and page P keeps G and P. A failed parent lookup fails the call.
scene::SceneResult<std::vector<EntityId>> resolve_unique(const scene::SceneSnapshot& snapshot,
                                                         std::span<const EntityId> requested) {
  const std::set<EntityId> listed(requested.begin(), requested.end());
  std::vector<EntityId> kept;
  kept.reserve(listed.size());
  for (const EntityId& id : listed) {
    bool under_listed = false;
    std::optional<EntityId> parent = LURAFE_TRY(snapshot.parent(id));
    while (parent && !under_listed) {
      under_listed = listed.count(*parent) != 0;
      parent = LURAFE_TRY(snapshot.parent(*parent));
    }
    if (!under_listed) kept.push_back(id);
  }
  // The set's order is the ids' byte order already.
  return kept;
}

}  // namespace lurafe::entities

namespace lurafe::layers {
using scene::EntityId;
using scene::SceneResult;

namespace {
SceneResult<bool> carries(const scene::SceneSnapshot& s, const EntityId& id, std::string_view key) {
  // Whether the entity has a component under this key; a failed lookup is passed on.
  const scene::StoredComponent* c = LURAFE_TRY(s.state().entity_component(id, key));
  return c != nullptr;
}
}  // namespace

SceneResult<bool> is_layer(const scene::SceneSnapshot& s, const EntityId& id) {
  // Groups, text layers and raster layers are layers outright. Anything else counts only if it has
  // a geometry and a "source" asset.
  if (LURAFE_TRY(carries(s, id, scene::keys::kGroup)) || LURAFE_TRY(carries(s, id, scene::keys::kLayerText)) ||
      LURAFE_TRY(carries(s, id, scene::keys::kLayerRaster)))
    return true;
  if (!LURAFE_TRY(carries(s, id, scene::keys::kGeometry))) return false;
  const std::optional<scene::Asset> source = LURAFE_TRY(s.asset(id, "source"));
  return source.has_value();
}

SceneResult<bool> is_leaf_layer(const scene::SceneSnapshot& s, const EntityId& id) {
  // A group is never a leaf, whatever it holds.
  if (LURAFE_TRY(carries(s, id, scene::keys::kGroup))) return false;
  return is_layer(s, id);
}

Result<void, Error> ensure_lines_deletable(const scene::SceneSnapshot& s, std::span<const EntityId> ids) {
  bool refused = false;
  // Every id is checked before refusing, but a lookup error is returned at once. One message
  // covers any number of protected lines.
  for (const EntityId& id : ids) {
    auto read = line::is_read_from_page(s, id);
    if (!read) return unexpected(read.error().to_error());
    refused = refused || *read;
  }
  if (refused) return unexpected(Error("a line read from the page is not deleted: clear its translation or turn it off"));
  return {};
}

SceneResult<std::vector<EntityId>> sole_presented_contents(const scene::SceneSnapshot& s,
                                                           std::span<const EntityId> layers) {
  std::vector<EntityId> contents;
  const scene::RelationKind presents = scene::relation_kinds::presents();
  for (const EntityId& layer : layers) {
    // Layers with no presents relation add nothing.
    const std::optional<scene::RelationRef> relation = LURAFE_TRY(scene::find_presents_relation(s, layer));
    if (!relation) continue;
    const EntityId target = relation->record().relation.target;
    // A content that another layer also presents is left out, so only contents presented by this
    // one layer are listed.
    if (s.count_incoming_relations_of_kind(target, presents) == 1) contents.push_back(target);
  }
  return contents;
}

}  // namespace lurafe::layers

namespace lurafe::semantics {

scene::SceneResult<bool> is_reader_text_region(const scene::SceneSnapshot& s, const scene::EntityId& id) {
  const std::optional<scene::Region> region = LURAFE_TRY(scene::read_analysis_region(s, id));
  // Only a text-kind region drawn by the user counts.
  return region && region->kind.text() == scene::region_kinds::kText && region->origin.is_user();
}

}  // namespace lurafe::semantics

namespace lurafe::line {
using scene::EntityId;

scene::SceneResult<bool> is_read_from_page(const scene::SceneSnapshot& s, const EntityId& layer) {
  // Not a line, or a line without its text: nothing read from the page to protect.
  auto text_layer = s.text_layout(layer);
  // Unlike the lookups below, a failure in these two lookups is not passed on; it gives false.
  if (!text_layer) return false;
  auto content = text_layer->presented_content();
  if (!content) return false;
  const std::optional<scene::EntityRef> region = LURAFE_TRY(content->recognized_from_region());
  // A line recognized from a region the reader drew is the reader's own, so it is never protected,
  // even when it has text.
  if (region && LURAFE_TRY(semantics::is_reader_text_region(s, region->id()))) return false;
  const std::optional<scene::TextRecord> source = LURAFE_TRY(scene::read_text_source(s, content->id()));
  // Non-blank source text means the text was read from the page.
  if (source && !utf8::trim_white_space(source->text).empty()) return true;
  if (!region) return false;
  std::optional<EntityId> up = LURAFE_TRY(s.parent(layer));
  while (up) {
    // With a recognition region but blank text, the nearest page ancestor decides: the line is
    // protected unless that page has a from-script record. With no page above it, the line is
    // protected.
    if (s.state().is_page(*up)) {
      const auto script = LURAFE_TRY(scene::read_page_from_script(s, *up));
      return !script.has_value();
    }
    up = LURAFE_TRY(s.parent(*up));
  }
  return true;
}

}  // namespace lurafe::line
