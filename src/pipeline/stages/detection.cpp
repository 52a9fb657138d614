/*
 * Runs the detection stage for one page. It loads the source image and asks the cloud steps for
 * the page's regions. It then builds one generated edit that removes what this producer made
 * earlier in scope, writes the segmentation mark and the new regions with their links, and stores
 * a freshly rendered text mask as a PNG. In a region scope, only regions inside the bounds are
 * written, and the stored mask is kept outside them. Ownership is judged by the producer in each
 * entity's and each relation's origin, so anything from another producer stops a removal. Mask
 * rendering and PNG encoding run on the compute pool.
 */
#include "pipeline/stages/detection.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "log/log.h"
#include "codec/codec.h"
#include "pipeline/script_placement.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/region_mask.h"
#include "pipeline/stages/regions.h"
#include "pipeline/stages/table.h"
#include "runtime/pool.h"
#include "scene/components/page_readers.h"
#include "scene/components/component_ops.h"
#include "scene/stored/page_components.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::pipeline::stages {

namespace {

namespace rk = scene::region_kinds;

class DetectionStage final : public StageRunner {
 public:
  // The same provider name is used for the stamp the run creates.
  std::string_view name() const override { return kProviderName; }
  Result<bool, Error> is_done(const StageResourcesPtr&, const StageContext& context) const override {
    return detection::is_done(context);
  }
  runtime::Task<Result<StageOutput, Error>> run(StageResourcesPtr resources, StageContext context) const override {
    // Fails when the pointer yields no stage resources; otherwise the run reads its cloud steps
    // from them.
    const StageResources* own = LURAFE_CO_TRY(stage_resources(resources));
    co_return co_await run_detection_stage(*own, std::move(context));
  }
};

// True only for generated origins whose producer matches the stamp's producer; the rest of the
// stamp is not compared, and user origins never match.
bool owned_by(const scene::Origin& origin, const ProducerStamp& stamp) {
  return origin.is_generated() && origin.generation->producer.view() == stamp.producer().view();
}

Result<bool, Error> entity_owned_by(const scene::SceneSnapshot& snapshot, const EntityId& id,
                                    const ProducerStamp& stamp) {
  // An entity with no stored origin counts as not owned, so it blocks any removal that reaches it.
  auto origin = LURAFE_TRY(scene_step(scene::read_entity_origin(snapshot, id)));
  return origin && owned_by(origin->origin, stamp);
}

// Whether this producer may remove the entity with everything under it and every relation touching it.
Result<bool, Error> removable(const scene::SceneSnapshot& snapshot, const EntityId& id, const ProducerStamp& stamp) {
  // Checks each entity subtree_ids lists for the id and stops at the first one that another
  // producer made, or that a relation from another producer touches in either direction.
  for (const EntityId& e : LURAFE_TRY(scene_step(snapshot.subtree_ids(id)))) {
    if (!LURAFE_TRY(entity_owned_by(snapshot, e, stamp))) return false;
    for (const auto& r : snapshot.outgoing_relations(e))
      if (!owned_by(r.record().relation.origin, stamp)) return false;
    for (const auto& r : snapshot.incoming_relations(e))
      if (!owned_by(r.record().relation.origin, stamp)) return false;
  }
  return true;
}

// Pixel (c, r) lies inside the bounds when its unit square reaches into them.
bool inside(const Bounds& b, std::uint32_t c, std::uint32_t r) {
  const double x = c, y = r;
  // Example: bounds with x 0.5 and width 40 take columns 0 to 40, because column 0 reaches past
  // 0.5 and column 40 starts before 40.5; column 41 is outside.
  return x + 1 > b.x && y + 1 > b.y && x < b.x + b.width && y < b.y + b.height;
}

codec::Gray8 new_mask(const PageDetection& detection) {
  const std::uint32_t w = detection.width, h = detection.height;
  // A zero width or height gives an empty mask without rendering; otherwise the text regions are
  // drawn with a stroke width derived from the raster size.
  if (w == 0 || h == 0) return codec::Gray8(w, h);
  return render_region_mask(detection.regions, "text", w, h, stroke_width(w, h));
}

// Outside the region, the stored mask's pixels (none stored: clear).
Result<void, Error> keep_outside(codec::Gray8& mask, const Bounds& bounds, const codec::DecodedImage* stored,
                                 const EntityId& page) {
  std::optional<codec::Gray8> old;
  if (stored) {
    // The stored image is converted to grey first, so any stored format compares pixel by pixel; a
    // size other than the new mask's fails the stage instead of mixing rasters.
    old = to_gray8(*stored);
    if (old->width() != mask.width() || old->height() != mask.height())
      return unexpected(Error(fmt::format("existing {} dimensions do not match page {}", kTextMaskRole, page.to_string())));
  }
  for (std::uint32_t r = 0; r < mask.height(); ++r) {
    std::uint8_t* row = mask.row(r);
    for (std::uint32_t c = 0; c < mask.width(); ++c)
      if (!inside(bounds, c, r)) row[c] = old ? old->at(c, r) : 0;
  }
  return {};
}

// The new text mask, with the stored one kept outside the region of a region scope.
runtime::Task<Result<codec::Gray8, Error>> text_mask(const StageContext& context, const PageDetection& detection) {
  std::optional<PageImage> stored;
  // The stored mask is loaded only for a region scope; a whole-page run overwrites every pixel.
  if (context.region) {
    auto loaded = co_await load_page_image(context, kTextMaskRole);
    if (!loaded) co_return unexpected(std::move(loaded).error());
    stored = std::move(*loaded);
  }
  // The lambda captures by reference, and the coroutine awaits it before `stored` or `detection`
  // leave scope.
  co_return co_await runtime::compute([&]() -> Result<codec::Gray8, Error> {
    codec::Gray8 mask = new_mask(detection);
    if (context.region) {
      // A null image in the loaded result counts as no stored mask, so everything outside the
      // region is cleared.
      const codec::DecodedImage* old = stored && *stored ? stored->get() : nullptr;
      auto kept = keep_outside(mask, context.region->bounds, old, context.page);
      if (!kept) return unexpected(std::move(kept).error());
    }
    return mask;
  });
}

void log_detection(const EntityId& page, const PageDetection& detection) {
  const std::string id = page.to_string();
  log::info(kDetectionTarget, "detection",
            {{"page", id},
             {"texts", count_regions_of_kind(detection.regions, "text")},
             {"bubbles", count_regions_of_kind(detection.regions, "bubble")}});
}

}  // namespace

std::shared_ptr<const StageRunner> detection_stage() {
  // One stage object per process, built on first call; it has no members, so every caller shares
  // it.
  static const auto stage = std::make_shared<const DetectionStage>();
  return stage;
}

namespace detection {

Result<bool, Error> is_done(const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // A whole-page scope is done once the page carries a segmentation mark.
  if (!context.region && !context.entities)
    return scene_step(scene::page_is_segmented(snapshot, context.page));
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(context.page)));
  // Index 0 is the page itself. A narrower scope is done when any covered entity below the page is
  // a text region, whoever made it; bubbles and panels alone do not count.
  for (std::size_t i = 1; i < subtree.size(); ++i) {
    if (!LURAFE_TRY(context.covers(subtree[i]))) continue;
    auto region = LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, subtree[i])));
    if (region && region->kind.view() == rk::kText) return true;
  }
  return false;
}

Result<void, Error> replace_previous_regions(const StageContext& context, scene::SceneEdit& edit,
                                             const ProducerStamp& stamp) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(context.page)));

  // The regions this producer made in scope, the texts recognized from them, the layers presenting those.
  struct Text {
    EntityId id;
    std::vector<EntityId> layers;
  };
  std::vector<EntityId> regions;
  std::vector<Text> texts;
  for (std::size_t i = 1; i < subtree.size(); ++i) {
    const EntityId& e = subtree[i];
    if (!LURAFE_TRY(context.covers(e))) continue;
    // Only covered entities that this producer made and that hold an analysis region record
    // qualify; a text recognized from two such regions is gathered twice, and the set below merges
    // it.
    if (!LURAFE_TRY(entity_owned_by(snapshot, e, stamp))) continue;
    if (!LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, e)))) continue;
    regions.push_back(e);
    for (const auto& r : scene::incoming_recognized_from_relations(snapshot, e)) {
      Text t{r.record().relation.source, {}};
      for (const auto& p : scene::incoming_presents_relations(snapshot, t.id)) t.layers.push_back(p.record().relation.source);
      texts.push_back(std::move(t));
    }
  }

  // A text goes only with all its layers, and only what this producer alone holds on to goes at all: the
  // reader's lines (a placed script's, say) stay with their layers, and a region that something kept
  // still relates to stays with them.
  std::set<EntityId> gone;
  for (const Text& t : texts) {
    // Example: if a layer of the reader's presents the text, that layer is among `t.layers` and is
    // not owned, so `all` turns false and the text with all its layers stays.
    bool all = LURAFE_TRY(removable(snapshot, t.id, stamp));
    // Once `all` is false, the && skips the remaining checks.
    for (const EntityId& l : t.layers) all = all && LURAFE_TRY(removable(snapshot, l, stamp));
    if (!all) continue;
    gone.insert(t.id);
    gone.insert(t.layers.begin(), t.layers.end());
  }
  // A kept text's relation to its region is this producer's and goes with the region; a relation someone
  // else made to it keeps the region.
  for (const EntityId& r : regions)
    if (LURAFE_TRY(removable(snapshot, r, stamp))) gone.insert(r);

  // std::set orders ids by their bytes: ascending as 128-bit big-endian numbers.
  for (const EntityId& id : gone) {
    // An earlier id's subtree removal in this loop may already have taken this one, so it is
    // skipped instead of failing.
    if (!edit.working().contains_entity(id)) continue;
    LURAFE_TRY(scene_step(edit.remove_entity(id, scene::RemovalMode::Subtree)));
  }
  return {};
}

}  // namespace detection

namespace {

Error output_error(Error e, std::string_view what) {
  // The outer context prints first: "failed to write detection output: failed to write detected
  // regions: ...".
  return std::move(e).context(std::string(what)).context("failed to write detection output");
}

// Steps after the detection up to the text mask: the edit with the earlier output replaced, the
// segmentation mark and the regions with their relations.
Result<scene::SceneEdit, Error> write_detection(const StageContext& context, CloudStageSteps& steps,
                                                PageDetection& detection, const ProducerStamp& stamp) {
  const EntityId& page = context.page;
  // The edit is tied to this run's generation; the next run's ownership checks then find this
  // output as its own.
  scene::SceneEdit edit = context.snapshot->edit_generated(stamp.generation);
  LURAFE_TRY(scene_step(edit.observe_entity_page(page)));
  // The sweep reads the snapshot, so it removes only committed output; what this edit adds
  // afterwards is untouched.
  auto replaced = detection::replace_previous_regions(context, edit, stamp);
  if (!replaced) return unexpected(std::move(replaced).error().context("failed to replace the previous detection regions"));

  const std::string signature = LURAFE_TRY(scene_step(scene::page_mask_signature(*context.snapshot, page)));
  // The mark takes the page's mask signature as the snapshot has it, and the image hash last sent,
  // or an empty hash when the steps know none.
  scene::Segmented mark{scene::Origin::generated(stamp.generation), signature, steps.image_hash(page).value_or("")};
  LURAFE_TRY(scene_step(scene::pipeline::write_page_segmented(edit, page, mark)));

  if (context.region) {
    // `detection` itself is narrowed, so the text mask rendered later draws only the regions kept
    // here.
    const auto kept = select_regions_in_bounds(detection.regions, context.region->bounds);
    detection.regions = copy_selected_regions(detection.regions, kept);
  }
  // Without an edition language, the regions are written with an empty one.
  const std::string language = context.edition_language ? *context.edition_language : std::string();
  auto writes = write_detected_regions(edit, *context.snapshot, page, language, detection.regions, stamp);
  if (!writes) return unexpected(output_error(std::move(writes).error(), "failed to write detected regions"));
  auto linked = link_detected_regions(edit, *writes);
  if (!linked)
    return unexpected(output_error(std::move(linked).error(), "failed to associate detected text with dialogue regions"));
  return edit;
}

// Stores the mask as the page's "text-mask" and drops its "bubble-mask".
Result<void, Error> store_mask(scene::SceneEdit& edit, const EntityId& page, const codec::Gray8& mask,
                               std::vector<std::uint8_t> png) {
  scene::AssetMetadata metadata;
  metadata.width = mask.width();
  metadata.height = mask.height();
  LURAFE_TRY(scene_step(edit.add_asset(page, std::string(kTextMaskRole), "image/png", std::move(metadata),
                                       Bytes::from_vector(std::move(png)))));
  LURAFE_TRY(scene_step(edit.remove_asset(page, kBubbleMaskRole)));
  return {};
}

Result<std::vector<std::uint8_t>, Error> encode_mask(const Result<codec::Gray8, Error>& mask) {
  // A mask failure passes through unchanged, so mask and encoding errors both reach the caller
  // under "failed to write detection masks".
  if (!mask) return unexpected(mask.error());
  return codec::encode_png(*mask, codec::PngOptions{});
}

}  // namespace

runtime::Task<Result<StageOutput, Error>> run_detection_stage(const StageResources& resources, StageContext context) {
  CloudStageSteps& steps = *resources.steps;
  auto image = co_await load_source_image(context);
  if (!image) co_return unexpected(std::move(image).error());

  // The script form is asked for only when the settings hold a script with lines for this page.
  const bool script = context.settings && context.settings->script &&
                      script_has_page(*context.settings->script, context.page);
  auto detected = co_await steps.detect_page_text(context, *image, script);
  if (!detected) co_return unexpected(std::move(detected).error());
  PageDetection& detection = *detected;
  log_detection(context.page, detection);
  // The product is formed in 64 bits: 100000 × 100000 is 10^10, past the 32-bit range. The check
  // comes before any edit is built, but after the event is logged.
  if (std::uint64_t{detection.width} * detection.height > codec::kMaxDecodedBytes)
    co_return unexpected(
        Error(fmt::format("the detection's raster of {}x{} is too large", detection.width, detection.height)));

  auto stamp = ProducerStamp::create(scene::producers::kDetection, kProviderName);
  if (!stamp) co_return unexpected(std::move(stamp).error());
  auto edit = write_detection(context, steps, detection, *stamp);
  if (!edit) co_return unexpected(std::move(edit).error());

  auto mask = co_await text_mask(context, detection);
  // Encoding runs on the compute pool; a text mask failure arrives here through encode_mask.
  auto png = co_await runtime::compute([&] { return encode_mask(mask); });
  if (!png) co_return unexpected(output_error(std::move(png).error(), "failed to write detection masks"));
  // `*mask` is read only after `png` succeeded, which encode_mask allows only for a valid mask.
  auto stored = store_mask(*edit, context.page, *mask, std::move(png).value());
  if (!stored) co_return unexpected(output_error(std::move(stored).error(), "failed to write detection masks"));
  co_return finish_stage_edit(std::move(edit).value());
}

}  // namespace lurafe::pipeline::stages
