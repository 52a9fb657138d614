#include "page/clean.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include "log/log.h"
#include "page/blur.h"
#include "page/morphology.h"
#include "page/outline.h"

namespace lurafe::page::clean {
namespace {

constexpr std::string_view kTarget = "lurafe_page::clean";

// A layout that does not fit its blocks must not end the page's job: the block goes to the retouch and the
// fault is logged.
void warn_broken_invariant(std::string_view message, std::uint64_t key);

std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
std::uint32_t add_min(std::uint32_t a, std::uint32_t b, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, limit));
}

// Widened by `by` on every side, clamped to 0 and to w × h.
PixelRect grow(PixelRect r, std::uint32_t by, std::uint32_t w, std::uint32_t h) {
  return {sub_sat(r.x0, by), sub_sat(r.y0, by), add_min(r.x1, by, w), add_min(r.y1, by, h)};
}

double quantile(const std::vector<float>& v, double p) {
  const double t = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(t)), hi = static_cast<std::size_t>(std::ceil(t));
  return v[lo] + (t - static_cast<double>(lo)) * (static_cast<double>(v[hi]) - v[lo]);
}

void mark(Mask& mask, const PaintedPixels& painted) {
  for (const PixelPos& p : painted)
    if (p.x < mask.width() && p.y < mask.height()) mask.at(p.x, p.y) = 255;
}

}  // namespace

GrayF32 blurred_window(const Rgb8& raster, PixelRect window) {
  const PixelRect w = grow(window, 0, raster.width(), raster.height());
  GrayF32 red(w.width(), w.height());
  for (std::uint32_t j = 0; j < w.height(); ++j) {
    const std::uint8_t* p = raster.pixel(w.x0, w.y0 + j);
    float* d = red.row(j);
    for (std::uint32_t i = 0; i < w.width(); ++i, p += 3) d[i] = p[0];
  }
  return gaussian_blur(red, 6.0f);
}

namespace {

// The affine map of the text-free copy's values onto the page's tone around a block.
struct ToneMap {
  float gain = 1, offset = 0;
};

// From the blurred red channels in a ring around `r` (clamped to the page); nullopt when the block covers
// its surroundings and there is no ring.
std::optional<ToneMap> tone_map_for(const Rgb8& text_free, const Rgb8& page, PixelRect r) {
  const std::uint32_t w = page.width(), h = page.height();
  const std::uint32_t side = std::max(r.width(), r.height());
  const std::uint32_t m = std::max<std::uint32_t>(saturate_u32(std::trunc(0.1f * static_cast<float>(side))), 24);
  const PixelRect outer = grow(r, m, w, h);
  const PixelRect window = grow(outer, 18, w, h);
  const GrayF32 a = blurred_window(text_free, window), b = blurred_window(page, window);

  std::vector<float> sa, sb;
  const std::size_t ring = static_cast<std::size_t>(outer.width()) * outer.height() -
                           static_cast<std::size_t>(r.width()) * r.height();
  sa.reserve(ring);
  sb.reserve(ring);
  for (std::uint32_t y = outer.y0; y < outer.y1; ++y) {
    const bool row_in = y >= r.y0 && y < r.y1;
    const float* ar = a.row(y - window.y0) - window.x0;
    const float* br = b.row(y - window.y0) - window.x0;
    for (std::uint32_t x = outer.x0; x < outer.x1; ++x) {
      if (row_in && x >= r.x0 && x < r.x1) continue;
      sa.push_back(ar[x]);
      sb.push_back(br[x]);
    }
  }
  if (sa.empty()) return std::nullopt;
  std::sort(sa.begin(), sa.end());
  std::sort(sb.begin(), sb.end());
  const double spread_a = quantile(sa, 0.9) - quantile(sa, 0.1);
  const double spread_b = quantile(sb, 0.9) - quantile(sb, 0.1);
  ToneMap t;
  t.gain = static_cast<float>(std::clamp(spread_b / std::max(spread_a, 8.0), 0.3, 1.5));
  t.offset = static_cast<float>(quantile(sb, 0.5) - t.gain * quantile(sa, 0.5));
  return t;
}

// Writes the mapped text-free pixels of `dst` (page coordinates) into `out`, whose pixel (0, 0) lies on
// page pixel (ox, oy) and which covers `dst`.
void apply_tone(const Rgb8& text_free, ToneMap t, PixelRect dst, Rgb8& out, std::uint32_t ox, std::uint32_t oy) {
  for (std::uint32_t y = dst.y0; y < dst.y1; ++y) {
    const std::uint8_t* s = text_free.pixel(dst.x0, y);
    std::uint8_t* d = out.pixel(dst.x0 - ox, y - oy);
    const std::size_t n = static_cast<std::size_t>(dst.width()) * 3;
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(std::clamp(s[i] * t.gain + t.offset, 0.0f, 255.0f));
  }
}

// The feathered rect mask is 0 farther than the dilation and the blur reach (6 + 12 pixels) from every
// rectangle, and the tone copy differs from the text-free raster only within 15 pixels of one. So both are
// built per group of rectangles whose reaches meet, on that group's window only; each window's border lies
// beyond every reach, which makes the result that of page-sized rasters.
constexpr std::uint32_t kReach = 6 + 12 + 1;

struct Group {
  PixelRect window;
  std::vector<std::size_t> members;  // indices into the rects, ascending
};

std::vector<Group> group_patches(std::span<const PixelRect> rects, std::uint32_t w, std::uint32_t h) {
  std::vector<Group> groups;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const PixelRect win = grow(grow(rects[i], 0, w, h), kReach, w, h);
    if (win.empty()) continue;
    groups.push_back({win, {i}});
  }
  const auto overlap = [](PixelRect a, PixelRect b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < groups.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < groups.size(); ++j) {
        if (!overlap(groups[i].window, groups[j].window)) continue;
        const PixelRect a = groups[i].window, b = groups[j].window;
        groups[i].window = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
        groups[i].members.insert(groups[i].members.end(), groups[j].members.begin(), groups[j].members.end());
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
  }
  for (Group& g : groups) std::sort(g.members.begin(), g.members.end());
  return groups;
}

// Blends one group; `tone` pixel (0, 0) lies on page pixel (ox, oy) and the tone covers the group's window.
void blend_group(const Rgb8& page, const Rgb8& tone, std::uint32_t ox, std::uint32_t oy, const Group& g,
                 std::span<const PixelRect> rects, Rgb8& work, Mask& mask) {
  const std::uint32_t w = page.width(), h = page.height();
  const PixelRect area = g.window;
  Mask rect_mask(area.width(), area.height());
  for (const std::size_t i : g.members) {
    const PixelRect r = grow(rects[i], 0, w, h);
    for (std::uint32_t y = r.y0; y < r.y1; ++y) std::fill_n(rect_mask.row(y - area.y0) + (r.x0 - area.x0), r.width(), 255);
  }
  const Gray8 soft = gaussian_blur(dilate(rect_mask, 6), 3.0f);
  for (std::uint32_t y = area.y0; y < area.y1; ++y) {
    const std::uint8_t* sr = soft.row(y - area.y0);
    std::uint8_t* mr = mask.row(y);
    const std::uint8_t* pr = page.row(y);
    const std::uint8_t* tr = tone.row(y - oy) - static_cast<std::size_t>(ox) * 3;
    std::uint8_t* wr = work.row(y);
    for (std::uint32_t x = area.x0; x < area.x1; ++x) {
      const std::uint8_t sv = sr[x - area.x0];
      if (sv == 0 || mr[x] != 0) continue;
      const float c = static_cast<float>(sv) / 255.0f;
      for (unsigned k = 0; k < 3; ++k) {
        const std::size_t i = static_cast<std::size_t>(x) * 3 + k;
        wr[i] = round_to_u8(static_cast<float>(tr[i]) * c + static_cast<float>(pr[i]) * (1.0f - c));
      }
      mr[x] = 255;
    }
  }
}

}  // namespace

void tone_match_block(Rgb8& tone, const Rgb8& text_free, const Rgb8& page, PixelRect rect) {
  const PixelRect r = grow(rect, 0, page.width(), page.height());
  // Without a ring the copy keeps the raster's own pixels.
  if (const std::optional<ToneMap> t = tone_map_for(text_free, page, r))
    apply_tone(text_free, *t, grow(r, 15, page.width(), page.height()), tone, 0, 0);
}

void blend_patches(const Rgb8& page, const Rgb8& tone, std::span<const PixelRect> rects, Rgb8& work, Mask& mask) {
  for (const Group& g : group_patches(rects, page.width(), page.height()))
    blend_group(page, tone, 0, 0, g, rects, work, mask);
}

CleanResult clean_bubbles(const CleanRequest& request) {
  const Rgb8& page = request.page;
  const std::uint32_t w = page.width(), h = page.height();
  CleanResult out;
  out.image = page;
  out.mask = Mask(w, h);
  Rgb8& work = out.image;

  const TextFreeRaster* text_free = request.text_free;
  if (text_free && (text_free->raster.width() != w || text_free->raster.height() != h)) text_free = nullptr;
  // The tone copy of the text-free raster is only ever read near the patches, so it is built per group of
  // patches at the end (the tone maps read the request's page, never the working page).
  std::vector<PixelRect> patches;

  const auto covered = [&](PixelRect r) { return text_free && areas_cover_half(text_free->areas, r); };
  const auto patch = [&](const drawn::CleanBlock& block, PixelRect r) {
    patches.push_back(r);
    out.patched.insert(block.key);
  };

  for (const drawn::CleanBlock& block : request.blocks) {
    const drawn::BlockTreatment t = drawn::classify_block(request.layout, request.fill_check, block, work);
    const PixelRect px = rect_to_pixels(block.rect, w, h);
    const PixelRect padded = pad_rect(px, w, h);
    if (std::holds_alternative<drawn::Patch>(t)) {
      if (covered(px)) {
        patch(block, px);
      } else {
        // Tested before the repaint, on the page as the earlier blocks left it.
        if (!outline::is_plain_background(work, block.rect, 24, 0.95f)) out.left.push_back({block.key, px});
        mark(out.mask, outline::analyze_block(work, block.rect));
      }
    } else if (const auto* fill = std::get_if<drawn::FillRect>(&t)) {
      mark(out.mask, outline::analyze_block(work, fill->rect));
    } else if (const auto* in = std::get_if<drawn::InBubble>(&t)) {
      switch (in->action) {
        case drawn::BlockAction::None:
          break;
        case drawn::BlockAction::WhiteFill: {
          const layout::Placement& pl = in->block.placement;
          if (!pl.is_bubble() || pl.index >= request.layout.bubbles.size()) {
            warn_broken_invariant(pl.is_bubble() ? "bubble index out of range" : "white fill needs a bubble",
                                  block.key);
            out.left.push_back({block.key, padded});
            break;
          }
          mark(out.mask, layout::fill_bubble(work, request.layout.bubbles[pl.index], px, padded));
          break;
        }
        case drawn::BlockAction::PaddedPatch:
          if (covered(padded))
            patch(block, padded);
          else
            out.left.push_back({block.key, padded});
          break;
        case drawn::BlockAction::InkFill:
          mark(out.mask, outline::analyze_block(work, block.rect));
          break;
      }
    }
  }

  if (text_free) {
    for (const Group& g : group_patches(patches, w, h)) {
      const PixelRect win = g.window;
      Rgb8 tone(win.width(), win.height());
      for (std::uint32_t y = win.y0; y < win.y1; ++y)
        std::copy_n(text_free->raster.pixel(win.x0, y), static_cast<std::size_t>(win.width()) * 3, tone.row(y - win.y0));
      // In block order, so where two blocks' surroundings overlap the later block's values stand.
      for (const std::size_t i : g.members) {
        const PixelRect r = grow(patches[i], 0, w, h);
        if (const std::optional<ToneMap> t = tone_map_for(text_free->raster, page, r))
          apply_tone(text_free->raster, *t, grow(r, 15, w, h), tone, win.x0, win.y0);
      }
      blend_group(page, tone, win.x0, win.y0, g, patches, work, out.mask);
    }
  }
  out.patch_count = patches.size();
  return out;
}

namespace {
void warn_broken_invariant(std::string_view message, std::uint64_t key) {
  log::warn(kTarget, message, {{"block", key}, {"action", "left for retouch"}});
}
}  // namespace

}  // namespace lurafe::page::clean
