// The text-block layout of a page and the bubble assignment of its rectangles.
#include "page/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "page/layout_internal.h"

namespace lurafe::page::layout {
namespace {

PageRect rect_union(PageRect a, PageRect b) {
  // When one operand is NaN, fmin and fmax return the other one.
  return {std::fmin(a.x0, b.x0), std::fmin(a.y0, b.y0), std::fmax(a.x1, b.x1), std::fmax(a.y1, b.y1)};
}

// Whether the inside of a polygon (4 pixels in from its edge) is evenly coloured: one grey bin holds at
// least 80 % of it.
bool inside_is_flat(const Polygon& polygon, const Gray8& page) {
  const PixelRect box = polygon_pixel_box(polygon, page.width(), page.height());
  // A polygon with no pixels on the page is never flat.
  if (box.empty()) return false;
  const Mask m = inner_polygon_mask(polygon, box);
  std::uint64_t bins[8];
  const std::uint64_t n = detail::histogram_under(m, page, box, bins);
  // With no masked samples the ratio test would pass as 0 >= 0, so it is rejected here.
  if (n == 0) return false;
  // For example, with 500 samples under the mask, one bin needs at least 400.
  return static_cast<float>(*std::max_element(bins, bins + 8)) >= 0.8f * static_cast<float>(n);
}

// Reading order: rows of rint(y0 / t), each row from the reading side.
void sort_reading_order(std::vector<PageRect>& rects, bool right_to_left) {
  if (rects.size() < 2) return;
  const float t = row_tolerance(rects);
  // Rects whose quantised y0 compare equal share a row. The stable sort keeps input order for full
  // ties.
  std::stable_sort(rects.begin(), rects.end(), [t, right_to_left](const PageRect& a, const PageRect& b) {
    if (const int c = total_cmp(quantise(a.y0, t), quantise(b.y0, t)); c != 0) return c < 0;
    // Right-to-left pages take the larger right edge first.
    return right_to_left ? total_less(b.x1, a.x1) : total_less(a.x0, b.x0);
  });
}

// Joins vertical columns of free lettering that were found as separate blocks.
void group_columns(std::vector<LayoutBlock>& blocks) {
  std::vector<std::size_t> idx;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].placement.is_free() && !blocks[i].in_sfx) idx.push_back(i);
  if (idx.size() < 2) return;
  // Candidates are ordered right to left, so each group's last member lies to the right of the
  // next candidate.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(blocks[b].rect.x1, blocks[a].rect.x1); });
  std::vector<std::vector<std::size_t>> groups;
  for (const std::size_t bi : idx) {
    const PageRect& b = blocks[bi].rect;
    const float w = b.x1 - b.x0;
    bool placed = false;
    for (auto& g : groups) {
      const PageRect& o = blocks[g.back()].rect;
      const float overlap = std::fmin(b.y1, o.y1) - std::fmax(b.y0, o.y0);
      const float gap = o.x0 - b.x1;
      // A join needs vertical overlap over half the shorter height, and a gap to the group's last
      // member within (-0.2 w, 1.2 w). For width 20 that is (-4, 24).
      if (overlap > 0.5f * std::fmin(b.y1 - b.y0, o.y1 - o.y0) && -0.2f * w < gap && gap < 1.2f * w) {
        g.push_back(bi);
        placed = true;
        break;
      }
    }
    if (!placed) groups.push_back({bi});
  }
  std::vector<char> removed(blocks.size(), 0);
  for (const auto& g : groups) {
    if (g.size() < 2) continue;
    PageRect u = blocks[g.front()].rect;
    for (std::size_t k = 1; k < g.size(); ++k) {
      u = rect_union(u, blocks[g[k]].rect);
      removed[g[k]] = 1;
    }
    // A group keeps its first (rightmost) block, grown to the union of all members. The others are
    // dropped.
    blocks[g.front()].rect = u;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (!removed[i]) blocks[out++] = blocks[i];
  blocks.resize(out);
}

}  // namespace

LayoutBlock assign_bubble(PageRect rect, std::vector<Polygon>& selected, std::span<const Polygon> input_bubbles,
                          std::span<const Polygon> sfx, const Gray8& page, float page_area,
                          std::vector<AdoptedBubble>& adopted) {
  LayoutBlock block;
  block.rect = rect;
  const float a = rect_area(rect);
  // Bubbles over 12 % of the page count as large.
  const float large = 0.12f * page_area;

  std::optional<std::size_t> best;
  float best_area = 0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const float area = polygon_area(selected[i]);
    // The negated form rejects NaN areas too. An accepted bubble needs at least half the rect's
    // area.
    if (!(area <= large && area >= 0.5f * a)) continue;
    if (!(intersection_area(rect, polygon_box(selected[i])) >= 0.8f * a)) continue;
    // The smallest fitting bubble wins; on equal areas the earlier one stays.
    if (!best || area < best_area) {
      best = i;
      best_area = area;
    }
  }
  if (best) {
    block.placement = Placement::bubble(*best);
  } else {
    // A bubble set aside as too large can still hold the text when it fits it snugly and is evenly coloured.
    std::optional<std::size_t> j;
    for (std::size_t i = 0; i < input_bubbles.size(); ++i) {
      const Polygon& p = input_bubbles[i];
      if (p.size() <= 2) continue;
      const float area = polygon_area(p);
      // An adopted bubble must be large yet at most four times the rect.
      if (!(area >= large && area <= 4.0f * a && area >= 0.5f * a)) continue;
      if (!(intersection_area(rect, polygon_box(p)) >= 0.8f * a)) continue;
      if (j && !(area < best_area)) continue;  // only a smaller one can win; spare its mask
      if (!inside_is_flat(p, page)) continue;
      j = i;
      best_area = area;
    }
    if (j) {
      // adopted maps an input index to its slot in selected, so the same input bubble is appended
      // only once per page.
      const auto it = std::find_if(adopted.begin(), adopted.end(), [&](const AdoptedBubble& x) { return x.input == *j; });
      if (it != adopted.end()) {
        block.placement = Placement::bubble(it->selected);
      } else {
        // selected only grows, so bubble indices in earlier placements stay valid.
        selected.push_back(input_bubbles[*j]);
        adopted.push_back({*j, selected.size() - 1});
        block.placement = Placement::bubble(selected.size() - 1);
      }
    }
  }

  const float cx = (rect.x0 + rect.x1) * 0.5f, cy = (rect.y0 + rect.y1) * 0.5f;
  // SFX membership is decided by the rect's centre alone.
  block.in_sfx = std::any_of(sfx.begin(), sfx.end(),
                             [&](const Polygon& p) { return !p.empty() && contains_point(p, cx, cy); });
  return block;
}

PageLayout analyze_page(std::span<const PageRect> boxes, const Polygons& polygons, const Gray8& page,
                        const LayoutOptions& options) {
  const float area = static_cast<float>(page.width()) * static_cast<float>(page.height());
  PageLayout out;
  std::vector<bool> dark_flags;
  for (const Polygon& p : polygons.bubbles) {
    // Polygons under three points or not under 12 % of the page (NaN included) are dropped.
    if (p.size() < 3 || !(polygon_area(p) < 0.12f * area)) continue;
    out.bubbles.push_back(p);
    dark_flags.push_back(polygon_is_dark(p, page));
  }
  // std::vector<bool> has no contiguous storage to span over.
  const std::unique_ptr<bool[]> dark(new bool[dark_flags.size() + 1]);
  for (std::size_t i = 0; i < dark_flags.size(); ++i) dark[i] = dark_flags[i];
  const std::span<const bool> flags(dark.get(), dark_flags.size());

  const std::vector<PageRect> candidates = collect_text_boxes(boxes, polygons.glyphs, area);
  std::vector<PageRect> rects = refine_text_boxes(candidates, out.bubbles, flags, page);
  if (options.search_empty_bubbles) {
    const std::vector<PageRect> extra = find_text_in_empty_bubbles(out.bubbles, flags, page, rects);
    rects.insert(rects.end(), extra.begin(), extra.end());
  }
  sort_reading_order(rects, options.right_to_left);

  std::vector<AdoptedBubble> adopted;
  for (const PageRect& r : rects) {
    const LayoutBlock b = assign_bubble(r, out.bubbles, polygons.bubbles, polygons.sfx, page, area, adopted);
    if (b.placement.is_bubble()) {
      // A later rect placed in an already used bubble widens that block instead of adding one.
      // Since rects are sorted, the block keeps its first rect's reading position.
      const auto same = std::find_if(out.blocks.begin(), out.blocks.end(), [&](const LayoutBlock& o) {
        return o.placement == b.placement;
      });
      if (same != out.blocks.end()) {
        same->rect = rect_union(same->rect, b.rect);
        continue;
      }
    }
    out.blocks.push_back(b);
  }
  // Columns are grouped last, among free blocks only, after bubble merging.
  group_columns(out.blocks);
  return out;
}

}  // namespace lurafe::page::layout
