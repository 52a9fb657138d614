// PNG encoding of 8-bit grey, RGB and RGBA rasters.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/image.h"

namespace lurafe::codec {

Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image);
// With a zlib level (0–9) and either every row filter (chosen per row) or none.
Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image, int level, bool adaptive);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, int level, bool adaptive);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, int level, bool adaptive);

}  // namespace lurafe::codec
