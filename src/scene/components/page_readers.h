// What is read of a page's and a project's components through a snapshot: the page's mask regions, its
// mask signature and the currency of its segmentation mark, and the project's webtoon record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/ids.h"
#include "scene/error.h"
#include "scene/state/snapshot.h"
#include "scene/stored/page_components.h"
#include "scene/stored/project_components.h"

namespace lurafe::scene {

// One box per mask region of the page (a region of kind `dev.lurafe.region.mask` anywhere under the page
// whose geometry has points), in the order the page's subtree is visited.
SceneResult<std::vector<MaskBox>> collect_mask_regions(const SceneSnapshot& snapshot, const EntityId& page);
// The page's mask signature: `mask_signature` of `collect_mask_regions`. The detection stage stores it in
// the page's segmentation mark; a change of the page's masks since then changes it.
SceneResult<std::string> page_mask_signature(const SceneSnapshot& snapshot, const EntityId& page);
// Whether the page's segmentation mark is current: the mark is present and its stored signature equals
// the page's signature now, byte for byte. A mark that cannot be read is the error; masks that cannot
// be read give false.
SceneResult<bool> page_is_segmented(const SceneSnapshot& snapshot, const EntityId& page);

// The project's webtoon record; an absent component and every read or decode failure give none.
std::optional<Webtoon> webtoon_or_none(const SceneSnapshot& snapshot);

}  // namespace lurafe::scene
