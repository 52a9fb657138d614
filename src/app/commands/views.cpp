// The page view the editor shows: the page's layers as a flat list (depth first, each group before its
// content, the artwork first) and its analysis regions.
#include <cmath>
#include <type_traits>
#include <string>

#include <fmt/format.h>

#include "app/commands/common.h"
#include "scene/component_access.h"
#include "scene/page_components.h"

namespace lurafe::app::commands {
namespace {
using nlohmann::ordered_json;
using record::EntityId;
template <class T>
using ViewResult = Result<T, Error>;

// Scene reads fail with the scene error's message; the view's own failures are plain messages.
template <class T>
ViewResult<T> lift(scene::SceneResult<T> r) {
  if (!r) return unexpected(r.error().to_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}
template <class T>
ViewResult<T> lift(ViewResult<T> r) {
  return r;
}
using scene::SceneSnapshot;

constexpr std::string_view kRolePrefix = "dev.lurafe.text.";

// A 32-bit float in its shortest decimal form; null when not finite.
ordered_json f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  return std::stod(fmt::format("{}", v));
}
ordered_json f64(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}
template <class T, class F>
ordered_json or_null(const std::optional<T>& v, F&& f) {
  return v ? ordered_json(f(*v)) : ordered_json(nullptr);
}
ordered_json id_or_null(const std::optional<EntityId>& id) {
  return or_null(id, [](const EntityId& e) { return e.to_string(); });
}

ordered_json geometry_json(const scene::Geometry& g) {
  ordered_json points = ordered_json::array();
  for (const scene::Point& p : g.polygon) points.push_back({{"x", f64(p.x)}, {"y", f64(p.y)}});
  return {{"points", std::move(points)}};
}

ordered_json visibility_json(const std::optional<scene::Visibility>& v) {
  return {{"visible", v ? v->visible : true}, {"opacity", f32(v ? v->opacity : 1.0f)}};
}

std::string_view style_name(scene::FontStyle s) {
  switch (s) {
    case scene::FontStyle::Normal: return "normal";
    case scene::FontStyle::Italic: return "italic";
    case scene::FontStyle::Oblique: return "oblique";
  }
  return "normal";
}
std::string_view alignment_name(scene::TextAlignment a) {
  switch (a) {
    case scene::TextAlignment::Start: return "Start";
    case scene::TextAlignment::Center: return "Center";
    case scene::TextAlignment::End: return "End";
    case scene::TextAlignment::Justify: return "Justify";
  }
  return "Start";
}
std::string_view mode_name(scene::WritingMode m) { return m == scene::WritingMode::Vertical ? "Vertical" : "Horizontal"; }

ordered_json color_json(const std::optional<scene::Color>& c) {
  if (!c) return nullptr;
  return ordered_json::array({(*c)[0], (*c)[1], (*c)[2], (*c)[3]});
}

// The stored typography field for field (stamp and extensions left out).
ordered_json typography_json(const scene::Typography& t) {
  ordered_json j;
  j["preferred_font"] = or_null(t.preferred_font, [](const std::string& s) { return s; });
  j["font_weight"] = or_null(t.font_weight, [](std::uint16_t w) { return w; });
  j["font_style"] = or_null(t.font_style, [](scene::FontStyle s) { return std::string(style_name(s)); });
  j["size"] = t.size ? f32(*t.size) : ordered_json(nullptr);
  j["auto_fit"] = t.auto_fit;
  j["color"] = color_json(t.color);
  j["stroke_color"] = color_json(t.stroke_color);
  j["stroke_width"] = t.stroke_width ? f32(*t.stroke_width) : ordered_json(nullptr);
  j["alignment"] = or_null(t.alignment, [](scene::TextAlignment a) { return std::string(alignment_name(a)); });
  j["writing_mode"] = or_null(t.writing_mode, [](scene::WritingMode m) { return std::string(mode_name(m)); });
  j["line_height"] = t.line_height ? f32(*t.line_height) : ordered_json(nullptr);
  j["letter_spacing"] = t.letter_spacing ? f32(*t.letter_spacing) : ordered_json(nullptr);
  return j;
}

std::string role_name(const std::string& role) {
  if (role.starts_with(kRolePrefix)) return role.substr(kRolePrefix.size());
  return role;
}

ViewResult<std::optional<EntityId>> parent_of(const SceneSnapshot& s, const EntityId& id) { return lift(s.parent(id)); }

ViewResult<bool> has(const SceneSnapshot& s, const EntityId& id, std::string_view key) {
  const scene::StoredComponent* c = LURAFE_TRY(lift(s.state().entity_component(id, key)));
  return c != nullptr;
}

// A group, a text or raster layer, or an entity with geometry and a source asset.
ViewResult<bool> is_layer(const SceneSnapshot& s, const EntityId& id) {
  if (LURAFE_TRY(lift(has(s, id, scene::keys::kGroup))) || LURAFE_TRY(lift(has(s, id, scene::keys::kLayerText))) ||
      LURAFE_TRY(lift(has(s, id, scene::keys::kLayerRaster))))
    return true;
  if (!LURAFE_TRY(lift(has(s, id, scene::keys::kGeometry)))) return false;
  return LURAFE_TRY(lift(s.asset(id, "source"))).has_value();
}

ViewResult<ordered_json> text_layer(const SceneSnapshot& s, const EntityId& id, ordered_json j) {
  const std::optional<scene::TextLayout> layout = LURAFE_TRY(lift(s.text_layout_component(id)));
  const std::optional<scene::Geometry> geometry = LURAFE_TRY(lift(s.geometry(id)));
  const scene::EntityRef layer = LURAFE_TRY(lift(s.entity(id)));
  auto content = layer.presented_content();
  if (!content)
    return unexpected(Error(fmt::format("text layer {} has no content", id.to_string())));
  const std::optional<scene::TextRecord> source = LURAFE_TRY(lift(content->text_source()));
  const std::optional<scene::TextRecord> translation = LURAFE_TRY(lift(layer.translation()));
  const std::optional<scene::TextRole> role = LURAFE_TRY(lift(content->text_role()));
  const std::optional<scene::EntityRef> recognized = LURAFE_TRY(lift(content->recognized_from_region()));
  bool manual = false, to_retouch = false;
  if (recognized) {
    const std::optional<scene::Region> region = LURAFE_TRY(lift(s.analysis_region_component(recognized->id())));
    manual = region && region->kind.text() == scene::region_kinds::kText && region->origin.is_user();
    to_retouch = LURAFE_TRY(lift(has(s, recognized->id(), scene::keys::kLineToRetouch)));
  }
  const std::optional<scene::EntityRef> flows = LURAFE_TRY(lift(layer.flows_in_region()));
  const std::optional<scene::Typography> typography = LURAFE_TRY(lift(layer.typography()));

  j["geometry"] = geometry ? geometry_json(*geometry) : ordered_json(nullptr);
  j["angle_degrees"] = layout && layout->angle ? f32(*layout->angle) : ordered_json(nullptr);
  j["visibility"] = visibility_json(LURAFE_TRY(lift(s.read<scene::kinds::Visibility>(id))));
  ordered_json c;
  c["id"] = content->id().to_string();
  c["source"] = source ? ordered_json{{"text", source->text},
                                      {"language", or_null(source->language, [](const auto& l) { return l.text; })},
                                      {"edited", source->origin.is_user()}}
                       : ordered_json(nullptr);
  c["translation"] =
      translation ? ordered_json{{"text", translation->text},
                                 {"language", or_null(translation->language, [](const auto& l) { return l.text; })},
                                 {"model", translation->origin.generation && translation->origin.generation->metadata
                                               ? ordered_json(*translation->origin.generation->metadata)
                                               : ordered_json(nullptr)}}
                  : ordered_json(nullptr);
  c["role"] = role ? ordered_json(role_name(role->role)) : ordered_json(nullptr);
  c["source_region"] = recognized ? ordered_json(recognized->id().to_string()) : ordered_json(nullptr);
  j["content"] = std::move(c);
  j["typography"] = typography ? typography_json(*typography) : ordered_json(nullptr);
  j["layout"] = layout && layout->kind == scene::TextLayoutKind::Paragraph ? "paragraph" : "point";
  j["automatic_region"] = flows ? ordered_json(flows->id().to_string()) : ordered_json(nullptr);
  j["manual"] = manual;
  j["to_retouch"] = to_retouch;
  return j;
}

ViewResult<ordered_json> layer_view(const SceneSnapshot& s, const EntityId& id) {
  const std::optional<EntityId> parent = LURAFE_TRY(lift(parent_of(s, id)));
  const std::optional<scene::Visibility> visibility = LURAFE_TRY(lift(s.read<scene::kinds::Visibility>(id)));
  ordered_json j;
  if (const std::optional<scene::Group> group = LURAFE_TRY(lift(s.group_component(id)))) {
    const bool text_group = LURAFE_TRY(lift(s.text_group(id))).has_value();
    j["type"] = "group";
    j["id"] = id.to_string();
    j["parent"] = id_or_null(parent);
    j["visibility"] = visibility_json(visibility);
    j["name"] = group->name;
    j["role"] = text_group ? ordered_json("text") : ordered_json(nullptr);
    return j;
  }
  if (LURAFE_TRY(lift(has(s, id, scene::keys::kLayerText)))) {
    j["type"] = "text";
    j["id"] = id.to_string();
    j["parent"] = id_or_null(parent);
    return text_layer(s, id, std::move(j));
  }
  const std::optional<scene::Asset> source = LURAFE_TRY(lift(s.asset(id, "source")));
  if (const std::optional<scene::RasterLayer> raster = LURAFE_TRY(lift(s.read<scene::kinds::RasterLayer>(id)))) {
    j["type"] = "raster";
    j["id"] = id.to_string();
    j["parent"] = id_or_null(parent);
    j["visibility"] = visibility_json(visibility);
    j["image"] = source ? ordered_json(source->blob.to_string()) : ordered_json(nullptr);
    j["name"] = raster->name;
    j["kind"] = raster->kind == scene::RasterLayerKind::Cleanup ? "cleanup" : "paint";
    return j;
  }
  const std::optional<scene::Geometry> geometry = LURAFE_TRY(lift(s.geometry(id)));
  if (!geometry) return unexpected(Error("image layer has no geometry"));
  if (!source) return unexpected(Error("image layer has no source asset"));
  j["type"] = "image";
  j["id"] = id.to_string();
  j["parent"] = id_or_null(parent);
  j["geometry"] = geometry_json(*geometry);
  j["visibility"] = visibility_json(visibility);
  j["image"] = source->blob.to_string();
  return j;
}

ViewResult<void> walk(const SceneSnapshot& s, const EntityId& parent, std::string_view language, ordered_json& out) {
  for (const EntityId& child : LURAFE_TRY(lift(s.children(parent)))) {
    if (!LURAFE_TRY(lift(is_layer(s, child)))) continue;
    if (const std::optional<scene::TextGroup> group = LURAFE_TRY(lift(s.text_group(child))); group && group->language.text != language)
      continue;
    out.push_back(LURAFE_TRY(lift(layer_view(s, child))));
    if (LURAFE_TRY(lift(has(s, child, scene::keys::kGroup)))) LURAFE_TRY(lift(walk(s, child, language, out)));
  }
  return {};
}

ViewResult<ordered_json> build_page(const SceneSnapshot& s, const EntityId& page, std::string_view language) {
  const scene::PageRef ref = LURAFE_TRY(lift(s.page_ref(page)));
  const scene::Page record = LURAFE_TRY(lift(ref.page()));
  const std::optional<scene::Asset> source = LURAFE_TRY(lift(s.asset(page, "source")));
  ordered_json layers = ordered_json::array();
  if (source) {
    ordered_json art;
    art["type"] = "artwork";
    art["id"] = page.to_string();
    art["parent"] = nullptr;
    scene::Geometry rect;
    rect.polygon = {{0, 0}, {record.width, 0}, {record.width, record.height}, {0, record.height}};
    art["geometry"] = geometry_json(rect);
    art["visibility"] = visibility_json(std::nullopt);
    art["image"] = source->blob.to_string();
    layers.push_back(std::move(art));
  }
  LURAFE_TRY(lift(walk(s, page, language, layers)));

  ordered_json regions = ordered_json::array();
  for (const EntityId& id : LURAFE_TRY(lift(s.descendants(page)))) {
    const std::optional<scene::Region> region = LURAFE_TRY(lift(s.analysis_region_component(id)));
    if (!region) continue;
    const std::optional<scene::Geometry> geometry = LURAFE_TRY(lift(s.geometry(id)));
    if (!geometry) return unexpected(Error("analysis region has no geometry"));
    ordered_json r;
    r["id"] = id.to_string();
    r["parent"] = id_or_null(LURAFE_TRY(lift(parent_of(s, id))));
    r["geometry"] = geometry_json(*geometry);
    r["kind"] = region->kind.text();
    r["label"] = or_null(region->label, [](const std::string& l) { return l; });
    regions.push_back(std::move(r));
  }

  ordered_json j;
  j["id"] = page.to_string();
  j["label"] = record.label;
  j["size"] = {{"width", f64(record.width)}, {"height", f64(record.height)}};
  j["layers"] = std::move(layers);
  j["regions"] = std::move(regions);
  return j;
}

}  // namespace

Result<nlohmann::ordered_json, Error> page_view(const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                                std::string_view language) {
  return build_page(snapshot, page, language);
}

}  // namespace lurafe::app::commands
