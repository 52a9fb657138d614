// The lettering of a translated line measured from the lettering the cleaning removed: the default
// typography of a block, the analysis of the removed lettering (the difference between the page and its
// text-free raster inside the block: vertical columns, their widths and places, fill and outline
// colours) and the layout of the translation that follows from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "page/raster.h"
#include "page/typeset.h"
#include "scene/stored/layers.h"
#include "scene/stored/origin.h"

namespace lurafe::columns {

// The default typography of `box` on the cleaned page (`typeset::default_typography`) stamped with
// `stamp`: the family the reader's settings give for `key` (a language tag), else the built-in
// dialogue family for it; weight 700; `in_bubble` passed on unchanged. Never fails.
scene::Typography analyse_block(const page::Gray8& page, page::PageRect box, bool in_bubble, std::string_view key,
                                scene::Origin stamp);

// --- the analysis -----------------------------------------------------------------------------------

// 0.299 R + 0.587 G + 0.114 B rounded (halves away from zero), clamped to 0..255.
std::uint8_t grey_of(const std::uint8_t* rgb) noexcept;

// The p-th percentile of a non-empty list: sorted by the IEEE total order, interpolated linearly at
// (p / 100) × (n − 1).
float percentile(std::vector<float> values, double p);

// The runs [start, end) of a profile whose entries exceed 0.35 × its 90th percentile, a run starting
// fewer than 6 entries after the previous one's end joined to it. Empty profile: none.
std::vector<std::pair<std::size_t, std::size_t>> ink_runs(std::span<const float> profile);

using Rect = std::array<float, 4>;  // x0, y0, x1, y1

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// What the removed lettering of a block shows.
struct LetteringAnalysis {
  std::array<std::uint32_t, 4> box{};  // the block rect made integral and clamped to the page
  std::optional<page::Mask> mask;      // the removed lettering over the block padded by 8 pixels
  std::uint32_t mask_x = 0, mask_y = 0;
  std::vector<Rect> columns;           // by right edge, right to left
  bool vertical = false;
  std::vector<Rect> rects;             // the columns when vertical, else the block rect
  Colour fill{0, 0, 0, 255};
  bool stroke = false;
  Colour stroke_colour{0, 0, 0, 255};
};

// Steps of the analysis (the page and the text-free raster have one size).
LetteringAnalysis analyse_lettering(const page::Rgb8& page, const page::Rgb8& text_free, Rect block);

// What the layout needs besides the analysis.
struct LayoutInputs {
  std::uint32_t width = 0, height = 0;  // the page's
  const page::Gray8& cleaned;
  Rect block;
  std::string_view translation;
  std::string_view source;
  std::string_view language;
  scene::Origin stamp;
  std::span<const page::PageRect> panels;
  std::span<const page::PageRect> others;
};

// The layout of the translation from the analysis: set in columns for a Chinese target when the
// lettering stood in columns, in a box grown from the columns for an English one, else in the block
// with the measured size and colours.
page::typeset::LineLayout plan_layout(const LetteringAnalysis& analysis, const LayoutInputs& inputs);

// The analysis and the layout of one block.
page::typeset::LineLayout split_columns(const page::Rgb8& page, const page::Rgb8& text_free,
                                        const page::Gray8& cleaned, Rect block, std::string_view translation,
                                        std::string_view source, std::string_view language, scene::Origin stamp,
                                        std::span<const page::PageRect> panels, std::span<const page::PageRect> others);

}  // namespace lurafe::columns
