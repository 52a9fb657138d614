/*
 * Turns a prepared frame into a reusable PreparedScene, and flattens a scene into compositor
 * layers for one supersampling factor. scene_for_prepared_frame validates the frame and indexes
 * its resources by id, as pointers into the frame, before calling build_prepared_scene. That
 * function converts the layers in order. Raster layers get keyed tiles and, when a native raster
 * map is given, a shared handle on its pixels. Vector layers get a VectorScene from draw_items
 * plus a VectorSource holding their items and font bytes, and one FontBlobCache per build gives
 * each font a single blob. composite_layers_for_scene merges runs of consecutive drawn vector
 * layers into one overlay and emits one entry per drawn raster layer.
 */
#include "rasterizer/scene.h"

#include <cmath>

#include <fmt/format.h>

namespace lurafe::rasterizer {
namespace {

using raster::Affine;
using raster::PreparedEncodedRaster;
using raster::PreparedFont;

// Wraps a message in the invalid-input kind of PreparedFrameError.
PreparedFrameError invalid(std::string message) { return PreparedFrameError::invalid(std::move(message)); }

using FontBlobCache = std::unordered_map<ResourceId, std::shared_ptr<const raster::FontBlob>, raster::ResourceIdHash>;

// Returns null for an unknown id rather than failing, so callers choose the error text.
const raster::PreparedResource* find(const ResourcesById& resources, const ResourceId& id) {
  auto it = resources.find(id);
  return it == resources.end() ? nullptr : it->second;
}

// Appends the items in order. Paths are filled with their own transform and converted colour.
// Glyph runs need a font resource, and the first missing one returns an error with the scene
// partly filled.
PreparedResult<void> draw_items(raster::VectorScene& scene, const std::vector<raster::VectorItem>& items,
                                const ResourcesById& resources, FontBlobCache& blobs) {
  for (const raster::VectorItem& item : items) {
    if (const auto* path = std::get_if<raster::PreparedPath>(&item)) {
      raster::Path p;
      for (const raster::PathElement& e : path->elements) p.append(e);
      scene.fill(path->fill, path->transform, raster::ColorF::from_bytes(path->color), std::move(p));
      continue;
    }
    const auto& run = std::get<raster::PreparedGlyphRun>(item);
    const raster::PreparedResource* res = find(resources, run.font);
    const auto* font = res ? std::get_if<PreparedFont>(res) : nullptr;
    if (!font) return unexpected(invalid("glyph run references a missing font resource"));
    // operator[] inserts an empty pointer on first use, so the blob is built once per font id and
    // then shared by later runs and layers in the same build.
    auto& blob = blobs[run.font];
    if (!blob) blob = std::make_shared<const raster::FontBlob>(font->bytes);
    raster::GlyphDraw draw;
    draw.font = blob;
    draw.font_index = run.font_index;
    draw.font_size = run.font_size;
    draw.transform = run.transform;
    draw.hint = run.hint;
    draw.normalized_coords = run.normalized_coords;
    draw.glyph_transform = run.glyph_transform;
    // Emboldening is set only when a strength is non-zero; otherwise the draw keeps its default.
    if (run.embolden[0] != 0 || run.embolden[1] != 0) draw.embolden = {run.embolden[0], run.embolden[1]};
    draw.color = raster::ColorF::from_bytes(run.color);
    draw.glyphs = run.glyphs;
    scene.draw_glyphs(std::move(draw));
  }
  return {};
}

}  // namespace

// Builds one SceneLayer per frame layer and indexes each layer by id. It relies on the resource
// pointers staying valid while it runs.
PreparedResult<std::shared_ptr<const PreparedScene>> build_prepared_scene(const PreparedFrame& frame,
                                                                          const ResourcesById& resources,
                                                                          const NativeRasters* native_rasters) {
  FontBlobCache blobs;
  auto layers = std::make_shared<std::vector<std::shared_ptr<const SceneLayer>>>();
  layers->reserve(frame.layers.size());
  auto out = std::make_shared<PreparedScene>();
  out->layer_index.reserve(frame.layers.size());
  for (const raster::PreparedLayer& layer : frame.layers) {
    auto scene_layer = std::make_shared<SceneLayer>();
    if (const auto* content = std::get_if<raster::RasterContent>(&layer.content)) {
      const raster::PreparedResource* res = find(resources, content->source);
      const auto* image = res ? std::get_if<PreparedEncodedRaster>(res) : nullptr;
      if (!image) return unexpected(invalid("raster references a missing encoded source resource"));
      // The encoded source must have the raster's exact width and height.
      if (image->width != content->width || image->height != content->height)
        return unexpected(invalid("encoded source dimensions do not match the raster"));
      // Without a native raster map, pixels stay null and the layer is still built.
      if (native_rasters) {
        auto it = native_rasters->find(content->source);
        if (it == native_rasters->end() || !it->second)
          return unexpected(
              invalid(fmt::format("native raster source {} is not installed", content->source.to_string())));
        // Expected length is width·height·4 in 64 bits so large images cannot wrap; for example,
        // 3x2 needs 24 bytes.
        if (it->second->size() != std::uint64_t{content->width} * content->height * 4)
          return unexpected(invalid("native raster byte length does not match its dimensions"));
        scene_layer->pixels = it->second;
      }
      auto tiles = std::make_shared<std::vector<KeyedTile>>();
      tiles->reserve(content->tiles.size());
      // Each tile is paired with its key, derived from the source id and the tile.
      for (const raster::RasterTile& t : content->tiles) tiles->push_back({raster::raster_tile_key(content->source, t), t});
      scene_layer->tiles = std::move(tiles);
      scene_layer->source = content->source;
      scene_layer->raster_width = content->width;
      scene_layer->raster_height = content->height;
      // Raster layers still get an empty vector scene, so scene is never null.
      scene_layer->scene = std::make_shared<const raster::VectorScene>();
    } else {
      const auto& items = std::get<std::vector<raster::VectorItem>>(layer.content);
      auto source = std::make_shared<VectorSource>();
      // Collects font bytes for glyph runs whose font resolves. try_emplace keeps one entry per
      // font. A run with an unresolved font is skipped here and then rejected by draw_items below.
      for (const raster::VectorItem& item : items) {
        const auto* run = std::get_if<raster::PreparedGlyphRun>(&item);
        if (!run) continue;
        const raster::PreparedResource* res = find(resources, run->font);
        const auto* font = res ? std::get_if<PreparedFont>(res) : nullptr;
        if (font) source->fonts.try_emplace(run->font, font->bytes);
      }
      source->items = items;
      auto scene = std::make_shared<raster::VectorScene>();
      // Returns draw_items' error unchanged, abandoning the whole build.
      LURAFE_TRY(draw_items(*scene, items, resources, blobs));
      scene_layer->scene = std::move(scene);
      scene_layer->vector_source = std::move(source);
    }
    scene_layer->element_frame = layer.element_frame;
    scene_layer->opacity = layer.opacity;
    scene_layer->visible = layer.visible;
    scene_layer->geometry = std::make_shared<const std::vector<raster::Point>>(layer.geometry);
    scene_layer->id = layer.id;
    scene_layer->bounds = layer.bounds;
    scene_layer->local_bounds = layer.local_bounds;
    scene_layer->placement = layer.placement;
    scene_layer->kind = layer.kind;
    // Maps the id to the layer's position in layers; it is recorded before the push, so size() is
    // that position.
    out->layer_index[layer.id] = layers->size();
    layers->push_back(std::move(scene_layer));
  }
  out->layers = std::move(layers);
  out->serial = frame.serial;
  out->page = frame.page;
  out->origin = frame.origin;
  out->normalization = frame.normalization;
  out->width = frame.width;
  out->height = frame.height;
  return std::shared_ptr<const PreparedScene>(std::move(out));
}

// Takes the frame by value. The resource map points into frame.resources, so it is emptied before
// the list it points into.
PreparedResult<std::shared_ptr<const PreparedScene>> scene_for_prepared_frame(PreparedFrame frame,
                                                                               const NativeRasters* native_rasters) {
  LURAFE_TRY(raster::validate_prepared_frame(frame));
  ResourcesById resources;
  resources.reserve(frame.resources.size());
  for (const raster::PreparedResource& r : frame.resources) resources.emplace(raster::resource_id(r), &r);
  auto scene = build_prepared_scene(frame, resources, native_rasters);
  resources.clear();
  // The scene keeps what it needs through its own shared handles, so the frame's resource list can
  // be released.
  frame.resources.clear();
  return scene;
}

std::vector<CompositeLayer> composite_layers_for_scene(const PreparedScene& scene, std::uint32_t factor) {
  // Factor 0 is treated as 1.
  const double f = factor == 0 ? 1.0 : static_cast<double>(factor);
  // The normalization is scaled once, so every layer transform is that scaled matrix composed with
  // its placement.
  const Affine t = scene.normalization.scaled(f);
  std::vector<CompositeLayer> out;
  auto pending = std::make_shared<raster::VectorScene>();
  bool content = false;
  // Emits the pending overlay only when something has been appended, and starts a fresh one.
  auto flush = [&] {
    if (!content) return;
    out.push_back(CompositeVector{std::move(pending)});
    pending = std::make_shared<raster::VectorScene>();
    content = false;
  };
  if (!scene.layers) return out;
  for (const auto& layer : *scene.layers) {
    // A layer is drawn only when it is visible and its opacity is finite and positive, so NaN or 0
    // hides it.
    const bool drawn = layer->visible && std::isfinite(layer->opacity) && layer->opacity > 0;
    // Opacities above 1 are clamped; for example, 1.5 draws as 1 with no group.
    const float opacity = std::min(layer->opacity, 1.0f);
    // Vector layers have no tiles.
    if (!layer->tiles) {
      if (!drawn) continue;
      const Affine l = raster::compose(t, layer->placement);
      if (opacity >= 1) {
        pending->append(*layer->scene, l);
      } else {
        const raster::RectF& b = layer->local_bounds;
        // A translucent layer draws inside a group at its opacity, bounded by its local bounds
        // under the same transform as its content.
        pending->push_group(opacity, {b.x, b.y, b.width, b.height}, l);
        pending->append(*layer->scene, l);
        pending->pop_group();
      }
      content = true;
      continue;
    }
    // A raster layer ends the pending overlay even when it is not drawn itself.
    flush();
    if (!drawn) continue;
    CompositeRaster r;
    r.tiles = layer->tiles;
    r.source = layer->source;
    r.pixels = layer->pixels;
    r.width = layer->raster_width;
    r.height = layer->raster_height;
    r.transform = raster::compose(t, layer->placement);
    r.opacity = opacity;
    // The compositor is told these raster entries are not erasable.
    r.erasable = false;
    out.push_back(std::move(r));
  }
  // Emits the overlay of any trailing vector layers.
  flush();
  return out;
}

}  // namespace lurafe::rasterizer
