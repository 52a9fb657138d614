// Bubble partition: the outline of a region several texts flow into, divided into one text area per text.
// Chords between deep concave corners are tried first (the neck split); when no cut separates the texts,
// a Voronoi partition around their anchors, with equal strips for anchors that coincide.
#pragma once

#include <span>
#include <vector>

#include "render/bubble/frame.h"
#include "render/bubble/neck.h"

namespace lurafe::render::bubble {

struct PartitionStats {
  bool neck_split = false;          // the areas came from the neck split
  bool budget_exhausted = false;    // the neck split gave up on its work budget
  std::uint64_t chord_tests = 0;    // chord-against-edge tests spent
};

// Exactly one area (local points in the region's frame) per anchor (page points), in the anchors' order.
std::vector<std::vector<LocalPoint>> fit_text_area(const Frame& frame, std::span<const LocalPoint> outline,
                                                   std::span<const LocalPoint> anchors, PartitionStats* stats = nullptr,
                                                   std::uint64_t budget = kChordTestBudget);

// The part of the polygon where s(p) = normal·p − offset ≤ ε (ε the f32 epsilon).
std::vector<LocalPoint> clip_half_plane(std::span<const LocalPoint> polygon, LocalPoint normal, float offset);

}  // namespace lurafe::render::bubble
