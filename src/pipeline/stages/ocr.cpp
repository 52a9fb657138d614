/*
 * Reads the text of lines that detection left without text: it collects the text regions in the
 * context's scope and their recognized lines still lacking a source text, checks each outline
 * against the decoded page image, and sends their bounding boxes to the reading service. The run
 * goes load image, prepare_reading (crop, check, box), the service's read_crops, then
 * finish_reading, which logs counts, makes the OCR producer stamp and builds one generated edit.
 * That edit first observes the page's assets and every component the reading depended on, then
 * writes each read text and role, and an OCR record with the writing direction for every region
 * sent. The stage counts as done once no crop remains in scope.
 */
#include "pipeline/stages/ocr.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/saturate.h"
#include "log/log.h"
#include "pipeline/scope.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/table.h"
#include "session/open_project.h"

namespace lurafe::pipeline::stages {

namespace {

namespace keys = scene::keys;

// Hands the entity's component under key to the edit's observe_component and converts the result
// with scene_step; ocr_output calls it for each component the reading relied on.
Result<void, Error> observe(scene::SceneEdit& edit, const EntityId& entity, std::string_view key) {
  return scene_step(edit.observe_component(scene::ComponentOwner::of(entity), keys::key(key)));
}

// The cause becomes a nested error, so the full message reads "text region … is outside its source
// image: cause".
Error outside(const EntityId& region, std::string_view cause) {
  return Error(fmt::format("text region {} is outside its source image", region), Error(std::string(cause)));
}

// floor/ceil of a coordinate as an unsigned pixel index: NaN and negatives give 0, the far side caps.
std::uint32_t pixel_floor(double v) { return saturating_cast<std::uint32_t>(std::floor(v)); }
// Used for the exclusive far edge: a maximum x of 0.5 gives 1, so column 0 still counts as
// overlapped.
std::uint32_t pixel_ceil(double v) { return saturating_cast<std::uint32_t>(std::ceil(v)); }

// The role a read kind gives, when the kind may name one.
std::optional<std::string> role_of_kind(std::string_view kind) {
  // ASCII whitespace is trimmed from both ends; an empty or all-blank kind gives no role. Example:
  // " side_note-2\t" becomes "dev.lurafe.text.side_note-2", while "two words" fails on the space
  // and non-ASCII bytes fail the character ranges.
  const auto first = kind.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  // first was found, so find_last_not_of also finds a character and the length is at least 1.
  kind = kind.substr(first, kind.find_last_not_of(" \t\n\r\f\v") - first + 1);
  for (char c : kind) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return "dev.lurafe.text." + std::string(kind);
}

// A missing entry and an empty text both count as unread: the line gets no source text and is
// offered again next run.
bool holds_text(const std::optional<ReadEntry>& entry) { return entry && !entry->text.empty(); }

}  // namespace

// The page itself is skipped; only regions of the text kind that the context covers are
// considered, and each unread line recognized from them yields one crop.
Result<std::vector<TextCrop>, Error> crop_text_regions(const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(context.page)));
  std::vector<TextCrop> crops;
  for (const EntityId& id : subtree) {
    if (id == context.page) continue;
    const auto region = LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, id)));
    if (!region || region->kind.view() != scene::region_kinds::kText) continue;
    if (!LURAFE_TRY(context.covers(id))) continue;
    const auto geometry = LURAFE_TRY(scene_step(scene::read_geometry(snapshot, id)));
    // A covered text region without geometry fails the whole stage rather than being skipped.
    if (!geometry) return unexpected(Error(fmt::format("text region {} has no geometry", id)));
    for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(snapshot, id)) {
      const EntityId line = r.record().relation.source;
      const auto source = LURAFE_TRY(scene_step(scene::read_text_source(snapshot, line)));
      // A line that already has a source text, whoever wrote it, is not read again.
      if (source) continue;
      crops.push_back(TextCrop{geometry->polygon, *region, line, id});
    }
  }
  return crops;
}

// The bounds skip NaN coordinates axis by axis; x0 is the floor of the minimum and x1 the ceiling
// of the maximum capped at width. Example for a 40-wide image: x from 40 to 50 gives x0 = 40, x1 =
// min(50, 40) = 40, so the box is empty and the crop fails; a single point (3, 3) also gives x0 =
// x1.
Result<void, Error> check_crops(std::span<const TextCrop> crops, std::uint32_t width, std::uint32_t height) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const TextCrop& crop : crops) {
    if (crop.outline.empty()) return unexpected(outside(crop.region, "geometry is empty"));
    double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
    for (const scene::Point& p : crop.outline) {
      // If every x is NaN, min_x stays +∞ and max_x −∞, so x0 caps high and x1 is 0 and the crop
      // fails the overlap test.
      if (!std::isnan(p.x)) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
      if (!std::isnan(p.y)) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    const std::uint32_t x0 = pixel_floor(min_x);
    const std::uint32_t y0 = pixel_floor(min_y);
    const std::uint32_t x1 = std::min(pixel_ceil(max_x), width);
    const std::uint32_t y1 = std::min(pixel_ceil(max_y), height);
    if (x1 <= x0 || y1 <= y0) return unexpected(outside(crop.region, "geometry does not overlap the image"));
  }
  return {};
}

// Boxes are not clamped to the image, so a box may reach past its edges.
std::vector<CropBox> crop_boxes(std::span<const TextCrop> crops) {
  std::vector<CropBox> boxes;
  boxes.reserve(crops.size());
  for (const TextCrop& crop : crops) {
    CropBox box;
    if (const auto b = bounds_of_points(crop.outline)) box = CropBox{b->min.x, b->min.y, b->max.x, b->max.y, crop.line};
    // Set outside the if, so a crop whose outline has no bounds still carries its line in a
    // default box.
    box.line = crop.line;
    boxes.push_back(box);
  }
  return boxes;
}

// Example: 100 wide and 115 high gives 115 ≥ 115, vertical; 114 high gives horizontal; a 0 × 0 box
// is vertical since 0 ≥ 0; no bounds at all gives horizontal.
scene::TextDirection text_direction(std::span<const scene::Point> points) {
  const auto b = bounds_of_points(points);
  if (!b) return scene::TextDirection::Horizontal;
  const double width = b->max.x - b->min.x;
  const double height = b->max.y - b->min.y;
  return height >= 1.15 * width ? scene::TextDirection::Vertical : scene::TextDirection::Horizontal;
}

Result<void, Error> write_read_results(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                       std::span<const CropBox> boxes, std::span<const std::optional<ReadEntry>> entries,
                                       const ProducerStamp& stamp) {
  const scene::Origin origin = scene::Origin::generated(stamp.generation);
  std::optional<scene::LanguageTag> language;
  // The project's source language tags the text only when it parses; otherwise texts are written
  // without a language.
  if (auto tag = scene::parse_language_tag(project::source_language(snapshot))) language = std::move(tag).value();
  // Pairs only up to the shorter list; extra boxes or entries are ignored.
  const std::size_t n = std::min(boxes.size(), entries.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!holds_text(entries[i])) continue;
    const EntityId& line = boxes[i].line;
    LURAFE_TRY(scene_step(scene::write_text_source(edit, line, scene::TextRecord{entries[i]->text, origin, language})));
    const auto role = role_of_kind(entries[i]->kind);
    if (!role) continue;
    const auto present = LURAFE_TRY(scene_step(scene::read_text_role(snapshot, line)));
    // A role counts as ours when it was generated by the stamp's producer; a role with no
    // generation, such as the reader's, or one from another producer is left in place.
    const bool ours = present && present->origin.generation &&
                      present->origin.generation->producer == stamp.generation.producer;
    if (present && !ours) continue;
    LURAFE_TRY(scene_step(scene::write_text_role(edit, line, scene::TextRole{origin, *role})));
  }
  return {};
}

// Directions are written for every crop, including those whose reading returned no text.
Result<StageOutput, Error> ocr_output(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                      std::span<const TextCrop> crops, std::span<const CropBox> boxes,
                                      std::span<const std::optional<ReadEntry>> entries,
                                      const ProducerStamp& stamp) {
  // All observations are made before any write, so the edit records what the reading relied on.
  scene::SceneEdit edit = snapshot.edit_generated(stamp.generation);
  LURAFE_TRY(scene_step(edit.observe_assets(page)));
  for (const TextCrop& crop : crops) {
    LURAFE_TRY(observe(edit, crop.region, keys::kAnalysisRegion));
    LURAFE_TRY(observe(edit, crop.region, keys::kGeometry));
    LURAFE_TRY(observe(edit, crop.line, keys::kTextSource));
    LURAFE_TRY(observe(edit, crop.line, keys::kTextTranslation));
    LURAFE_TRY(observe(edit, crop.line, keys::kTextRole));
  }
  LURAFE_TRY(write_read_results(edit, snapshot, boxes, entries, stamp));
  for (const TextCrop& crop : crops) {
    // check_crops rejects empty outlines earlier on the stage's path; this check covers callers
    // that skip it.
    if (!bounds_of_points(crop.outline))
      return unexpected(Error(fmt::format("text region {} has empty geometry", crop.region)));
    scene::OcrAnalysis analysis;
    analysis.origin = scene::Origin::generated(stamp.generation);
    analysis.direction = text_direction(crop.outline);
    LURAFE_TRY(scene_step(scene::write_analysis_ocr(edit, crop.region, analysis)));
  }
  return finish_stage_edit(std::move(edit));
}

namespace {

// What is read: the crops of the page and their boxes, checked against the page image.
struct Reading {
  std::vector<TextCrop> crops;
  std::vector<CropBox> boxes;
};

// The check comes before any request, so an outline off the page fails the run without calling the
// reading service.
Result<Reading, Error> prepare_reading(const StageContext& context, const codec::DecodedImage& image) {
  Reading r;
  r.crops = LURAFE_TRY(crop_text_regions(context));
  LURAFE_TRY(check_crops(r.crops, codec::image_width(image), codec::image_height(image)));
  r.boxes = crop_boxes(r.crops);
  return r;
}

Result<StageOutput, Error> finish_reading(const StageContext& context, const Reading& r,
                                          const std::vector<std::optional<ReadEntry>>& entries) {
  std::size_t read = 0;
  for (const auto& e : entries) read += holds_text(e) ? 1 : 0;
  // regions counts the boxes sent and read the entries that held text.
  log::info(kOcrTarget, "reading", {{"page", context.page.to_string()}, {"regions", r.boxes.size()}, {"read", read}});
  const ProducerStamp stamp = LURAFE_TRY(ProducerStamp::ocr(kProviderName));
  return ocr_output(*context.snapshot, context.page, r.crops, r.boxes, entries, stamp);
}

class OcrStage final : public StageRunner {
 public:
  std::string_view name() const override { return kProviderName; }

  // Done when no covered text region has an unread line left.
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const StageContext& context) const override {
    const auto crops = LURAFE_TRY(crop_text_regions(context));
    return crops.empty();
  }

  // (No LURAFE_TRY in coroutine bodies: g++ 12 cannot compile statement expressions there.)
  runtime::Task<Result<StageOutput, Error>> run(pipeline::StageResourcesPtr resources,
                                                StageContext context) const override {
    // Errors from the shared resources, the image load, preparation and reading all pass up
    // unchanged.
    auto shared = stage_resources(resources);
    if (!shared) co_return unexpected(std::move(shared).error());
    auto image = co_await load_source_image(context);
    if (!image) co_return unexpected(std::move(image).error());
    auto reading = prepare_reading(context, **image);
    if (!reading) co_return unexpected(std::move(reading).error());
    // Only an explicit entity list marks the reading as narrowed; a region scope does not.
    const bool narrowed = context.entities != nullptr;
    auto entries = co_await (*shared)->steps->read_crops(context, *image, reading->boxes, narrowed);
    if (!entries) co_return unexpected(std::move(entries).error());
    co_return finish_reading(context, *reading, *entries);
  }
};

}  // namespace

// One shared instance, built on first call; a function-local static's initialization is
// thread-safe in C++.
std::shared_ptr<const StageRunner> ocr_stage() {
  static const auto stage = std::make_shared<const OcrStage>();
  return stage;
}

}  // namespace lurafe::pipeline::stages
