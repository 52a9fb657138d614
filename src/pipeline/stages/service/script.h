// The placement of a reader's translation script on a page: which of the page's detected text regions
// takes which script line (by each line's position when every line has one, else in reading order with
// dialogue and sound effects apart), written as the reader's own translations, with the page's script
// marks (lettered from the script, order to check, lines left without a region).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "page/script.h"
#include "pipeline/script_placement.h"
#include "record/ids.h"
#include "scene/state/edit.h"
#include "scene/state/snapshot.h"
#include "scene/stored/page_components.h"

namespace lurafe::pipeline::stages::service {

using record::EntityId;

// A text region a script line may go to.
struct ScriptTarget {
  bool usable = false;  // inside a container with an outline, and its own box has an area
  float fill = 0;       // the container's area over the box's
  EntityId line;        // the line read from the region
  page::PageRect bbox;
  bool sfx = false;     // detected as a sound effect
};

struct ScriptPlacementResult {
  std::vector<std::pair<std::size_t, std::string>> placed;  // candidate number, text
  std::vector<std::pair<std::string, bool>> left;           // text, sound effect
  std::optional<scene::CheckOrder> check;
};

// The page's candidates in walk order: detected (not reader-drawn) text regions with outline points
// and a recognized line.
Result<std::vector<ScriptTarget>, Error> script_targets(const scene::SceneSnapshot& snapshot, const EntityId& page);

// Which candidate takes which line. `panels` is used only for reading order.
ScriptPlacementResult match_script_lines(std::span<const ScriptTarget> targets,
                                         std::span<const page::script::ScriptLine> lines, std::uint32_t width,
                                         std::uint32_t height, std::span<const page::PageRect> panels,
                                         bool right_to_left);

// The whole placement into a reader's edit (a pipeline edit fails at the first claim).
Result<ScriptPlacementResult, Error> place_script(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                                  const EntityId& page, std::string_view language,
                                                  std::span<const page::script::ScriptLine> lines,
                                                  const page::Gray8& page_image, bool right_to_left,
                                                  const ScriptPlacement& script);

}  // namespace lurafe::pipeline::stages::service
