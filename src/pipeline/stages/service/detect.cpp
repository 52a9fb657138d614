// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/detect.h"

#include <cstdio>
#include <cstdlib>

#include "base/debug_form.h"
#include "log/log.h"
#include "cloud/pages.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/service/segment_regions.h"
#include "runtime/pool.h"
#include "scene/components/page_readers.h"
#include "scene/stored/project_components.h"
#include "session/open_project.h"
#include "session/project_readers.h"

namespace lurafe::pipeline::stages::service {

namespace {

// Divides each point by the encode scale to map it back to page pixels. With scale 0.5, for
// example, point 400,200 becomes 800,400.
page::Polygon scaled(const cloud::Polygon& polygon, float scale) {
  page::Polygon out;
  out.reserve(polygon.size());
  for (const cloud::Point& p : polygon) out.push_back({p[0] / scale, p[1] / scale});
  return out;
}

// Outlines beyond the caps are dropped: no outline of a 1600-pixel image needs that many points, and
// filling one costs its points times the rows it spans.
std::vector<page::Polygon> scaled(const std::vector<cloud::Polygon>& list, float scale, std::size_t& budget,
                                  std::size_t& dropped) {
  std::vector<page::Polygon> out;
  out.reserve(std::min(list.size(), kMaxOutlines));
  for (const cloud::Polygon& p : list) {
    // An outline is dropped when it is too long, when it exceeds the points still left in the
    // shared budget, or when the list is full. A later, smaller outline can still fit after a
    // larger one was dropped.
    if (p.size() > kMaxOutlinePoints || p.size() > budget || out.size() >= kMaxOutlines) {
      ++dropped;
      continue;
    }
    budget -= p.size();
    out.push_back(scaled(p, scale));
  }
  return out;
}

std::string rect_form(float x0, float y0, float x1, float y1) {
  const float v[4] = {x0, y0, x1, y1};
  return debug_form::list(v, [](float f) { return debug_form::f32(f); });
}

// The area without a forced fraction: 100, 1234.5.
std::string area_form(float area) {
  std::string s = debug_form::f32(area);
  // Strips only a trailing ".0", so "100.0" becomes "100" while "1234.5" stays as it is.
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace

runtime::Task<Result<std::vector<detector::Detection>, Error>> spawn_detector_job(
    std::shared_ptr<const detector::DetectorPair> pair, Image image) {
  // The job holds its own copies of the shared pointers, so the detector pair and the image
  // outlive this frame while the pool runs it.
  auto job = [pair, image]() { return detector::detect_text_boxes(*pair, *image); };
  co_return co_await runtime::compute(std::move(job));
}

runtime::Task<LayoutOutput> spawn_layout_job(Image image, LayoutInputs inputs) {
  auto in = std::make_shared<LayoutInputs>(std::move(inputs));
  // The inputs travel in a shared pointer. The glyph outlines are moved out of them after the
  // analysis, so the layout output carries them together with the gray image it used.
  auto job = [image, in]() {
    LayoutOutput out;
    out.gray = to_gray8(*image);
    out.layout = page::layout::analyze_page(in->boxes, in->polygons, out.gray, in->options);
    out.glyphs = std::move(in->polygons.glyphs);
    return out;
  };
  co_return co_await runtime::compute(std::move(job));
}

page::Polygons to_page_pixels(cloud::Polygons polygons, float scale) {
  // One point budget spans all three lists in the order bubbles, sound effects, glyphs. Outlines
  // taken early can starve the later lists, and all drops are reported in one warning.
  std::size_t budget = kMaxReplyPoints, dropped = 0;
  page::Polygons out;
  out.bubbles = scaled(polygons.bubbles, scale, budget, dropped);
  out.sfx = scaled(polygons.sfx, scale, budget, dropped);
  out.glyphs = scaled(polygons.glyphs, scale, budget, dropped);
  if (dropped > 0)
    log::warn(cloud::kStagesLogTarget, "outlines of the segmentation were left out", {{"outlines", dropped}});
  return out;
}

page::layout::LayoutOptions layout_options(const scene::SceneSnapshot& snapshot) {
  page::layout::LayoutOptions o;
  o.right_to_left = project::read_right_to_left(snapshot);
  // For "ja" the webtoon setting is not looked at.
  o.search_empty_bubbles = project::source_language(snapshot) != "ja" && !scene::webtoon_or_none(snapshot);
  return o;
}

std::string debug_lines(std::span<const page::PageRect> boxes, const page::layout::PageLayout& layout) {
  std::string out = "texts: ";
  out += debug_form::list(boxes, [](const page::PageRect& r) { return rect_form(r.x0, r.y0, r.x1, r.y1); });
  out += '\n';
  for (std::size_t i = 0; i < layout.bubbles.size(); ++i) {
    const page::Polygon& b = layout.bubbles[i];
    const auto box = outline_box(b);
    // An outline with fewer than three points reports area 0.
    out += fmt::format("bubble {}: {} area {}\n", i, rect_form(box[0], box[1], box[2], box[3]),
                       area_form(b.size() < 3 ? 0.0f : page::layout::polygon_area(b)));
  }
  for (const page::layout::LayoutBlock& s : layout.blocks) {
    const std::string bubble =
        s.placement.is_bubble() ? debug_form::tuple("Some", debug_form::integer(s.placement.index)) : "None";
    out += "segment: ";
    out += debug_form::Struct("Segment")
               .field("rect", rect_form(s.rect.x0, s.rect.y0, s.rect.x1, s.rect.y1))
               .field("bubble", bubble)
               .field("sfx", debug_form::boolean(s.in_sfx))
               .finish();
    out += '\n';
  }
  return out;
}

runtime::Task<Result<PageDetection, Error>> detect_page_text(EntityId page,
                                                             std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                             Image image, bool script) {
  // Every step below needs the installed context; without one, nothing is loaded or sent.
  std::shared_ptr<cloud::LurafeContext> context = cloud::LurafeContext::current();
  if (!context) co_return unexpected(Error("Lurafe is not set up (no context installed)"));
  cloud::LurafeContext& ctx = *context;

  // The models are read from files: on the blocking pool.
  auto load = [context]() { return context->detector_pair(); };
  auto pair = co_await runtime::blocking(std::move(load));
  if (!pair) co_return unexpected(std::move(pair).error());

  auto shown = co_await show_page(*snapshot, page, image);
  if (!shown) co_return unexpected(std::move(shown).error());
  // Drops this coroutine's reference to the original image once the shown version exists.
  image.reset();
  const Image used = std::move(*shown);

  auto detections = co_await spawn_detector_job(*pair, used);
  if (!detections) co_return unexpected(Error("text detection failed", std::move(detections).error()));

  auto encode = [used]() { return encode_page_jpeg(*used); };
  auto jpeg = co_await runtime::compute(std::move(encode));
  if (!jpeg) co_return unexpected(std::move(jpeg).error());
  // The hash is remembered before segmentation, so it is kept even if segmentation fails.
  ctx.remember_image_hash(page, jpeg->image_hash);

  const cloud::Gateway gateway = co_await ctx.share_gateway();
  std::string language = project::source_language(*snapshot);
  cloud::SegmentMode mode = cloud::SegmentScript{};
  if (!script) {
    std::optional<std::string> model = co_await segmentation_model(ctx, *snapshot);
    mode = cloud::SegmentModel{std::move(model)};
  }
  auto segmented = co_await cloud::post_segment(gateway, jpeg->bytes, "image/jpeg", jpeg->image_hash,
                                                std::move(language), std::move(mode));
  if (!segmented) co_return unexpected(segmented.error().to_error());
  const float scale = jpeg->scale;
  // The JPEG bytes are released once the reply is in; only the scale is still needed.
  jpeg->bytes = Bytes();
  const bool within = segmented->polygons.within;
  const double price = segmented->polygons.price;
  std::string service_page_id = std::move(segmented->charge.page_id);

  LayoutInputs inputs;
  std::vector<page::PageRect> panels;
  for (const detector::Detection& d : *detections) {
    const page::PageRect r{d.box.x1, d.box.y1, d.box.x2, d.box.y2};
    (d.kind == detector::DetectionKind::Text ? inputs.boxes : panels).push_back(r);
  }
  inputs.polygons = to_page_pixels(std::move(segmented->polygons), scale);
  inputs.options = layout_options(*snapshot);
  // The boxes are copied before the inputs are moved into the layout job, because the debug output
  // needs them afterwards.
  const std::vector<page::PageRect> boxes = inputs.boxes;
  LayoutOutput laid = co_await spawn_layout_job(used, std::move(inputs));

  // Whether LURAFE_DEBUG is set, not its value, turns on the layout dump to stderr.
  if (std::getenv("LURAFE_DEBUG") != nullptr) {
    const std::string lines = debug_lines(boxes, laid.layout);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
  }

  // The reference captures are valid because this coroutine awaits the job before `laid` and
  // `panels` go away.
  auto regions = [&laid, &panels]() { return segment_regions(laid.gray, laid.layout, laid.glyphs, panels); };
  PageDetection detection = co_await runtime::compute(std::move(regions));

  // The page id and price are stored only after every step has succeeded. A price is remembered
  // only when the reply marks the page as not `within`.
  ctx.remember_service_page_id(page, std::move(service_page_id));
  if (!within) ctx.remember_page_price(page, price);
  co_return detection;
}

}  // namespace lurafe::pipeline::stages::service
