#include "pipeline/stages/region_mask.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

#include <tbb/parallel_for.h>

#include "page/distance.h"

namespace lurafe::pipeline::stages {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A rectangle of raster pixels, right and bottom exclusive.
struct Box {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
};

bool usable(const DetectedRegion& r, std::string_view kind) {
  if (r.kind != kind || r.rect.width == 0 || r.rect.height == 0) return false;
  const std::uint64_t area = std::uint64_t{r.rect.width} * r.rect.height;
  return area <= kU32Max && area == r.mask.size();
}

// The region's rect limited to the raster; an edge past 32 bits counts as the largest 32-bit value.
Box limited(const RegionRect& r, std::uint32_t w, std::uint32_t h) {
  auto edge = [](std::uint32_t a, std::uint32_t b) {
    const std::uint64_t e = std::uint64_t{a} + b;
    return e > kU32Max ? kU32Max : static_cast<std::uint32_t>(e);
  };
  return Box{std::min(r.x, w), std::min(r.y, h), std::min(edge(r.x, r.width), w), std::min(edge(r.y, r.height), h)};
}

Box grown(Box b, std::uint64_t by, std::uint32_t w, std::uint32_t h) {
  auto lo = [by](std::uint32_t v) { return v > by ? static_cast<std::uint32_t>(v - by) : 0u; };
  auto hi = [by](std::uint32_t v, std::uint32_t limit) {
    const std::uint64_t e = std::uint64_t{v} + by;
    return e >= limit ? limit : static_cast<std::uint32_t>(e);
  };
  return Box{lo(b.x0), lo(b.y0), hi(b.x1, w), hi(b.y1, h)};
}

bool touch(const Box& a, const Box& b) noexcept {
  return !(a.x1 < b.x0 || b.x1 < a.x0) && !(a.y1 < b.y0 || b.y1 < a.y0);
}

// Union-find over positions in the usable list: path halving, the later root under the earlier one.
struct Groups {
  std::vector<std::size_t> parent;
  explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t find(std::size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void join(std::size_t earlier, std::size_t later) {
    const std::size_t a = find(earlier), b = find(later);
    if (a != b) parent[b] = a;
  }
};

struct Usable {
  std::vector<std::size_t> index;  // into the regions
  std::vector<Box> rects;          // limited to the raster
};

Usable usable_regions(std::span<const DetectedRegion> regions, std::string_view kind, std::uint32_t w,
                      std::uint32_t h) {
  Usable u;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!usable(regions[i], kind)) continue;
    u.index.push_back(i);
    u.rects.push_back(limited(regions[i].rect, w, h));
  }
  return u;
}

// The partition of the usable regions into groups whose rects grown by 2 s touch (transitively). A
// sweep over the grown left edges finds exactly the touching pairs the all-pairs test would.
Groups group_usable(const Usable& u, std::uint32_t w, std::uint32_t h, std::uint32_t stroke) {
  const std::size_t n = u.rects.size();
  Groups groups(n);
  std::vector<Box> g(n);
  for (std::size_t i = 0; i < n; ++i) g[i] = grown(u.rects[i], std::uint64_t{stroke} * 2, w, h);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto key = [&](std::size_t i) { return std::tuple(g[i].x0, g[i].y0, g[i].x1, g[i].y1); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<std::size_t> active;
  std::optional<std::size_t> previous;
  for (std::size_t i : order) {
    // A box equal to the one before touches exactly what that one touches.
    if (previous && key(*previous) == key(i)) {
      groups.join(std::min(*previous, i), std::max(*previous, i));
      continue;
    }
    previous = i;
    // Sorted by left edge: an active box ending left of this one ends left of every later one too.
    std::erase_if(active, [&](std::size_t a) { return g[a].x1 < g[i].x0; });
    for (std::size_t a : active) {
      if (touch(g[a], g[i])) groups.join(std::min(a, i), std::max(a, i));
    }
    active.push_back(i);
  }
  return groups;
}

}  // namespace

std::uint32_t stroke_width(std::uint32_t width, std::uint32_t height) {
  const float side = static_cast<float>(std::max(width, height));
  const float v = std::round(side * 0.0009765625f * 6.0f);
  if (!(v >= 1.0f)) return 1;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint32_t>(v);
}

void paste_region_mask(page::Gray8& raster, const DetectedRegion& region, std::uint32_t origin_x,
                       std::uint32_t origin_y) {
  const RegionRect& r = region.rect;
  if (r.width == 0 || r.height == 0) return;
  const std::uint64_t area = std::uint64_t{r.width} * r.height;
  if (area > kU32Max || area != region.mask.size()) return;
  // The mask's columns and rows that land inside the raster.
  const std::int64_t dx = std::int64_t{r.x} - origin_x, dy = std::int64_t{r.y} - origin_y;
  const std::int64_t c0 = std::max<std::int64_t>(0, -dx), r0 = std::max<std::int64_t>(0, -dy);
  const std::int64_t c1 = std::min<std::int64_t>(r.width, std::int64_t{raster.width()} - dx);
  const std::int64_t r1 = std::min<std::int64_t>(r.height, std::int64_t{raster.height()} - dy);
  for (std::int64_t row = r0; row < r1; ++row) {
    const std::uint8_t* src = region.mask.data() + row * r.width;
    std::uint8_t* dst = raster.row(static_cast<std::uint32_t>(row + dy));
    for (std::int64_t c = c0; c < c1; ++c)
      if (src[c] != 0) dst[c + dx] = 255;
  }
}

std::size_t count_regions_of_kind(std::span<const DetectedRegion> regions, std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(regions.begin(), regions.end(), [&](const DetectedRegion& r) { return r.kind == kind; }));
}

std::vector<std::size_t> group_regions(std::span<const DetectedRegion> regions, std::string_view kind,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t stroke) {
  const Usable u = usable_regions(regions, kind, width, height);
  Groups groups = group_usable(u, width, height, stroke);
  // Report each member by its group's first member, whatever the root.
  std::vector<std::size_t> first(u.index.size(), SIZE_MAX), out(u.index.size());
  for (std::size_t i = 0; i < u.index.size(); ++i) {
    std::size_t& f = first[groups.find(i)];
    if (f == SIZE_MAX) f = u.index[i];
    out[i] = f;
  }
  return out;
}

namespace {

// A piece of one group's mask: the output pixels of `core`, worked out in the core grown by 3 s from
// the members listed at paste[first .. last) (those that may reach into it).
struct Piece {
  std::size_t group = 0;
  Box core;
  std::size_t first = 0, last = 0;
};

struct Cut {
  std::vector<Piece> pieces;
  std::vector<std::size_t> paste;
};

Box intersection(const Box& a, const Box& b) noexcept {
  Box c{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (c.empty()) c = Box{};
  return c;
}

// The pixels of `from` (a raster at `at`) inside `box`, which lies within it.
page::Gray8 crop(const page::Gray8& from, const Box& at, const Box& box) {
  page::Gray8 out(box.x1 - box.x0, box.y1 - box.y0);
  for (std::uint32_t y = 0; y < out.height(); ++y) {
    const std::uint8_t* src = from.row(box.y0 - at.y0 + y) + (box.x0 - at.x0);
    std::copy(src, src + out.width(), out.row(y));
  }
  return out;
}

// Cuts each group's mask into pieces along bands of whole rows, and within a band into runs of columns
// that its members reach, so the work follows what the regions cover rather than their bounding boxes:
// a diagonal chain of regions, or a group spread around another, costs its own area only. A piece
// pastes only the members near its band, so the cut stays linear in the members and the bands they span.
Cut cut_into_pieces(const Usable& u, const std::vector<std::vector<std::size_t>>& members, std::uint32_t w,
                    std::uint32_t h, std::uint32_t stroke, std::uint32_t band) {
  const std::uint64_t s = stroke;
  const std::uint32_t last_band = (h - 1) / band;
  Cut cut;
  struct Span {
    std::uint32_t band, x0, x1, y0, y1;
  };
  std::vector<Span> spans;
  std::vector<std::pair<std::uint32_t, std::size_t>> near;  // (band, member)
  for (std::size_t gi = 0; gi < members.size(); ++gi) {
    spans.clear();
    near.clear();
    for (std::size_t i : members[gi]) {
      const Box& r = u.rects[i];
      if (r.empty()) continue;
      // The group's mask stays within 2 s of its members' rects.
      const Box reach = grown(r, 2 * s, w, h);
      for (std::uint32_t b = reach.y0 / band; b <= (reach.y1 - 1) / band; ++b) {
        const std::uint32_t top = b * band;
        const auto bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{top} + band, h));
        spans.push_back({b, reach.x0, reach.x1, std::max(top, reach.y0), std::min(bottom, reach.y1)});
      }
      // A piece reads the members within 3 s of its rows.
      const std::uint64_t lo = r.y0 > 3 * s ? r.y0 - 3 * s : 0;
      const std::uint64_t hi = std::min<std::uint64_t>((r.y1 - 1 + 3 * s) / band, last_band);
      for (std::uint64_t b = lo / band; b <= hi; ++b) near.emplace_back(static_cast<std::uint32_t>(b), i);
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return std::tie(a.band, a.x0) < std::tie(b.band, b.x0); });
    std::sort(near.begin(), near.end());
    const std::size_t base = cut.paste.size();
    for (const auto& [b, i] : near) cut.paste.push_back(i);
    // Runs closer than the two margins they would each add are worked out as one.
    const std::uint64_t join = 6 * s;
    for (std::size_t k = 0; k < spans.size();) {
      Span run = spans[k];
      for (++k; k < spans.size() && spans[k].band == run.band && spans[k].x0 <= run.x1 + join; ++k) {
        run.x1 = std::max(run.x1, spans[k].x1);
        run.y0 = std::min(run.y0, spans[k].y0);
        run.y1 = std::max(run.y1, spans[k].y1);
      }
      const auto first = std::lower_bound(near.begin(), near.end(), std::pair{run.band, std::size_t{0}});
      const auto last = std::upper_bound(near.begin(), near.end(), std::pair{run.band, SIZE_MAX});
      cut.pieces.push_back({gi, Box{run.x0, run.y0, run.x1, run.y1},
                            base + static_cast<std::size_t>(first - near.begin()),
                            base + static_cast<std::size_t>(last - near.begin())});
    }
  }
  return cut;
}

}  // namespace

page::Gray8 render_region_mask(std::span<const DetectedRegion> regions, std::string_view kind, std::uint32_t width,
                               std::uint32_t height, std::uint32_t stroke) {
  page::Gray8 out(width, height);
  if (width == 0 || height == 0) return out;
  const Usable u = usable_regions(regions, kind, width, height);
  if (u.index.empty()) return out;
  Groups groups = group_usable(u, width, height, stroke);

  // Members per group, groups in the order of their root.
  std::vector<std::vector<std::size_t>> members(u.index.size());
  for (std::size_t i = 0; i < u.index.size(); ++i) members[groups.find(i)].push_back(i);
  std::erase_if(members, [](const std::vector<std::size_t>& m) { return m.empty(); });

  // Bands tall against the margins of 3 s a piece is worked out in.
  const auto band = static_cast<std::uint32_t>(std::max<std::uint64_t>(128, std::uint64_t{stroke} * 16));
  const Cut cut = cut_into_pieces(u, members, width, height, stroke, band);
  const std::vector<Piece>& pieces = cut.pieces;
  // Pieces of one band write only its rows.
  std::vector<std::mutex> band_locks(static_cast<std::size_t>((std::uint64_t{height} + band - 1) / band));

  const std::uint64_t s = stroke;
  tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t pi) {
    const Piece& piece = pieces[pi];
    // A pixel of the core depends on the members' pixels within 3 s: two dilations and an erosion by s.
    // The work needs those pixels and, around them, room for what they grow into and for the clear
    // pixels the erosion looks at: the core grown by 3 s, but no farther than 3 s past the members that
    // reach into it (as a group's own box would be). Each step is exact 1 s further inside than the one
    // before, so it runs on that much less.
    const Box& core = piece.core;
    const Box reach = grown(core, 3 * s, width, height);
    std::optional<Box> near;
    for (std::size_t k = piece.first; k < piece.last; ++k) {
      const Box& r = u.rects[cut.paste[k]];
      if (r.x1 <= reach.x0 || reach.x1 <= r.x0 || r.y1 <= reach.y0 || reach.y1 <= r.y0) continue;
      near = near ? Box{std::min(near->x0, r.x0), std::min(near->y0, r.y0), std::max(near->x1, r.x1),
                        std::max(near->y1, r.y1)}
                  : r;
    }
    if (!near) return;  // nothing reaches the core: it stays clear
    const Box room = grown(*near, 3 * s, width, height);
    const Box window = intersection(reach, room);
    page::Gray8 work(window.x1 - window.x0, window.y1 - window.y0);
    for (std::size_t k = piece.first; k < piece.last; ++k) {
      const std::size_t i = cut.paste[k];
      const Box& r = u.rects[i];
      if (r.x1 <= window.x0 || window.x1 <= r.x0 || r.y1 <= window.y0 || window.y1 <= r.y0) continue;
      paste_region_mask(work, regions[u.index[i]], window.x0, window.y0);
    }
    work = page::dilate_euclidean(work, stroke);
    const Box second = intersection(grown(core, 2 * s, width, height), room);
    work = page::dilate_euclidean(crop(work, window, second), stroke);
    const Box third = intersection(grown(core, s, width, height), room);
    work = page::erode_euclidean(crop(work, second, third), stroke);
    // The core may reach past the room where no member is near: those pixels stay clear.
    const Box written = intersection(core, third);
    if (written.empty()) return;
    std::lock_guard lock(band_locks[core.y0 / band]);
    for (std::uint32_t y = written.y0; y < written.y1; ++y) {
      const std::uint8_t* src = work.row(y - third.y0) + (written.x0 - third.x0);
      std::uint8_t* dst = out.row(y) + written.x0;
      for (std::uint32_t x = 0; x < written.x1 - written.x0; ++x)
        if (src[x] != 0) dst[x] = 255;
    }
  });
  return out;
}

}  // namespace lurafe::pipeline::stages
