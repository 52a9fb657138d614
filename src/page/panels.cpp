/*
 * Finds comic panels on a grey page and puts panels and text boxes in reading order. find_panels
 * shrinks the page to a grid of roughly 4-pixel cells by area averaging, using area_weights
 * through panel_grid. It then runs panel_pass twice, once with light cells as gutter and once with
 * dark, and keeps the list with more panels. collect_panel_rects turns each region with enough
 * cells back into page pixels. order_panels groups panels into rows by their tops and orders each
 * row by a quantised edge, and order_boxes sorts boxes first by that panel order, then by a row
 * order of their own.
 */
#include "page/panels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "page/labels.h"
#include "page/morphology.h"

namespace lurafe::page::panels {

// For n = 13, m = 3, r is 4.333 and cell 1 spans 4.333 to 8.667, so it gets source 4 at 0.154,
// sources 5 to 7 at 0.231 each, and source 8 at 0.154, summing to one.
std::vector<std::vector<AxisWeight>> area_weights(std::uint32_t n, std::uint32_t m) {
  std::vector<std::vector<AxisWeight>> out(m);
  if (m == 0) return out;
  const double r = static_cast<double>(n) / static_cast<double>(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    const double s = i * r, e = (i + 1) * r;
    double k0 = std::floor(s);
    // The clamp keeps the conversion to a 64-bit index defined.
    k0 = std::clamp(k0, 0.0, 4294967295.0);
    for (std::uint64_t k = static_cast<std::uint64_t>(k0); static_cast<double>(k) < e && k < n; ++k) {
      const double w = (std::min(e, static_cast<double>(k + 1)) - std::max(s, static_cast<double>(k))) / r;
      // Overlaps of only rounding error at a cell boundary are dropped rather than stored as empty
      // entries.
      if (w > 1e-9) out[i].push_back({static_cast<std::uint32_t>(k), static_cast<float>(w)});
    }
  }
  return out;
}

Gray8 panel_grid(const Gray8& page) {
  // The weights use the page's full size, so a 103-pixel width gives 25 cells of 4.12 pixels and
  // no source column is lost. Rectangles are still scaled back by exactly 4, so panels stop at
  // 100.
  const std::uint32_t gw = page.width() / 4, gh = page.height() / 4;
  Gray8 grid(gw, gh, 0);
  if (gw == 0 || gh == 0) return grid;
  const auto cols = area_weights(page.width(), gw);
  const auto rows = area_weights(page.height(), gh);
  for (std::uint32_t y = 0; y < gh; ++y) {
    std::uint8_t* dst = grid.row(y);
    for (std::uint32_t x = 0; x < gw; ++x) {
      float sum = 0.0f;
      for (const AxisWeight& wy : rows[y]) {
        const std::uint8_t* src = page.row(wy.index);
        for (const AxisWeight& wx : cols[x]) sum += static_cast<float>(src[wx.index]) * (wx.weight * wy.weight);
      }
      dst[x] = round_to_u8(sum);
    }
  }
  return grid;
}

std::vector<PageRect> collect_panel_rects(std::span<const ComponentBox> boxes, float threshold) {
  std::vector<PageRect> out;
  for (const ComponentBox& b : boxes) {
    // The comparison is strict, so a box whose count equals the threshold is dropped.
    if (!(static_cast<float>(b.count) > threshold)) continue;
    // The max fields are inclusive cells, hence the + 1 before scaling to pixels.
    out.push_back(PageRect{static_cast<float>(b.min_x) * 4.0f, static_cast<float>(b.min_y) * 4.0f,
                           static_cast<float>(b.max_x + 1) * 4.0f, static_cast<float>(b.max_y + 1) * 4.0f});
  }
  return out;
}

namespace {

// One pass: the gutter is the light (or dark) area touching the grid's edge; what remains, opened so thin
// bridges fall away, is labelled into panel regions.
std::vector<PageRect> panel_pass(const Gray8& grid, bool light, float threshold) {
  const std::uint32_t gw = grid.width(), gh = grid.height();
  Gray8 pass(gw, gh, 0);
  for (std::size_t i = 0; i < pass.vector().size(); ++i) {
    const std::uint8_t v = grid.data()[i];
    // Gutter candidates are cells above 200 in the light pass and below 50 in the dark pass.
    pass.data()[i] = (light ? v > 200 : v < 50) ? 255 : 0;
  }
  Labelling gutter = label_components(pass, Connectivity::Four);
  // Labels run from 0 (background) to count, hence the extra slot.
  std::vector<char> is_gutter(static_cast<std::size_t>(gutter.count) + 1, 0);
  for (std::uint32_t x = 0; x < gw; ++x) {
    is_gutter[gutter.labels.at(x, 0)] = 1;
    is_gutter[gutter.labels.at(x, gh - 1)] = 1;
  }
  for (std::uint32_t y = 0; y < gh; ++y) {
    is_gutter[gutter.labels.at(0, y)] = 1;
    is_gutter[gutter.labels.at(gw - 1, y)] = 1;
  }
  // Label 0 marks cells that failed the threshold; they stay in panels even where they reach the
  // edge.
  is_gutter[0] = 0;
  Gray8 keep(gw, gh, 255);
  for (std::size_t i = 0; i < keep.vector().size(); ++i)
    if (pass.data()[i] != 0 && is_gutter[gutter.labels.data()[i]]) keep.data()[i] = 0;
  gutter = Labelling{};
  pass = Gray8();

  // Opening breaks thin links between regions. A four-cell bridge between two panels splits them,
  // while five cells joins them into one region.
  const Gray8 opened = open(keep, 2);
  keep = Gray8();
  const Labelling regions = label_components(opened, Connectivity::Four);
  std::vector<ComponentBox> boxes(regions.count);
  for (std::uint32_t y = 0; y < gh; ++y) {
    const std::uint32_t* lab = regions.labels.row(y);
    for (std::uint32_t x = 0; x < gw; ++x) {
      if (lab[x] == 0) continue;
      ComponentBox& b = boxes[lab[x] - 1];
      // A count of 0 marks a box not yet touched, so the first cell seeds all four bounds.
      if (b.count == 0) b = ComponentBox{x, y, x, y, 0};
      b.min_x = std::min(b.min_x, x);
      b.min_y = std::min(b.min_y, y);
      b.max_x = std::max(b.max_x, x);
      b.max_y = std::max(b.max_y, y);
      ++b.count;
    }
  }
  return collect_panel_rects(boxes, threshold);
}

}  // namespace

std::vector<PageRect> find_panels(const Gray8& page) {
  // A 12-pixel side is the smallest that gives a grid 3 cells across.
  if (page.width() < 12 || page.height() < 12) return {};
  const Gray8 grid = panel_grid(page);
  // The product is taken in 64 bits before scaling to 1.5 %, so a 200 × 300 grid gives exactly
  // 900.
  const float threshold =
      static_cast<float>(static_cast<std::uint64_t>(grid.width()) * grid.height()) * 0.015f;
  std::vector<PageRect> best;
  // With no dark area touching the edge, the dark pass keeps the whole grid as one region, so an
  // all-white page yields one rectangle covering the grid.
  for (bool light : {true, false}) {
    std::vector<PageRect> found = panel_pass(grid, light, threshold);
    // The dark pass replaces the light pass's list only with strictly more panels.
    if (found.size() > best.size()) best = std::move(found);
  }
  return best;
}

namespace {

std::vector<std::size_t> iota(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

}  // namespace

std::vector<std::size_t> order_panels(std::span<const PageRect> panels, bool right_to_left) {
  const std::size_t n = panels.size();
  if (n == 0) return {};
  std::vector<std::size_t> top = iota(n);
  // The total order places NaN tops after every number; the stable sort keeps input order for
  // equal tops.
  std::stable_sort(top.begin(), top.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(panels[a].y0, panels[b].y0); });

  // A panel opens a new row when it reaches up into the current row by no more than a quarter of its
  // height; otherwise it joins the row, whose bottom grows to cover it.
  std::vector<std::int64_t> row(n, 0);
  std::int64_t counter = -1;
  // Starting the row bottom at -1 makes the first panel with an ordinary top open row 0.
  float bottom = -1.0f;
  for (std::size_t i : top) {
    const PageRect& p = panels[i];
    const float h = p.y1 - p.y0;
    // With bottom 100 and height 40, the limit is 90: a top at 90 opens a new row, while 89 joins.
    const float limit = h * -0.25f + bottom;
    if (p.y0 >= limit) {
      ++counter;
      bottom = p.y1;
    } else if (p.y1 > bottom) {
      bottom = p.y1;
    }
    // Panels met before any row opens, such as those with NaN tops, are counted in row 0.
    row[i] = std::max<std::int64_t>(counter, 0);
  }

  auto column = [&](std::size_t i) {
    // Right to left, the rounded right edge is negated so the larger edge reads first. Edges
    // within the same 40-pixel step tie and fall back to the top.
    return right_to_left ? -quantise(panels[i].x1, 40.0f) : quantise(panels[i].x0, 40.0f);
  };
  std::vector<std::size_t> order = iota(n);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (row[a] != row[b]) return row[a] < row[b];
    if (int c = total_cmp(column(a), column(b)); c != 0) return c < 0;
    return total_less(panels[a].y0, panels[b].y0);
  });
  return order;
}

std::vector<std::size_t> order_boxes(std::span<const PageRect> boxes, std::span<const PageRect> panels,
                                     bool right_to_left) {
  const std::vector<std::size_t> panel_order = order_panels(panels, right_to_left);
  std::vector<std::size_t> rank(panels.size());
  // rank is the inverse of panel_order: a panel's position in reading order.
  for (std::size_t k = 0; k < panel_order.size(); ++k) rank[panel_order[k]] = k;
  const std::size_t n = boxes.size();
  if (n == 0) return {};

  // Row tolerance: half the median box height, at least 1.
  std::vector<float> heights(n);
  for (std::size_t i = 0; i < n; ++i) heights[i] = boxes[i].y1 - boxes[i].y0;
  std::stable_sort(heights.begin(), heights.end(), total_less);
  // For an even count, the median is the mean of the two middle heights.
  const float median = n % 2 == 1 ? heights[n / 2] : (heights[n / 2 - 1] + heights[n / 2]) * 0.5f;
  float tol = median * 0.5f;
  // The negated test also sends a NaN median to 1.
  if (!(tol > 1.0f)) tol = 1.0f;

  std::vector<std::size_t> rows = iota(n);
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    // Tops are quantised by the tolerance, ties to even. With tolerance 10, tops 15 and 25 both
    // give 2, so they share a row, while 14 gives 1 and 35 gives 4.
    if (int c = total_cmp(quantise(boxes[a].y0, tol), quantise(boxes[b].y0, tol)); c != 0) return c < 0;
    return right_to_left ? total_less(boxes[b].x1, boxes[a].x1) : total_less(boxes[a].x0, boxes[b].x0);
  });
  std::vector<std::size_t> row_rank(n);
  for (std::size_t k = 0; k < n; ++k) row_rank[rows[k]] = k;

  // Without panels, every box keeps this same rank, and the row order alone decides.
  std::vector<std::size_t> panel_rank(n, std::numeric_limits<std::size_t>::max());
  if (!panels.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      const float cx = (boxes[i].x0 + boxes[i].x1) * 0.5f, cy = (boxes[i].y0 + boxes[i].y1) * 0.5f;
      std::size_t best = std::numeric_limits<std::size_t>::max();
      for (std::size_t p = 0; p < panels.size(); ++p) {
        const PageRect& r = panels[p];
        // Containment is half-open on the box centre, and overlapping panels give the box to the
        // one read first.
        if (r.x0 <= cx && cx < r.x1 && r.y0 <= cy && cy < r.y1) best = std::min(best, rank[p]);
      }
      if (best == std::numeric_limits<std::size_t>::max()) {
        // Nearest panel centre by |dx| + |dy|; equal distances go to the panel listed first.
        std::size_t nearest = 0;
        float nearest_d = 0;
        for (std::size_t p = 0; p < panels.size(); ++p) {
          const float pcx = (panels[p].x0 + panels[p].x1) * 0.5f, pcy = (panels[p].y0 + panels[p].y1) * 0.5f;
          const float d = std::fabs(pcx - cx) + std::fabs(pcy - cy);
          // The strict comparison keeps the earlier panel index on equal distances, whatever the
          // reading direction.
          if (p == 0 || total_less(d, nearest_d)) {
            nearest = p;
            nearest_d = d;
          }
        }
        best = rank[nearest];
      }
      panel_rank[i] = best;
    }
  }

  std::vector<std::size_t> order = iota(n);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (panel_rank[a] != panel_rank[b]) return panel_rank[a] < panel_rank[b];
    return row_rank[a] < row_rank[b];
  });
  return order;
}

}  // namespace lurafe::page::panels
