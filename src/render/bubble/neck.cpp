/*
 * Splits an outline into one piece per anchored item by cutting along chords between deep concave
 * corners. search_fit simplifies the outline with simplify_chain and scores each concave corner by
 * its sharpness times its distance from the convex hull. It keeps the corner pairs whose chord
 * stays inside the outline, meets no edge, and leaves every anchor on exactly one side. Candidates
 * are tried best first, and each side recurses until it holds one item. A shared SearchBudget,
 * charged per chord test, ends the whole search with no result once it is spent.
 */
#include "render/bubble/neck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace lurafe::render::bubble {

namespace {

constexpr float kEps32 = 1.1920929e-7f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

using P = LocalPoint;

P sub(P a, P b) { return P{a.x - b.x, a.y - b.y}; }
float cross(P a, P b) { return a.x * b.y - a.y * b.x; }
float dot(P a, P b) { return a.x * b.x + a.y * b.y; }
float length(P a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Maps a float's bits to an int that orders like IEEE total order. For a negative value the
// arithmetic shift gives all ones, and shifting that right by one makes the XOR flip every bit but
// the sign, so more negative values get smaller keys. -0 sorts below +0 and NaNs sort at either
// end.
std::int32_t total_key(float f) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// Distance from p to the segment a–b with the projection clamped; a segment of squared length up to the
// f32 epsilon counts as its first point.
float segment_distance(P p, P a, P b) {
  const P ab = sub(b, a);
  const float len2 = dot(ab, ab);
  if (len2 <= kEps32) return length(sub(p, a));
  const float t = std::clamp(dot(sub(p, a), ab) / len2, 0.0f, 1.0f);
  return length(sub(p, P{a.x + ab.x * t, a.y + ab.y * t}));
}

// The tol-grown axis box of x–y; paired with a near-zero cross product, it tests that s lies on
// the segment.
bool within_box(P s, P x, P y, float tol) {
  return s.x >= std::fmin(x.x, y.x) - tol && s.x <= std::fmax(x.x, y.x) + tol && s.y >= std::fmin(x.y, y.y) - tol &&
         s.y <= std::fmax(x.y, y.y) + tol;
}

// Signed area of the closed polygon; its sign gives the winding.
float shoelace(const std::vector<P>& poly) {
  float sum = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) sum += cross(poly[i], poly[(i + 1) % poly.size()]);
  return 0.5f * sum;
}

// Monotone chain: points are sorted by x then y in total order and exact duplicates are dropped.
// Fewer than three distinct points come back unchanged.
std::vector<P> convex_hull(std::vector<P> pts) {
  std::stable_sort(pts.begin(), pts.end(), [](const P& a, const P& b) {
    if (total_key(a.x) != total_key(b.x)) return total_less(a.x, b.x);
    return total_less(a.y, b.y);
  });
  std::vector<P> unique;
  for (const P& p : pts) {
    if (!unique.empty() && unique.back().x == p.x && unique.back().y == p.y) continue;
    unique.push_back(p);
  }
  if (unique.size() < 3) return unique;
  auto half = [](auto begin, auto end) {
    std::vector<P> hull;
    for (auto it = begin; it != end; ++it) {
      const P& p = *it;
      while (hull.size() >= 2) {
        const P& a = hull[hull.size() - 2];
        const P& b = hull.back();
        // Pops while the cross product is ≤ 0, so collinear points leave the hull.
        if (!(cross(sub(b, a), sub(p, b)) <= 0)) break;
        hull.pop_back();
      }
      hull.push_back(p);
    }
    return hull;
  };
  std::vector<P> lower = half(unique.begin(), unique.end());
  std::vector<P> upper = half(unique.rbegin(), unique.rend());
  // Each half ends on the point the other half starts with, so each drops its last point before
  // the two are joined.
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

// A concave vertex of the simplified ring: its index into the outline and its score.
struct Corner {
  std::size_t index = 0;
  float score = 0;
};

// One cut: the two sub-outlines (each holding both chord ends), the items anchored in each, the
// score, and the squared chord length used to break ties.
struct Candidate {
  std::vector<P> a;
  std::vector<P> b;
  std::vector<Item> items_a;
  std::vector<Item> items_b;
  float score = 0;
  float chord2 = 0;
};

}  // namespace

bool inside_or_on(std::span<const LocalPoint> polygon, LocalPoint s, float tol) {
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const P& x = polygon[i];
    const P& y = polygon[(i + 1) % n];
    // The boundary is tested first. |cross| equals edge length times distance, so tol acts here as
    // an area, not a distance. Then an even-odd ray is cast toward +x; the straddle test skips
    // horizontal edges, so the division never divides by zero. An empty polygon contains nothing.
    if (std::fabs(cross(sub(y, x), sub(s, x))) <= tol && within_box(s, x, y, tol)) return true;
  }
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const P& x = polygon[i];
    const P& y = polygon[(i + 1) % n];
    if ((x.y > s.y) != (y.y > s.y) && s.x < x.x + (y.x - x.x) * (s.y - x.y) / (y.y - x.y)) inside = !inside;
  }
  return inside;
}

std::vector<std::size_t> simplify_chain(std::span<const LocalPoint> points, std::span<const std::size_t> chain, float eps) {
  const std::size_t d = chain.size();
  // Keeps the endpoints, and splits at the interior vertex farthest from the first–last segment
  // (the first one on ties) when it lies farther than eps. Both halves share that vertex, so the
  // left half drops its copy when joined. Example with eps 1: (0,0),(1,0.5),(2,0) keeps only the
  // ends.
  if (d <= 2) return std::vector<std::size_t>(chain.begin(), chain.end());
  const P first = points[chain[0]];
  const P last = points[chain[d - 1]];
  const P seg = sub(last, first);
  const bool point_like = dot(seg, seg) <= kEps32;
  auto distance = [&](P p) { return point_like ? length(sub(p, first)) : segment_distance(p, first, last); };
  std::size_t best = 1;
  float best_distance = distance(points[chain[1]]);
  for (std::size_t i = 2; i + 1 < d; ++i) {
    const float dist = distance(points[chain[i]]);
    if (dist > best_distance) {
      best = i;
      best_distance = dist;
    }
  }
  if (best_distance <= eps) return {chain[0], chain[d - 1]};
  std::vector<std::size_t> left = simplify_chain(points, chain.subspan(0, best + 1), eps);
  const std::vector<std::size_t> right = simplify_chain(points, chain.subspan(best), eps);
  left.pop_back();
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

std::optional<std::vector<Piece>> search_fit(std::vector<LocalPoint> outline, std::vector<Item> items, float eps,
                                             SearchBudget* budget) {
  // A single item takes the whole outline as its piece. With no items, no cut can give both sides
  // an item, so the result is none.
  if (items.size() == 1) return std::vector<Piece>{Piece{items[0].text, std::move(outline)}};
  const std::size_t n = outline.size();
  const float eps2 = eps * eps;
  // tol bounds the cross-product tests; with eps 2 it is max(0.004, f32 epsilon) = 0.004.
  const float tol = std::fmax(0.001f * eps2, kEps32);

  // The simplified ring, measured from the vertex farthest from vertex 0.
  std::vector<std::size_t> ring;
  if (n < 2) {
    for (std::size_t i = 0; i < n; ++i) ring.push_back(i);
  } else {
    // The vertex farthest from vertex 0 (the later one on ties) splits the closed outline into two
    // open chains, which are simplified separately. Joining drops each chain's last index, because
    // it is the other chain's first.
    std::size_t far = 1;
    float far_d = -kInfinity;
    for (std::size_t i = 1; i < n; ++i) {
      const P d = sub(outline[i], outline[0]);
      const float d2 = dot(d, d);
      if (i == 1 || !total_less(d2, far_d)) {
        far = i;
        far_d = d2;
      }
    }
    std::vector<std::size_t> chain1, chain2;
    for (std::size_t i = 0; i <= far; ++i) chain1.push_back(i);
    for (std::size_t i = far; i < n; ++i) chain2.push_back(i);
    chain2.push_back(0);
    std::vector<std::size_t> s1 = simplify_chain(outline, chain1, eps);
    const std::vector<std::size_t> s2 = simplify_chain(outline, chain2, eps);
    s1.pop_back();
    ring = std::move(s1);
    ring.insert(ring.end(), s2.begin(), s2.end() - 1);
    // If simplification leaves fewer than three vertices, every vertex is used; a ring of fewer
    // than four vertices gives none.
    if (ring.size() < 3) {
      ring.clear();
      for (std::size_t i = 0; i < n; ++i) ring.push_back(i);
    }
  }
  const std::size_t m = ring.size();
  if (m < 4) return std::nullopt;

  float area = -0.0f;
  for (std::size_t i = 0; i < m; ++i) area += cross(outline[ring[i]], outline[ring[(i + 1) % m]]);
  area *= 0.5f;
  // Orientation is ±1 from the ring's signed area, so multiplying a turn by it makes concave
  // corners negative for either winding.
  const float orientation = std::isnan(area) ? area : std::copysign(1.0f, area);

  std::vector<P> ring_points;
  ring_points.reserve(m);
  for (std::size_t i : ring) ring_points.push_back(outline[i]);
  const std::vector<P> hull = convex_hull(ring_points);

  std::vector<Corner> corners;
  for (std::size_t i = 0; i < m; ++i) {
    const P a = outline[ring[(i + m - 1) % m]];
    const P b = outline[ring[i]];
    const P c = outline[ring[(i + 1) % m]];
    // Only turns more concave than -0.05·eps² count. -e/h is the sine of the turn, and it is
    // scaled by the vertex's distance to the nearest hull edge (0 when the hull has fewer than two
    // points). Example: a right-angle dent 3 deep inside the hull scores 1·3 = 3.
    const float e = cross(sub(b, a), sub(c, b)) * orientation;
    if (e >= -0.05f * eps2) continue;
    const float h = length(sub(b, a)) * length(sub(c, b));
    if (h <= kEps32) continue;
    float depth = 0;
    if (hull.size() >= 2) {
      depth = kInfinity;
      for (std::size_t k = 0; k < hull.size(); ++k) {
        const float d = segment_distance(b, hull[k], hull[(k + 1) % hull.size()]);
        if (!std::isnan(d)) depth = std::fmin(depth, d);
      }
    }
    corners.push_back(Corner{ring[i], (-e / h) * depth});
  }

  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    for (std::size_t j = i + 1; j < corners.size(); ++j) {
      const std::size_t w = corners[i].index;
      const std::size_t v = corners[j].index;
      // Identical or outline-adjacent vertices give no chord. Each pair that remains charges n to
      // the budget, one pass over the edges.
      if (w == v || v == (w + 1) % n || w == (v + 1) % n) continue;
      if (budget != nullptr && !budget->spend(n)) return std::nullopt;
      const P pw = outline[w];
      const P pv = outline[v];
      const P dir = sub(pv, pw);
      bool rejected = false;
      // Edges touching either chord end are skipped. Any other edge rejects the chord if it
      // crosses the chord strictly, has an endpoint on it, or holds a chord end, all within tol.
      for (std::size_t k = 1; k <= n && !rejected; ++k) {
        const std::size_t xi = k - 1;
        const std::size_t yi = k % n;
        if (xi == w || xi == v || yi == w || yi == v) continue;
        const P x = outline[xi];
        const P y = outline[yi];
        const P edge = sub(y, x);
        const float sx = cross(dir, sub(x, pw));
        const float sy = cross(dir, sub(y, pw));
        const float sw = cross(edge, sub(pw, x));
        const float sv = cross(edge, sub(pv, x));
        const bool crosses_line = (sx > tol && sy < -tol) || (sx < -tol && sy > tol);
        const bool ends_apart = (sw > tol && sv < -tol) || (sw < -tol && sv > tol);
        if (crosses_line && ends_apart) rejected = true;
        else if ((std::fabs(sx) <= tol && within_box(x, pw, pv, tol)) || (std::fabs(sy) <= tol && within_box(y, pw, pv, tol)))
          rejected = true;
        else if ((std::fabs(sw) <= tol && within_box(pw, x, y, tol)) || (std::fabs(sv) <= tol && within_box(pv, x, y, tol)))
          rejected = true;
      }
      if (rejected) continue;
      // The edge tests alone would allow a chord lying wholly outside the outline, so three
      // interior samples must lie inside it or on its boundary.
      for (float t : {0.2f, 0.5f, 0.8f}) {
        if (!inside_or_on(outline, P{pw.x + dir.x * t, pw.y + dir.y * t}, tol)) {
          rejected = true;
          break;
        }
      }
      if (rejected) continue;
      const std::size_t lo = std::min(w, v);
      const std::size_t hi = std::max(w, v);
      Candidate cand;
      // Both sides include the chord ends: with n 10, lo 2 and hi 6, a holds vertices 2–6 and b
      // holds 6–9 then 0–2.
      cand.a.assign(outline.begin() + static_cast<std::ptrdiff_t>(lo), outline.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
      cand.b.assign(outline.begin() + static_cast<std::ptrdiff_t>(hi), outline.end());
      cand.b.insert(cand.b.end(), outline.begin(), outline.begin() + static_cast<std::ptrdiff_t>(lo) + 1);
      if (cand.a.size() < 3 || cand.b.size() < 3) continue;
      // Each side needs at least three points and an area above eps²; the !(>) form also drops NaN
      // areas.
      if (!(std::fabs(shoelace(cand.a)) > eps2) || !(std::fabs(shoelace(cand.b)) > eps2)) continue;
      for (const Item& item : items) {
        // Each anchor must fall in exactly one side; an anchor on the chord, or outside both
        // sides, rejects the cut.
        const bool in_a = inside_or_on(cand.a, item.anchor, tol);
        const bool in_b = inside_or_on(cand.b, item.anchor, tol);
        if (in_a == in_b) {
          rejected = true;
          break;
        }
        (in_a ? cand.items_a : cand.items_b).push_back(item);
      }
      if (rejected) continue;
      cand.chord2 = dot(dir, dir);
      if (cand.items_a.empty() || cand.items_b.empty() || !(cand.chord2 > kEps32)) continue;
      // The weaker corner's score divided by the chord length, so short chords between deep
      // corners rank first.
      cand.score = std::fmin(corners[i].score, corners[j].score) / std::sqrt(cand.chord2);
      candidates.push_back(std::move(cand));
    }
  }
  // Descending score in total order, with ties going to the shorter chord; stable_sort keeps the
  // pair enumeration order for exact ties.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (total_key(x.score) != total_key(y.score)) return total_less(y.score, x.score);
    return total_less(x.chord2, y.chord2);
  });
  // Both sides must fit recursively. A failed side moves on to the next candidate, but an
  // exhausted budget abandons the whole search at once. A's pieces come before B's.
  for (Candidate& cand : candidates) {
    auto a = search_fit(cand.a, cand.items_a, eps, budget);
    if (budget != nullptr && budget->exhausted) return std::nullopt;
    if (!a) continue;
    auto b = search_fit(cand.b, cand.items_b, eps, budget);
    if (budget != nullptr && budget->exhausted) return std::nullopt;
    if (!b) continue;
    a->insert(a->end(), std::make_move_iterator(b->begin()), std::make_move_iterator(b->end()));
    return a;
  }
  return std::nullopt;
}

}  // namespace lurafe::render::bubble
