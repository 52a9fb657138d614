// What the service is shown of a page: the page image with the reader's mask regions painted white,
// and on a page whose content the service blocked, everything but the reader's own text regions
// painted white too. Also the test for a reader-made text region.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "record/ids.h"
#include "scene/stored/page_components.h"
#include "scene/state/snapshot.h"

namespace lurafe::pipeline::stages::service {

using record::EntityId;

// Whether the entity is a text region the reader drew: its analysis region is of kind text and
// carries no generation. Another kind, a producer's region or no region at all give false.
Result<bool, Error> is_user_text_region(const scene::SceneSnapshot& snapshot, const EntityId& entity);

// The boxes (left, top, right, bottom) of the page's reader-made text regions that have points, in
// the order the page's subtree is visited.
Result<std::vector<scene::MaskBox>, Error> user_text_boxes(const scene::SceneSnapshot& snapshot, const EntityId& page);

// Paints the image as the service may see it: on a blocked page every pixel outside all `open` boxes
// white (a pixel x, y is inside when left <= x < right and top <= y < bottom, as the boxes are), then
// every mask box grown outward to whole pixels and clipped to the image white. Work is done by row
// spans, so a page costs its height times the number of boxes, plus the pixels painted.
void paint_masks(page::Rgba8& image, std::span<const scene::MaskBox> masks, bool blocked,
                 std::span<const scene::MaskBox> open);

// What hides parts of a page from the service, as read from the scene: its mask boxes, whether it is
// blocked, and (blocked only) the reader-made text-region boxes that stay visible.
struct PageMasking {
  std::vector<scene::MaskBox> masks;
  bool blocked = false;
  std::vector<scene::MaskBox> open;
};

// The page's masking; none when the page has no mask region and is not blocked. Only scene reads (no
// pixel work), so it may run on the caller's thread; scene read errors are returned.
Result<std::optional<PageMasking>, Error> page_masking(const scene::SceneSnapshot& snapshot, const EntityId& page);

// The image as 8-bit RGBA with the masking painted opaque white (pixel work: for the compute pool).
page::Rgba8 apply_masking(const PageMasking& masking, const page::DecodedImage& image);

// None when the page has no mask region and is not blocked (send the image as it is); otherwise the
// image as 8-bit RGBA with the hidden parts painted opaque white. Scene read errors are returned.
// `page_masking` then `apply_masking`.
Result<std::optional<page::Rgba8>, Error> page_masks(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                      const page::DecodedImage& image);

}  // namespace lurafe::pipeline::stages::service
