/*
 * Turns an RGB raster into luma grey and a grey raster into floats, one pixel at a time, each into
 * a new raster of the same size.
 */
#include "page/convert.h"

namespace lurafe::page {

Gray8 to_gray(const Rgb8& image) {
  Gray8 out(image.width(), image.height());
  const std::uint8_t* s = image.data();
  std::uint8_t* d = out.data();
  // n counts grey pixels, so s steps three samples per pixel while d steps one.
  const std::size_t n = out.vector().size();
  for (std::size_t i = 0; i < n; ++i, s += 3)
    d[i] = round_to_u8(0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]);
  return out;
}

GrayF32 to_float(const Gray8& image) {
  GrayF32 out(image.width(), image.height());
  const std::size_t n = out.vector().size();
  for (std::size_t i = 0; i < n; ++i) out.data()[i] = image.data()[i];
  return out;
}

}  // namespace lurafe::page
