// Text-block layout of a page: the detector's boxes, the service's segmentation polygons and the ink inside
// the bubbles become the page's text blocks, each placed in a bubble or free, in reading order. Also the
// measures the layout steps share (polygon masks, darkness, row tolerance, the sound-effect test) and the
// bubble fill that removes lettering inside a bubble with its own paper colour.
//
// Every mask built here covers one polygon's or one rectangle's bounding box plus a small margin, never the
// whole page, so the cost follows the size of the text, not of the page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "page/painted.h"
#include "page/polygon.h"
#include "page/raster.h"
#include "page/segmentation.h"

namespace lurafe::page::layout {

struct LayoutOptions {
  bool right_to_left = false;         // blocks in one row are read from right to left
  bool search_empty_bubbles = false;  // look for lettering in bubbles that no text box touches
};

// Where a block sits: free (captions, lettering on the art) or in bubble `index` of the page's bubble list.
struct Placement {
  enum class Kind : std::uint8_t { Free, Bubble };
  Kind kind = Kind::Free;
  std::uint64_t index = 0;  // only meaningful for Bubble

  static constexpr Placement free() noexcept { return {}; }
  static constexpr Placement bubble(std::uint64_t i) noexcept { return {Kind::Bubble, i}; }
  constexpr bool is_bubble() const noexcept { return kind == Kind::Bubble; }
  constexpr bool is_free() const noexcept { return kind == Kind::Free; }
  bool operator==(const Placement&) const = default;
};

struct LayoutBlock {
  Placement placement;
  PageRect rect;
  bool in_sfx = false;  // the block lies in a sound-effect polygon
  bool operator==(const LayoutBlock&) const = default;
};

struct PageLayout {
  std::vector<Polygon> bubbles;     // selected bubbles, then those the bubble assignment adopted
  std::vector<LayoutBlock> blocks;  // in reading order
  bool operator==(const PageLayout&) const = default;
};

// The whole layout of one page. `boxes` are the detector's text boxes; the selected bubbles of `polygons`
// are copied into the result, the lists themselves stay with the caller. Never fails: degenerate input
// gives fewer blocks.
PageLayout analyze_page(std::span<const PageRect> boxes, const Polygons& polygons, const Gray8& page,
                        const LayoutOptions& options);

// --- steps of analyze_page -----------------------------------------------------------------------------

// Detector boxes plus glyph boxes where the detector found (almost) nothing, cut apart where they cover
// each other, slivers dropped; ordered by area before trimming, smallest first.
std::vector<PageRect> collect_text_boxes(std::span<const PageRect> boxes, std::span<const Polygon> glyphs,
                                         float page_area);

// Each box replaced by the tight bounds of the ink inside the bubbles it touches where that is clearly
// better; near-duplicates removed. `dark[i]` is the darkness flag of `bubbles[i]`.
std::vector<PageRect> refine_text_boxes(std::span<const PageRect> boxes, std::span<const Polygon> bubbles,
                                        std::span<const bool> dark, const Gray8& page);

// Rectangles around lettering in bubbles that hold no known rectangle's centre, in bubble order.
std::vector<PageRect> find_text_in_empty_bubbles(std::span<const Polygon> bubbles, std::span<const bool> dark,
                                                 const Gray8& page, std::span<const PageRect> known);

// Per-page state of the bubble assignment: which input bubble was adopted into which selected index.
struct AdoptedBubble {
  std::size_t input = 0;
  std::size_t selected = 0;
};

// The block of one text rectangle: the smallest selected bubble that holds it, else a large but flat
// input bubble that fits it snugly (appended to `selected` once per page), else free.
LayoutBlock assign_bubble(PageRect rect, std::vector<Polygon>& selected, std::span<const Polygon> input_bubbles,
                          std::span<const Polygon> sfx, const Gray8& page, float page_area,
                          std::vector<AdoptedBubble>& adopted);

// --- measures --------------------------------------------------------------------------------------------

// Draws the polygon filled (interior and edges, 255) into `mask`, whose pixel (0, 0) lies on page position
// (ox, oy). Vertices are truncated toward zero; repeated and closing vertices are dropped; fewer than three
// vertices draw nothing. Set pixels stay set.
void fill_polygon_mask(const Polygon& polygon, Mask& mask, float ox, float oy);

// The part of the polygon at least 4 pixels inside its edge, seen through `box`: pixel (c, l) of the result
// belongs to page pixel (box.x0 + c, box.y0 + l).
Mask inner_polygon_mask(const Polygon& polygon, PixelRect box);

// A mask and the page position of its pixel (0, 0).
struct OffsetMask {
  Mask mask;
  std::int64_t ox = 0, oy = 0;
};

// The polygon shrunk by `radius` pixels, where the area beyond the page counts as inside it. The mask covers
// the polygon's bounding box plus radius + 2 pixels, clipped to the page plus that margin.
OffsetMask eroded_polygon_mask(const Polygon& polygon, std::uint32_t width, std::uint32_t height,
                               std::uint8_t radius);

// Whether the paper under the polygon (4 pixels inside its edge) or the rectangle is dark.
bool polygon_is_dark(const Polygon& polygon, const Gray8& page);
bool rect_is_dark(PageRect rect, const Gray8& page);

// Half the median height of the rects, at least 1. `rects` must not be empty.
float row_tolerance(std::span<const PageRect> rects);

// Whether a laid-out block counts as a sound effect (and is left alone by the cleaning). `bubbles` is the
// list the block's bubble index refers to; a missing polygon counts as one without points.
bool is_sfx_block(const LayoutBlock& block, std::span<const Polygon> bubbles, std::optional<std::string_view> role);

// Paints the inside of the bubble with its dominant paper colour, keeping strokes that continue out of the
// bubble's inside unless they belong to the lettering in `text` (then only their part inside `padded` is
// painted). Returns the painted pixels; the page is written exactly there.
PaintedPixels fill_bubble(Rgb8& page, const Polygon& polygon, PixelRect text, PixelRect padded);

// --- geometry helpers shared by the steps ---------------------------------------------------------------

// Smallest and largest x and y of the points, NaN coordinates skipped; nullopt without any usable value.
struct Bounds {
  float minx = 0, miny = 0, maxx = 0, maxy = 0;
};
std::optional<Bounds> polygon_bounds(const Polygon& polygon);
// The bounds as a rectangle; (0, 0, 0, 0) for a polygon without points.
PageRect polygon_box(const Polygon& polygon);

// |shoelace sum| / 2, 0 for a polygon without points.
float polygon_area(const Polygon& polygon);

// Even-odd inside test of a point.
bool contains_point(const Polygon& polygon, float cx, float cy);

// max(x1 - x0, 0) × max(y1 - y0, 0).
float rect_area(PageRect r);
float intersection_area(PageRect a, PageRect b);

// The pixel box of a polygon's bounds on a width × height raster: left and top truncated, right and bottom
// truncated plus one, clamped to the raster. Empty for a polygon without points.
PixelRect polygon_pixel_box(const Polygon& polygon, std::uint32_t width, std::uint32_t height);

// The dark rule over an 8-bin grey histogram: the fullest dark bin (0..3) beats the fullest light bin.
bool histogram_is_dark(const std::uint64_t (&bins)[8]);

}  // namespace lurafe::page::layout
