// What is drawn on a page: the treatment of a block of lettering before cleaning, and the drawn content of a
// rendered PDF page (its transparent margins cut, flattened onto white, encoded as grey or RGB PNG).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/layout.h"
#include "page/raster.h"

namespace lurafe::page {

// Widened by max(5 % of the longer side, 8) pixels (the 5 % truncated; a pad below 9 becomes 8), clamped to
// the raster.
PixelRect pad_rect(PixelRect rect, std::uint32_t width, std::uint32_t height);

// Whether the areas (no list: everywhere) cover more than half of the rect; overlaps count once.
bool areas_cover_half(std::optional<std::span<const PixelRect>> areas, PixelRect rect);

namespace drawn {

// A block of lettering to be cleaned.
struct CleanBlock {
  std::optional<std::string> role;  // the recorded role text, e.g. "sfx"
  std::uint64_t key = 0;            // the caller's index, passed through
  PageRect rect;
  bool excluded = false;  // leave it
  bool patch = false;     // patch it from the text-free copy
  bool dialogue = false;  // counts as dialogue when it has no role text
};

enum class BlockAction {
  None,         // leave the block
  WhiteFill,    // repaint the matched bubble's inside with its paper colour
  PaddedPatch,  // patch the padded block from the text-free copy where clean, else leave it for redraw
  InkFill,      // repaint the block rect with the outline repaint
};

struct Skip {
  bool operator==(const Skip&) const = default;
};
struct Patch {
  bool operator==(const Patch&) const = default;
};
struct FillRect {
  PageRect rect;  // the block padded
  bool operator==(const FillRect&) const = default;
};
struct InBubble {
  layout::LayoutBlock block;  // the matched layout block (free with the block's own rect when none matched)
  BlockAction action = BlockAction::None;
  bool operator==(const InBubble&) const = default;
};
using BlockTreatment = std::variant<Skip, Patch, FillRect, InBubble>;

// The role text, else "dialogue" for a dialogue block, else none.
std::optional<std::string> block_role(const CleanBlock& block);

// Decides how a block is cleaned, from the page's layout and the page as painted so far.
BlockTreatment classify_block(const layout::PageLayout& layout, bool fill_check, const CleanBlock& block,
                              const Rgb8& page);

// Cuts the transparent margins (at most 3 % of each side) of a w × h RGBA page and composites the rest,
// taken as premultiplied, over white. Zero sizes give an empty raster; a sample count other than 4 × w × h
// is refused.
Result<Rgb8, Error> opaque_bounds(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// PNG bytes: 8-bit grey when every pixel is neutral, else 8-bit RGB.
Result<std::vector<std::uint8_t>, Error> to_gray_if_monochrome(const Rgb8& image);

}  // namespace drawn
}  // namespace lurafe::page
