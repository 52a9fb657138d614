// Panels of a comic page and the reading order of panels and text boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "page/raster.h"

namespace lurafe::page::panels {

// The panels of a grey page as rectangles on a 4-pixel grid, in the order a row-by-row scan meets them
// (not reading order). Pages under 12 pixels on a side give none.
std::vector<PageRect> find_panels(const Gray8& page);

// Panel indices in reading order: rows of panels from the top, each row from the reading side.
std::vector<std::size_t> order_panels(std::span<const PageRect> panels, bool right_to_left);

// Box indices in reading order: panel by panel (in panel reading order), within a panel row by row.
std::vector<std::size_t> order_boxes(std::span<const PageRect> boxes, std::span<const PageRect> panels,
                                     bool right_to_left);

// --- parts of find_panels, exposed for tests ---------------------------------------------------------

struct AxisWeight {
  std::uint32_t index = 0;
  float weight = 0;
};
// Per grid index, the source indices it covers and their share, for area averaging n samples into m.
std::vector<std::vector<AxisWeight>> area_weights(std::uint32_t n, std::uint32_t m);

// The area-averaged grid of ⌊w / 4⌋ × ⌊h / 4⌋ cells.
Gray8 panel_grid(const Gray8& page);

struct ComponentBox {
  std::uint32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0, count = 0;
};
// Rectangles (in page pixels, 4 per cell) of the boxes with more than `threshold` cells, in the given order.
std::vector<PageRect> collect_panel_rects(std::span<const ComponentBox> boxes, float threshold);

}  // namespace lurafe::page::panels
