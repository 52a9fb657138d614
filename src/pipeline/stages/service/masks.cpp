/*
 * Reads from the scene what a page must hide from the service and paints it opaque white on an
 * RGBA copy of the page image. page_masking gathers the mask-region boxes, the blocked flag and,
 * on a blocked page only, the boxes of reader-drawn text regions. apply_masking converts the image
 * and passes those boxes to paint_masks. On a blocked page paint_masks first whitens each row
 * outside the merged spans of the open boxes, then whitens every mask box, so a mask hides pixels
 * even inside an open box. page_masks runs both steps and gives none when nothing is hidden.
 */
#include "pipeline/stages/service/masks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/saturate.h"
#include "codec/codec.h"
#include "pipeline/stages/stage.h"
#include "scene/components/page_readers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"

namespace lurafe::pipeline::stages::service {

namespace {

namespace rk = scene::region_kinds;

// The box of the points; none without points. A coordinate that is not a number leaves the box as it
// is, so a box may stay NaN only when every coordinate was.
std::optional<scene::MaskBox> box_of(const std::vector<scene::Point>& points) {
  if (points.empty()) return std::nullopt;
  // Starting from +inf and -inf lets the first real coordinate set both ends of an axis, because
  // min and max against an infinity always pick the number.
  const double inf = std::numeric_limits<double>::infinity();
  scene::MaskBox b{inf, inf, -inf, -inf};
  bool x_seen = false, y_seen = false;
  for (const scene::Point& p : points) {
    if (!std::isnan(p.x)) {
      b.min_x = std::min(b.min_x, p.x);
      b.max_x = std::max(b.max_x, p.x);
      x_seen = true;
    }
    if (!std::isnan(p.y)) {
      b.min_y = std::min(b.min_y, p.y);
      b.max_y = std::max(b.max_y, p.y);
      y_seen = true;
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Without these resets an axis with only NaN coordinates would keep its infinite start values. A
  // NaN box makes open_columns return an empty span and open_row return false, and in paint_masks
  // it turns into an edge of 0.
  if (!x_seen) b.min_x = b.max_x = nan;
  if (!y_seen) b.min_y = b.max_y = nan;
  return b;
}

// An edge of a whole-pixel span: NaN and negative values give 0, large ones the 32-bit limit.
std::uint64_t edge(double v) { return saturating_cast<std::uint32_t>(v); }

// Columns x with left <= x < right, as [first, last) clipped to the width; empty for NaN bounds.
std::pair<std::uint32_t, std::uint32_t> open_columns(const scene::MaskBox& b, std::uint32_t width) {
  // Both ends use ceil because, for a whole x, left <= x holds exactly when ceil(left) <= x, and x
  // < right holds exactly when x < ceil(right). For example, left 4.2 and right 9.5 give columns 5
  // to 9, returned as {5, 10}.
  if (std::isnan(b.min_x) || std::isnan(b.max_x)) return {0, 0};
  const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(edge(std::ceil(b.min_x)), width));
  const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(edge(std::ceil(b.max_x)), width));
  // Taking the max with first turns a box whose right edge lies left of its left edge into an
  // empty span.
  return {first, std::max(first, last)};
}

bool open_row(const scene::MaskBox& b, std::uint32_t y) {
  const double r = y;
  // Only the row number is compared, so a fractional top of 2.5 first opens row 3.
  return b.min_y <= r && r < b.max_y;  // false for NaN bounds
}

void paint_white(std::uint8_t* row, std::uint32_t from, std::uint32_t to) {
  // Each pixel is 4 bytes. The guard also stops an inverted or empty range from becoming a huge
  // memset size.
  if (from < to) std::memset(row + std::size_t{from} * 4, 255, std::size_t{to - from} * 4);
}

}  // namespace

Result<bool, Error> is_user_text_region(const scene::SceneSnapshot& snapshot, const EntityId& entity) {
  const auto region = LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, entity)));
  // A missing analysis region gives false rather than an error. Only scene read errors are
  // propagated.
  return region && region->kind.view() == rk::kText && region->origin.is_user();
}

Result<std::vector<scene::MaskBox>, Error> user_text_boxes(const scene::SceneSnapshot& snapshot,
                                                           const EntityId& page) {
  const std::vector<EntityId> ids = LURAFE_TRY(scene_step(snapshot.descendants(page)));
  std::vector<scene::MaskBox> boxes;
  for (const EntityId& id : ids) {
    // A read error on any single descendant aborts the whole list instead of skipping that entity.
    if (!LURAFE_TRY(is_user_text_region(snapshot, id))) continue;
    const auto geometry = LURAFE_TRY(scene_step(snapshot.geometry(id)));
    // Entities without geometry are skipped. box_of also gives none for an empty polygon, so such
    // entities add no box.
    if (!geometry) continue;
    if (auto b = box_of(geometry->polygon)) boxes.push_back(*b);
  }
  return boxes;
}

void paint_masks(page::Rgba8& image, std::span<const scene::MaskBox> masks, bool blocked,
                 std::span<const scene::MaskBox> open) {
  const std::uint32_t w = image.width(), h = image.height();
  // An empty image has no rows to paint, and without this return w or h would be used as a loop
  // bound with nothing to write.
  if (w == 0 || h == 0) return;
  if (blocked) {
    // Per row: the spans the open boxes keep, merged; everything between them goes white.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    // The vector is cleared and reused for each row, so rows after the first usually need no
    // allocation.
    spans.reserve(open.size());
    for (std::uint32_t y = 0; y < h; ++y) {
      spans.clear();
      for (const scene::MaskBox& b : open) {
        if (!open_row(b, y)) continue;
        const auto span = open_columns(b, w);
        if (span.first < span.second) spans.push_back(span);
      }
      // Spans are sorted by first column, and x holds the furthest right end seen so far.
      // Overlapping spans leave from >= to, which paint_white ignores. For example, spans {2,5},
      // {4,8}, {10,12} with w 15 paint [0,2), nothing, [8,10), then [12,15).
      std::sort(spans.begin(), spans.end());
      std::uint8_t* row = image.row(y);
      std::uint32_t x = 0;
      for (const auto& [first, last] : spans) {
        paint_white(row, x, first);
        x = std::max(x, last);
      }
      paint_white(row, x, w);
    }
  }
  for (const scene::MaskBox& b : masks) {
    // Grown outward to whole pixels; NaN and negative edges count as 0.
    const std::uint64_t x0 = edge(std::floor(b.min_x)), y0 = edge(std::floor(b.min_y));
    const std::uint64_t x1 = std::min<std::uint64_t>(edge(std::ceil(b.max_x)), w);
    const std::uint64_t y1 = std::min<std::uint64_t>(edge(std::ceil(b.max_y)), h);
    // x0 is never clipped on its own. When x0 is at or past the width, x1 (at most w) is not
    // greater, so the box is skipped. A y0 at or past h likewise leaves the row loop empty.
    if (x0 >= x1) continue;
    for (std::uint64_t y = y0; y < y1; ++y)
      paint_white(image.row(static_cast<std::uint32_t>(y)), static_cast<std::uint32_t>(x0),
                  static_cast<std::uint32_t>(x1));
  }
}

Result<std::optional<PageMasking>, Error> page_masking(const scene::SceneSnapshot& snapshot, const EntityId& page) {
  PageMasking m;
  m.masks = LURAFE_TRY(scene_step(scene::collect_mask_regions(snapshot, page)));
  // Only the presence of a blocked record counts; its content is not used.
  m.blocked = LURAFE_TRY(scene_step(scene::read_page_blocked(snapshot, page))).has_value();
  // Returning none here lets the caller send the image unchanged and skip the pixel conversion.
  if (!m.blocked && m.masks.empty()) return std::optional<PageMasking>();
  // The open boxes are read only for a blocked page, because paint_masks looks at them only then.
  if (m.blocked) m.open = LURAFE_TRY(user_text_boxes(snapshot, page));
  return std::optional<PageMasking>(std::move(m));
}

page::Rgba8 apply_masking(const PageMasking& masking, const page::DecodedImage& image) {
  // Painting always works on 4-byte RGBA rows, whatever the decoded image's format.
  page::Rgba8 out = codec::to_rgba8(image);
  paint_masks(out, masking.masks, masking.blocked, masking.open);
  return out;
}

Result<std::optional<page::Rgba8>, Error> page_masks(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                      const page::DecodedImage& image) {
  const std::optional<PageMasking> masking = LURAFE_TRY(page_masking(snapshot, page));
  if (!masking) return std::optional<page::Rgba8>();
  return std::optional<page::Rgba8>(apply_masking(*masking, image));
}

}  // namespace lurafe::pipeline::stages::service
