// The page's text mask from its detected regions: each region's pixel mask pasted into the page, then,
// per group of nearby regions, grown by the stroke width and closed (exact Euclidean distances, rounded
// up), so narrow gaps between letters and lines fill in while distant groups never meet.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "page/raster.h"
#include "pipeline/stages/cloud_steps.h"

namespace lurafe::pipeline::stages {

// The stroke width of a page: max(width, height) / 1024 × 6 in single precision, rounded half away from
// zero, kept within 1 to 255 (1600 → 9, 2048 → 12).
std::uint32_t stroke_width(std::uint32_t width, std::uint32_t height);

// Sets to 255 every raster pixel under a non-zero pixel of the region's mask, the mask's (c, r) landing
// on (rect.x + c − origin_x, rect.y + r − origin_y); pixels outside the raster are skipped. A region
// whose rect is empty or whose mask length differs from its area is skipped.
void paste_region_mask(page::Gray8& raster, const DetectedRegion& region, std::uint32_t origin_x,
                       std::uint32_t origin_y);

std::size_t count_regions_of_kind(std::span<const DetectedRegion> regions, std::string_view kind);

// The grey mask (0 / 255) of the regions of `kind`, width × height, with stroke width `stroke`.
// The groups' masks are worked out in pieces (bands of rows, runs of columns their members reach), in
// parallel on the calling thread's task arena (call it from the compute pool).
page::Gray8 render_region_mask(std::span<const DetectedRegion> regions, std::string_view kind,
                               std::uint32_t width, std::uint32_t height, std::uint32_t stroke);

// The grouping of render_region_mask: for each usable region of `kind` (in order), the index of its
// group's first member. Exposed for tests.
std::vector<std::size_t> group_regions(std::span<const DetectedRegion> regions, std::string_view kind,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t stroke);

}  // namespace lurafe::pipeline::stages
