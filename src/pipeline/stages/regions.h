// Detected regions in the scene: a region entity per detected region with its geometry and analysis
// records; for every text region a text entity recognized from it and a text layer presenting that text;
// and the relations that tie a text to its bubble, or without one to its own region.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/scope.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"
#include "scene/state/edit.h"

namespace lurafe::pipeline::stages {

struct PlannedLink {
  std::optional<std::size_t> bubble;  // position in the bubble list
  EntityId region;                    // the text region E
  EntityId layer;                     // its text layer L
};

// What write_detected_regions leaves for link_detected_regions.
struct RegionWrites {
  std::vector<EntityId> bubbles;     // bubble region entities in the order written
  std::vector<PlannedLink> links;    // one per text region, in order
};

// Writes the regions (in detection order) with their texts and layers in `language` and the
// recognized-from relations.
Result<RegionWrites, Error> write_detected_regions(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                                   const EntityId& page, std::string_view language,
                                                   std::span<const DetectedRegion> regions,
                                                   const ProducerStamp& stamp);

// Creates the inside and flows-in relations of texts in bubbles and the fits-to relations of the others.
Result<void, Error> link_detected_regions(scene::SceneEdit& edit, const RegionWrites& writes);

// A text layer for the text entity in the page's group for `language`, tied to the bubble or region the
// text was recognized from.
Result<EntityId, Error> create_text_entity(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                           const EntityId& page, std::string_view language,
                                           const EntityId& text, const ProducerStamp& stamp);

// The regions whose bounds overlap the region bounds (compared as 32-bit floats), in order.
std::vector<std::size_t> select_regions_in_bounds(std::span<const DetectedRegion> regions, const Bounds& bounds);
// Copies of the selected regions; a text's bubble is renumbered, or dropped when its bubble was not kept.
std::vector<DetectedRegion> copy_selected_regions(std::span<const DetectedRegion> regions,
                                                  std::span<const std::size_t> selected);

}  // namespace lurafe::pipeline::stages
