/*
 * Places a page's script lines onto its machine-detected text regions and writes the outcome into
 * the scene. script_targets turns each eligible text region under the page into a target. Each
 * target carries its line id, bounding box, sound-effect label and a fill ratio taken from its
 * container. match_script_lines pairs lines with targets, either by each line's page position or
 * by reading order within dialogue and effect groups. place_script runs both steps, then writes
 * per-layer translation and visibility. It also writes page-level from-script, check-order and
 * not-placed records, removing stale ones.
 */
#include "pipeline/stages/service/script.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "page/panels.h"
#include "pipeline/scope.h"
#include "pipeline/stages/regions.h"
#include "pipeline/stages/service/masks.h"
#include "pipeline/stages/stage.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "scene/components/text_areas.h"

namespace lurafe::pipeline::stages::service {

namespace {

// Maps a float's bits to an int that orders like the float. Negative patterns have their 31 low
// bits flipped, so larger magnitudes sort lower, and -0.0 (key -1) sorts just below +0.0 (key 0).
std::int32_t total_key(float v) {
  std::int32_t i;
  std::memcpy(&i, &v, sizeof i);
  return i < 0 ? static_cast<std::int32_t>(i ^ 0x7FFFFFFF) : i;
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// |shoelace| / 2 in doubles; 0 below three points.
double polygon_area(std::span<const scene::Point> points) {
  // Fewer than three points enclose nothing.
  if (points.size() < 3) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const scene::Point& a = points[i];
    // The modulo closes the polygon by pairing the last point with the first.
    const scene::Point& b = points[(i + 1) % points.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::fabs(sum) / 2;
}

// All four edges are inclusive, so a point on an edge shared by two boxes matches the earlier
// target.
bool contains(const page::PageRect& r, float x, float y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

}  // namespace

// A region is skipped unless it is text, not user-made, has geometry with bounds, and has an
// incoming recognized-from relation. Any scene read error ends the whole call.
Result<std::vector<ScriptTarget>, Error> script_targets(const scene::SceneSnapshot& snapshot, const EntityId& page) {
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(page)));
  std::vector<ScriptTarget> out;
  for (const EntityId& id : subtree) {
    if (id == page) continue;
    const auto region = LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, id)));
    if (!region || region->kind.view() != scene::region_kinds::kText) continue;
    if (region->origin.is_user()) continue;
    const auto geometry = LURAFE_TRY(scene_step(scene::read_geometry(snapshot, id)));
    if (!geometry) continue;
    const auto b = bounds_of_points(geometry->polygon);
    if (!b) continue;
    const auto from = scene::first_relation(scene::incoming_recognized_from_relations(snapshot, id));
    if (!from) continue;
    ScriptTarget t;
    t.line = from->record().relation.source;
    t.bbox = {static_cast<float>(b->min.x), static_cast<float>(b->min.y), static_cast<float>(b->max.x),
              static_cast<float>(b->max.y)};
    const auto detection = LURAFE_TRY(scene_step(scene::read_analysis_detection(snapshot, id)));
    t.sfx = scene::has_label(detection, scene::region_kinds::kSfx);
    if (const auto inside = scene::first_relation(scene::outgoing_inside_relations(snapshot, id))) {
      const auto container = LURAFE_TRY(scene_step(scene::read_geometry(snapshot, inside->record().relation.target)));
      if (container) {
        // fill is the container polygon's area over the target's own box area, set only when the
        // box area is positive. A target without a container keeps the struct's defaults.
        const float area = static_cast<float>(polygon_area(container->polygon));
        const float own = (t.bbox.x1 - t.bbox.x0) * (t.bbox.y1 - t.bbox.y0);
        t.usable = own > 0.0f;
        if (t.usable) t.fill = area / own;
      }
    }
    out.push_back(t);
  }
  return out;
}

ScriptPlacementResult match_script_lines(std::span<const ScriptTarget> targets,
                                         std::span<const page::script::ScriptLine> lines, std::uint32_t width,
                                         std::uint32_t height, std::span<const page::PageRect> panels,
                                         bool right_to_left) {
  ScriptPlacementResult out;
  // One line without a position switches every line to reading order.
  const bool by_position =
      !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.position.has_value(); });
  if (by_position) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    std::vector<bool> used(targets.size(), false);
    for (const page::script::ScriptLine& line : lines) {
      // Positions are fractions of the page. For example, (0.5, 0.25) on a 100x200 page gives (50,
      // 50).
      const float x = line.position->first * W, y = line.position->second * H;
      std::optional<std::size_t> chosen;
      // The first unused target whose box holds the point wins, in target order.
      for (std::size_t i = 0; i < targets.size() && !chosen; ++i)
        if (!used[i] && contains(targets[i].bbox, x, y)) chosen = i;
      if (!chosen) {
        float best = 0;
        for (std::size_t i = 0; i < targets.size(); ++i) {
          if (used[i]) continue;
          const page::PageRect& r = targets[i].bbox;
          const float dx = (r.x0 + r.x1) * 0.5f - x, dy = (r.y0 + r.y1) * 0.5f - y;
          const float d = std::sqrt(dx * dx + dy * dy);
          // The nearest unused box centre wins otherwise. With strict less, an equal distance
          // keeps the earlier target.
          if (!chosen || total_less(d, best)) {
            chosen = i;
            best = d;
          }
        }
      }
      // Only reached once every target is used; the line goes to left.
      if (!chosen) {
        out.left.emplace_back(line.text, line.sound_effect);
        continue;
      }
      used[*chosen] = true;
      out.placed.emplace_back(*chosen, line.text);
    }
    return out;
  }

  std::vector<const page::script::ScriptLine*> dialogue, effects;
  for (const page::script::ScriptLine& l : lines) (l.sound_effect ? effects : dialogue).push_back(&l);
  const std::size_t n = targets.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Targets without a usable fill score 1.3.
  auto score = [&](std::size_t i) { return targets[i].usable ? targets[i].fill : 1.3f; };
  // Sound-effect targets sort first, then by ascending score. stable_sort keeps index order among
  // equal scores.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool na = !targets[a].sfx, nb = !targets[b].sfx;
    if (na != nb) return !na;
    return total_less(score(a), score(b));
  });
  // Group sizes follow the count of dialogue lines, not the labels. For example, 5 targets and 3
  // dialogue lines give k=2, so the first two targets in the order form the effect group. With at
  // least 5 dialogue lines, k=0 and every effect line is left.
  const std::size_t k = n > dialogue.size() ? n - dialogue.size() : 0;
  std::vector<std::size_t> sfx_group(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<std::size_t> dialogue_group(order.begin() + static_cast<std::ptrdiff_t>(k), order.end());

  auto assign = [&](std::vector<std::size_t> group, const std::vector<const page::script::ScriptLine*>& group_lines) {
    // Sorting by index gives order_boxes the boxes in target order. reading[j] then indexes into
    // this sorted group.
    std::sort(group.begin(), group.end());
    std::vector<page::PageRect> boxes;
    for (std::size_t i : group) boxes.push_back(targets[i].bbox);
    const std::vector<std::size_t> reading = page::panels::order_boxes(boxes, panels, right_to_left);
    for (std::size_t j = 0; j < group_lines.size(); ++j) {
      if (j < reading.size())
        out.placed.emplace_back(group[reading[j]], group_lines[j]->text);
      else
        out.left.emplace_back(group_lines[j]->text, group_lines[j]->sound_effect);
    }
  };
  assign(std::move(dialogue_group), dialogue);
  assign(std::move(sfx_group), effects);
  // A count mismatch is recorded for the page even when every line was placed.
  if (lines.size() != n)
    out.check = scene::CheckOrder{static_cast<std::uint32_t>(lines.size()), static_cast<std::uint32_t>(n)};
  return out;
}

Result<ScriptPlacementResult, Error> place_script(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                                  const EntityId& page, std::string_view language,
                                                  std::span<const page::script::ScriptLine> lines,
                                                  const page::Gray8& page_image, bool right_to_left,
                                                  const ScriptPlacement& script) {
  const std::vector<ScriptTarget> targets = LURAFE_TRY(script_targets(snapshot, page));
  const bool positioned =
      !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.position.has_value(); });
  // The panel search costs most; it runs only for reading order.
  const std::vector<page::PageRect> panels = positioned ? std::vector<page::PageRect>{}
                                                        : page::panels::find_panels(page_image);
  ScriptPlacementResult result =
      match_script_lines(targets, lines, page_image.width(), page_image.height(), panels, right_to_left);

  // Line -> the edition's layer presenting it.
  LURAFE_TRY(scene_step(snapshot.entity(page)));
  // Maps a presented content id to the layer presenting it, so a target's line can find its
  // existing layer.
  std::map<EntityId, EntityId> layers;
  if (const auto group = LURAFE_TRY(scene_step(snapshot.page_text_group(page, language)))) {
    for (const scene::EntityRef& layer : LURAFE_TRY(scene_step(group->text_group_members()))) {
      auto content = layer.presented_content();
      if (content) layers.emplace(content->id(), layer.id());
    }
  }
  const ProducerStamp stamp = LURAFE_TRY(ProducerStamp::create(scene::producers::kOcr, "script"));
  const scene::LanguageTag tag = LURAFE_TRY(scene_step(scene::parse_language_tag(language)));
  std::map<std::size_t, const std::string*> placed;
  for (const auto& [i, text] : result.placed) placed.emplace(i, &text);

  // Every target gets a layer, created when none presents its line. Both the layer and the line
  // are claimed in the edit.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EntityId layer;
    const auto known = layers.find(targets[i].line);
    const bool existing = known != layers.end();
    if (existing)
      layer = known->second;
    else
      layer = LURAFE_TRY(create_text_entity(edit, snapshot, page, language, targets[i].line, stamp));
    LURAFE_TRY(scene_step(edit.claim_entity(layer)));
    LURAFE_TRY(scene_step(edit.claim_entity(targets[i].line)));
    const auto it = placed.find(i);
    if (it != placed.end()) {
      const std::string text = page::script::target_language_of(language, *it->second);
      LURAFE_TRY(scene_step(scene::write_text_translation(edit, layer, scene::TextRecord{text, scene::Origin::user(), tag})));
    } else if (existing && LURAFE_TRY(scene_step(scene::read_text_translation(snapshot, layer)))) {
      LURAFE_TRY(scene_step(scene::remove_text_translation(edit, layer)));
    }
    std::optional<scene::Visibility> visibility;
    // Only a placed target is visible. Opacity is kept from an existing layer and is 1 for a new
    // one.
    if (existing) visibility = LURAFE_TRY(scene_step(scene::read_visibility(snapshot, layer)));
    const float opacity = visibility ? visibility->opacity : 1.0f;
    LURAFE_TRY(scene_step(scene::write_visibility(edit, layer, scene::Visibility{scene::Origin::user(), it != placed.end(), opacity})));
  }

  LURAFE_TRY(scene_step(scene::write_page_from_script(edit, page, scene::FromScript{script.file, script.day})));
  // The page records are read from the snapshot before the edit, so a stale check order or
  // not-placed list is removed only when one exists.
  const auto check = LURAFE_TRY(scene_step(scene::read_page_check_order(snapshot, page)));
  if (result.check)
    LURAFE_TRY(scene_step(scene::write_page_check_order(edit, page, *result.check)));
  else if (check)
    LURAFE_TRY(scene_step(scene::remove_page_check_order(edit, page)));
  const auto not_placed = LURAFE_TRY(scene_step(scene::read_page_not_placed(snapshot, page)));
  if (!result.left.empty()) {
    scene::NotPlaced value;
    for (const auto& [text, sfx] : result.left) value.lines.push_back(scene::NotPlacedLine{text, sfx});
    LURAFE_TRY(scene_step(scene::write_page_not_placed(edit, page, value)));
  } else if (not_placed) {
    LURAFE_TRY(scene_step(scene::remove_page_not_placed(edit, page)));
  }
  return result;
}

}  // namespace lurafe::pipeline::stages::service
