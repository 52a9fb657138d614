/*
 * Divides a region outline into one text area per anchor. fit_text_area first moves the anchors
 * into the frame's local space and asks search_fit for a neck split, which it uses only when there
 * is exactly one piece per anchor. Otherwise it merges nearby anchors into clusters and clips each
 * cluster's Voronoi cell out of the outline, or out of the frame rectangle, by repeated half-plane
 * clips. A cluster with several anchors then cuts its cell into equal strips.
 */
#include "render/bubble/partition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lurafe::render::bubble {

namespace {

constexpr float kEps32 = 1.1920929e-7f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A group of nearby anchors. The centre is the running mean of their local positions, and the
// members are their indices in anchor order.
struct Cluster {
  LocalPoint centre;
  std::vector<std::size_t> members;
};

bool finite(const LocalPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The clip of step 2 with any signed value.
template <class Signed>
std::vector<LocalPoint> clip(std::span<const LocalPoint> polygon, Signed signed_value) {
  // Starts with the closing edge from the last vertex. A vertex is kept when its value is at most
  // kEps32, and an edge that changes side adds a point at t = sp/(sp−sc): sp=2 and sc=−2 give the
  // midpoint. A pair whose values differ by no more than kEps32 adds no point, which keeps the
  // division away from zero.
  std::vector<LocalPoint> out;
  if (polygon.empty()) return out;
  LocalPoint prev = polygon.back();
  float sp = signed_value(prev);
  for (const LocalPoint& cur : polygon) {
    const float sc = signed_value(cur);
    const bool in_prev = sp <= kEps32;
    const bool in_cur = sc <= kEps32;
    if (in_prev != in_cur && std::fabs(sp - sc) > kEps32) {
      const float t = sp / (sp - sc);
      out.push_back(LocalPoint{prev.x + (cur.x - prev.x) * t, prev.y + (cur.y - prev.y) * t});
    }
    if (in_cur) out.push_back(cur);
    prev = cur;
    sp = sc;
  }
  return out;
}

}  // namespace

std::vector<LocalPoint> clip_half_plane(std::span<const LocalPoint> polygon, LocalPoint normal, float offset) {
  // The kept side is normal·p ≤ offset + ε.
  return clip(polygon, [&](const LocalPoint& p) { return normal.x * p.x + normal.y * p.y - offset; });
}

std::vector<std::vector<LocalPoint>> fit_text_area(const Frame& frame, std::span<const LocalPoint> outline,
                                                   std::span<const LocalPoint> anchors, PartitionStats* stats,
                                                   std::uint64_t budget_limit) {
  const std::size_t n = anchors.size();
  if (n == 0) return {};
  std::vector<LocalPoint> local;
  local.reserve(n);
  for (const LocalPoint& a : anchors) {
    LocalPoint l = point_to_local(a, frame);
    // Clamping puts every anchor inside the frame rectangle that serves as the fallback cell.
    l.x = std::clamp(l.x, 0.0f, frame.width);
    l.y = std::clamp(l.y, 0.0f, frame.height);
    local.push_back(l);
  }

  // The neck split is tried only for an outline of 4 to kMaxOutlinePoints points, with every
  // outline point and anchor finite.
  const bool all_finite = std::all_of(outline.begin(), outline.end(), finite) && std::all_of(local.begin(), local.end(), finite);
  if (outline.size() >= 4 && outline.size() <= kMaxOutlinePoints && all_finite) {
    float x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;
    for (const LocalPoint& p : outline) {
      x0 = std::fmin(x0, p.x);
      y0 = std::fmin(y0, p.y);
      x1 = std::fmax(x1, p.x);
      y1 = std::fmax(y1, p.y);
    }
    // The search tolerance is 0.75% of the outline's smaller bounding side, at least 1 unit, so a
    // 200 × 100 outline gives 0.75.
    const float eps = std::fmax(std::fmin(x1 - x0, y1 - y0), 1.0f) * 0.0075f;
    std::vector<Item> items;
    items.reserve(n);
    for (std::size_t k = 0; k < n; ++k) items.push_back(Item{k, local[k]});
    SearchBudget budget{budget_limit, false};
    auto pieces = search_fit(std::vector<LocalPoint>(outline.begin(), outline.end()), std::move(items), eps, &budget);
    if (stats != nullptr) {
      stats->budget_exhausted = budget.exhausted;
      stats->chord_tests = budget_limit - budget.remaining;
    }
    // A failed search, or a piece count other than n, falls through to the Voronoi path.
    if (pieces && pieces->size() == n) {
      // Pieces are keyed by anchor index, and the stable sort restores anchor order.
      std::stable_sort(pieces->begin(), pieces->end(), [](const Piece& a, const Piece& b) { return a.first < b.first; });
      std::vector<std::vector<LocalPoint>> out;
      out.reserve(n);
      for (Piece& p : *pieces) out.push_back(std::move(p.second));
      if (stats != nullptr) stats->neck_split = true;
      return out;
    }
  }

  // Voronoi cells around clusters of anchors.
  const float r = std::fmax(std::fmin(frame.width, frame.height), 1.0f) * 0.0025f;
  // An anchor joins the first cluster whose current centre lies within r. An 800 × 600 frame gives
  // r = 1.5.
  const float r2 = r * r;
  std::vector<Cluster> clusters;
  for (std::size_t k = 0; k < n; ++k) {
    const LocalPoint a = local[k];
    bool joined = false;
    for (Cluster& c : clusters) {
      const float dx = c.centre.x - a.x;
      const float dy = c.centre.y - a.y;
      if (dx * dx + dy * dy <= r2) {
        const float m = static_cast<float>(c.members.size());
        c.centre = LocalPoint{(c.centre.x * m + a.x) / (m + 1), (c.centre.y * m + a.y) / (m + 1)};
        c.members.push_back(k);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back(Cluster{a, {k}});
  }
  std::vector<std::vector<LocalPoint>> out(n);
  const std::vector<LocalPoint> rectangle{{0, 0}, {frame.width, 0}, {frame.width, frame.height}, {0, frame.height}};
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    // A cell starts from the outline when it has at least three points.
    std::vector<LocalPoint> cell = outline.size() >= 3 ? std::vector<LocalPoint>(outline.begin(), outline.end()) : rectangle;
    const LocalPoint ci = clusters[i].centre;
    for (std::size_t j = 0; j < clusters.size(); ++j) {
      if (j == i) continue;
      const LocalPoint cj = clusters[j].centre;
      const LocalPoint d{cj.x - ci.x, cj.y - ci.y};
      // d·p ≤ u keeps the points at least as close to ci as to cj. For example, ci=(0,0) and
      // cj=(4,0) give 4x ≤ 8, the bisector x = 2.
      const float u = ((cj.x * cj.x + cj.y * cj.y) - (ci.x * ci.x + ci.y * ci.y)) / 2;
      std::vector<LocalPoint> clipped = clip_half_plane(cell, d, u);
      // A clip that leaves fewer than three points ends clipping, and the cell keeps what it had
      // so far.
      if (clipped.size() < 3) break;
      cell = std::move(clipped);
    }
    const std::vector<std::size_t>& members = clusters[i].members;
    if (members.size() == 1) {
      out[members[0]] = std::move(cell);
      continue;
    }
    float bx0 = kInfinity, by0 = kInfinity, bx1 = -kInfinity, by1 = -kInfinity;
    for (const LocalPoint& p : cell) {
      bx0 = std::fmin(bx0, p.x);
      by0 = std::fmin(by0, p.y);
      bx1 = std::fmax(bx1, p.x);
      by1 = std::fmax(by1, p.y);
    }
    const bool across_x = bx1 - bx0 >= by1 - by0;
    const float lo_all = across_x ? bx0 : by0;
    const float hi_all = across_x ? bx1 : by1;
    const float k = static_cast<float>(members.size());
    const float step = (hi_all - lo_all) / k;
    const LocalPoint axis = across_x ? LocalPoint{1, 0} : LocalPoint{0, 1};
    for (std::size_t j = 0; j < members.size(); ++j) {
      const float lo = lo_all + step * static_cast<float>(j);
      // The last strip ends exactly at the far bound, so rounding in step leaves no gap. A cell 90
      // wide with 3 members gives strips 30 wide, assigned in member order.
      const float hi = j + 1 == members.size() ? hi_all : lo + step;
      // coordinate ≥ lo − ε, then coordinate ≤ hi + ε.
      std::vector<LocalPoint> strip = clip_half_plane(cell, LocalPoint{-axis.x, -axis.y}, -lo);
      if (!strip.empty()) strip = clip_half_plane(strip, axis, hi);
      out[members[j]] = std::move(strip);
    }
  }
  return out;
}

}  // namespace lurafe::render::bubble
