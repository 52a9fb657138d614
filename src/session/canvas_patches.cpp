/*
 * Builds the reader's canvas edits as scene patches, plus read-only helpers that work out what
 * those edits act on. The page, frame, line and retranslate functions only read a SceneSnapshot
 * and return values such as pixel sizes, a rotated outline, or sorted id lists like a Deletion or
 * a page's reset set. Each patch builder opens one SceneEdit from the snapshot, applies claims,
 * writes and removals in a fixed order, and finishes it into a ScenePatch. LURAFE_TRY returns the
 * first scene error, so a failure yields no patch. delete_lines and reset_page take id lists of
 * the shape that collect_deletion and reset_set return.
 */
#include "session/canvas_patches.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/saturate.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "scene/kinds.h"
#include "session/scene_edits.h"

namespace lurafe::page {
using scene::EntityId;

// std::round sends 1199.5 to 1200 and -0.5 to -1, and the cast then clamps -1 to 0.
std::uint32_t pixel_side(double side) noexcept { return saturating_cast<std::uint32_t>(std::round(side)); }

std::uint64_t count_paint_layers(std::span<const EntityId> children, std::uint64_t start,
                                 const scene::SceneSnapshot& snapshot) {
  std::uint64_t count = start;
  for (const EntityId& child : children) {
    // A layer that does not read is no paint layer: it cannot be drawn on either.
    auto layer = scene::read_layer_raster(snapshot, child);
    // The first test skips a child whose read failed, the second a child without a raster layer;
    // only a readable Paint layer adds one.
    if (layer && *layer && (*layer)->kind == scene::RasterLayerKind::Paint) ++count;
  }
  return count;
}

}  // namespace lurafe::page

namespace lurafe::frame {

Result<scene::Geometry, Error> to_polygon(const wire::Frame& f) {
  const bool finite = std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
                      std::isfinite(f.angle_degrees);
  // The checks also refuse a width or height of exactly zero.
  if (!finite || !(f.width > 0.0f) || !(f.height > 0.0f))
    return unexpected(Error("frame must contain finite coordinates and positive dimensions"));
  // The centre as the canvas computes it, in 32-bit floats.
  const float cx32 = f.x + f.width * 0.5f;
  const float cy32 = f.y + f.height * 0.5f;
  // From here on the maths is in double; only the centre keeps its 32-bit rounding.
  const double cx = cx32, cy = cy32;
  const double hw = static_cast<double>(f.width) * 0.5;
  const double hh = static_cast<double>(f.height) * 0.5;
  // t is the angle in radians, the unit that std::cos and std::sin take.
  const double t = static_cast<double>(f.angle_degrees) * 0.017453292519943295;
  const double c = std::cos(t), s = std::sin(t);
  scene::Geometry g;
  // Each corner is (±hw, ±hh) turned by t about the centre, with x = cx + dx·c − dy·s and y = cy +
  // dx·s + dy·c. For x 0, y 0, width 4, height 2 at 0 degrees the centre is (2, 1) and the corners
  // are (0, 0), (4, 0), (4, 2), (0, 2). At 90 degrees they are about (3, −1), (3, 3), (1, 3), (1,
  // −1).
  g.polygon = {
      {cx - hw * c + hh * s, cy - hw * s - hh * c},
      {cx + hw * c + hh * s, cy + hw * s - hh * c},
      {cx + hw * c - hh * s, cy + hw * s + hh * c},
      {cx - hw * c - hh * s, cy - hw * s + hh * c},
  };
  return g;
}

}  // namespace lurafe::frame

namespace lurafe::line {
using scene::EntityId;
using scene::SceneResult;
using scene::SceneSnapshot;

SceneResult<EntityId> content_of(const SceneSnapshot& s, const EntityId& layer) {
  // An error from either step ends the call, so no id is returned for a layer that is only partly
  // linked.
  const scene::EntityRef line = LURAFE_TRY(s.text_layout(layer));
  const scene::EntityRef content = LURAFE_TRY(line.presented_content());
  return content.id();
}

SceneResult<std::vector<EntityId>> linked_entities(const SceneSnapshot& s, const EntityId& region) {
  // The region always comes first, so a successful result is never empty.
  std::vector<EntityId> out{region};
  if (LURAFE_TRY(semantics::is_reader_text_region(s, region))) {
    // A box the reader drew takes the regions it was drawn inside along.
    for (const scene::RelationRef& r : scene::outgoing_inside_relations(s, region))
      out.push_back(r.record().relation.target);
  }
  // Each recognized text goes in before the layers that present it; a text reached twice goes in
  // twice, and callers remove the repeats.
  for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(s, region)) {
    const EntityId text = r.record().relation.source;
    out.push_back(text);
    for (const scene::RelationRef& p : scene::incoming_presents_relations(s, text)) out.push_back(p.record().relation.source);
  }
  return out;
}

namespace {
void sort_unique(std::vector<EntityId>& ids) {
  // std::unique drops only adjacent repeats, so the sort has to come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The first page above the entity, or none when the chain of parents ends without one.
SceneResult<std::optional<EntityId>> page_above(const SceneSnapshot& s, const EntityId& entity) {
  // The walk starts at the parent, so the entity itself is not tested for being a page, and any
  // failed parent lookup ends the call.
  std::optional<EntityId> up = LURAFE_TRY(s.parent(entity));
  while (up) {
    if (s.state().is_page(*up)) return up;
    up = LURAFE_TRY(s.parent(*up));
  }
  return std::optional<EntityId>();
}
}  // namespace

SceneResult<Deletion> collect_deletion(const SceneSnapshot& s, std::span<const EntityId> layers) {
  Deletion d;
  // A layer whose layout or content cannot be read fails the whole collection, not only that
  // layer.
  for (const EntityId& layer : layers) {
    const scene::EntityRef line = LURAFE_TRY(s.text_layout(layer));
    const scene::EntityRef content = LURAFE_TRY(line.presented_content());
    d.removal.push_back(layer);
    d.removal.push_back(content.id());
    // A layer whose content was recognized from no region adds only itself and its content, and no
    // page.
    for (const scene::RelationRef& r : scene::outgoing_recognized_from_relations(s, content.id())) {
      const std::vector<EntityId> linked = LURAFE_TRY(linked_entities(s, r.record().relation.target));
      d.removal.insert(d.removal.end(), linked.begin(), linked.end());
      // The page is looked up once per relation, so a line read from two regions adds the same
      // page twice until sort_unique runs.
      if (const std::optional<EntityId> page = LURAFE_TRY(page_above(s, layer))) d.pages.push_back(*page);
    }
  }
  sort_unique(d.removal);
  sort_unique(d.pages);
  return d;
}

}  // namespace lurafe::line

namespace lurafe::retranslate {
using scene::EntityId;
using scene::SceneResult;
using scene::SceneSnapshot;

namespace {
SceneResult<bool> pipeline_owned(const SceneSnapshot& s, const EntityId& id) {
  const auto origin = LURAFE_TRY(scene::read_entity_origin(s, id));
  // An entity with no origin record counts as not owned; only a generated origin counts as owned.
  return origin && origin->origin.is_generated();
}
}  // namespace

SceneResult<std::vector<EntityId>> read_lines(const SceneSnapshot& s, const EntityId& page) {
  // A non-page id fails with entity-not-found before any group is read.
  if (!s.state().is_page(page)) return unexpected(scene::SceneError::entity_not_found(page));
  std::vector<EntityId> out;
  for (const scene::EntityRef& group : LURAFE_TRY(s.page_text_groups(page))) {
    for (const scene::EntityRef& layer : LURAFE_TRY(group.text_group_members())) {
      const scene::EntityRef content = LURAFE_TRY(layer.presented_content());
      // A box the reader typed into (an empty source text of the reader's) stays.
      const std::optional<scene::TextRecord> source = LURAFE_TRY(content.text_source());
      // The empty text alone is not enough: an empty source that is not the user's still counts as
      // a line.
      if (source && source->text.empty() && source->origin.is_user()) continue;
      // A line read from a region goes with that region.
      if (scene::first_relation(scene::outgoing_recognized_from_relations(s, content.id()))) continue;
      // The layer is pushed before its content, so the list alternates between layer and content.
      out.push_back(layer.id());
      out.push_back(content.id());
    }
  }
  return out;
}

SceneResult<std::vector<EntityId>> reset_set(const SceneSnapshot& s, const EntityId& page) {
  std::vector<EntityId> set = LURAFE_TRY(read_lines(s, page));
  // The loop covers every descendant of the page, not only its direct children.
  for (const EntityId& id : LURAFE_TRY(s.descendants(page))) {
    const std::optional<scene::RasterLayer> raster = LURAFE_TRY(scene::read_layer_raster(s, id));
    // Ownership is read for each descendant before the raster test, so an unreadable origin fails
    // the call even for an entity that would otherwise be skipped.
    const bool owned = LURAFE_TRY(pipeline_owned(s, id));
    // A Cleanup raster, or any raster the pipeline made, goes in alone without linked entities;
    // any other raster layer falls through to the region checks.
    if (raster && (raster->kind == scene::RasterLayerKind::Cleanup || owned)) {
      set.push_back(id);
      continue;
    }
    bool linked = LURAFE_TRY(semantics::is_reader_text_region(s, id));
    // A reader text region counts whatever its origin, while a pipeline-made entity counts only
    // when it has an analysis region record.
    if (!linked && owned) linked = LURAFE_TRY(scene::read_analysis_region(s, id)).has_value();
    if (!linked) continue;
    const std::vector<EntityId> with = LURAFE_TRY(line::linked_entities(s, id));
    set.insert(set.end(), with.begin(), with.end());
  }
  // Lines, rasters and linked entities can overlap, hence the final sort and removal of repeats.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

}  // namespace lurafe::retranslate

namespace lurafe::patch {
using scene::EntityId;
using scene::SceneResult;
using scene::ScenePatch;
using scene::SceneSnapshot;

namespace {
SceneResult<void> claim_line(scene::SceneEdit& edit, const EntityId& layer, const EntityId& content) {
  // The content is claimed only after the layer's claim succeeds.
  LURAFE_TRY(edit.claim_entity(layer));
  return edit.claim_entity(content);
}

// Removes the entity with its subtree unless an earlier removal of the same edit took it already (a
// region inside a region, a line under a removed group): the edit is asked, not the snapshot.
SceneResult<void> remove_if_still_there(scene::SceneEdit& edit, const EntityId& id) {
  if (!edit.working().contains_entity(id)) return {};
  return edit.remove_entity(id, scene::RemovalMode::Subtree);
}
}  // namespace

SceneResult<WrittenRaster> write_raster_layer(const SceneSnapshot& snapshot, RasterWrite w) {
  scene::SceneEdit edit = snapshot.edit();
  EntityId layer;
  if (w.target) {
    layer = *w.target;
    // Without claim, an existing target keeps its raster record and only gains the asset below.
    if (w.claim) {
      // The pipeline's layer becomes the reader's: it keeps its name and kind, loses its stamp.
      LURAFE_TRY(edit.claim_entity(layer));
      // A claim needs the caller's copy of the current record; without it the process panics
      // instead of returning an error.
      if (!w.current) panic("a claimed raster target carries no raster layer");
      scene::RasterLayer record = *w.current;
      record.origin = scene::Origin::user();
      LURAFE_TRY(scene::app::write_layer_raster(edit, layer, record));
    }
  } else {
    (void)LURAFE_TRY(snapshot.page_ref(w.page));
    const std::vector<scene::EntityRef> groups = LURAFE_TRY(snapshot.page_text_groups(w.page));
    // Above the artwork and what was added before, under the lettering.
    const scene::SiblingPosition place =
        groups.empty() ? scene::SiblingPosition::end() : scene::SiblingPosition::before(groups.front().id());
    layer = LURAFE_TRY(edit.create_entity(w.page, place));
    LURAFE_TRY(scene::app::write_layer_raster(
        edit, layer, scene::RasterLayer{scene::Origin::user(), std::move(w.name), scene::RasterLayerKind::Paint}));
  }
  scene::AssetMetadata metadata;
  metadata.width = w.width;
  metadata.height = w.height;
  // Both branches end here: the PNG is stored under w.role with the given width and height as
  // metadata, and the layer id is returned with the patch.
  LURAFE_TRY(edit.add_asset(layer, std::move(w.role), "image/png", std::move(metadata), std::move(w.png)));
  ScenePatch patch = LURAFE_TRY(scene::SceneEdit::finish(std::move(edit)));
  return WrittenRaster{std::move(patch), layer};
}

SceneResult<ScenePatch> transform_elements(const SceneSnapshot& snapshot, std::span<const ElementUpdate> updates) {
  scene::SceneEdit edit = snapshot.edit();
  for (const ElementUpdate& u : updates) {
    // All updates share one edit, so the first update that fails discards the whole patch.
    LURAFE_TRY(claim_line(edit, u.layer, u.content));
    scene::Geometry outline = u.geometry;
    // Whatever origin the given geometry carried is replaced with the user's.
    outline.origin = scene::Origin::user();
    LURAFE_TRY(scene::app::write_geometry(edit, u.layer, outline));
    LURAFE_TRY(scene::app::write_layer_text(edit, u.layer, u.layout));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

scene::Typography text_box_typography(std::string font) {
  scene::Typography t;
  t.origin = scene::Origin::user();
  t.preferred_font = std::move(font);
  t.auto_fit = true;
  t.font_weight = 700;
  t.color = scene::Color{0, 0, 0, 255};
  t.stroke_color = scene::Color{255, 255, 255, 255};
  t.alignment = scene::TextAlignment::Center;
  t.writing_mode = scene::WritingMode::Horizontal;
  return t;
}

SceneResult<AddedTextBox> add_text_box(const SceneSnapshot& snapshot, TextBox box) {
  scene::SceneEdit edit = snapshot.edit();
  // The content is created first because the text layer below is made to present it.
  const EntityId content = LURAFE_TRY(edit.write_text_content(box.page, scene::SiblingPosition::end()));
  LURAFE_TRY(scene::app::write_text_source(edit, content, scene::TextRecord{"", scene::Origin::user(), std::nullopt}));
  const scene::TextLayout layout{scene::Origin::user(), scene::TextLayoutKind::Paragraph, box.angle};
  const EntityId layer =
      LURAFE_TRY(edit.write_text_layers(box.page, box.language, scene::SiblingPosition::end(), content, layout));
  LURAFE_TRY(scene::app::write_geometry(edit, layer, box.outline));
  LURAFE_TRY(scene::app::write_text_typography(edit, layer, text_box_typography(std::move(box.font))));
  ScenePatch patch = LURAFE_TRY(scene::SceneEdit::finish(std::move(edit)));
  return AddedTextBox{std::move(patch), layer};
}

SceneResult<ScenePatch> clear_translations(const SceneSnapshot& snapshot, std::span<const EntityId> layers) {
  scene::SceneEdit edit = snapshot.edit();
  for (const EntityId& layer : layers) {
    // Whether a translation exists is read from the snapshot, not the edit, so only translations
    // present before this edit are removed.
    if (!LURAFE_TRY(scene::read_text_translation(snapshot, layer))) continue;
    LURAFE_TRY(scene::remove_text_translation(edit, layer));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> delete_lines(const SceneSnapshot& snapshot, std::span<const EntityId> removal,
                                     std::span<const EntityId> pages) {
  scene::SceneEdit edit = snapshot.edit();
  // Removals run before any page mark is touched, and any failure ends the whole patch.
  for (const EntityId& id : removal) LURAFE_TRY(remove_if_still_there(edit, id));
  for (const EntityId& page : pages) {
    // Only pages whose segmented mark is present in the snapshot are changed.
    if (!LURAFE_TRY(scene::read_page_segmented(snapshot, page))) continue;
    LURAFE_TRY(scene::remove_page_segmented(edit, page));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

namespace {
// One line of a swap takes the other's translation.
SceneResult<void> take_translation(scene::SceneEdit& edit, const SwapSide& line, const SwapSide& other) {
  // When the other side has no translation, this line's translation is removed, or nothing happens
  // if it has none either; otherwise the line takes the other's text under the user origin.
  if (!other.translation) {
    if (line.translation) LURAFE_TRY(scene::remove_text_translation(edit, line.layer));
    return {};
  }
  std::optional<scene::LanguageTag> language = other.translation->language;
  // A line that has its own tag keeps it; an untagged line takes the other side's tag.
  if (line.translation && line.translation->language) language = line.translation->language;
  return scene::app::write_text_translation(
      edit, line.layer, scene::TextRecord{other.translation->text, scene::Origin::user(), std::move(language)});
}

// One line of a swap takes the other's visible flag; its own opacity stays.
SceneResult<void> take_visible_flag(scene::SceneEdit& edit, const SwapSide& line, const SwapSide& other) {
  // A missing visibility record counts as visible, so two lines without records write nothing.
  const bool wanted = other.visibility ? other.visibility->visible : true;
  const bool present = line.visibility ? line.visibility->visible : true;
  if (wanted == present) return {};
  // with_visible is given the line's own record, so only the flag comes from the other side.
  return scene::app::write_visibility(edit, line.layer, scene::Visibility::with_visible(wanted, line.visibility));
}
}  // namespace

SceneResult<ScenePatch> swap_translations(const SceneSnapshot& snapshot, const SwapSide& a, const SwapSide& b) {
  scene::SceneEdit edit = snapshot.edit();
  // All four claims run before any write, so a claim error shows up before anything is changed.
  for (const EntityId& id : {a.layer, b.layer, a.content, b.content}) LURAFE_TRY(edit.claim_entity(id));
  // Both calls read the SwapSide values captured by the caller, not the edit, so the second call
  // still sees a's translation as it was before the first call wrote to a.
  LURAFE_TRY(take_translation(edit, a, b));
  LURAFE_TRY(take_translation(edit, b, a));
  LURAFE_TRY(take_visible_flag(edit, a, b));
  LURAFE_TRY(take_visible_flag(edit, b, a));
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> place_line(const SceneSnapshot& snapshot, const Placement& p) {
  scene::SceneEdit edit = snapshot.edit();
  LURAFE_TRY(claim_line(edit, p.layer, p.content));
  LURAFE_TRY(scene::app::write_text_translation(edit, p.layer, scene::TextRecord{p.lettered, scene::Origin::user(), p.language}));
  // The line is shown whatever its old flag was, and its old record is passed so that its other
  // settings carry over.
  LURAFE_TRY(scene::app::write_visibility(edit, p.layer, scene::Visibility::with_visible(true, p.visibility)));
  // A non-empty remainder replaces the page's not-placed list; an empty one removes the list.
  if (!p.left.empty()) {
    LURAFE_TRY(scene::app::write_page_not_placed(edit, p.page, scene::NotPlaced{p.left}));
  } else {
    LURAFE_TRY(scene::remove_page_not_placed(edit, p.page));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> clear_check_order(const SceneSnapshot& snapshot, const EntityId& page) {
  // The mark is read before the edit opens; without a mark the edit finishes with no changes.
  const auto mark = LURAFE_TRY(scene::read_page_check_order(snapshot, page));
  scene::SceneEdit edit = snapshot.edit();
  if (mark) LURAFE_TRY(scene::remove_page_check_order(edit, page));
  return scene::SceneEdit::finish(std::move(edit));
}

SceneResult<ScenePatch> reset_page(const SceneSnapshot& snapshot, std::span<const EntityId> reset, const EntityId& page,
                                   bool blocked, bool segmented) {
  scene::SceneEdit edit = snapshot.edit();
  for (const EntityId& id : reset) LURAFE_TRY(remove_if_still_there(edit, id));
  // These removals follow the caller's flags without reading the snapshot, unlike the mask assets
  // below.
  if (blocked) LURAFE_TRY(scene::remove_page_blocked(edit, page));
  if (segmented) LURAFE_TRY(scene::remove_page_segmented(edit, page));
  for (const std::string_view role : {std::string_view("text-mask"), std::string_view("bubble-mask")}) {
    // A mask is removed only when the snapshot holds an asset with that role on the page.
    if (LURAFE_TRY(snapshot.asset(page, role))) LURAFE_TRY(edit.remove_asset(page, role));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

}  // namespace lurafe::patch
