// Local cleaning of a page's lettering: every text block is repainted with its paper colour, patched from
// the page's text-free copy (its tone matched to the page around the block), or left for the service's
// retouch. Pure: the result owns the cleaned page and the mask of every pixel that was changed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "page/drawn.h"
#include "page/layout.h"
#include "page/raster.h"

namespace lurafe::page::clean {

// The page's cleaned copy and, optionally, the areas where it is clean (no list: clean everywhere).
struct TextFreeRaster {
  const Rgb8& raster;
  std::optional<std::span<const PixelRect>> areas;
};

struct CleanRequest {
  const Rgb8& page;
  const layout::PageLayout& layout;
  std::span<const drawn::CleanBlock> blocks;
  const TextFreeRaster* text_free = nullptr;  // ignored when its size differs from the page's
  bool fill_check = false;
};

// A block the cleaner could not clean locally, with its pixel rectangle (padded where it would have been
// patched with a margin).
struct LeftoverBlock {
  std::uint64_t key = 0;
  PixelRect rect;
  bool operator==(const LeftoverBlock&) const = default;
};

struct CleanResult {
  Rgb8 image;                       // the cleaned page
  Mask mask;                        // 255 where a pixel was repainted or blended
  std::vector<LeftoverBlock> left;  // in block order
  std::set<std::uint64_t> patched;  // keys of blocks patched from the text-free copy
  std::size_t patch_count = 0;      // rectangles patched from the text-free copy
};

CleanResult clean_bubbles(const CleanRequest& request);

// --- steps, exposed for tests and benchmarks -------------------------------------------------------------

// The red channel of `raster` over `window` as floats, blurred with a standard deviation of 6.
GrayF32 blurred_window(const Rgb8& raster, PixelRect window);

// Writes the text-free pixels around `rect` into `tone`, mapped so that their spread and median match the
// page's in a ring around the block. `tone`, `text_free` and `page` have the same size.
void tone_match_block(Rgb8& tone, const Rgb8& text_free, const Rgb8& page, PixelRect rect);

// Blends the tone copy into `work` inside the patch rectangles with a feathered edge; pixels already set in
// `mask` keep their repainted colour. Every blended pixel is marked.
void blend_patches(const Rgb8& page, const Rgb8& tone, std::span<const PixelRect> rects, Rgb8& work, Mask& mask);

}  // namespace lurafe::page::clean
