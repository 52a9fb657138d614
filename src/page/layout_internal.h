// Helpers shared by the layout's source files; not part of the library's interface.
#pragma once

#include <cstdint>

#include "page/layout.h"

namespace lurafe::page::layout::detail {

// Float to a signed 32-bit integer toward zero, saturating, NaN to 0 (widened to 64 bits for arithmetic).
std::int64_t trunc_i32(float v) noexcept;
// The same into the 64-bit range.
std::int64_t trunc_i64(float v) noexcept;

// fill_polygon_mask with an integer offset, so offsets beyond float precision stay exact.
void fill_polygon_mask_at(const Polygon& polygon, Mask& mask, std::int64_t ox, std::int64_t oy);

// The 8-bin grey histogram of the page pixels of `box` under the set pixels of `mask` (box-sized); returns
// the number of pixels counted.
std::uint64_t histogram_under(const Mask& mask, const Gray8& page, PixelRect box, std::uint64_t (&bins)[8]);

}  // namespace lurafe::page::layout::detail
