/*
 * Decides where translated lettering goes on a cleaned page and how it looks by default.
 * `typeset_areas` walks the layout areas in order, pairs each with a cleaned block by
 * `boxes_match`, and decides whether that block is lettered. For lettered blocks it asks
 * `text_bounds` for a box; `text_bounds` grows the block's rect into its bubble and uses
 * `avoid_overlap` to cut it back from neighbouring rects and from earlier bounds. Because
 * `TypesetState::placed` grows with every call, the boxes depend on the order of the areas. The
 * column callback, or `default_typography` as a fallback, supplies the style.
 */
#include "page/typeset.h"

#include <algorithm>
#include <cmath>

#include "page/convert.h"
#include "page/outline.h"

namespace lurafe::page::typeset {
namespace {

float area(PageRect r) { return std::max(r.x1 - r.x0, 0.0f) * std::max(r.y1 - r.y0, 0.0f); }

// Grows [r0, r1] to at least the bubble's central part (inset 15 %) and caps it at the bubble inset by 6 %.
void grow_axis(float r0, float r1, float b0, float b1, float& out0, float& out1) {
  // Worked example with bubble 0..100: r 40..60 gives max(min(40,15),6)=15 and
  // min(max(60,85),94)=85, while r 2..98 gives 6 and 94.
  const double d = static_cast<double>(b1) - b0;
  out0 = static_cast<float>(std::max(std::min<double>(r0, b0 + 0.15 * d), b0 + 0.06 * d));
  out1 = static_cast<float>(std::min(std::max<double>(r1, b1 - 0.15 * d), b1 - 0.06 * d));
}

bool same(PageRect a, PageRect b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

}  // namespace

TypesetState collect_rects(std::span<const layout::LayoutBlock> blocks) {
  TypesetState s;
  s.rects.reserve(blocks.size());
  for (const layout::LayoutBlock& b : blocks) s.rects.push_back(b.rect);
  return s;
}

std::optional<PageRect> avoid_overlap(PageRect a, PageRect o, PageRect k) {
  // The overlap must be strictly positive on both axes, so rects that only touch pass through
  // unchanged.
  const bool overlap = std::min(a.x1, o.x1) - std::max(a.x0, o.x0) > 0.0f &&
                       std::min(a.y1, o.y1) - std::max(a.y0, o.y0) > 0.0f;
  if (!overlap) return a;
  const PageRect parts[] = {
      {o.x1, a.y0, a.x1, a.y1},  // right of the obstacle
      {a.x0, a.y0, o.x0, a.y1},  // left
      {a.x0, o.y1, a.x1, a.y1},  // below
      {a.x0, a.y0, a.x1, o.y0},  // above
  };
  std::optional<PageRect> best;
  for (const PageRect& p : parts) {
    // A part is usable only if it fully contains the core, the least the block must keep.
    if (!(p.x0 <= k.x0 && p.y0 <= k.y0 && k.x1 <= p.x1 && k.y1 <= p.y1)) continue;
    // Later parts win ties: only a smaller area keeps the earlier choice.
    if (!best || !(area(p) < area(*best))) best = p;
  }
  return best;
}

PageRect text_bounds(TypesetState& state, const layout::LayoutBlock& block, std::span<const Polygon> bubbles) {
  const PageRect r = block.rect;
  PageRect c = r;
  if (block.placement.is_bubble() && block.placement.index < bubbles.size()) {
    if (const auto b = layout::polygon_bounds(bubbles[block.placement.index])) {
      grow_axis(r.x0, r.x1, b->minx, b->maxx, c.x0, c.x1);
      grow_axis(r.y0, r.y1, b->miny, b->maxy, c.y0, c.y1);
    }
  }
  // The core is the block's rect clipped to the grown candidate, which in effect is the 6 % inset
  // cap; if that clip is empty, the whole rect is the core.
  PageRect k{std::max(c.x0, r.x0), std::max(c.y0, r.y0), std::min(c.x1, r.x1), std::min(c.y1, r.y1)};
  if (!(k.x0 < k.x1) || !(k.y0 < k.y1)) k = r;

  // Neighbour rects that cannot be avoided are ignored, and a rect equal to this block's own is
  // skipped. Example: left {20,40,45,60} grows to {15,15,85,85}, and the neighbour {55,40,80,60}
  // cuts it to {15,15,55,85}.
  for (const PageRect& o : state.rects) {
    if (same(o, r)) continue;
    if (auto cut = avoid_overlap(c, o, k)) c = *cut;
  }
  for (const PageRect& p : state.placed) {
    auto cut = avoid_overlap(c, p, k);
    // Earlier bounds are binding: if the core cannot avoid one, the block falls back to its plain
    // rect and no further cuts apply.
    if (!cut) {
      c = r;
      break;
    }
    c = *cut;
  }
  // The bounds are recorded even on fallback, so later blocks avoid them.
  state.placed.push_back(c);
  return c;
}

scene::Typography default_typography(const Gray8& page, PageRect bounds, bool in_bubble, std::string font,
                                     std::uint16_t weight) {
  // Right and bottom are truncated here, not rounded up.
  auto edge = [](float v) { return saturate_u32(std::trunc(v)); };
  const std::uint32_t x0 = edge(bounds.x0), y0 = edge(bounds.y0);
  // Only the right and bottom edges are clamped to the page; a start past the end leaves the loops
  // empty.
  const std::uint32_t x1 = std::min(edge(bounds.x1), page.width()), y1 = std::min(edge(bounds.y1), page.height());
  std::uint64_t sum = 0, count = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = page.row(y);
    for (std::uint32_t x = x0; x < x1; ++x) sum += row[x];
    if (x1 > x0) count += x1 - x0;
  }
  // A mean below 110 counts as dark ground; an area with no pixels counts as light.
  const bool dark = count > 0 && static_cast<double>(sum) / static_cast<double>(count) < 110.0;
  // fmin takes 90 for a NaN height.
  const float size = std::max(std::floor(std::fmin((bounds.y1 - bounds.y0) * 0.5f, 90.0f)), 14.0f);

  constexpr scene::Color kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};
  scene::Typography t;
  t.preferred_font = std::move(font);
  t.font_weight = weight;
  t.font_style = std::nullopt;
  t.size = size;
  t.auto_fit = true;
  t.color = dark ? kWhite : kBlack;
  // A bubble on light ground leaves the stroke colour at its default.
  if (dark || !in_bubble) t.stroke_color = dark ? kBlack : kWhite;
  t.stroke_width = std::nullopt;
  t.alignment = scene::TextAlignment::Center;
  t.writing_mode = scene::WritingMode::Horizontal;
  t.line_height = 1.15f;
  t.letter_spacing = std::nullopt;
  return t;
}

namespace {

// Width and height raised to 0 when negative or NaN.
float extent(float lo, float hi) {
  const float d = hi - lo;
  return d > 0.0f ? d : 0.0f;
}
float box_area(PageRect r) { return extent(r.x0, r.x1) * extent(r.y0, r.y1); }

}  // namespace

bool boxes_match(PageRect a, PageRect b) {
  // fmax/fmin give way to the number where one side is NaN.
  const PageRect o{std::fmax(a.x0, b.x0), std::fmax(a.y0, b.y0), std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1)};
  const float overlap = box_area(o);
  const float uni = box_area(a) + box_area(b) - overlap;
  // This also rejects a NaN union. Example: {0,0,100,100} against {0,0,100,95} gives 9500/10000 =
  // 0.95, a match.
  if (!(uni > 0.0f)) return false;
  return overlap / uni >= 0.9f;
}

Result<TypesetResult, Error> typeset_areas(const TypesetInputs& in, const ColumnAnalysis& analyse) {
  TypesetResult out;
  const Gray8 gray = to_gray(in.cleaned);
  TypesetState state = collect_rects(in.areas.blocks);
  const auto lines_of = [&](const drawn::CleanBlock& b) -> std::span<const std::vector<LayerLine>>::reference {
    // `b.key` indexes `in.lines` directly, so every key must be below its size.
    return in.lines[b.key];
  };

  for (const layout::LayoutBlock& area : in.areas.blocks) {
    const drawn::CleanBlock* block = nullptr;
    // Only the first matching block is taken for an area, but one block can match several areas
    // and be lettered once for each.
    for (const drawn::CleanBlock& b : in.blocks)
      if (boxes_match(b.rect, area.rect)) {
        block = &b;
        break;
      }
    if (block == nullptr) continue;

    bool letter = block->patch;
    if (!letter && in.clean_sound_effects &&
        (in.retouched.contains(block->key) || outline::is_plain_background_default(in.cleaned, area.rect)))
      letter = true;
    if (!letter) {
      const std::optional<std::string> role = drawn::block_role(*block);
      const bool keep = layout::is_sfx_block(
          area, in.areas.bubbles, role ? std::optional<std::string_view>(*role) : std::optional<std::string_view>());
      if (keep) continue;
    }

    const std::vector<LayerLine>& lines = lines_of(*block);
    if (lines.empty()) continue;
    // Bounds are taken before the excluded check, so an excluded block still reserves its box
    // against later blocks.
    const PageRect bounds = text_bounds(state, area, in.areas.bubbles);
    if (block->excluded) continue;

    std::vector<PageRect> others;
    for (const drawn::CleanBlock& b : in.blocks)
      if (b.key != block->key) others.push_back(b.rect);
    std::optional<LineLayout> columns = LURAFE_TRY(analyse(*block, gray, lines, others));

    scene::Typography style;
    PageRect box = bounds;
    if (columns) {
      style = std::move(columns->typography);
      style.origin = scene::Origin::user();
      box = columns->box;
      // The replacement is filed under the first line's layer, once for each area this block is
      // lettered under.
      if (columns->replacement) out.reflows.emplace_back(lines.front().layer, std::move(*columns->replacement));
    } else {
      style = default_typography(gray, bounds, area.placement.is_bubble(), in.font, in.weight);
    }
    for (const LayerLine& line : lines) out.records.push_back(TypesetRecord{style, line.layer, box});
  }

  // Blocks matched by no area report their layers as unplaced, unless they are excluded.
  for (const drawn::CleanBlock& b : in.blocks) {
    if (b.excluded) continue;
    bool matched = false;
    for (const layout::LayoutBlock& area : in.areas.blocks)
      if (boxes_match(b.rect, area.rect)) {
        matched = true;
        break;
      }
    if (matched) continue;
    for (const LayerLine& line : lines_of(b)) out.unplaced.push_back(line.layer);
  }
  return out;
}

}  // namespace lurafe::page::typeset
