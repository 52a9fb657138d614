/*
 * Prepares a block of a page for redrawing and puts the redrawn picture back. crop_for_redraw
 * copies the block's pixels, resamples them to the size redraw_size picks in multiples of 16, and
 * encodes them as PNG. paste_redrawn_bytes decodes a returned picture and hands it to
 * paste_redrawn_crop. That function scales it back to the block's size, greys it when asked,
 * writes it into a copy of the page, and aligns that copy to the page while looking only at the
 * rect outside the given areas. It then copies the aligned rect into the working image.
 * retouch_crop widens a block by half its longer side, clipped to the page.
 */
#include "pipeline/stages/service/redraw_crops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/saturate.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "page/align.h"
#include "page/convert.h"
#include "page/resample.h"

namespace lurafe::pipeline::stages::service {

namespace {

constexpr double kMaxPixels = 8'294'400.0;  // 3840 × 2160
constexpr double kMinPixels = 655'360.0;
constexpr double kMaxSide = 3840.0;

std::uint32_t limited(double v) { return saturating_cast<std::uint32_t>(v); }

// 16 × ⌈v ÷ 16⌉ with the ceiling limited to 32 bits first.
std::uint32_t up_to_16(double v) {
  // The ceiling is saturated to 32 bits before multiplying by 16 in 64 bits. The cap 0xFFFFFFF0 is
  // the largest multiple of 16 that fits in 32 bits.
  const std::uint64_t n = std::uint64_t{limited(std::ceil(v / 16.0))} * 16;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFF0u));
}

std::uint32_t down_to_16(double v) {
  const std::uint32_t n = limited(std::floor(v)) / 16 * 16;
  // Any floor below 16 rounds down to 0, so the result is never below 16.
  return n < 17 ? 16 : n;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> redraw_size(std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height;
  // t is the largest factor, never above 1, that keeps the area within kMaxPixels and the longer
  // side within kMaxSide. For example, 7680 × 4320 gives t = 0.5 and the result 3840 × 2160.
  const double t = std::min(std::sqrt(kMaxPixels / (w * h)), std::min(kMaxSide / std::max(w, h), 1.0));
  // When even the unscaled size falls below kMinPixels, the block is scaled up to that area and
  // rounded up to multiples of 16. For example, 100 × 100 gives s ≈ 8.095, about 809.5, which
  // rounds up to 816 × 816.
  if (w * h * t * t < kMinPixels) {
    const double s = std::sqrt(kMinPixels / (w * h));
    return {up_to_16(w * s), up_to_16(h * s)};
  }
  return {down_to_16(w * t), down_to_16(h * t)};
}

page::PixelRect retouch_crop(page::PixelRect a, std::uint32_t width, std::uint32_t height) {
  // g is half the longer side, rounded down. For example, a 30 × 10 block at 100, 50 gives g = 15
  // and the rect 85, 35 to 145, 75 before clipping.
  const std::uint32_t g = std::max(a.width(), a.height()) / 2;
  auto minus = [](std::uint32_t v, std::uint32_t d) { return v > d ? v - d : 0u; };
  auto plus = [](std::uint32_t v, std::uint32_t d, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{v} + d, limit));
  };
  // minus stops at 0, and plus adds in 64 bits and clips to the page size, so the widened rect
  // never wraps.
  return {minus(a.x0, g), minus(a.y0, g), plus(a.x1, g, width), plus(a.y1, g, height)};
}

bool is_grey_page(const page::Rgb8& page) {
  const std::uint8_t* p = page.data();
  const std::size_t n = std::size_t{page.width()} * page.height();
  for (std::size_t i = 0; i < n; ++i, p += 3)
    if (std::abs(int(p[0]) - int(p[2])) >= 3) return false;
  return true;
}

Result<RedrawCrop, Error> crop_for_redraw(const page::Rgb8& page, page::PixelRect rect) {
  if (rect.empty()) return unexpected(Error("the block has no area"));
  const std::uint32_t x1 = std::min(rect.x0, page.width()), y1 = std::min(rect.y0, page.height());
  // x1 and y1 are the rect's start clipped to the page, and cw and ch keep only the part inside
  // the page.
  const std::uint32_t cw = std::min(page.width() - x1, rect.width());
  const std::uint32_t ch = std::min(page.height() - y1, rect.height());
  if (cw == 0 || ch == 0) return unexpected(Error("the block lies outside the page"));
  page::Rgb8 crop(cw, ch);
  for (std::uint32_t y = 0; y < ch; ++y) std::memcpy(crop.row(y), page.pixel(x1, y1 + y), std::size_t{cw} * 3);
  // The target size comes from the whole rect, not from the clipped crop that is resampled to it.
  const auto [tw, th] = redraw_size(rect.width(), rect.height());
  const page::Rgb8 scaled = page::resample(crop, tw, th, page::Filter::Lanczos3);
  auto png = codec::encode_png(scaled);
  if (!png) return unexpected(std::move(png).error().context("failed to encode the crop as PNG"));
  return RedrawCrop{Bytes::from_vector(std::move(png).value()), tw, th};
}

page::Rgb8 paste_redrawn_crop(const page::Rgb8& page, page::Rgb8 working, page::PixelRect rect,
                              std::span<const page::PixelRect> areas, const page::DecodedImage& redrawn, bool grey) {
  const std::uint32_t w = page.width(), h = page.height();
  // The picture is scaled to the full rect size, and rows and columns past the page are dropped
  // while copying below.
  const page::DecodedImage sized = page::resample(redrawn, rect.width(), rect.height(), page::Filter::Lanczos3);
  page::Rgb8 crop = codec::to_rgb8(sized);
  if (grey) {
    const page::Gray8 g = page::to_gray(crop);
    const std::size_t n = std::size_t{crop.width()} * crop.height();
    // The grey value of each pixel is written to all three channels.
    for (std::size_t i = 0; i < n; ++i) std::memset(crop.data() + 3 * i, g.data()[i], 3);
  }

  page::Rgb8 candidate = page;
  const std::uint32_t cols = std::min(crop.width(), w - std::min(rect.x0, w));
  for (std::uint32_t y = 0; y < crop.height() && rect.y0 + y < h; ++y)
    std::memcpy(candidate.pixel(rect.x0, rect.y0 + y), crop.row(y), std::size_t{cols} * 3);

  // 0 marks what the alignment may look at: the crop's surroundings of the block, not the block.
  page::Mask mask(w, h, 255);
  // The rect is first marked 0 in the mask, and then each area inside it is set back to 255 so it
  // is excluded from alignment.
  for (std::uint32_t y = rect.y0; y < std::min(rect.y1, h); ++y)
    std::memset(mask.row(y) + rect.x0, 0, std::min(rect.x1, w) - std::min(rect.x0, w));
  for (const page::PixelRect& a : areas) {
    const std::uint32_t ax1 = std::min(a.x1, w), ay1 = std::min(a.y1, h);
    // Areas are clipped only at the far edges. An area that is empty after that clipping is
    // skipped.
    if (!(a.x0 < ax1) || !(a.y0 < ay1)) continue;
    for (std::uint32_t y = a.y0; y < ay1; ++y) std::memset(mask.row(y) + a.x0, 255, ax1 - a.x0);
  }
  const page::Rgb8 aligned = page::align::align_to_page(candidate, page, mask);

  const std::uint32_t x1 = std::min(rect.x1, w);
  for (std::uint32_t y = rect.y0; y < std::min(rect.y1, h); ++y)
    if (rect.x0 < x1) std::memcpy(working.pixel(rect.x0, y), aligned.pixel(rect.x0, y), std::size_t{x1 - rect.x0} * 3);
  return working;
}

Result<page::Rgb8, Error> paste_redrawn_bytes(const page::Rgb8& page, page::Rgb8 working, page::PixelRect rect,
                                              std::span<const page::PixelRect> areas, std::span<const std::uint8_t> bytes,
                                              bool grey) {
  auto decoded = codec::decode(bytes);
  if (!decoded) return unexpected(std::move(decoded).error().context("the redrawn crop does not decode"));
  // A picture with no width or height is refused before any resampling.
  if (codec::image_width(*decoded) == 0 || codec::image_height(*decoded) == 0)
    return unexpected(Error("the redrawn crop is empty"));
  return paste_redrawn_crop(page, std::move(working), rect, areas, *decoded, grey);
}

}  // namespace lurafe::pipeline::stages::service
