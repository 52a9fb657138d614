/*
 * Turns a page surface and its retained nodes into a RenderedFrame and the PreparedFrame a raster
 * backend draws. assemble pairs each page layer with its node, derives the placement transform and
 * page-space bounds, gathers notices and builds an entity-to-layer index. build_prepared_frame
 * flattens those layers and lists each shared resource once. visual_layer_frame crops a frame to
 * one layer, restamp gives a frame a new serial without rebuilding it, and decode_frame_rasters
 * decodes each distinct image raster the frame references.
 */
#include "render/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "codec/codec.h"
#include "runtime/map_collect.h"
#include "runtime/pool.h"

namespace lurafe::render {

namespace {

// Converts degrees to the radians std::cos and std::sin take.
constexpr double kDegrees = 0.017453292519943295;
constexpr double kTiny = 2.220446049250313e-16;

// Clamps to [0,1], so 1.5 gives 1 and −0.2 gives 0. The negated comparison also maps NaN to 0.
float unit_interval(float v) {
  if (!(v > 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

// Applies the affine in (a,b,c,d,e,f) form: x' = a·x + c·y + e, y' = b·x + d·y + f.
raster::Point apply(const raster::Affine& m, double x, double y) {
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// Narrows the double geometry to f32 for the element frame.
std::optional<raster::ElementFrame> stored_frame(double x, double y, double w, double h, double angle) {
  raster::ElementFrame f{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                         static_cast<float>(angle)};
  return f;
}

}  // namespace

// Scales content of content_width × content_height onto the rect and moves it to the rect's
// origin. A 200 × 100 raster in a 400 × 50 rect at (10,20) gets scales 2 and 0.5 and the
// translation (10,20). The rect's angle is not used.
raster::Affine image_transform(const LayerRect& rect, float content_width, float content_height) {
  return raster::Affine{static_cast<double>(rect.width) / content_width, 0, 0,
                        static_cast<double>(rect.height) / content_height, rect.x, rect.y};
}

// Rotates the local box (0,0)–(w,h) by rect.angle degrees about its centre. The translation is
// chosen so that (w/2, h/2) lands on (cx, cy). At angle 0 the transform is a plain translation by
// (x, y).
raster::Affine text_transform(const LayerRect& rect) {
  const double t = static_cast<double>(rect.angle) * kDegrees;
  const double c = std::cos(t), s = std::sin(t);
  const double w = rect.width, h = rect.height;
  const double cx = rect.x + w / 2, cy = rect.y + h / 2;
  return raster::Affine{c, s, -s, c, cx - c * w / 2 + s * h / 2, cy - s * w / 2 - c * h / 2};
}

// Returns the axis-aligned box of the four transformed corners. A 10 × 20 box turned 90° gives 20
// × 10.
RectF transformed_bounds(const raster::Affine& m, const RectF& r) {
  const raster::Point corners[4] = {apply(m, r.x, r.y), apply(m, r.x + r.width, r.y),
                                    apply(m, r.x + r.width, r.y + r.height), apply(m, r.x, r.y + r.height)};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const raster::Point& p : corners) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return RectF{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)};
}

// Only text layers get an element frame. The sources are tried in order: the turned local area,
// then the page-space area, then the page-space text box, then the layer's polygon.
std::optional<raster::ElementFrame> element_bounds(const RenderedLayer& layer) {
  const auto* text = std::get_if<TextDescriptor>(&layer.content);
  if (!text) return std::nullopt;
  // Turned lettering: its own area about its centre on the page (the page-space rectangle is the turned
  // area's bounding box, larger than the box the reader turned).
  if (text->angle != 0 && std::isfinite(text->angle) && text->area_local.width > 0 && text->area_local.height > 0) {
    const RectF& a = text->area_local;
    // Only the area's centre is mapped to the page. The frame keeps the area's unturned size
    // together with the angle.
    const raster::Point c = apply(layer.transform, a.x + a.width / 2.0, a.y + a.height / 2.0);
    return stored_frame(c.x - a.width / 2.0, c.y - a.height / 2.0, a.width, a.height, text->angle);
  }
  if (text->area_rect.width > 0 && text->area_rect.height > 0)
    return stored_frame(text->area_rect.x, text->area_rect.y, text->area_rect.width, text->area_rect.height, text->angle);
  if (text->text_rect.width > 0 && text->text_rect.height > 0)
    return stored_frame(text->text_rect.x, text->text_rect.y, text->text_rect.width, text->text_rect.height, text->angle);
  // Any non-finite polygon point gives no frame.
  const std::vector<scene::Point>& points = layer.geometry.polygon;
  if (points.empty()) return std::nullopt;
  for (const scene::Point& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  // A quadrilateral with two non-degenerate first sides is read as a turned rectangle. Its centre
  // is the mean of the corners, its width and height are the first and second sides, and its angle
  // is the first side's direction in degrees.
  if (points.size() == 4) {
    const double s1 = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
    const double s2 = std::hypot(points[2].x - points[1].x, points[2].y - points[1].y);
    if (s1 > kTiny && s2 > kTiny) {
      const double cx = (points[0].x + points[1].x + points[2].x + points[3].x) / 4;
      const double cy = (points[0].y + points[1].y + points[2].y + points[3].y) / 4;
      const double angle = std::atan2(points[1].y - points[0].y, points[1].x - points[0].x) * (180.0 / M_PI);
      return stored_frame(cx - s1 / 2, cy - s2 / 2, s1, s2, angle);
    }
  }
  // Otherwise the frame is the polygon's bounding box at angle 0, provided it has positive extent
  // on both axes.
  double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
  for (const scene::Point& p : points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  if (x1 - x0 > kTiny && y1 - y0 > kTiny) return stored_frame(x0, y0, x1 - x0, y1 - y0, 0);
  return std::nullopt;
}

// Copies each layer into its prepared form, in order. The listed set keeps each resource id once
// in frame.resources, in the order first met.
raster::PreparedFrame build_prepared_frame(std::uint64_t revision, const record::EntityId& page, std::uint32_t width,
                                           std::uint32_t height, raster::Origin origin,
                                           const raster::Affine& transform, const std::vector<SharedLayer>& layers) {
  raster::PreparedFrame frame;
  frame.serial = revision;
  frame.page = page.bytes();
  frame.width = width;
  frame.height = height;
  frame.origin = origin;
  frame.normalization = transform;
  frame.layers.reserve(layers.size());
  std::set<raster::ResourceId> listed;
  for (const SharedLayer& shared : layers) {
    const RenderedLayer& layer = *shared;
    const RetainedNode& node = *layer.node;
    raster::PreparedLayer out;
    out.id = layer.entity.bytes();
    out.geometry.reserve(layer.geometry.polygon.size());
    for (const scene::Point& p : layer.geometry.polygon) out.geometry.push_back({p.x, p.y});
    out.bounds = {layer.bounds.x, layer.bounds.y, layer.bounds.width, layer.bounds.height};
    const RectF local = node.content_rect();
    out.local_bounds = {local.x, local.y, local.width, local.height};
    out.visible = layer.visible;
    // Opacity is clamped to [0,1], and NaN becomes 0.
    out.opacity = unit_interval(layer.opacity);
    out.placement = layer.transform;
    if (const auto* image = std::get_if<ImageNode>(&node.output)) {
      const raster::PreparedEncodedRaster& r = image->raster;
      out.kind = raster::LayerKind::Raster;
      out.content = raster::RasterContent{r.id, r.width, r.height, raster::canonical_tiles(r.width, r.height)};
      if (listed.insert(r.id).second) frame.resources.emplace_back(r);
    } else {
      // A node that is not an ImageNode must hold RenderedText; std::get throws otherwise.
      const RenderedText& text = std::get<RenderedText>(node.output);
      out.kind = raster::LayerKind::Vector;
      std::vector<raster::VectorItem> items;
      // Glyph runs and font resources are optional. When absent they give no items and no
      // resources.
      if (text.glyph_runs) {
        items.reserve(text.glyph_runs->size());
        for (const raster::PreparedGlyphRun& run : *text.glyph_runs) items.emplace_back(run);
      }
      out.content = std::move(items);
      if (text.font_resources)
        for (const raster::PreparedFont& font : *text.font_resources)
          if (listed.insert(font.id).second) frame.resources.emplace_back(font);
    }
    out.element_frame = element_bounds(layer);
    frame.layers.push_back(std::move(out));
  }
  return frame;
}

// Pairs surface.layers[i] with nodes[i], only up to the shorter list. Image layers are scaled from
// the node's content size into the layer rect. Text layers get the turned placement and keep their
// text, faces, and area in both page and local space.
RendererResult<SharedFrame> RenderedFrame::assemble(PageSurface surface, const std::vector<SharedNode>& nodes,
                                                    RenderCounts counts) {
  const std::size_t n = std::min(surface.layers.size(), nodes.size());
  auto layers = std::make_shared<std::vector<SharedLayer>>();
  layers->reserve(n);
  // Notices start with the surface's own, followed by each node's notices in layer order.
  auto notices = std::make_shared<std::vector<FrameNotice>>(std::move(surface.notices));
  for (std::size_t i = 0; i < n; ++i) {
    PageLayer& page_layer = surface.layers[i];
    const SharedNode& node = nodes[i];
    auto layer = std::make_shared<RenderedLayer>();
    const RectF content = node->content_rect();
    if (auto* image = std::get_if<ImageSource>(&page_layer.content)) {
      layer->transform = image_transform(page_layer.rect, content.width, content.height);
      layer->content = std::move(*image);
    } else {
      const auto* rendered = std::get_if<RenderedText>(&node->output);
      // A text layer needs both the node's RenderedText and the page layer's text description.
      if (!rendered || !page_layer.text) panic("text descriptor must build text metadata");
      layer->transform = text_transform(page_layer.rect);
      TextDescriptor d;
      d.text = page_layer.text->text;
      d.face_names = rendered->face_names;
      d.language = page_layer.text->language;
      d.text_rect = transformed_bounds(layer->transform, rendered->frame);
      d.area_rect = transformed_bounds(layer->transform, rendered->area);
      d.area_local = rendered->area;
      d.font_size = rendered->fitted_size;
      d.color = rendered->fill_color;
      d.angle = page_layer.text->angle;
      d.vertical = page_layer.text->vertical;
      d.alignment = page_layer.text->alignment;
      layer->content = std::move(d);
    }
    // The node's content rectangle under the chosen transform gives the page-space bounds.
    layer->bounds = transformed_bounds(layer->transform, content);
    notices->insert(notices->end(), node->notices().begin(), node->notices().end());
    layer->geometry = std::move(page_layer.geometry);
    layer->opacity = page_layer.opacity;
    layer->visible = page_layer.visible;
    layer->path = std::move(page_layer.path);
    layer->node = node;
    layer->deps = std::move(page_layer.deps);
    layer->entity = page_layer.entity;
    layers->push_back(std::move(layer));
  }
  auto index = std::make_shared<std::map<record::EntityId, std::size_t>>();
  // emplace keeps the first index when two layers share an entity.
  for (std::size_t i = 0; i < layers->size(); ++i) index->emplace((*layers)[i]->entity, i);

  auto frame = std::make_shared<RenderedFrame>();
  frame->prepared = std::make_shared<const raster::PreparedFrame>(build_prepared_frame(
      surface.revision, surface.page, surface.width, surface.height, {0, 0}, raster::Affine::identity(), *layers));
  frame->language = std::move(surface.language);
  frame->layers = std::move(layers);
  frame->element_index = std::move(index);
  frame->deps = std::move(surface.deps);
  frame->notices = std::move(notices);
  frame->revision = surface.revision;
  frame->page = surface.page;
  frame->counts = counts;
  frame->width = surface.width;
  frame->height = surface.height;
  return SharedFrame(std::move(frame));
}

// Returns nullptr when the frame has no index or the element is not in it. An index entry past the
// layer list panics.
SharedLayer RenderedFrame::layer_of(const record::EntityId& element) const {
  if (!element_index || element_index->empty()) return nullptr;
  auto it = element_index->find(element);
  if (it == element_index->end()) return nullptr;
  if (!layers || it->second >= layers->size()) panic("frame element index names a layer outside the frame");
  return (*layers)[it->second];
}

RendererResult<SharedFrame> RenderedFrame::visual_layer_frame(const record::EntityId& element) const {
  SharedLayer layer = layer_of(element);
  // An element without a layer gives a successful but empty frame.
  if (!layer) return SharedFrame();
  const RectF b = layer->bounds;
  // The bounds must be finite and non-negative before they are turned into a pixel crop.
  if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height) ||
      b.width < 0 || b.height < 0)
    return unexpected(RendererError::invalid_input(
        fmt::format("visual layer bounds are not finite for entity {}", element.to_string())));
  // The crop is snapped outward to whole pixels. For example, x 10.4 with width 5.2 gives x0 10
  // and x1 16, so the crop is 6 wide.
  const double x0 = std::floor(static_cast<double>(b.x));
  const double y0 = std::floor(static_cast<double>(b.y));
  const double x1 = std::ceil(static_cast<double>(b.x) + b.width);
  const double y1 = std::ceil(static_cast<double>(b.y) + b.height);
  // Each edge must fit the i32 origin.
  for (double v : {x0, y0, x1, y1})
    if (v < -2147483648.0 || v > 2147483647.0)
      return unexpected(RendererError::invalid_input("visual layer crop origin exceeds i32"));
  // The crop is at least one pixel each way and must stay within the page side and pixel limits.
  const double w = std::max(1.0, x1 - x0);
  const double h = std::max(1.0, y1 - y0);
  if (w > kMaxPageSide || h > kMaxPageSide || w * h > static_cast<double>(kMaxPagePixels))
    return unexpected(RendererError::invalid_input(
        fmt::format("cropped surface {}x{} exceeds renderer limits", static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))));
  // The cropped copy is drawn fully opaque and visible whatever its page settings. The shared
  // layer itself is left unchanged.
  auto copy = std::make_shared<RenderedLayer>(*layer);
  copy->opacity = 1.0f;
  copy->visible = true;
  auto layers = std::make_shared<std::vector<SharedLayer>>(1, std::move(copy));
  const raster::Origin origin{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)};
  // The translation moves the crop's top-left to (0,0), and the origin records where it sits on
  // the page.
  const raster::Affine transform = raster::Affine::translation(-x0, -y0);
  const auto width = static_cast<std::uint32_t>(w);
  const auto height = static_cast<std::uint32_t>(h);
  auto frame = std::make_shared<RenderedFrame>();
  frame->prepared = std::make_shared<const raster::PreparedFrame>(
      build_prepared_frame(revision, page, width, height, origin, transform, *layers));
  frame->language = language;
  frame->layers = std::move(layers);
  frame->element_index = std::make_shared<const std::map<record::EntityId, std::size_t>>(
      std::map<record::EntityId, std::size_t>{{element, 0}});
  frame->deps = deps;
  frame->notices = notices;
  frame->revision = revision;
  frame->page = page;
  frame->counts = counts;
  frame->origin = origin;
  frame->transform = transform;
  frame->width = width;
  frame->height = height;
  return SharedFrame(std::move(frame));
}

// Copies the frame with the new revision and counts, while the layers, index, deps and notices
// stay shared. The prepared frame is held as const, so it is copied to change its serial.
SharedFrame RenderedFrame::restamp(std::uint64_t new_revision, RenderCounts new_counts) const {
  auto frame = std::make_shared<RenderedFrame>(*this);
  if (prepared) {
    auto copy = std::make_shared<raster::PreparedFrame>(*prepared);
    copy->serial = new_revision;
    frame->prepared = std::move(copy);
  }
  frame->revision = new_revision;
  frame->counts = new_counts;
  return frame;
}

// Collects image layers whose node holds an ImageNode, one entry per raster id. Each is decoded to
// RGBA8 through map_collect.
RendererResult<NativeRasterMap> decode_frame_rasters(const RenderedFrame& frame) {
  struct Wanted {
    record::BlobId blob;
    const raster::PreparedEncodedRaster* raster;
  };
  std::vector<Wanted> wanted;
  std::set<raster::ResourceId> seen;
  if (frame.layers) {
    for (const SharedLayer& layer : *frame.layers) {
      const auto* source = std::get_if<ImageSource>(&layer->content);
      const auto* image = layer->node ? std::get_if<ImageNode>(&layer->node->output) : nullptr;
      if (!source || !image || !seen.insert(image->raster.id).second) continue;
      wanted.push_back(Wanted{source->blob, &image->raster});
    }
  }
  using Decoded = std::pair<raster::ResourceId, raster::SharedBytes>;
  auto decoded = runtime::map_collect(std::span<Wanted>(wanted), [](const Wanted& w, std::size_t) -> RendererResult<Decoded> {
    const raster::PreparedEncodedRaster& r = *w.raster;
    // A raster without bytes is decoded from an empty span.
    auto image = codec::decode(r.bytes ? std::span<const std::uint8_t>(*r.bytes) : std::span<const std::uint8_t>());
    if (!image) return unexpected(RendererError::image(w.blob, std::move(image).error()));
    codec::Rgba8 rgba = codec::to_rgba8(*image);
    // The decoded size must equal the size the raster declares, or the blob is reported as invalid
    // input.
    if (rgba.width() != r.width || rgba.height() != r.height)
      return unexpected(RendererError::invalid_input(fmt::format("blob {} decoded as {}x{}, expected ({}, {})",
                                                                 w.blob.to_string(), rgba.width(), rgba.height(),
                                                                 r.width, r.height)));
    return Decoded{r.id, std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba.vector()))};
  });
  // A failed decode fails the whole map with that error.
  if (!decoded) return unexpected(std::move(decoded).error());
  NativeRasterMap out;
  for (Decoded& d : *decoded) out.emplace(d.first, std::move(d.second));
  return out;
}

// Runs decode_frame_rasters through runtime::compute. The SharedFrame parameter lives in the
// coroutine, keeping the frame alive while the job reads it.
runtime::Task<RendererResult<NativeRasterMap>> decode_frame_rasters_async(SharedFrame frame) {
  auto job = [&frame] { return decode_frame_rasters(*frame); };
  co_return co_await runtime::compute(job);
}

}  // namespace lurafe::render
