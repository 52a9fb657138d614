// The neck split: an outline divided among anchored items along chords between deep concave corners (the
// waists where bubbles drawn together meet), recursively, until every piece holds one item. All in f32.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render/bubble/frame.h"

namespace lurafe::render::bubble {

struct Item {
  std::uint64_t text = 0;
  LocalPoint anchor;
};

using Piece = std::pair<std::uint64_t, std::vector<LocalPoint>>;

// Work the search may spend, in chord-against-edge tests: past it the search gives up (no result), so a
// pathological outline (a comb of hundreds of teeth) cannot stall a render. Real bubbles need a small
// fraction of it.
struct SearchBudget {
  std::uint64_t remaining = 0;
  bool exhausted = false;
  bool spend(std::uint64_t n) {
    if (exhausted || n > remaining) {
      exhausted = true;
      remaining = 0;
      return false;
    }
    remaining -= n;
    return true;
  }
};

inline constexpr std::uint64_t kChordTestBudget = std::uint64_t{1} << 23;

// The pieces in the order of the successful cuts (A's entries before B's); none when no sequence of
// cuts separates the items (or the budget ran out).
std::optional<std::vector<Piece>> search_fit(std::vector<LocalPoint> outline, std::vector<Item> items, float eps,
                                             SearchBudget* budget = nullptr);

// Ramer–Douglas–Peucker simplification of an open chain of vertex indices.
std::vector<std::size_t> simplify_chain(std::span<const LocalPoint> points, std::span<const std::size_t> chain, float eps);

// Inside the polygon or on its boundary (within tol).
bool inside_or_on(std::span<const LocalPoint> polygon, LocalPoint s, float tol);

}  // namespace lurafe::render::bubble
