// What the regions of a page mean for lettering and cleaning: its text areas with their bounding
// boxes, the speech bubbles they lie in, which are sound effects, and the roles of the texts read
// from them. All of it is read from a snapshot; nothing changes.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/state/snapshot.h"

namespace lurafe::scene {

// One outline point as the consumers draw with it.
using OutlinePoint = std::array<float, 2>;  // x, y
using Outline = std::vector<OutlinePoint>;

struct TextArea {
  std::optional<std::size_t> bubble;  // index into TextAreas::bubbles
  std::array<float, 4> bounds{};      // min x, min y, max x, max y
  bool sound_effect = false;

  friend bool operator==(const TextArea&, const TextArea&) = default;
};

struct TextAreas {
  // Bubbles holding at least one area, each once, in the order the walk first met them.
  std::vector<Outline> bubbles;
  // One per text region with a non-empty polygon, in walk order.
  std::vector<TextArea> areas;
  // Region id → role name (the role text after "dev.lurafe.text.").
  std::map<EntityId, std::string> roles;
};

// The text areas of a page: its `dev.lurafe.region.text` regions in subtree order (the page itself is
// not one). Fails with the first failed read, EntityNotFound for a page that is not in the scene, or
// Invalid "bubble {} has no geometry".
SceneResult<TextAreas> collect_page_text_areas(const SceneSnapshot& snapshot, const EntityId& page);

// Whether the text was read from a region the detector labelled a sound effect.
SceneResult<bool> is_sfx_text(const SceneSnapshot& snapshot, const EntityId& text);

// Whether the analysis (if any) carries a label with exactly this text.
bool has_label(const std::optional<DetectionAnalysis>& analysis, std::string_view label) noexcept;

}  // namespace lurafe::scene
