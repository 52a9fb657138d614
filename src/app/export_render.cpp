// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/export_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/codec.h"
#include "raster/prepared.h"
#include "rasterizer/native.h"
#include "runtime/pool.h"
#include "scene/components/component_access.h"
#include "scene/components/component_ops.h"
#include "render/frame.h"
#include "storage/blob_view.h"

namespace lurafe::app {
namespace {

using output::RenderFailure;
using record::EntityId;

// One device surface: the rasterizer draws at most this many pixels a side at once.
constexpr std::uint32_t kBand = 8192;

// Failures tagged with the stage they came from. A prepared-frame error keeps only its text.
RenderFailure renderer_failure(Error e) { return RenderFailure{RenderFailure::Stage::Renderer, std::move(e)}; }
RenderFailure rasterizer_failure(const raster::PreparedFrameError& e) {
  return RenderFailure{RenderFailure::Stage::Rasterizer, Error(e.to_string())};
}

// Raster layers and frames name entities by their raw UUID bytes.
Uuid uuid_of(const EntityId& id) { return id.bytes(); }

// `whole` drawn in bands no larger than one device surface: each band is the frame moved by the band's
// corner and cut to the band's size, its pixels copied into place.
Result<codec::Rgba8, RenderFailure> rasterize_in_bands(rasterizer::NativeRasterizer& rasterizer,
                                                       const raster::PreparedFrame& whole,
                                                       const rasterizer::NativeRasters& decoded) {
  // The output covers the whole frame, and each band fills its own rectangle. For a frame of
  // 10000x3000 there is one row of bands, since 3000 < 8192: x0 = 0 at 8192 wide, then x0 = 8192
  // at 1808 wide.
  codec::Rgba8 out(whole.width, whole.height);
  for (std::uint32_t y0 = 0; y0 < whole.height; y0 += kBand) {
    for (std::uint32_t x0 = 0; x0 < whole.width; x0 += kBand) {
      const std::uint32_t bw = std::min(kBand, whole.width - x0);
      const std::uint32_t bh = std::min(kBand, whole.height - y0);
      // Each band copies the whole frame with all its layers and resources. Only its size and its
      // normalization change: the extra translation by (-x0, -y0) moves the band's corner to the
      // surface origin.
      raster::PreparedFrame band = whole;
      band.width = bw;
      band.height = bh;
      band.normalization = raster::compose(raster::Affine::translation(-static_cast<double>(x0), -static_cast<double>(y0)),
                                           whole.normalization);
      auto scene = rasterizer::scene_for_prepared_frame(std::move(band), &decoded);
      if (!scene) return unexpected(rasterizer_failure(scene.error()));
      // Each band is drawn at scale 1 with the Lanczos3 downsample filter.
      auto image = rasterizer.render_frame_rgba(*scene, 1, rasterizer::DownsampleFilter::Lanczos3);
      if (!image) return unexpected(rasterizer_failure(image.error()));
      // The band's pixels are read as rows of exactly bw * 4 bytes, and each row is copied to
      // column x0 of row y0 + y in the output.
      const std::vector<std::uint8_t>& px = image->image.pixels;
      for (std::uint32_t y = 0; y < bh; ++y)
        std::memcpy(out.pixel(x0, y0 + y), px.data() + std::size_t{y} * bw * 4, std::size_t{bw} * 4);
    }
  }
  return out;
}

// A raster the page draws: its encoded image and where it goes.
struct Source {
  // The layer this raster is drawn for: the page itself for its picture, or a child raster layer.
  EntityId entity;
  raster::PreparedEncodedRaster image;
  bool visible = true;
  float opacity = 1;
};

// A page drawn from its source picture and its raster layers only, with no lettering. It keeps
// each raster's encoded bytes and decodes them again on every draw.
class SourceLayerPage final : public output::RenderedPage {
 public:
  SourceLayerPage(EntityId page, std::uint32_t width, std::uint32_t height, std::vector<Source> sources,
                  std::vector<output::RenderedLayer> layers, std::shared_ptr<rasterizer::NativeRasterizer> rasterizer)
      : page_(page),
        width_(width),
        height_(height),
        sources_(std::move(sources)),
        layers_(std::move(layers)),
        rasterizer_(std::move(rasterizer)) {}

  const EntityId& page() const noexcept override { return page_; }
  std::uint32_t width() const noexcept override { return width_; }
  std::uint32_t height() const noexcept override { return height_; }
  const std::vector<output::RenderedLayer>& layers() const noexcept override { return layers_; }

  // All sources are drawn in their stored order, each with its own visibility and opacity.
  Result<codec::Rgba8, RenderFailure> rasterize() const override {
    std::vector<const Source*> all;
    for (const Source& s : sources_) all.push_back(&s);
    return draw(all, false, 0, 0, width_, height_);
  }

  // A single layer is drawn shown and fully opaque, even when it is hidden on the page. An entity
  // that is not among the sources gives an empty optional, not an error.
  Result<std::optional<output::LayerRaster>, RenderFailure> rasterize_layer(const EntityId& entity) const override {
    for (const Source& s : sources_) {
      if (s.entity != entity) continue;
      // Every raster here covers the page, so its crop is the page.
      auto image = draw({&s}, true, 0, 0, width_, height_);
      if (!image) return unexpected(std::move(image).error());
      return std::optional<output::LayerRaster>(output::LayerRaster{std::move(image).value(), 0, 0});
    }
    return std::optional<output::LayerRaster>();
  }

 private:
  // Every layer's quad and bounds cover the whole page, while local_bounds is the picture's own
  // size.
  raster::PreparedLayer layer_of(const Source& s, bool force_visible) const {
    raster::PreparedLayer l;
    l.id = uuid_of(s.entity);
    const auto w = static_cast<float>(width_);
    const auto h = static_cast<float>(height_);
    l.geometry = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    l.bounds = {0, 0, w, h};
    l.local_bounds = {0, 0, static_cast<float>(s.image.width), static_cast<float>(s.image.height)};
    l.visible = force_visible || s.visible;
    l.opacity = force_visible ? 1.0f : s.opacity;
    l.kind = raster::LayerKind::Raster;
    // A picture of another size than the page is stretched over it.
    if (s.image.width != width_ || s.image.height != height_)
      l.placement = raster::Affine{static_cast<double>(width_) / s.image.width, 0, 0,
                                   static_cast<double>(height_) / s.image.height, 0, 0};
    l.content = raster::RasterContent{s.image.id, s.image.width, s.image.height,
                                      raster::canonical_tiles(s.image.width, s.image.height)};
    return l;
  }

  // The sources over a transparent page, in bands no larger than one device surface.
  Result<codec::Rgba8, RenderFailure> draw(const std::vector<const Source*>& sources, bool force_visible,
                                           std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                           std::uint32_t height) const {
    // Decoded for this drawing only: a page's pixels are not held between drawings.
    rasterizer::NativeRasters decoded;
    // The decoded map is keyed by image id, so a picture used by several sources is decoded and
    // listed as a resource only once. Each source still adds its own layer.
    std::vector<raster::PreparedLayer> layers;
    std::vector<raster::PreparedResource> resources;
    for (const Source* s : sources) {
      if (!decoded.contains(s->image.id)) {
        auto image = codec::decode(*s->image.bytes);
        if (!image) return unexpected(renderer_failure(Error(
                          fmt::format("failed to decode the image of {}", s->entity.to_string()), image.error())));
        codec::Rgba8 rgba = codec::to_rgba8(*image);
        // The size read from the header when the page was rendered must match the decoded size.
        // Otherwise the layer's content and the pixels would disagree, so the draw fails instead.
        if (rgba.width() != s->image.width || rgba.height() != s->image.height)
          return unexpected(renderer_failure(
              Error(fmt::format("the image of {} does not have the size it was stored with", s->entity.to_string()))));
        decoded.emplace(s->image.id, std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba.vector())));
        resources.push_back(s->image);
      }
      layers.push_back(layer_of(*s, force_visible));
    }
    raster::PreparedFrame whole;
    whole.page = uuid_of(page_);
    whole.width = width;
    whole.height = height;
    // The translation moves the requested area's corner to the origin. Both callers here pass 0,
    // 0, so it is the identity translation.
    whole.normalization = raster::Affine::translation(-static_cast<double>(left), -static_cast<double>(top));
    whole.layers = std::move(layers);
    whole.resources = std::move(resources);
    return rasterize_in_bands(*rasterizer_, whole, decoded);
  }

  EntityId page_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<Source> sources_;
  std::vector<output::RenderedLayer> layers_;
  std::shared_ptr<rasterizer::NativeRasterizer> rasterizer_;
};

// The page's size in whole pixels, with the renderer's limits.
Result<std::pair<std::uint32_t, std::uint32_t>, Error> page_pixels(const scene::Page& page) {
  // Page sizes are rounded up to whole pixels, so 1000.2 x 1500 becomes 1001 x 1500. Zero,
  // negative, infinite and NaN sizes are rejected first.
  if (!std::isfinite(page.width) || !std::isfinite(page.height) || page.width <= 0 || page.height <= 0)
    return unexpected(Error("page dimensions must be finite and positive"));
  const double w = std::ceil(page.width);
  const double h = std::ceil(page.height);
  // The range is checked before the cast, since converting a double above the u32 range is
  // undefined behaviour.
  if (w > 4294967295.0 || h > 4294967295.0) return unexpected(Error("page dimensions exceed u32"));
  const auto pw = static_cast<std::uint32_t>(w);
  const auto ph = static_cast<std::uint32_t>(h);
  // A page must be a valid surface and hold at most 268435456 pixels. The product is taken in 64
  // bits so it cannot wrap.
  if (!raster::valid_surface(pw, ph) || std::uint64_t{pw} * ph > 268435456u)
    return unexpected(Error(fmt::format("page surface {}x{} exceeds renderer limits", pw, ph)));
  return std::pair{pw, ph};
}

class SourceLayerRenderer final : public output::PageRenderer {
 public:
  explicit SourceLayerRenderer(RasterizerSource rasterizer) : rasterizer_(std::move(rasterizer)) {}

  // Preparing only obtains the rasterizer, so a missing rasterizer shows up before any page is
  // rendered.
  runtime::Task<Result<void, Error>> prepare() override {
    auto made = co_await rasterizer_();
    if (!made) co_return unexpected(std::move(made).error());
    co_return Result<void, Error>{};
  }

  runtime::Task<Result<output::RenderedPagePtr, Error>> render(session::SnapshotPtr snapshot, EntityId page,
                                                               std::string language) override {
    (void)language;  // no lettering is drawn yet
    auto made = co_await rasterizer_();
    if (!made) co_return unexpected(std::move(made).error());
    auto ref = snapshot->page_ref(page);
    if (!ref) co_return unexpected(ref.error().to_error());
    auto component = ref->page();
    if (!component) co_return unexpected(component.error().to_error());
    auto size = page_pixels(*component);
    if (!size) co_return unexpected(std::move(size).error());

    // The picture, then the page's raster layers in drawing order.
    struct Wanted {
      EntityId entity;
      record::BlobId blob;
      std::string media_type;
      output::ImageVisual visual;
      bool visible = true;
      float opacity = 1;
    };
    std::vector<Wanted> wanted;
    auto picture = snapshot->asset(page, "source");
    if (!picture) co_return unexpected(picture.error().to_error());
    // The page's own picture comes first, with no name and visual kind 0. Child layers get kind 1
    // for cleanup and kind 2 otherwise. Children without a raster component or without a "source"
    // asset are skipped. A child without a visibility component stays visible at full opacity.
    if (*picture) wanted.push_back({page, (*picture)->blob, (*picture)->media_type, {std::nullopt, 0}, true, 1});
    auto children = snapshot->children(page);
    if (!children) co_return unexpected(children.error().to_error());
    for (const EntityId& child : *children) {
      auto layer = scene::read_layer_raster(*snapshot, child);
      if (!layer) co_return unexpected(layer.error().to_error());
      if (!*layer) continue;
      auto asset = snapshot->asset(child, "source");
      if (!asset) co_return unexpected(asset.error().to_error());
      if (!*asset) continue;
      auto visibility = scene::read_visibility(*snapshot, child);
      if (!visibility) co_return unexpected(visibility.error().to_error());
      const std::uint8_t kind = (*layer)->kind == scene::RasterLayerKind::Cleanup ? 1 : 2;
      Wanted w{child, (*asset)->blob, (*asset)->media_type, {(*layer)->name, kind}, true, 1};
      if (*visibility) {
        w.visible = (*visibility)->visible;
        w.opacity = (*visibility)->opacity;
      }
      wanted.push_back(std::move(w));
    }

    // Blobs are read one at a time in wanted order, so sources and layers keep the drawing order.
    storage::BlobViewPtr view = session::storage_blobs(*snapshot).view;
    std::vector<Source> sources;
    std::vector<output::RenderedLayer> layers;
    for (const Wanted& w : wanted) {
      auto reading = storage::read_blob(view, w.blob);  // a named task (g++ 12)
      auto bytes = co_await std::move(reading);
      if (!bytes) co_return unexpected(bytes.error().to_error());
      // Sized from the header alone; the pixels are decoded only when the page is drawn.
      auto resource_of = [&bytes, &w]() -> Result<raster::PreparedEncodedRaster, Error> {
        auto format = codec::sniff(bytes->span());
        if (!format)
          return unexpected(Error(fmt::format("failed to decode image blob {}", w.blob.to_string()),
                                  Error("unrecognised image format")));
        auto info = codec::probe(bytes->span(), *format);
        if (!info) return unexpected(Error(fmt::format("failed to decode image blob {}", w.blob.to_string()), info.error()));
        // The blob's bytes are copied into a shared vector that the resource keeps, and later
        // draws decode from it.
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes->span().begin(), bytes->span().end());
        // An empty media type is passed on as application/octet-stream.
        const std::string media = w.media_type.empty() ? std::string("application/octet-stream") : w.media_type;
        auto r = raster::encoded_raster_resource(media, info->width, info->height, std::move(shared));
        if (!r) return unexpected(Error(r.error().to_string()));
        return std::move(r).value();
      };
      auto resource = co_await runtime::compute(std::move(resource_of));
      if (!resource) co_return unexpected(std::move(resource).error());
      sources.push_back(Source{w.entity, std::move(resource).value(), w.visible, w.opacity});
      layers.push_back(output::RenderedLayer{w.entity, w.visual, w.visible});
    }
    // The page keeps the rasterizer the source returned, so later draws need no further await.
    co_return std::make_shared<const SourceLayerPage>(page, size->first, size->second, std::move(sources),
                                                      std::move(layers), *made);
  }

 private:
  RasterizerSource rasterizer_;
};


// A page as the renderer made it.
class LetteredPage final : public output::RenderedPage {
 public:
  // A page as the lettering renderer produced it. It holds the shared frame and draws it again on
  // each rasterize call.
  LetteredPage(render::SharedFrame frame, std::vector<output::RenderedLayer> layers,
               std::shared_ptr<rasterizer::NativeRasterizer> rasterizer)
      : frame_(std::move(frame)), layers_(std::move(layers)), rasterizer_(std::move(rasterizer)) {}

  const EntityId& page() const noexcept override { return frame_->page; }
  std::uint32_t width() const noexcept override { return frame_->width; }
  std::uint32_t height() const noexcept override { return frame_->height; }
  const std::vector<output::RenderedLayer>& layers() const noexcept override { return layers_; }

  Result<codec::Rgba8, RenderFailure> rasterize() const override { return draw(*frame_); }

  // The layer's own frame and its origin on the page come from the rendered frame. An entity with
  // no visual layer gives an empty optional.
  Result<std::optional<output::LayerRaster>, RenderFailure> rasterize_layer(const EntityId& entity) const override {
    auto crop = frame_->visual_layer_frame(entity);
    if (!crop) return unexpected(renderer_failure(crop.error().to_error()));
    if (!*crop) return std::optional<output::LayerRaster>();
    auto image = draw(**crop);
    if (!image) return unexpected(std::move(image).error());
    return std::optional<output::LayerRaster>(output::LayerRaster{std::move(image).value(), (*crop)->origin.x, (*crop)->origin.y});
  }

 private:
  // The frame in bands no larger than one device surface; its pictures decoded for this drawing only.
  Result<codec::Rgba8, RenderFailure> draw(const render::RenderedFrame& frame) const {
    // The frame's pictures are decoded on each call, then copied into the rasterizer's map of
    // decoded pixels.
    auto decoded = render::decode_frame_rasters(frame);
    if (!decoded) return unexpected(renderer_failure(decoded.error().to_error()));
    rasterizer::NativeRasters native(decoded->begin(), decoded->end());
    return rasterize_in_bands(*rasterizer_, *frame.prepared, native);
  }

  render::SharedFrame frame_;
  std::vector<output::RenderedLayer> layers_;
  std::shared_ptr<rasterizer::NativeRasterizer> rasterizer_;
};

std::uint32_t packed(const render::Color& c) {
  // Channel 0 goes in the lowest byte, so {0x11, 0x22, 0x33, 0x44} packs to 0x44332211.
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}

// What each layer of the frame shows, for the exports that name or rebuild layers.
Result<std::vector<output::RenderedLayer>, Error> visuals_of(const render::RenderedFrame& frame,
                                                             const scene::SceneSnapshot& snapshot) {
  // Text layers get a text visual. Other layers, except the page's own, get an image visual: kind
  // 1 for cleanup rasters, 2 for other rasters, 3 when the entity has no raster component. The
  // page's own layer keeps a default image visual.
  std::vector<output::RenderedLayer> out;
  for (const render::SharedLayer& layer : *frame.layers) {
    output::RenderedLayer r{layer->entity, output::ImageVisual{}, layer->visible};
    if (const auto* text = std::get_if<render::TextDescriptor>(&layer->content)) {
      output::TextVisual v;
      v.text = text->text;
      v.families = text->face_names;
      v.x = text->area_rect.x;
      v.y = text->area_rect.y;
      v.width = text->area_rect.width;
      v.height = text->area_rect.height;
      v.font_size = text->font_size;
      v.color = packed(text->color);
      v.rotation = text->angle;
      v.vertical = text->vertical;
      // Any alignment above 2 is sent out as 0.
      v.alignment = text->alignment > 2 ? 0 : text->alignment;  // justified text starts at the left
      r.visual = std::move(v);
    } else if (layer->entity != frame.page) {
      auto raster_layer = scene::read_layer_raster(snapshot, layer->entity);
      if (!raster_layer) return unexpected(raster_layer.error().to_error());
      if (*raster_layer) {
        const std::uint8_t kind = (*raster_layer)->kind == scene::RasterLayerKind::Cleanup ? 1 : 2;
        r.visual = output::ImageVisual{(*raster_layer)->name, kind};
      } else {
        r.visual = output::ImageVisual{std::nullopt, 3};
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

class LetteringRenderer final : public output::PageRenderer {
 public:
  LetteringRenderer(render::Renderer renderer, RasterizerSource rasterizer)
      : renderer_(std::move(renderer)), rasterizer_(std::move(rasterizer)) {}

  runtime::Task<Result<void, Error>> prepare() override {
    auto made = co_await rasterizer_();
    if (!made) co_return unexpected(std::move(made).error());
    co_return Result<void, Error>{};
  }

  runtime::Task<Result<output::RenderedPagePtr, Error>> render(session::SnapshotPtr snapshot, EntityId page,
                                                               std::string language) override {
    // The rasterizer is obtained before rendering, so a missing one fails without rendering the
    // page.
    auto made = co_await rasterizer_();
    if (!made) co_return unexpected(std::move(made).error());
    auto rendering = renderer_.render(page, snapshot, std::move(language));
    auto frame = co_await std::move(rendering);
    if (!frame) co_return unexpected(frame.error().to_error());
    auto visuals = visuals_of(**frame, *snapshot);
    if (!visuals) co_return unexpected(std::move(visuals).error());
    co_return std::make_shared<const LetteredPage>(std::move(frame).value(), std::move(visuals).value(), *made);
  }

 private:
  render::Renderer renderer_;
  RasterizerSource rasterizer_;
};

}  // namespace

RasterizerSource desktop_rasterizer(desktop::Desktop& desktop) {
  // The source holds a pointer to the desktop, so the desktop must outlive the source and every
  // renderer built from it.
  return [desktop = &desktop] { return desktop->native_rasterizer(); };
}

std::shared_ptr<output::PageRenderer> make_source_layer_renderer(RasterizerSource rasterizer) {
  return std::make_shared<SourceLayerRenderer>(std::move(rasterizer));
}

std::shared_ptr<output::PageRenderer> make_lettering_renderer(render::Renderer renderer, RasterizerSource rasterizer) {
  return std::make_shared<LetteringRenderer>(std::move(renderer), std::move(rasterizer));
}

std::shared_ptr<output::PageRenderer> page_renderer(desktop::Desktop& desktop) {
  // Pages are lettered only when the desktop has a renderer; otherwise only source pictures and
  // raster layers are drawn.
  if (const std::optional<render::Renderer>& renderer = desktop.renderer())
    return make_lettering_renderer(*renderer, desktop_rasterizer(desktop));
  return make_source_layer_renderer(desktop_rasterizer(desktop));
}

}  // namespace lurafe::app
