/*
 * Reads what a page's text regions mean for lettering out of a snapshot, without changing it.
 * collect_page_text_areas walks the page subtree in order and keeps only text-kind regions with a
 * non-empty polygon. For each one it computes the bounding box, resolves the bubble through the
 * first outgoing inside relation, and sets the sound-effect flag from the region's detection
 * labels. It then takes the role from the texts recognized from the region. A map from bubble id
 * to index makes each bubble outline read and stored once. is_sfx_text works in the other
 * direction, from a text to the region it was read from; any failed read ends either call with
 * that error.
 */
#include "scene/components/text_areas.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "scene/components/relation_lookup.h"

namespace lurafe::scene {

namespace {

constexpr std::string_view kRolePrefix = "dev.lurafe.text.";

// Reads front(), so the polygon must be non-empty, which the caller checks first. Example:
// {5,7},{30,2},{12,40} gives {5,2,30,40}.
std::array<float, 4> bounds_of(const std::vector<Point>& polygon) {
  double min_x = polygon.front().x, max_x = min_x;
  double min_y = polygon.front().y, max_y = min_y;
  for (const Point& p : polygon) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return {static_cast<float>(min_x), static_cast<float>(min_y), static_cast<float>(max_x),
          static_cast<float>(max_y)};
}

}  // namespace

bool has_label(const std::optional<DetectionAnalysis>& analysis, std::string_view label) noexcept {
  if (!analysis) return false;
  return std::any_of(analysis->labels.begin(), analysis->labels.end(),
                     [&](const DetectionLabel& l) { return l.kind.view() == label; });
}

SceneResult<TextAreas> collect_page_text_areas(const SceneSnapshot& snapshot, const EntityId& page) {
  TextAreas out;
  std::unordered_map<EntityId, std::size_t> bubble_at;
  const std::vector<EntityId> walk = LURAFE_TRY(snapshot.subtree_ids(page));
  // Starting at 1 skips the walk's first id, the page itself, so the page's own components never
  // yield an area.
  for (std::size_t i = 1; i < walk.size(); ++i) {
    const EntityId& id = walk[i];
    std::optional<Region> region = LURAFE_TRY(snapshot.read<kinds::Region>(id));
    if (!region || region->kind.view() != region_kinds::kText) continue;
    std::optional<Geometry> geometry = LURAFE_TRY(snapshot.read<kinds::Geometry>(id));
    if (!geometry || geometry->polygon.empty()) continue;

    TextArea area;
    area.bounds = bounds_of(geometry->polygon);
    // Only the first inside relation in id order names the bubble.
    if (std::optional<RelationRef> inside = first_relation(outgoing_inside_relations(snapshot, id))) {
      const EntityId bubble = inside->record().relation.target;
      // A bubble met before reuses its index, so several areas inside one bubble share a single
      // outline.
      if (auto known = bubble_at.find(bubble); known != bubble_at.end()) {
        area.bubble = known->second;
      } else {
        std::optional<Geometry> outline = LURAFE_TRY(snapshot.read<kinds::Geometry>(bubble));
        // A bubble without geometry fails the whole call rather than leaving this area unbound.
        if (!outline)
          return unexpected(SceneError::invalid(fmt::format("bubble {} has no geometry", bubble.to_string())));
        Outline points;
        points.reserve(outline->polygon.size());
        for (const Point& p : outline->polygon) points.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
        // Both the area and the map take the current size before the push, which is the index the
        // new outline is about to get.
        area.bubble = out.bubbles.size();
        bubble_at.emplace(bubble, out.bubbles.size());
        out.bubbles.push_back(std::move(points));
      }
    }
    std::optional<DetectionAnalysis> detection = LURAFE_TRY(snapshot.read<kinds::DetectionAnalysis>(id));
    // Only a label equal to the whole sfx kind text counts, so a longer label like "...sfx-like"
    // does not.
    area.sound_effect = has_label(detection, region_kinds::kSfx);
    out.areas.push_back(area);

    // The last text (in relation-id order) with a role of the text family decides the region's role.
    for (const RelationRef& r : incoming_recognized_from_relations(snapshot, id)) {
      std::optional<TextRole> role = LURAFE_TRY(snapshot.read<kinds::TextRole>(r.record().relation.source));
      // The check needs the trailing dot, so "dev.lurafe.text" and "dev.lurafe.textual" are
      // skipped. The loop never stops early, and a later match overwrites an earlier one.
      if (!role || !role->role.starts_with(kRolePrefix)) continue;
      // "dev.lurafe.text.dialogue" is stored as "dialogue".
      out.roles[id] = role->role.substr(kRolePrefix.size());
    }
  }
  return out;
}

// A text with no outgoing recognized-from relation is false. Only the detection labels of the
// target region are read; that region's kind plays no part.
SceneResult<bool> is_sfx_text(const SceneSnapshot& snapshot, const EntityId& text) {
  // A second recognized-from relation is not an error here; only the first counts.
  std::optional<RelationRef> from = first_relation(outgoing_recognized_from_relations(snapshot, text));
  if (!from) return false;
  std::optional<DetectionAnalysis> detection =
      LURAFE_TRY(snapshot.read<kinds::DetectionAnalysis>(from->record().relation.target));
  return has_label(detection, region_kinds::kSfx);
}

}  // namespace lurafe::scene
