// What a page walk read, kept beside the surface it made, so that the walk of the snapshot a commit makes
// can take over the text layers the commit left alone instead of composing them again. Everything else
// (the page picture, groups, raster layers, the flow pre-pass) is walked afresh each time, so the list of
// layers, their order and the page's keys always come from the new snapshot.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/keys.h"
#include "render/surface.h"

namespace lurafe::render {

struct SurfaceRecord {
  std::vector<std::string> families;
  std::string language;
  Placements placements;
  std::vector<DepKey> page_keys;  // the page's keys as gathered, before sorting

  struct Text {
    std::shared_ptr<const std::vector<DepKey>> keys;  // the layer's keys as gathered
    float opacity = 1;
    bool visible = true;
    std::vector<record::EntityId> path;
    std::size_t layer = 0;  // its index among the surface's layers
  };
  std::map<record::EntityId, Text> texts;  // the text layers that drew a layer
};

struct SurfaceReuse {
  const PageSurface* before = nullptr;    // the surface of the snapshot the changes start from
  const SurfaceRecord* record = nullptr;  // and its record
  const ChangeSet* changes = nullptr;     // from that snapshot to the one walked now
};

// `render_page_surface`, filling `record` as it walks. With `reuse`, a text layer is the earlier surface's
// own when the changes touch none of its keys and name neither it nor any entity it read from, and it has
// the same opacity, visibility, group path and flow box as before (in the same language with the same
// families); `reused` counts those.
RendererResult<PageSurface> render_page_surface_recorded(const std::vector<std::string>& families,
                                                         const scene::SceneSnapshot& snapshot,
                                                         const record::EntityId& page, const std::string& language,
                                                         SurfaceRecord& record, const SurfaceReuse* reuse = nullptr,
                                                         std::size_t* reused = nullptr);

// Whether the changes name the entity at all: its life, itself, one of its components, or a relation
// from or to it.
bool names_entity(const ChangeSet& changes, const record::EntityId& id);

}  // namespace lurafe::render
