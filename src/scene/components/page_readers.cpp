/*
 * Derives a page's state from its components through a snapshot: mask boxes, their signature,
 * whether the stored segmentation mark still matches, and the project's webtoon record.
 * page_is_segmented builds on page_mask_signature, which builds on collect_mask_regions. Any read
 * error inside collect_mask_regions stops it at once through LURAFE_TRY.
 */
#include "scene/components/page_readers.h"

#include <algorithm>

#include "scene/components/component_access.h"

namespace lurafe::scene {

SceneResult<std::vector<MaskBox>> collect_mask_regions(const SceneSnapshot& snapshot, const EntityId& page) {
  const std::vector<EntityId> ids = LURAFE_TRY(snapshot.descendants(page));
  std::vector<MaskBox> boxes;
  for (const EntityId& id : ids) {
    const std::optional<Region> region = LURAFE_TRY(snapshot.analysis_region_component(id));
    if (!region || region->kind.view() != region_kinds::kMask) continue;
    const std::optional<Geometry> geometry = LURAFE_TRY(snapshot.geometry(id));
    // Skipping empty polygons guards the index [0] read on the next line.
    if (!geometry || geometry->polygon.empty()) continue;
    // The box starts at the first point so that min and max begin as real coordinates. For
    // example, points (10,20),(110,20),(110,70),(10,70) end as min 10,20 and max 110,70.
    MaskBox b{geometry->polygon[0].x, geometry->polygon[0].y, geometry->polygon[0].x, geometry->polygon[0].y};
    for (const Point& p : geometry->polygon) {
      b.min_x = std::min(b.min_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.max_x = std::max(b.max_x, p.x);
      b.max_y = std::max(b.max_y, p.y);
    }
    boxes.push_back(b);
  }
  return boxes;
}

SceneResult<std::string> page_mask_signature(const SceneSnapshot& snapshot, const EntityId& page) {
  const std::vector<MaskBox> boxes = LURAFE_TRY(collect_mask_regions(snapshot, page));
  return mask_signature(boxes);
}

SceneResult<bool> page_is_segmented(const SceneSnapshot& snapshot, const EntityId& page) {
  const std::optional<Segmented> mark = LURAFE_TRY(snapshot.read<kinds::Segmented>(page));
  // Without a mark the masks are never read.
  if (!mark) return false;
  // Masks that cannot be read now make the page count as not segmented, so detection runs again.
  const SceneResult<std::string> now = page_mask_signature(snapshot, page);
  return now && mark->mask_signature == *now;
}

std::optional<Webtoon> webtoon_or_none(const SceneSnapshot& snapshot) {
  const StoredComponent* c = snapshot.state().project_component(keys::kProjectWebtoon);
  if (!c) return std::nullopt;
  auto v = decoded<kinds::Webtoon>(*c, snapshot.references());
  // A decode failure is folded into none, the same as an absent component.
  if (!v) return std::nullopt;
  return std::move(v).value();
}

}  // namespace lurafe::scene
