#include "pipeline/stages/regions.h"

#include <algorithm>
#include <map>

#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::pipeline::stages {

namespace {

namespace rk = scene::region_kinds;
namespace rel = scene::relation_kinds;

scene::RegionKind region_kind_of(std::string_view kind) {
  if (kind == "bubble") return rk::bubble();
  if (kind == "text") return rk::text();
  if (kind == "panel") return rk::panel();
  return rk::unknown();
}

scene::Origin stamped(const ProducerStamp& stamp) { return scene::Origin::generated(stamp.generation); }

// The region's geometry: a bubble's outline, else its bounds as a rectangle at least 1 wide and high.
Result<scene::Geometry, Error> geometry_of(const DetectedRegion& r, const ProducerStamp& stamp) {
  scene::Geometry g;
  g.origin = stamped(stamp);
  if (r.kind == "bubble") {
    if (r.outline.size() < 3) return unexpected(Error("bubble detection without an outline"));
    g.polygon.reserve(r.outline.size());
    for (const OutlinePoint& p : r.outline) g.polygon.push_back(scene::Point{p.x, p.y});
    return g;
  }
  const float x0 = r.bounds[0], y0 = r.bounds[1];
  const float w = std::max(r.bounds[2] - x0, 1.0f), h = std::max(r.bounds[3] - y0, 1.0f);
  g.polygon = scene::Geometry::rectangle(x0, y0, w, h).polygon;
  return g;
}

}  // namespace

Result<RegionWrites, Error> write_detected_regions(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                                   const EntityId& page, std::string_view language,
                                                   std::span<const DetectedRegion> regions,
                                                   const ProducerStamp& stamp) {
  LURAFE_TRY(scene_step(snapshot.entity(page)));
  std::optional<EntityId> pipeline_group;
  if (auto group = LURAFE_TRY(scene_step(snapshot.page_text_group(page, language)))) {
    auto origin = LURAFE_TRY(scene_step(scene::read_entity_origin(snapshot, group->id())));
    if (origin && origin->origin.is_generated()) pipeline_group = group->id();
  }
  const scene::LanguageTag tag{std::string(language)};

  RegionWrites out;
  std::map<std::size_t, std::size_t> bubble_at;  // region index -> position in the bubble list
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const DetectedRegion& r = regions[i];
    const EntityId e = LURAFE_TRY(
        scene_step(edit.create_entity(page, scene::SiblingPosition::end()), "failed to create a detected region"));
    const scene::RegionKind kind = region_kind_of(r.kind);
    scene::Geometry geometry = LURAFE_TRY(geometry_of(r, stamp));
    LURAFE_TRY(scene_step(scene::pipeline::write_geometry(edit, e, geometry), "failed to set detected region geometry"));
    LURAFE_TRY(scene_step(scene::pipeline::write_analysis_region(edit, e, scene::Region{stamped(stamp), kind, r.kind}),
                          "failed to set detected region metadata"));
    scene::DetectionAnalysis analysis{stamped(stamp), {scene::DetectionLabel{kind, r.score}}};
    if (r.sfx) analysis.labels.push_back(scene::DetectionLabel{rk::sfx(), 1.0f});
    LURAFE_TRY(scene_step(scene::pipeline::write_analysis_detection(edit, e, analysis),
                          "failed to set detection analysis"));

    if (r.kind == "text") {
      const EntityId t = LURAFE_TRY(scene_step(edit.write_text_content(page, scene::SiblingPosition::end())));
      const EntityId l = LURAFE_TRY(scene_step(
          edit.write_text_layers(page, tag, scene::SiblingPosition::end(), t, scene::TextLayout{stamped(stamp)})));
      LURAFE_TRY(scene_step(edit.create_relation(rel::kRecognizedFrom, t, e),
                            "failed to associate detected text content with its region"));
      if (pipeline_group) {
        LURAFE_TRY(scene_step(edit.move_entity(l, *pipeline_group, scene::SiblingPosition::end()),
                              "failed to place the detected text layer in its group"));
      }
      PlannedLink link{std::nullopt, e, l};
      if (r.bubble) {
        if (auto it = bubble_at.find(*r.bubble); it != bubble_at.end()) link.bubble = it->second;
      }
      out.links.push_back(link);
    } else if (r.kind == "bubble") {
      bubble_at[i] = out.bubbles.size();
      out.bubbles.push_back(e);
    }
  }
  return out;
}

Result<void, Error> link_detected_regions(scene::SceneEdit& edit, const RegionWrites& writes) {
  for (const PlannedLink& link : writes.links) {
    if (link.bubble && *link.bubble < writes.bubbles.size()) {
      const EntityId& b = writes.bubbles[*link.bubble];
      LURAFE_TRY(scene_step(edit.create_relation(rel::kInside, link.region, b)));
      LURAFE_TRY(scene_step(edit.create_relation(rel::kFlowsIn, link.layer, b)));
    } else {
      LURAFE_TRY(scene_step(edit.create_relation(rel::kFitsTo, link.layer, link.region)));
    }
  }
  return {};
}

Result<EntityId, Error> create_text_entity(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                           const EntityId& page, std::string_view language,
                                           const EntityId& text, const ProducerStamp& stamp) {
  const EntityId layer = LURAFE_TRY(scene_step(edit.write_text_layers(
      page, scene::LanguageTag{std::string(language)}, scene::SiblingPosition::end(), text,
      scene::TextLayout{stamped(stamp)})));
  auto from = LURAFE_TRY(scene_step(scene::find_recognized_from_relation(snapshot, text)));
  if (!from) return layer;
  const EntityId region = from->record().relation.target;
  if (auto inside = scene::first_relation(scene::outgoing_inside_relations(snapshot, region))) {
    LURAFE_TRY(scene_step(edit.create_relation(rel::kFlowsIn, layer, inside->record().relation.target)));
    return layer;
  }
  LURAFE_TRY(scene_step(edit.create_relation(rel::kFitsTo, layer, region)));
  return layer;
}

std::vector<std::size_t> select_regions_in_bounds(std::span<const DetectedRegion> regions, const Bounds& bounds) {
  const float x = static_cast<float>(bounds.x), y = static_cast<float>(bounds.y);
  const float right = static_cast<float>(bounds.x + bounds.width), bottom = static_cast<float>(bounds.y + bounds.height);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& b = regions[i].bounds;
    if (b[0] < right && b[2] > x && b[1] < bottom && b[3] > y) out.push_back(i);
  }
  return out;
}

std::vector<DetectedRegion> copy_selected_regions(std::span<const DetectedRegion> regions,
                                                  std::span<const std::size_t> selected) {
  std::map<std::size_t, std::size_t> position;
  for (std::size_t k = 0; k < selected.size(); ++k) position[selected[k]] = k;
  std::vector<DetectedRegion> out;
  out.reserve(selected.size());
  for (std::size_t i : selected) {
    if (i >= regions.size()) continue;
    DetectedRegion r = regions[i];
    if (r.bubble) {
      auto it = position.find(*r.bubble);
      r.bubble = it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace lurafe::pipeline::stages
