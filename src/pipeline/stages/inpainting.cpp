/*
 * Cleans the lettering off a page and stores the changed pixels as the page's cleanup layer.
 * run_inpainting_stage loads the page image and its text masks, and stops early with a note when
 * the merged mask, clipped to the scope, is empty and no retouch was asked for. On a retouch it
 * first has the steps draw a text-free copy. clean_page then prepares the inputs, cleans the
 * bubbles and plans the lettering on the compute pool, and encodes the layer as PNG.
 * write_cleaning puts the text-free asset, retouch marks, revised translations, lettering boxes
 * and layer asset into one edit. The Cleaning struct carries the context, steps and page size
 * through these steps.
 */
#include "pipeline/stages/inpainting.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "runtime/pool.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/table.h"
#include "scene/components/component_ops.h"
#include "wire/strict_json.h"

namespace lurafe::pipeline::stages {

namespace {

// The name given to a cleanup layer this stage creates when the page has none.
constexpr std::string_view kCleanupName = "Cleanup";
// The error a retouch returns when has_reader_cleanup_layer finds a user-origin cleanup layer.
constexpr std::string_view kReaderCleanupLayer =
    "the page's cleanup layer is the reader's (an earlier build's redraw); it must be removed before a retouch";

// True only for a layer that is present and of kind Cleanup.
bool is_cleanup(const std::optional<scene::RasterLayer>& layer) {
  return layer && layer->kind == scene::RasterLayerKind::Cleanup;
}

// A user origin marks a value the reader wrote; such translations, typography and geometry are
// left untouched by write_cleaning.
bool reader_wrote(const scene::Origin& origin) { return origin.is_user(); }

}  // namespace

// Any read failure on the children, a layer or an origin is returned as an error, unlike
// find_cleanup_layer, which passes failures over.
Result<bool, Error> has_reader_cleanup_layer(const scene::SceneSnapshot& snapshot, const EntityId& page) {
  const auto children = LURAFE_TRY(scene_step(snapshot.children(page)));
  for (const EntityId& child : children) {
    const auto layer = LURAFE_TRY(scene_step(scene::read_layer_raster(snapshot, child)));
    if (!is_cleanup(layer)) continue;
    const auto origin = LURAFE_TRY(scene_step(scene::read_entity_origin(snapshot, child)));
    // A cleanup layer with no origin record or a generated origin does not count, and the search
    // goes on to later children.
    if (origin && origin->origin.is_user()) return true;
  }
  return false;
}

std::optional<EntityId> find_cleanup_layer(const scene::SceneSnapshot& snapshot, const EntityId& page) {
  auto children = snapshot.children(page);
  if (!children) return std::nullopt;
  for (const EntityId& child : *children) {
    auto layer = scene::read_layer_raster(snapshot, child);
    // The first test checks that the read succeeded; is_cleanup then checks that a layer is
    // present and that its kind is Cleanup.
    if (layer && is_cleanup(*layer)) return child;
  }
  return std::nullopt;
}

Result<void, Error> merge_mask(codec::Gray8& mask, const codec::DecodedImage& asset, std::string_view role,
                               const EntityId& page) {
  // The size check comes before the conversion, so a mismatched asset is never converted.
  if (codec::image_width(asset) != mask.width() || codec::image_height(asset) != mask.height())
    return unexpected(Error(fmt::format("{} dimensions do not match page {}", role, page)));
  const codec::Gray8 gray = to_gray8(asset);
  std::uint8_t* out = mask.data();
  const std::uint8_t* in = gray.data();
  const std::size_t n = mask.samples().size();
  // Keeping the larger sample makes the result the union of all masks: 0 merged with 200 gives
  // 200, and 180 merged with 40 gives 180.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::max(out[i], in[i]);
  return {};
}

void clip_mask(codec::Gray8& mask, const Bounds& b) {
  // A pixel stays when its unit square reaches into the bounds: x < px + 1, y < py + 1, px < x + w and
  // py < y + h, on doubles. Columns and rows are tested apart, so NaN or huge bounds cost nothing extra.
  std::vector<bool> columns(mask.width());
  // Example: bounds x = 2.5, width 1 keep columns 2 (2.5 < 3, 2 < 3.5) and 3 (2.5 < 4, 3 < 3.5)
  // and clear column 4 (4 < 3.5 fails). NaN bounds fail every comparison, so the whole mask is
  // cleared.
  for (std::uint32_t px = 0; px < mask.width(); ++px) {
    const double x = px;
    columns[px] = b.x < x + 1 && x < b.x + b.width;
  }
  for (std::uint32_t py = 0; py < mask.height(); ++py) {
    const double y = py;
    const bool row = b.y < y + 1 && y < b.y + b.height;
    std::uint8_t* line = mask.row(py);
    for (std::uint32_t px = 0; px < mask.width(); ++px)
      if (!row || !columns[px]) line[px] = 0;
  }
}

bool mask_is_empty(const codec::Gray8& mask) {
  const auto s = mask.samples();
  // A mask with no samples also counts as empty.
  return std::all_of(s.begin(), s.end(), [](std::uint8_t v) { return v == 0; });
}

Result<codec::Rgba8, Error> compose_cleanup_layer(const codec::Rgb8& cleaned, const codec::Gray8& mask,
                                                 std::uint32_t width, std::uint32_t height, const EntityId& page) {
  // All four sizes must match, so the loop below can index both buffers by the same pixel number.
  if (cleaned.width() != width || cleaned.height() != height || mask.width() != width || mask.height() != height)
    return unexpected(Error(fmt::format("inpainted image dimensions do not match page {}", page)));
  codec::Rgba8 layer(width, height);  // every byte 0: transparent
  // The product is taken in size_t, so a large width times height does not wrap in 32 bits.
  const std::size_t n = static_cast<std::size_t>(width) * height;
  const std::uint8_t* m = mask.data();
  const std::uint8_t* c = cleaned.data();
  std::uint8_t* out = layer.data();
  for (std::size_t i = 0; i < n; ++i) {
    // The threshold is inclusive at 127: a mask value of 126 leaves the pixel transparent, and 127
    // makes it opaque.
    if (m[i] < 127) continue;
    // Strides are 3 bytes in and 4 bytes out: pixel 2 reads c[6..8] into out[8..10] and sets
    // out[11] to 255.
    out[4 * i] = c[3 * i];
    out[4 * i + 1] = c[3 * i + 1];
    out[4 * i + 2] = c[3 * i + 2];
    out[4 * i + 3] = 255;
  }
  return layer;
}

Result<std::vector<TextRegion>, Error> collect_text_regions(const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(context.page)));
  std::vector<TextRegion> regions;
  for (const EntityId& id : subtree) {
    if (id == context.page) continue;
    // The scope is asked before the region kind is read, so an error from covers stops the
    // collection even for entities that are not regions.
    if (!LURAFE_TRY(context.covers(id))) continue;
    const auto region = LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, id)));
    if (!region || region->kind.view() != scene::region_kinds::kText) continue;
    const auto geometry = LURAFE_TRY(scene_step(scene::read_geometry(snapshot, id)));
    if (!geometry) continue;
    const auto bounds = bounds_of_points(geometry->polygon);
    // Geometry that yields no bounds, for example a polygon without points, is skipped.
    if (!bounds) continue;
    regions.push_back(TextRegion{id, page::PageRect{static_cast<float>(bounds->min.x), static_cast<float>(bounds->min.y),
                                                    static_cast<float>(bounds->max.x), static_cast<float>(bounds->max.y)}});
  }
  return regions;
}

std::string areas_json(std::span<const page::PixelRect> areas) {
  std::string json = "[";
  for (const page::PixelRect& r : areas) {
    // A comma goes before every item except the first. Two rects {1,2,3,4} and {5,6,7,8} give
    // "[[1,2,3,4],[5,6,7,8]]".
    if (json.size() > 1) json += ',';
    json += fmt::format("[{},{},{},{}]", r.x0, r.y0, r.x1, r.y1);
  }
  json += ']';
  return json;
}

Result<std::vector<page::PixelRect>, Error> parse_areas_json(std::string_view text) {
  auto fail = [](std::string what) { return unexpected(Error("areas: " + std::move(what))); };
  auto parsed = wire::parse_strict_json(text, 4);
  if (!parsed) return fail(parsed.error().to_string());
  if (!parsed->is_array()) return fail("not an array");
  std::vector<page::PixelRect> out;
  out.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const wire::Json& item = (*parsed)[i];
    if (!item.is_array() || item.size() != 4) return fail(fmt::format("item {} is not an array of four numbers", i));
    std::uint32_t v[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const wire::Json& n = item[k];
      // Each value must be an unsigned JSON integer of at most UINT32_MAX; 4294967296 fails the
      // bound.
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() > UINT32_MAX)
        return fail(fmt::format("item {} holds a value that is not an unsigned 32-bit integer", i));
      v[k] = static_cast<std::uint32_t>(n.get<std::uint64_t>());
    }
    // Values are read in the order areas_json writes them (x0, y0, x1, y1), so the two functions
    // round-trip.
    out.push_back(page::PixelRect{v[0], v[1], v[2], v[3]});
  }
  return out;
}

std::map<std::string, std::string> areas_metadata(const RetouchedImage& image) {
  std::map<std::string, std::string> out;
  // An empty but present list still stores "areas" as "[]", which keeps it apart from no list at
  // all.
  if (image.areas) out.emplace("areas", areas_json(*image.areas));
  return out;
}

Result<std::vector<std::uint8_t>, Error> encode_text_free_jpeg(const codec::Rgb8& image) {
  const std::uint8_t* p = image.data();
  const std::size_t n = std::size_t{image.width()} * image.height();
  bool grey = true;
  // The scan stops at the first pixel whose channels differ; an image with no pixels counts as
  // grey.
  for (std::size_t i = 0; i < n && grey; ++i, p += 3) grey = p[0] == p[1] && p[1] == p[2];
  if (!grey) return codec::encode_jpeg(image, 92);
  codec::Gray8 plane(image.width(), image.height());
  p = image.data();
  // Since R = G = B here, the red channel alone is the grey value.
  for (std::size_t i = 0; i < n; ++i, p += 3) plane.data()[i] = p[0];
  return codec::encode_jpeg(plane, 92);
}

namespace {

// Steps 13 to 19 of a run: everything written, into one edit.
struct CleaningWrites {
  // The context, stamp, retouched image and plan are held by reference, so they must outlive the
  // call; run_inpainting_stage builds this struct only inside the write_cleaning call.
  const StageContext& context;
  const ProducerStamp& stamp;
  // An existing cleanup layer to add the new asset to; with none, write_cleaning creates one.
  std::optional<EntityId> layer;
  const std::optional<RetouchedImage>& retouched;
  const LetteringPlan& plan;
  std::vector<std::uint8_t> png;  // the layer's pixels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Builds one edit in a fixed order: observations, the text-free asset, retouch marks, revised
// translations, lettering boxes, then the cleanup layer and its PNG.
Result<scene::SceneEdit, Error> write_cleaning(CleaningWrites w) {
  const scene::SceneSnapshot& snapshot = *w.context.snapshot;
  const EntityId& page = w.context.page;
  const scene::Origin origin = scene::Origin::generated(w.stamp.generation);

  std::map<EntityId, std::array<std::uint32_t, 4>> to_retouch;
  // With two blocks for the same region, emplace keeps the first rect.
  for (const RetouchBlock& block : w.plan.to_retouch) to_retouch.emplace(block.region, block.rect);

  scene::SceneEdit edit = snapshot.edit_generated(w.stamp.generation);
  // The page's assets, and an existing layer's raster and assets, are observed before anything is
  // added to them.
  LURAFE_TRY(scene_step(edit.observe_assets(page)));
  if (w.layer) {
    LURAFE_TRY(scene_step(scene::observe_layer_raster(edit, *w.layer)));
    LURAFE_TRY(scene_step(edit.observe_assets(*w.layer)));
  }

  // Only a text-free copy drawn by this run's retouch is stored; a stored copy read in clean_page
  // is not written back.
  if (w.retouched) {
    auto jpeg = LURAFE_TRY(encode_text_free_jpeg(w.retouched->image));
    scene::AssetMetadata metadata{w.retouched->image.width(), w.retouched->image.height(), {}};
    metadata.properties = areas_metadata(*w.retouched);
    LURAFE_TRY(scene_step(
        edit.add_asset(page, "text-free", "image/jpeg", std::move(metadata), Bytes::from_vector(std::move(jpeg)))));
  }

  for (const TextRegion& text_region : LURAFE_TRY(collect_text_regions(w.context))) {
    const EntityId& region = text_region.id;
    const auto mark = LURAFE_TRY(scene_step(scene::read_line_to_retouch(snapshot, region)));
    if (auto it = to_retouch.find(region); it != to_retouch.end()) {
      // A mark is written when it is missing or its rect differs; a matching mark is left alone,
      // and a mark on a region no longer planned is removed.
      if (!mark || mark->rect != it->second)
        LURAFE_TRY(scene_step(scene::pipeline::write_line_to_retouch(edit, region, scene::ToRetouch{origin, it->second})));
    } else if (mark) {
      LURAFE_TRY(scene_step(scene::pipeline::observe_line_to_retouch(edit, region)));
      LURAFE_TRY(scene_step(scene::pipeline::remove_line_to_retouch(edit, region)));
    }
  }

  for (const RevisedTranslation& revised : w.plan.revised) {
    const auto present = LURAFE_TRY(scene_step(scene::read_text_translation(snapshot, revised.layer)));
    // A translation is skipped when it is absent, already says the revised text, or was written by
    // the reader.
    if (!present || present->text == revised.text || reader_wrote(present->origin)) continue;
    LURAFE_TRY(scene_step(scene::pipeline::observe_text_translation(edit, revised.layer)));
    scene::TextRecord record = *present;
    record.text = revised.text;
    LURAFE_TRY(scene_step(scene::pipeline::take_over_text_translation(edit, revised.layer, record)));
  }

  for (const LetteringItem& item : w.plan.items) {
    // The box is left, top, right, bottom: {10, 20, 50, 40} becomes a rectangle at 10,20 sized 40
    // × 20.
    const float width = item.box[2] - item.box[0];
    const float height = item.box[3] - item.box[1];
    scene::Geometry rect = scene::Geometry::rectangle(item.box[0], item.box[1], width, height);
    rect.origin = origin;
    const auto typography = LURAFE_TRY(scene_step(scene::read_text_typography(snapshot, item.layer)));
    // Typography and geometry are each written unless the reader wrote them, so one can be
    // replaced while the other is kept.
    if (!typography || !reader_wrote(typography->origin)) {
      LURAFE_TRY(scene_step(scene::pipeline::observe_text_typography(edit, item.layer)));
      LURAFE_TRY(scene_step(scene::pipeline::write_text_typography(edit, item.layer, item.typography)));
    }
    const auto geometry = LURAFE_TRY(scene_step(scene::read_geometry(snapshot, item.layer)));
    if (!geometry || !reader_wrote(geometry->origin)) {
      LURAFE_TRY(scene_step(scene::pipeline::observe_geometry(edit, item.layer)));
      LURAFE_TRY(scene_step(scene::pipeline::write_geometry(edit, item.layer, rect)));
    }
  }

  EntityId layer;
  if (w.layer) {
    layer = *w.layer;
  } else {
    // A new cleanup layer goes first among the page's children.
    layer = LURAFE_TRY(scene_step(edit.create_entity(page, scene::SiblingPosition::start())));
    const scene::RasterLayer value{origin, std::string(kCleanupName), scene::RasterLayerKind::Cleanup};
    LURAFE_TRY(scene_step(scene::pipeline::write_layer_raster(edit, layer, value)));
  }
  scene::AssetMetadata metadata{w.width, w.height, {}};
  LURAFE_TRY(scene_step(
      edit.add_asset(layer, "source", "image/png", std::move(metadata), Bytes::from_vector(std::move(w.png)))));
  return edit;
}

// Whether the page's text masks, merged and clipped to the scope's region, hold no text at all.
Result<bool, Error> text_mask_is_empty(const StageContext& context, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::pair<std::string_view, PageImage>> masks) {
  codec::Gray8 mask(width, height);
  // Each mask present must have the page's size, or the stage fails with merge_mask's error.
  for (const auto& [role, asset] : masks) LURAFE_TRY(merge_mask(mask, *asset, role, context.page));
  // Clipping happens only when the stage runs on a region of the page.
  if (context.region) clip_mask(mask, context.region->bounds);
  return mask_is_empty(mask);
}

Result<std::vector<std::uint8_t>, Error> cleanup_layer_png(const page::clean::CleanResult& cleaned, std::uint32_t width,
                                                           std::uint32_t height, const EntityId& page) {
  const codec::Rgba8 pixels = LURAFE_TRY(compose_cleanup_layer(cleaned.image, cleaned.mask, width, height, page));
  return codec::encode_png(pixels);
}

Result<StageOutput, Error> nothing_to_clean(const StageContext& context, CloudStageSteps& steps) {
  log::info(kInpaintingTarget, "cleaning: empty text mask, nothing to clean", {{"page", context.page.to_string()}});
  // The page is recorded as left as it was for NoText, and the stage finishes with an edit that
  // holds no writes.
  steps.record_left_as_it_was(context.page, std::nullopt, NoteReason::NoText, std::nullopt);
  return finish_stage_edit(context.snapshot->edit());
}

// The page image and the layout of the cleaning, once the inputs are there.
struct Cleaning {
  // Both references come from run_inpainting_stage, whose frame stays alive while clean_page is
  // awaited.
  const StageContext& context;
  CloudStageSteps& steps;
  ProducerStamp stamp;
  std::optional<EntityId> layer;
  // Set only by a retouch in this run; clean_page otherwise looks for a stored text-free copy.
  std::optional<RetouchedImage> retouched;
  std::uint32_t width = 0, height = 0;
};

Result<LetteringPlan, Error> plan_lettering(Cleaning& c, const CleaningInputs& inputs,
                                            const page::clean::CleanResult& cleaned, const codec::Rgb8& rgb,
                                            const RetouchedImage* text_free) {
  // Runs on the compute pool; text_free is null when no usable text-free copy exists.
  LetteringPlan plan = LURAFE_TRY(c.steps.plan_blocks(c.context, inputs, cleaned, c.stamp, rgb, text_free));
  log::info(kInpaintingTarget, "cleaning",
            {{"page", c.context.page.to_string()}, {"lettered", plan.items.size()}, {"pasted", cleaned.patched.size()}});
  return plan;
}

// (No LURAFE_TRY in the coroutine bodies below: g++ 12 cannot compile statement expressions there.)
// `c` and `image` belong to the caller, which awaits this at once.
runtime::Task<Result<StageOutput, Error>> clean_page(Cleaning& c, PageImage& image) {
  // The inputs are prepared before the page is converted, so a failure here skips the conversion.
  auto inputs = co_await c.steps.prepare_cleaning(c.context, image);
  if (!inputs) co_return unexpected(std::move(inputs).error());
  // The page as 8-bit RGB: the decoded image itself when it is one (the page's image cache holds it until
  // the page finishes anyway), else a converted copy.
  std::shared_ptr<const codec::Rgb8> rgb_page;
  if (const auto* as_rgb = std::get_if<codec::Rgb8>(image.get())) {
    // The aliasing constructor shares ownership with the decoded image, so the RGB view stays
    // valid after image.reset().
    rgb_page = std::shared_ptr<const codec::Rgb8>(image, as_rgb);
  } else {
    auto convert = [&image] { return codec::to_rgb8(*image); };
    codec::Rgb8 converted = co_await runtime::compute(std::move(convert));
    rgb_page = std::make_shared<const codec::Rgb8>(std::move(converted));
  }
  // The coroutine drops its own hold on the decoded image; when a converted copy was made, the
  // original is not needed here any more.
  image.reset();
  const codec::Rgb8& rgb = *rgb_page;

  std::optional<RetouchedImage> text_free;
  if (c.retouched) {
    text_free = c.retouched;
  } else {
    auto stored = co_await c.steps.text_free_image(c.context, c.width, c.height);
    if (!stored) co_return unexpected(std::move(stored).error());
    text_free = std::move(*stored);
  }
  // A text-free copy of another size than the page is not used.
  if (text_free && (text_free->image.width() != rgb.width() || text_free->image.height() != rgb.height()))
    text_free.reset();

  std::optional<page::clean::TextFreeRaster> free_raster;
  if (text_free) {
    free_raster.emplace(page::clean::TextFreeRaster{text_free->image, std::nullopt});
    // The span points into text_free's vector, so text_free must stay alive as long as the request
    // is used; both live in this frame.
    if (text_free->areas) free_raster->areas = std::span<const page::PixelRect>(*text_free->areas);
  }
  // Whether sound effects are cleaned decides how the cleaner treats dialogue it would keep as drawn.
  const page::clean::CleanRequest request{rgb, inputs->layout, inputs->blocks, free_raster ? &*free_raster : nullptr,
                                          inputs->clean_sound_effects};
  const page::clean::CleanResult cleaned =
      co_await runtime::compute([&request] { return page::clean::clean_bubbles(request); });
  // The typesetting pass and the column analysis are pixel work too.
  const RetouchedImage* free = text_free ? &*text_free : nullptr;
  // Captures by reference and is awaited at once, so every captured object outlives the call.
  auto letter = [&c, &inputs, &cleaned, &rgb, free] { return plan_lettering(c, *inputs, cleaned, rgb, free); };
  auto plan = co_await runtime::compute(std::move(letter));
  if (!plan) co_return unexpected(std::move(plan).error());

  // Copied into locals so the PNG lambda captures plain values.
  const std::uint32_t width = c.width, height = c.height;
  const EntityId page = c.context.page;
  auto png = co_await runtime::compute(
      [&cleaned, width, height, page] { return cleanup_layer_png(cleaned, width, height, page); });
  if (!png) co_return unexpected(std::move(png).error());
  // c.retouched, not text_free, is passed, so only a copy drawn in this run becomes an asset.
  auto edit = write_cleaning(
      CleaningWrites{c.context, c.stamp, c.layer, c.retouched, *plan, std::move(*png), width, height});
  if (!edit) co_return unexpected(std::move(edit).error());
  co_return finish_stage_edit(std::move(*edit));
}

runtime::Task<Result<StageOutput, Error>> run_inpainting_stage(CloudStageSteps& steps, const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  auto image = co_await load_source_image(context);
  if (!image) co_return unexpected(std::move(image).error());
  const std::uint32_t width = codec::image_width(**image);
  const std::uint32_t height = codec::image_height(**image);
  // Looked up once here and reused by write_cleaning, which adds the new asset to this layer
  // instead of creating a second one.
  const std::optional<EntityId> layer = find_cleanup_layer(snapshot, context.page);

  {
    // The masks live in this block, so their images are released before cleaning starts; a mask
    // role the page does not have is skipped.
    std::vector<std::pair<std::string_view, PageImage>> masks;
    for (std::string_view role : kMaskRoles) {
      auto asset = co_await load_page_image(context, role);
      if (!asset) co_return unexpected(std::move(asset).error());
      if (*asset) masks.emplace_back(role, std::move(**asset));
    }
    auto empty = co_await runtime::compute(
        [&context, &masks, width, height] { return text_mask_is_empty(context, width, height, masks); });
    if (!empty) co_return unexpected(std::move(empty).error());
    // A retouch cleans the blocks it was asked for, text mask or not.
    if (!context.retouch && *empty) co_return nothing_to_clean(context, steps);
  }

  std::optional<RetouchedImage> retouched;
  if (context.retouch) {
    // A retouch is refused when the reader owns the cleanup layer, before any retouch is
    // requested.
    auto reader = has_reader_cleanup_layer(snapshot, context.page);
    if (!reader) co_return unexpected(std::move(reader).error());
    if (*reader) co_return unexpected(Error(std::string(kReaderCleanupLayer)));
    auto drawn = co_await steps.retouch_blocks(context, *image);
    if (!drawn) co_return unexpected(std::move(drawn).error());
    retouched = std::move(*drawn);
  }

  auto stamp = ProducerStamp::create(scene::producers::kInpainting, kProviderName);
  if (!stamp) co_return unexpected(std::move(stamp).error());
  // Named, not a temporary in the co_await: g++ 12 destroys such temporaries twice.
  Cleaning cleaning{context, steps, std::move(*stamp), layer, std::move(retouched), width, height};
  // Moved into a named local because clean_page takes the image by reference and resets it.
  PageImage page_image = std::move(*image);
  co_return co_await clean_page(cleaning, page_image);
}

class InpaintingStage final : public StageRunner {
 public:
  std::string_view name() const override { return kProviderName; }

  // A retouch is never done; otherwise the stage counts as done only when a user-origin cleanup
  // layer exists, not a layer this stage generated.
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const StageContext& context) const override {
    if (context.retouch) return false;
    return has_reader_cleanup_layer(*context.snapshot, context.page);
  }

  runtime::Task<Result<StageOutput, Error>> run(pipeline::StageResourcesPtr resources,
                                                StageContext context) const override {
    // A failure to get the shared resources ends the run before anything is loaded.
    auto shared = stage_resources(resources);
    if (!shared) co_return unexpected(std::move(shared).error());
    co_return co_await run_inpainting_stage(*(*shared)->steps, context);
  }
};

}  // namespace

std::shared_ptr<const StageRunner> inpainting_stage() {
  // One instance is created on the first call and shared by every later call.
  static const auto stage = std::make_shared<const InpaintingStage>();
  return stage;
}

}  // namespace lurafe::pipeline::stages
