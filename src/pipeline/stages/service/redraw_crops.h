// The pixel work on both sides of a redraw: the crop around a block cut out of the page and scaled to
// the size the service receives (multiples of 16, between about 655,360 and 8,294,400 pixels), and
// the redrawn crop pasted back into the working raster, aligned with the page around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"

namespace lurafe::pipeline::stages::service {

// The crop sent for a redraw: PNG bytes (8-bit RGB) and the size it was scaled to.
struct RedrawCrop {
  Bytes png;
  std::uint32_t width = 0, height = 0;
};

// The size a crop rectangle of w × h pixels is sent at: enlarged to about 655,360 pixels with both
// sides rounded up to multiples of 16 when it is smaller than that after the cap, else scaled by
// min(√(8,294,400 ÷ (w·h)), 3840 ÷ max(w, h), 1) with both sides rounded down to multiples of 16
// (at least 16). `w` and `h` are at least 1.
std::pair<std::uint32_t, std::uint32_t> redraw_size(std::uint32_t w, std::uint32_t h);

// The crop of a block: its area widened by half its longer side on every side, within the page.
page::PixelRect retouch_crop(page::PixelRect area, std::uint32_t width, std::uint32_t height);

// Whether every pixel's red and blue differ by less than 3.
bool is_grey_page(const page::Rgb8& page);

// Cuts `rect` out of the page (clipped to it) and scales it (Lanczos-3) to redraw_size of the whole
// rect. An empty rect, or one wholly beyond the page, is refused.
Result<RedrawCrop, Error> crop_for_redraw(const page::Rgb8& page, page::PixelRect rect);

// Pastes the redrawn image back: stretched (Lanczos-3) to exactly `rect`, made grey when `grey`, laid
// over a copy of the page, aligned to the page on the pixels of `rect` outside the block areas, and
// copied into `working` inside `rect` only. `rect` lies within the page; `working` has the page's size.
page::Rgb8 paste_redrawn_crop(const page::Rgb8& page, page::Rgb8 working, page::PixelRect rect,
                              std::span<const page::PixelRect> areas, const page::DecodedImage& redrawn, bool grey);

// Decodes the service's bytes (the format read from them) and pastes them; the decoder's error when
// they do not decode.
Result<page::Rgb8, Error> paste_redrawn_bytes(const page::Rgb8& page, page::Rgb8 working, page::PixelRect rect,
                                              std::span<const page::PixelRect> areas, std::span<const std::uint8_t> bytes,
                                              bool grey);

}  // namespace lurafe::pipeline::stages::service
