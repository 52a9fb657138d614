// The cloud text detection of one page: the local detector's text and panel boxes, the service's
// segmentation of the page's JPEG, and the layout analysis that joins them, made into the page's
// regions. The detector run and the layout analysis run on the compute pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/results.h"
#include "detector/detector.h"
#include "page/layout.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/service/registration.h"
#include "runtime/task.h"

namespace lurafe::pipeline::stages::service {

// Runs the local detector on the compute pool. A detector failure is the value's error; a panic in the
// job continues in the awaiting task. The pair and the image are shared with the job, so a caller
// that goes away leaves the job to finish on its own.
runtime::Task<Result<std::vector<detector::Detection>, Error>> spawn_detector_job(
    std::shared_ptr<const detector::DetectorPair> pair, Image image);

// The layout job's inputs: the text boxes, the three outline lists in page pixels and the flags.
struct LayoutInputs {
  std::vector<page::PageRect> boxes;
  page::Polygons polygons;
  page::layout::LayoutOptions options;
};
// What it hands back: the page in grey, the layout, and the glyph outlines it was given.
struct LayoutOutput {
  page::Gray8 gray;
  page::layout::PageLayout layout;
  std::vector<page::Polygon> glyphs;
};
runtime::Task<LayoutOutput> spawn_layout_job(Image image, LayoutInputs inputs);

// What one segmentation reply may cost: outlines of at most 65,536 points, at most 65,536 outlines and
// 1,048,576 points in all (in reply order; what lies beyond is left out, with a warning).
inline constexpr std::size_t kMaxOutlinePoints = std::size_t{1} << 16;
inline constexpr std::size_t kMaxOutlines = std::size_t{1} << 16;
inline constexpr std::size_t kMaxReplyPoints = std::size_t{1} << 20;

// The service's outlines, in the JPEG's pixels, brought to page pixels (each coordinate divided by s),
// within the caps above.
page::Polygons to_page_pixels(cloud::Polygons polygons, float scale);

// The layout flags of the project: right to left as it reads; `search_empty_bubbles` for a source
// other than "ja" that is not a webtoon.
page::layout::LayoutOptions layout_options(const scene::SceneSnapshot& snapshot);

// The diagnostic lines written to stderr when LURAFE_DEBUG is set: the text boxes, each bubble's box
// and area, each segment.
std::string debug_lines(std::span<const page::PageRect> boxes, const page::layout::PageLayout& layout);

// The whole detection of one page (`script` sends the script form, which names no model). Leaves the
// image's hash (before the call), the service page id and, over the allowance, the page's price in the
// installed context.
runtime::Task<Result<PageDetection, Error>> detect_page_text(EntityId page,
                                                             std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                             Image image, bool script);

}  // namespace lurafe::pipeline::stages::service
