// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/cleaning.h"

#include <map>
#include <variant>

#include "base/utf8.h"
#include "cloud/context.h"
#include "codec/codec.h"
#include "page/drawn.h"
#include "page/outline.h"
#include "pipeline/scope.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/service/masks.h"
#include "pipeline/stages/stage.h"
#include "runtime/pool.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "scene/components/text_areas.h"

namespace lurafe::pipeline::stages::service {

namespace {

// Yields an empty view when the context has no edition language. That empty view is then passed as
// the language to page_text_group.
std::string_view language_of(const StageContext& context) {
  return context.edition_language ? std::string_view(*context.edition_language) : std::string_view();
}

// The members of the page's text group for the context's language (none when the page has no group).
Result<std::vector<scene::EntityRef>, Error> group_members(const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // Reads the page entity first, so an unreadable page comes back as an error rather than as an
  // empty member list.
  LURAFE_TRY(scene_step(snapshot.entity(context.page)));
  const auto group = LURAFE_TRY(scene_step(snapshot.page_text_group(context.page, language_of(context))));
  if (!group) return std::vector<scene::EntityRef>{};
  return scene_step(group->text_group_members());
}

// Only white space counts as blank, so a translation of "  \n " gives the region no text.
bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

}  // namespace

// Walks the page's subtree, skipping the page itself. It keeps each entity whose analysis region
// is a panel and whose geometry polygon has bounds, taking the polygon's bounding box as floats.
// Entities without a region, a geometry or bounds are skipped quietly, while read errors end the
// walk.
Result<std::vector<page::PageRect>, Error> collect_panel_regions(const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(context.page)));
  std::vector<page::PageRect> out;
  for (const EntityId& id : subtree) {
    if (id == context.page) continue;
    const auto region = LURAFE_TRY(scene_step(scene::read_analysis_region(snapshot, id)));
    if (!region || region->kind.view() != scene::region_kinds::kPanel) continue;
    const auto geometry = LURAFE_TRY(scene_step(scene::read_geometry(snapshot, id)));
    if (!geometry) continue;
    const auto b = bounds_of_points(geometry->polygon);
    if (!b) continue;
    out.push_back({static_cast<float>(b->min.x), static_cast<float>(b->min.y), static_cast<float>(b->max.x),
                   static_cast<float>(b->max.y)});
  }
  return out;
}

// Works in two passes. The first maps each presented content to whether every member layer
// presenting it is hidden. The second marks a region hidden only when it has at least one
// recognized-from relation and every relation's source is a content in that map that maps to true.
Result<std::set<EntityId>, Error> hidden_blocks(const StageContext& context, std::span<const TextRegion> regions) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto members = LURAFE_TRY(group_members(context));
  // Content -> whether every layer presenting it is hidden.
  std::map<EntityId, bool> hidden;
  for (const scene::EntityRef& layer : members) {
    const auto visibility = LURAFE_TRY(scene_step(scene::read_visibility(snapshot, layer.id())));
    // A layer with no visibility record counts as shown.
    const bool off = visibility && !visibility->visible;
    const scene::EntityRef content = LURAFE_TRY(scene_step(layer.presented_content()));
    auto [it, fresh] = hidden.emplace(content.id(), off);
    // Folds later layers in with AND. If the first layer is hidden (true) and a second is visible,
    // the content ends up false, so its region stays unhidden.
    if (!fresh) it->second = it->second && off;
  }
  std::set<EntityId> out;
  // With no group members nothing can be hidden, so the relation lookups are skipped.
  if (hidden.empty()) return out;
  for (const TextRegion& region : regions) {
    bool any = false, all = true;
    for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(snapshot, region.id)) {
      any = true;
      const auto it = hidden.find(r.record().relation.source);
      // A source that no layer of this group presents counts as shown, and one shown source
      // decides the region.
      if (it == hidden.end() || !it->second) {
        all = false;
        break;
      }
    }
    // Without `any`, a region with no recognized line would pass vacuously as hidden.
    if (any && all) out.insert(region.id);
  }
  return out;
}

// Collects every content presented by a member layer whose translation is non-blank. A region is
// kept as soon as one of its recognized-from sources is among them, and layers without a
// translation add nothing.
Result<std::set<EntityId>, Error> blocks_with_text(const StageContext& context, std::span<const TextRegion> regions) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto members = LURAFE_TRY(group_members(context));
  std::set<EntityId> translated;
  for (const scene::EntityRef& layer : members) {
    const auto translation = LURAFE_TRY(scene_step(scene::read_text_translation(snapshot, layer.id())));
    if (!translation || is_blank(translation->text)) continue;
    const scene::EntityRef content = LURAFE_TRY(scene_step(layer.presented_content()));
    translated.insert(content.id());
  }
  std::set<EntityId> out;
  if (translated.empty()) return out;
  for (const TextRegion& region : regions)
    for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(snapshot, region.id))
      if (translated.contains(r.record().relation.source)) {
        out.insert(region.id);
        break;
      }
  return out;
}

// Follows the recognized-from relations in the order the lookup gives them. It returns the first
// source text that is still non-empty after trimming; a read error ends the search, and no such
// text gives an empty string.
Result<std::string, Error> region_source_text(const scene::SceneSnapshot& snapshot, const EntityId& region) {
  for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(snapshot, region)) {
    const auto source = LURAFE_TRY(scene_step(scene::read_text_source(snapshot, r.record().relation.source)));
    if (!source) continue;
    const std::string_view text = utf8::trim_white_space(source->text);
    if (!text.empty()) return std::string(text);
  }
  return std::string();
}

namespace {

// The facts of how the page's text regions are drawn, as the cleaner's blocks.
Result<CleaningInputs, Error> cleaning_inputs(const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // The layout built here comes from the text areas, while `in.blocks` comes from the text
  // regions. The two lists are separate and may differ in length.
  const scene::TextAreas areas = LURAFE_TRY(scene_step(scene::collect_page_text_areas(snapshot, context.page)));
  CleaningInputs in;
  in.layout.bubbles.reserve(areas.bubbles.size());
  for (const scene::Outline& outline : areas.bubbles) {
    page::Polygon polygon;
    polygon.reserve(outline.size());
    for (const scene::OutlinePoint& p : outline) polygon.push_back({p[0], p[1]});
    in.layout.bubbles.push_back(std::move(polygon));
  }
  in.layout.blocks.reserve(areas.areas.size());
  for (const scene::TextArea& a : areas.areas) {
    const page::layout::Placement placement =
        a.bubble ? page::layout::Placement::bubble(*a.bubble) : page::layout::Placement::free();
    // A text area lying in a bubble is placed at that bubble's index, and any other area is free.
    in.layout.blocks.push_back({placement, {a.bounds[0], a.bounds[1], a.bounds[2], a.bounds[3]}, a.sound_effect});
  }

  const std::vector<TextRegion> regions = LURAFE_TRY(collect_text_regions(context));
  const std::set<EntityId> with_text = LURAFE_TRY(blocks_with_text(context, regions));
  const std::set<EntityId> hidden = LURAFE_TRY(hidden_blocks(context, regions));
  in.blocks.reserve(regions.size());
  in.block_regions.reserve(regions.size());
  // Each block's key is its index i, and block_regions[i] holds the same region. list_blocks
  // relies on that pairing to name a block's region.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const TextRegion& region = regions[i];
    const bool reader_made = LURAFE_TRY(is_user_text_region(snapshot, region.id));
    const bool has_text = with_text.contains(region.id);
    page::drawn::CleanBlock block;
    // The role is set only when the text areas give one for this region; otherwise the block keeps
    // its default role.
    if (auto role = areas.roles.find(region.id); role != areas.roles.end()) block.role = role->second;
    block.key = i;
    block.rect = region.box;
    // Hidden wins over everything. Otherwise a region with text is cleaned, and one without text
    // is left alone unless the reader made it. For example, a reader-made region with no
    // translation ends up with excluded false and patch true.
    block.excluded = hidden.contains(region.id) ? true : (has_text ? false : !reader_made);
    block.patch = reader_made;
    block.dialogue = has_text;
    in.blocks.push_back(std::move(block));
    in.block_regions.push_back(region.id);
  }
  return in;
}

}  // namespace

// Fails with the inputs' error before any settings are read. With an installed context, the
// reader's keep_sound_effects setting is inverted into clean_sound_effects.
runtime::Task<Result<CleaningInputs, Error>> prepare_cleaning(const StageContext& context) {
  auto in = cleaning_inputs(context);
  if (!in) co_return unexpected(std::move(in).error());
  // Without a context the reader's choice is unknown, and sound effects are cleaned like the rest.
  if (const auto installed = cloud::LurafeContext::current()) {
    auto settings = co_await installed->settings.read();
    in->clean_sound_effects = !settings->keep_sound_effects;
  }
  co_return std::move(*in);
}

runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(const StageContext& context,
                                                                            std::uint32_t width, std::uint32_t height) {
  // Looks up the asset before loading it. A failed lookup is an error, and a missing asset is an
  // empty result.
  auto asset = context.snapshot->asset(context.page, "text-free");
  if (!asset) co_return unexpected(asset.error().to_error());
  if (!*asset) co_return std::optional<RetouchedImage>();
  std::optional<std::string> areas_text;
  // The "areas" property is captured here but parsed only after the image is found to match. An
  // absent property leaves `areas` unset, while "[]" gives an empty list.
  if (auto it = (*asset)->metadata.properties.find("areas"); it != (*asset)->metadata.properties.end())
    areas_text = it->second;
  auto image = co_await load_page_image(context, "text-free");
  if (!image) co_return unexpected(std::move(image).error());
  if (!*image) co_return std::optional<RetouchedImage>();
  const PageImage decoded = std::move(**image);
  // A raster of another size is not the page's, so it gives no result rather than an error.
  if (codec::image_width(*decoded) != width || codec::image_height(*decoded) != height)
    co_return std::optional<RetouchedImage>();
  RetouchedImage out;
  // Named: g++ 12 destroys a temporary of a co_await expression twice.
  auto convert = [decoded] { return codec::to_rgb8(*decoded); };
  // The RGB conversion runs on the compute pool.
  out.image = co_await runtime::compute(std::move(convert));
  if (areas_text) {
    auto areas = parse_areas_json(*areas_text);
    // A bad "areas" text fails the whole call even though the image itself was loaded.
    if (!areas) co_return unexpected(std::move(areas).error());
    out.areas = std::move(*areas);
  }
  co_return std::optional<RetouchedImage>(std::move(out));
}

// Classifies each block against the unpainted page. A Patch block is kept with its own pixel rect
// unless its background is plain, and an in-bubble PaddedPatch block is kept with a padded rect;
// every other treatment is dropped. For example, a 100 × 40 box at 300,20 pads to 292,12 to
// 408,68.
Result<std::vector<PageBlock>, Error> list_blocks(const scene::SceneSnapshot& snapshot, const CleaningInputs& inputs,
                                                  const page::Rgb8& page, const RetouchedImage* text_free) {
  const std::uint32_t w = page.width(), h = page.height();
  std::optional<std::span<const page::PixelRect>> areas;
  if (text_free && text_free->areas) areas = std::span<const page::PixelRect>(*text_free->areas);
  std::vector<PageBlock> out;
  // Taking the shorter of the two lists keeps blocks[i] and block_regions[i] in step even if their
  // lengths differ.
  const std::size_t n = std::min(inputs.blocks.size(), inputs.block_regions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const page::drawn::CleanBlock& block = inputs.blocks[i];
    const page::drawn::BlockTreatment t =
        page::drawn::classify_block(inputs.layout, inputs.clean_sound_effects, block, page);
    const page::PixelRect px = page::rect_to_pixels(block.rect, w, h);
    std::optional<page::PixelRect> area;
    if (std::holds_alternative<page::drawn::Patch>(t)) {
      if (!page::outline::is_plain_background_default(page, block.rect)) area = px;
    } else if (const auto* in = std::get_if<page::drawn::InBubble>(&t)) {
      if (in->action == page::drawn::BlockAction::PaddedPatch) area = page::pad_rect(px, w, h);
    }
    if (!area) continue;
    PageBlock b;
    // The source text is read only for blocks that are kept.
    b.source = LURAFE_TRY(region_source_text(snapshot, inputs.block_regions[i]));
    b.region = inputs.block_regions[i];
    b.area = *area;
    // A raster without areas passes nullopt to areas_cover_half. Coverage of exactly half an area
    // does not mark a block retouched.
    b.retouched = text_free != nullptr && page::areas_cover_half(areas, *area);
    out.push_back(std::move(b));
  }
  return out;
}

runtime::Task<Result<std::vector<PageBlock>, Error>> page_blocks(const StageContext& context, PageImage image) {
  // Prepares the inputs, then looks for a text-free raster of the given image's size, converts the
  // image, and lists the blocks on the compute pool.
  auto inputs = co_await prepare_cleaning(context);
  if (!inputs) co_return unexpected(std::move(inputs).error());
  const std::uint32_t w = codec::image_width(*image), h = codec::image_height(*image);
  auto text_free = co_await text_free_image(context, w, h);
  if (!text_free) co_return unexpected(std::move(text_free).error());
  auto convert = [image] { return codec::to_rgb8(*image); };
  const page::Rgb8 rgb = co_await runtime::compute(std::move(convert));
  // `free` points into `text_free`, which lives in this coroutine's frame. The listing lambda's
  // reference captures stay valid because the coroutine awaits it before returning.
  const RetouchedImage* free = *text_free ? &**text_free : nullptr;
  auto list = [&context, &inputs, &rgb, free] { return list_blocks(*context.snapshot, *inputs, rgb, free); };
  co_return co_await runtime::compute(std::move(list));
}

}  // namespace lurafe::pipeline::stages::service
