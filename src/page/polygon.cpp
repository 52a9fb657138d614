#include "page/polygon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace lurafe::page {
namespace {

using i128 = __int128;
using ld = long double;

constexpr std::int64_t kExact = std::int64_t{1} << 31;

bool small(IntPoint p) { return p.x > -kExact && p.x < kExact && p.y > -kExact && p.y < kExact; }

i128 abs128(i128 v) { return v < 0 ? -v : v; }

// Floor division for a positive divisor.
i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

}  // namespace

void draw_segment(Gray8& mask, IntPoint a, IntPoint b, std::uint8_t value) {
  const std::int64_t w = mask.width(), h = mask.height();
  if (w == 0 || h == 0) return;
  // Both ends on one side of the raster: nothing to draw.
  if ((a.x < 0 && b.x < 0) || (a.y < 0 && b.y < 0) || (a.x >= w && b.x >= w) || (a.y >= h && b.y >= h)) return;

  const i128 dx = static_cast<i128>(b.x) - a.x, dy = static_cast<i128>(b.y) - a.y;
  const bool x_major = abs128(dx) >= abs128(dy);
  // Major axis M, minor axis m, as (start, delta, limit).
  const i128 aM = x_major ? a.x : a.y, am = x_major ? a.y : a.x;
  const i128 dM = x_major ? dx : dy, dm = x_major ? dy : dx;
  const i128 nM = x_major ? w : h, nm = x_major ? h : w;
  const i128 sM = dM < 0 ? -1 : 1, sm = dm < 0 ? -1 : 1;
  const i128 adM = abs128(dM), adm = abs128(dm);
  const bool exact = small(a) && small(b);

  // Steps i = 0 .. |dM| whose major coordinate aM + sM i lies in [0, nM - 1].
  i128 lo = 0, hi = adM;
  if (sM > 0) {
    lo = std::max<i128>(lo, -aM);
    hi = std::min<i128>(hi, nM - 1 - aM);
  } else {
    lo = std::max<i128>(lo, aM - (nM - 1));
    hi = std::min<i128>(hi, aM);
  }
  if (lo > hi) return;
  // Narrow further to the steps whose minor coordinate can lie in [0, nm - 1] (approximately, widened by
  // two steps; every pixel is still checked exactly below).
  if (adm > 0) {
    ld t0 = (static_cast<ld>(0 - am) * static_cast<ld>(sm)) * static_cast<ld>(adM) / static_cast<ld>(adm);
    ld t1 = (static_cast<ld>(nm - 1 - am) * static_cast<ld>(sm)) * static_cast<ld>(adM) / static_cast<ld>(adm);
    if (t0 > t1) std::swap(t0, t1);
    const ld flo = std::floor(t0) - 2, fhi = std::ceil(t1) + 2;
    if (fhi < static_cast<ld>(lo) || flo > static_cast<ld>(hi)) return;
    if (flo > static_cast<ld>(lo)) lo = static_cast<i128>(flo);
    if (fhi < static_cast<ld>(hi)) hi = static_cast<i128>(fhi);
  } else if (am < 0 || am >= nm) {
    return;
  }

  for (i128 i = lo; i <= hi; ++i) {
    i128 off;
    if (adM == 0) {
      off = 0;
    } else if (exact) {
      off = floor_div(2 * i * adm + adM, 2 * adM);
    } else {
      off = static_cast<i128>(std::floor((static_cast<ld>(i) * static_cast<ld>(adm) * 2 + static_cast<ld>(adM)) /
                                          (2 * static_cast<ld>(adM))));
    }
    const i128 M = aM + sM * i, m = am + sm * off;
    if (m < 0 || m >= nm || M < 0 || M >= nM) continue;
    const auto x = static_cast<std::uint32_t>(x_major ? M : m), y = static_cast<std::uint32_t>(x_major ? m : M);
    mask.at(x, y) = value;
  }
}

void fill_polygon(Gray8& mask, std::span<const IntPoint> v, std::uint8_t value) {
  const std::size_t n = v.size();
  if (n < 3 || mask.empty()) return;
  const std::int64_t w = mask.width(), h = mask.height();

  // Non-horizontal edges, top first, sorted by top row; a row crosses an edge when top <= y < bottom, so a
  // vertex shared by two edges counts once.
  struct Edge {
    std::int64_t top, bottom;
    IntPoint a, b;  // a is the top end
  };
  std::vector<Edge> edges;
  edges.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const IntPoint p = v[i], q = v[(i + 1) % n];
    if (p.y == q.y) continue;
    const IntPoint& a = p.y < q.y ? p : q;
    const IntPoint& b = p.y < q.y ? q : p;
    // Edges wholly above or below the raster never cross one of its rows.
    if (b.y <= 0 || a.y >= h) continue;
    edges.push_back({a.y, b.y, a, b});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.top < y.top; });

  std::vector<const Edge*> active;
  std::vector<ld> xs;
  std::size_t next = 0;
  const std::int64_t y0 = edges.empty() ? h : std::max<std::int64_t>(edges.front().top, 0);
  for (std::int64_t y = y0; y < h; ++y) {
    while (next < edges.size() && edges[next].top <= y) active.push_back(&edges[next++]);
    std::erase_if(active, [y](const Edge* e) { return e->bottom <= y; });
    if (active.empty()) {
      if (next == edges.size()) break;
      continue;
    }
    xs.clear();
    for (const Edge* e : active) {
      const ld t = static_cast<ld>(static_cast<i128>(y) - e->a.y) / static_cast<ld>(static_cast<i128>(e->b.y) - e->a.y);
      xs.push_back(static_cast<ld>(e->a.x) + t * static_cast<ld>(static_cast<i128>(e->b.x) - e->a.x));
    }
    std::sort(xs.begin(), xs.end());
    std::uint8_t* row = mask.row(static_cast<std::uint32_t>(y));
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      const ld l = std::max<ld>(std::ceil(xs[k]), 0), r = std::min<ld>(std::floor(xs[k + 1]), static_cast<ld>(w - 1));
      if (l > r) continue;
      std::fill(row + static_cast<std::int64_t>(l), row + static_cast<std::int64_t>(r) + 1, value);
    }
  }
  for (std::size_t i = 0; i < n; ++i) draw_segment(mask, v[i], v[(i + 1) % n], value);
}

}  // namespace lurafe::page
