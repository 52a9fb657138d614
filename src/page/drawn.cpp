/*
 * Pads block rects, measures how much of a rect a set of areas covers, picks a cleaning treatment
 * for each lettering block, and turns an RGBA page raster into a trimmed, flattened RGB raster and
 * then PNG bytes. classify_block is the decision path. It checks the block's flags first, then a
 * layout block matched by overlap, then plain-background and art-crossing checks on the page, with
 * pad_rect giving the fill area. No state is kept between calls.
 */
#include "page/drawn.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "page/outline.h"
#include "codec/png.h"

namespace lurafe::page {

// The pad is 5 % of the longer side, and any pad under 9 becomes 8: a 100×20 rect gives 5 → 8,
// while a 400×100 rect gives 20. At 180 pixels the 5 % reaches 9 and is kept; at 179 the pad is
// still 8.
PixelRect pad_rect(PixelRect r, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t side = std::max(r.width(), r.height());
  std::uint32_t pad = saturate_u32(static_cast<float>(side) * 0.05f);
  if (pad < 9) pad = 8;
  return widen(r, pad, width, height);
}

// Walks the rect row by row. On each row the areas' x-spans, clipped to the rect, are sorted by
// start and swept with a cursor. For a 10×10 rect with areas over columns 0..5 and 2..5, each row
// adds 5, for 50 in all, and 2 × 50 is not more than 100: exactly half gives false.
bool areas_cover_half(std::optional<std::span<const PixelRect>> areas, PixelRect rect) {
  if (!areas) return true;
  const std::uint64_t area = static_cast<std::uint64_t>(rect.width()) * rect.height();
  // With areas given, an empty rect reports false.
  if (area == 0) return false;
  std::uint64_t covered = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
    spans.clear();
    for (const PixelRect& a : *areas) {
      if (y < a.y0 || y >= a.y1) continue;
      const std::uint32_t s = std::max(a.x0, rect.x0), e = std::min(a.x1, rect.x1);
      if (s < e) spans.emplace_back(s, e);
    }
    std::sort(spans.begin(), spans.end());
    std::uint32_t cursor = rect.x0;
    for (auto [s, e] : spans) {
      // Only the part of a span right of the cursor is new; a span ending at or before the cursor
      // was already counted.
      if (e > cursor) {
        covered += e - std::max(s, cursor);
        cursor = e;
      }
    }
  }
  return 2 * covered > area;
}

namespace drawn {
namespace {

// Negative extents count as zero, so an inverted rect and the intersection of two disjoint rects
// both have area 0.
float area_of(PageRect r) { return std::max(r.x1 - r.x0, 0.0f) * std::max(r.y1 - r.y0, 0.0f); }

// The first layout block whose rect overlaps the block's by an intersection over union of at least 0.9.
std::optional<layout::LayoutBlock> match_layout_block(const layout::PageLayout& layout, PageRect rect) {
  const float own = area_of(rect);
  for (const layout::LayoutBlock& b : layout.blocks) {
    const PageRect o{std::max(rect.x0, b.rect.x0), std::max(rect.y0, b.rect.y0), std::min(rect.x1, b.rect.x1),
                     std::min(rect.y1, b.rect.y1)};
    const float inter = area_of(o);
    const float uni = own + area_of(b.rect) - inter;
    // Passes over a union that is zero or NaN, so the division below never sees it.
    if (!(uni > 0.0f)) continue;
    if (inter / uni >= 0.9f) return b;
  }
  return std::nullopt;
}

PageRect to_page_rect(PixelRect r) {
  return PageRect{static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
                  static_cast<float>(r.y1)};
}

}  // namespace

std::optional<std::string> block_role(const CleanBlock& block) {
  if (block.role) return block.role;
  if (block.dialogue) return std::string("dialogue");
  return std::nullopt;
}

BlockTreatment classify_block(const layout::PageLayout& layout, bool fill_check, const CleanBlock& block,
                              const Rgb8& page) {
  // Excluded wins over patch when both flags are set.
  if (block.excluded) return Skip{};
  if (block.patch) return Patch{};
  // With no match, the block acts as a free layout block with its own rect, so the checks below
  // still have a placement.
  const layout::LayoutBlock matched =
      match_layout_block(layout, block.rect).value_or(layout::LayoutBlock{layout::Placement::free(), block.rect, false});
  const std::optional<std::string> role = block_role(block);
  const bool keep = layout::is_sfx_block(
      matched, layout.bubbles, role ? std::optional<std::string_view>(*role) : std::optional<std::string_view>());
  const bool in_bubble = matched.placement.is_bubble();
  // Kept gives None even inside a bubble; otherwise a bubble gives WhiteFill and a free block
  // PaddedPatch.
  const BlockAction fallback = keep ? BlockAction::None : (in_bubble ? BlockAction::WhiteFill : BlockAction::PaddedPatch);

  if (block.dialogue && fill_check && keep) {
    if (!outline::is_plain_background(page, block.rect, 24, 0.95f)) return InBubble{matched, BlockAction::PaddedPatch};
    return InBubble{matched, in_bubble ? BlockAction::WhiteFill : BlockAction::InkFill};
  }
  // Kept or bubble blocks that missed the dialogue check above take the fallback without looking
  // at the page.
  if (in_bubble || keep) return InBubble{matched, fallback};
  // From here the block is free and not kept; it is patched unless its own rect is plain
  // background.
  if (!outline::is_plain_background(page, block.rect, 12, 0.98f)) return InBubble{matched, BlockAction::PaddedPatch};
  // A block at 100,100,200,110 on a large page pads to 92,92,208,118, which becomes the fill rect.
  const PageRect padded = to_page_rect(pad_rect(rect_to_pixels(block.rect, page.width(), page.height()), page.width(),
                                                page.height()));
  if (outline::is_crossed_by_art(page, padded, block.rect)) return InBubble{matched, BlockAction::PaddedPatch};
  return FillRect{padded};
}

Result<Rgb8, Error> opaque_bounds(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
  // Taken in 128 bits: two 32-bit sides times 4 can exceed 64 bits.
  const unsigned __int128 expected = static_cast<unsigned __int128>(w) * h * 4;
  if (rgba.size() != expected)
    return unexpected(Error(fmt::format("page raster of {}×{} pixels needs {} sample bytes, got {}", w, h,
                                        static_cast<std::uint64_t>(w) * h * 4, rgba.size())));
  // Reached only with an empty buffer, since the check above then needs 0 bytes.
  if (w == 0 || h == 0) return Rgb8();
  auto opaque = [&](std::uint32_t x, std::uint32_t y) { return rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3] > 249; };
  auto column_content = [&](std::uint32_t x) {
    std::uint64_t n = 0;
    for (std::uint32_t y = 0; y < h; ++y) n += opaque(x, y);
    return 2 * n >= h;
  };
  auto row_content = [&](std::uint32_t y) {
    std::uint64_t n = 0;
    for (std::uint32_t x = 0; x < w; ++x) n += opaque(x, y);
    return 2 * n >= w;
  };
  // Each cut is at most 3 % of the side, capped at (w − 1) / 2 so opposite cuts leave at least one
  // line; a 1-pixel side gets 0.
  const std::uint32_t lim_x = std::min(saturate_u32(std::floor(0.03f * static_cast<float>(w))), (w - 1) / 2);
  const std::uint32_t lim_y = std::min(saturate_u32(std::floor(0.03f * static_cast<float>(h))), (h - 1) / 2);
  // Returns the first content line within the limit, else 0. A 40-column band on a 1000-wide page
  // (limit 30) is not cut at all, while 40 rows on a 1500-high page (limit 45) are.
  auto margin = [](std::uint32_t lim, auto content) -> std::uint32_t {
    for (std::uint32_t i = 0; i <= lim; ++i)
      if (content(i)) return i;
    return 0;
  };
  const std::uint32_t left = margin(lim_x, column_content);
  const std::uint32_t right = margin(lim_x, [&](std::uint32_t i) { return column_content(w - 1 - i); });
  const std::uint32_t top = margin(lim_y, row_content);
  const std::uint32_t bottom = margin(lim_y, [&](std::uint32_t i) { return row_content(h - 1 - i); });

  Rgb8 out(w - left - right, h - top - bottom);
  for (std::uint32_t j = 0; j < out.height(); ++j) {
    const std::uint8_t* s = rgba.data() + (static_cast<std::size_t>(top + j) * w + left) * 4;
    std::uint8_t* d = out.row(j);
    for (std::uint32_t i = 0; i < out.width(); ++i, s += 4, d += 3) {
      // Over white each premultiplied channel gains 255 − alpha, capped: 64,0,0 at alpha 128 gives
      // 191,127,127.
      const int lift = 255 - s[3];
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::min(255, s[c] + lift));
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>, Error> to_gray_if_monochrome(const Rgb8& image) {
  const std::uint8_t* p = image.data();
  const std::size_t n = static_cast<std::size_t>(image.width()) * image.height();
  bool grey = true;
  // Stops at the first pixel whose channels differ.
  for (std::size_t i = 0; i < n && grey; ++i, p += 3) grey = p[0] == p[1] && p[1] == p[2];
  if (!grey) return encode_png(image);
  Gray8 g(image.width(), image.height());
  // Neutral pixels have equal channels, so channel 0 carries the value.
  for (std::size_t i = 0; i < n; ++i) g.data()[i] = image.data()[i * 3];
  return encode_png(g);
}

}  // namespace drawn
}  // namespace lurafe::page
