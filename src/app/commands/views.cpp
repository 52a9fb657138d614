// The page view the editor shows: the page's layers as a flat list (depth first, each group before its
// content, the artwork first) and its analysis regions.
#include <cmath>
#include <type_traits>
#include <string>

#include <fmt/format.h>

#include "app/commands/common.h"
#include "app/commands/wire_convert.h"
#include "scene/components/component_access.h"
#include "scene/stored/page_components.h"
#include "session/scene_edits.h"

namespace lurafe::app::commands {
namespace {
using record::EntityId;
// The result type of the view builders: the value, or an `Error` carrying the message shown.
template <class T>
using ViewResult = Result<T, Error>;

// Scene reads fail with the scene error's message; the view's own failures are plain messages.
template <class T>
ViewResult<T> lift(scene::SceneResult<T> r) {
  // A failed scene read becomes its `Error`. For `void` reads an empty success is returned.
  if (!r) return unexpected(r.error().to_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}
// Passes a view result through unchanged. `LURAFE_TRY(lift(...))` then fits both scene reads and
// this file's own helpers.
template <class T>
ViewResult<T> lift(ViewResult<T> r) {
  return r;
}
using scene::SceneSnapshot;

// A role starting with this prefix is written without it, so "dev.lurafe.text.<name>" becomes
// "<name>". Other roles are written whole.
constexpr std::string_view kRolePrefix = "dev.lurafe.text.";

// Writes the polygon's points in stored order, nested under "points".
void write_geometry(wire::JsonWriter& w, const scene::Geometry& g) {
  w.begin_object().key("points").begin_array();
  for (const scene::Point& p : g.polygon) to_wire(p).write(w);
  w.end_array().end_object();
}

void write_visibility(wire::JsonWriter& w, const std::optional<scene::Visibility>& v) {
  // Missing visibility is written as visible with opacity 1.
  w.begin_object().field("visible", v ? v->visible : true).field("opacity", v ? v->opacity : 1.0f).end_object();
}

std::string role_name(const std::string& role) {
  if (role.starts_with(kRolePrefix)) return role.substr(kRolePrefix.size());
  return role;
}

ViewResult<std::optional<EntityId>> parent_of(const SceneSnapshot& s, const EntityId& id) { return lift(s.parent(id)); }

// Returns true when the entity has a component under `key`. A failed lookup is returned as an
// error, not as false.
ViewResult<bool> has(const SceneSnapshot& s, const EntityId& id, std::string_view key) {
  const scene::StoredComponent* c = LURAFE_TRY(lift(s.state().entity_component(id, key)));
  return c != nullptr;
}

// Writes the members that follow `type`, `id` and `parent`.
ViewResult<void> text_layer(const SceneSnapshot& s, const EntityId& id, wire::JsonWriter& w) {
  // Optional components that are absent are written as null. The layer's presented content must
  // exist, or the whole view fails.
  const std::optional<scene::TextLayout> layout = LURAFE_TRY(lift(s.text_layout_component(id)));
  const std::optional<scene::Geometry> geometry = LURAFE_TRY(lift(s.geometry(id)));
  const scene::EntityRef layer = LURAFE_TRY(lift(s.entity(id)));
  const scene::EntityRef content = LURAFE_TRY(lift(layer.presented_content()));
  const std::optional<scene::TextRecord> source = LURAFE_TRY(lift(content.text_source()));
  const std::optional<scene::TextRecord> translation = LURAFE_TRY(lift(layer.translation()));
  const std::optional<scene::TextRole> role = LURAFE_TRY(lift(content.text_role()));
  const std::optional<scene::EntityRef> recognized = LURAFE_TRY(lift(content.recognized_from_region()));
  // Both stay false when the content was not recognized from a region.
  bool manual = false, to_retouch = false;
  if (recognized) {
    manual = LURAFE_TRY(lift(semantics::is_reader_text_region(s, recognized->id())));
    to_retouch = LURAFE_TRY(lift(has(s, recognized->id(), scene::keys::kLineToRetouch)));
  }
  const std::optional<scene::EntityRef> flows = LURAFE_TRY(lift(layer.flows_in_region()));
  const std::optional<scene::Typography> typography = LURAFE_TRY(lift(layer.typography()));
  const std::optional<scene::Visibility> visibility = LURAFE_TRY(lift(s.read<scene::kinds::Visibility>(id)));

  w.key("geometry");
  if (geometry)
    write_geometry(w, *geometry);
  else
    w.null();
  // Null both when there is no layout and when the layout holds no angle.
  w.field("angle_degrees", layout ? layout->angle : std::nullopt);
  w.key("visibility");
  write_visibility(w, visibility);
  w.key("content").begin_object();
  w.field("id", content.id());
  w.key("source");
  if (source) {
    w.begin_object();
    w.field("text", source->text);
    w.key("language");
    if (source->language) w.string(source->language->text); else w.null();
    // True when the source text came from the user.
    w.field("edited", source->origin.is_user());
    w.end_object();
  } else {
    w.null();
  }
  w.key("translation");
  if (translation) {
    w.begin_object();
    w.field("text", translation->text);
    w.key("language");
    if (translation->language) w.string(translation->language->text); else w.null();
    w.key("model");
    // The model is written only when the translation's origin holds generation metadata.
    if (translation->origin.generation && translation->origin.generation->metadata)
      w.string(*translation->origin.generation->metadata);
    else
      w.null();
    w.end_object();
  } else {
    w.null();
  }
  w.key("role");
  if (role) w.string(role_name(role->role)); else w.null();
  w.key("source_region");
  if (recognized) w.value(recognized->id()); else w.null();
  w.end_object();
  w.key("typography");
  if (typography)
    to_wire(*typography).write(w);
  else
    w.null();
  // Only a Paragraph layout writes "paragraph". A missing layout writes "point".
  w.field("layout", layout && layout->kind == scene::TextLayoutKind::Paragraph ? "paragraph" : "point");
  w.key("automatic_region");
  if (flows) w.value(flows->id()); else w.null();
  w.field("manual", manual);
  w.field("to_retouch", to_retouch);
  return {};
}

// Checks the kinds in order (group, then text, then raster, then image) and writes the first
// match. For example, an entity with a group component is written as a group whatever else it
// holds.
ViewResult<void> layer_view(const SceneSnapshot& s, const EntityId& id, wire::JsonWriter& w) {
  const std::optional<EntityId> parent = LURAFE_TRY(lift(parent_of(s, id)));
  const std::optional<scene::Visibility> visibility = LURAFE_TRY(lift(s.read<scene::kinds::Visibility>(id)));
  if (const std::optional<scene::Group> group = LURAFE_TRY(lift(s.group_component(id)))) {
    // The role is "text" only when the group is also a text group.
    const bool text_group = LURAFE_TRY(lift(s.text_group(id))).has_value();
    w.begin_object();
    w.field("type", "group");
    w.field("id", id);
    w.field("parent", parent);
    w.key("visibility");
    write_visibility(w, visibility);
    w.field("name", group->name);
    w.key("role");
    if (text_group) w.string("text"); else w.null();
    w.end_object();
    return {};
  }
  if (LURAFE_TRY(lift(has(s, id, scene::keys::kLayerText)))) {
    w.begin_object();
    w.field("type", "text");
    w.field("id", id);
    w.field("parent", parent);
    LURAFE_TRY(text_layer(s, id, w));
    w.end_object();
    return {};
  }
  // The source asset is read once for both raster and image layers. A raster layer without one
  // gets a null image, but an image layer requires one.
  const std::optional<scene::Asset> source = LURAFE_TRY(lift(s.asset(id, "source")));
  if (const std::optional<scene::RasterLayer> raster = LURAFE_TRY(lift(s.read<scene::kinds::RasterLayer>(id)))) {
    w.begin_object();
    w.field("type", "raster");
    w.field("id", id);
    w.field("parent", parent);
    w.key("visibility");
    write_visibility(w, visibility);
    w.key("image");
    if (source) w.value(source->blob); else w.null();
    w.field("name", raster->name);
    w.field("kind", raster->kind == scene::RasterLayerKind::Cleanup ? "cleanup" : "paint");
    w.end_object();
    return {};
  }
  const std::optional<scene::Geometry> geometry = LURAFE_TRY(lift(s.geometry(id)));
  // A layer that is not a group, text or raster layer must have both geometry and a source asset.
  // Otherwise the whole view fails with the message.
  if (!geometry) return unexpected(Error("image layer has no geometry"));
  if (!source) return unexpected(Error("image layer has no source asset"));
  w.begin_object();
  w.field("type", "image");
  w.field("id", id);
  w.field("parent", parent);
  w.key("geometry");
  write_geometry(w, *geometry);
  w.key("visibility");
  write_visibility(w, visibility);
  w.field("image", source->blob);
  w.end_object();
  return {};
}

ViewResult<void> walk(const SceneSnapshot& s, const EntityId& parent, std::string_view language, wire::JsonWriter& w) {
  // Walks depth first: each child layer is written before its own children. Entities that are not
  // layers are skipped.
  for (const EntityId& child : LURAFE_TRY(lift(s.children(parent)))) {
    if (!LURAFE_TRY(lift(layers::is_layer(s, child)))) continue;
    // A text group in another language is skipped along with everything below it, so only the
    // asked edition's lines appear.
    if (const std::optional<scene::TextGroup> group = LURAFE_TRY(lift(s.text_group(child))); group && group->language.text != language)
      continue;
    LURAFE_TRY(layer_view(s, child, w));
    // Recurses only into entities with a group component.
    if (LURAFE_TRY(lift(has(s, child, scene::keys::kGroup)))) LURAFE_TRY(lift(walk(s, child, language, w)));
  }
  return {};
}

ViewResult<void> build_page(const SceneSnapshot& s, const EntityId& page, std::string_view language, wire::JsonWriter& w) {
  const scene::PageRef ref = LURAFE_TRY(lift(s.page_ref(page)));
  const scene::Page record = LURAFE_TRY(lift(ref.page()));
  const std::optional<scene::Asset> source = LURAFE_TRY(lift(s.asset(page, "source")));
  w.begin_object();
  w.field("id", page);
  w.field("label", record.label);
  w.key("size").begin_object().field("width", record.width).field("height", record.height).end_object();
  w.key("layers").begin_array();
  // The artwork entry exists only when the page has a source asset. It reuses the page id, has a
  // null parent and spans the page: a page 800 wide and 1200 high gives (0,0), (800,0),
  // (800,1200), (0,1200).
  if (source) {
    w.begin_object();
    w.field("type", "artwork");
    w.field("id", page);
    w.field("parent", nullptr);
    scene::Geometry rect;
    rect.polygon = {{0, 0}, {record.width, 0}, {record.width, record.height}, {0, record.height}};
    w.key("geometry");
    write_geometry(w, rect);
    w.key("visibility");
    write_visibility(w, std::nullopt);
    w.field("image", source->blob);
    w.end_object();
  }
  LURAFE_TRY(lift(walk(s, page, language, w)));
  w.end_array();

  w.key("regions").begin_array();
  // Regions come from all descendants and are not filtered by language. A region without geometry
  // fails the whole view.
  for (const EntityId& id : LURAFE_TRY(lift(s.descendants(page)))) {
    const std::optional<scene::Region> region = LURAFE_TRY(lift(s.analysis_region_component(id)));
    if (!region) continue;
    const std::optional<scene::Geometry> geometry = LURAFE_TRY(lift(s.geometry(id)));
    if (!geometry) return unexpected(Error("analysis region has no geometry"));
    const std::optional<EntityId> parent = LURAFE_TRY(lift(parent_of(s, id)));
    w.begin_object();
    w.field("id", id);
    w.field("parent", parent);
    w.key("geometry");
    write_geometry(w, *geometry);
    w.field("kind", region->kind.text());
    w.field("label", region->label);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return {};
}

}  // namespace

Result<std::string, Error> page_view(const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                     std::string_view language) {
  wire::JsonWriter w(4096);
  // On any failure the partly written JSON is dropped and only the error is returned.
  LURAFE_TRY(build_page(snapshot, page, language, w));
  return std::move(w).take();
}

}  // namespace lurafe::app::commands
