// Exact Euclidean distance transform of a mask and the morphology built on it: dilation, erosion and
// closing by a disc of whole-pixel radius r, where a distance counts as within r when, rounded up to a
// whole number, it is at most r (for whole r that is: its square is at most r²). Only pixels inside the
// raster count as set or clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "page/raster.h"

namespace lurafe::page {

// Squared distance of a pixel that no feature pixel can be reached from (the raster has none).
inline constexpr std::uint32_t kNoFeature = UINT32_MAX;

// For each pixel (row by row), the squared Euclidean distance to the nearest pixel that is set (non-zero)
// when `to_set`, else to the nearest clear (zero) pixel; kNoFeature when there is none, and saturated at
// kNoFeature - 1 beyond. Linear in the pixel count (two passes of Meijster, Roerdink and Hesselink).
//
// `split` may spread the work: it is called with a count of independent items and must call the body
// for ranges [begin, end) that cover 0 .. count exactly once, on any threads, returning when all ran.
using SplitWork = std::function<void(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body)>;
std::vector<std::uint32_t> squared_distance_transform(const Gray8& mask, bool to_set, const SplitWork& split = {});

// The morphology below gives exactly what thresholding the squares above would, without computing
// them: distances along columns capped at radius + 1, then per row the reach of each column (see
// distance.cpp). Linear in the pixel count whatever the radius; radii past 65,534 take the squares.

// 255 where a set pixel lies within `radius`, else 0.
Gray8 dilate_euclidean(const Gray8& mask, std::uint32_t radius, const SplitWork& split = {});
// 0 where a clear pixel lies within `radius`, else the pixel as it was (0 or 255).
Gray8 erode_euclidean(const Gray8& mask, std::uint32_t radius, const SplitWork& split = {});
// A dilation, then an erosion, by the same radius.
Gray8 close_euclidean(const Gray8& mask, std::uint32_t radius, const SplitWork& split = {});

}  // namespace lurafe::page
