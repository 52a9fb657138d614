/*
 * Renders on the processor: `supersample` checks the surface and multiplies it by the clamped
 * factor, and `acquire_target` reuses a pooled buffer of that exact size or makes one with rows
 * padded to 256 bytes. The compositor or the vector drawer fills the buffer, and `read_back`
 * strips the padding and returns the buffer to the pool. `downsample_rgba` filters the still
 * premultiplied pixels down to the requested size, and only then is alpha divided out. One mutex,
 * handed to the compositor at construction, guards both the pool and the tile cache.
 */
#include "rasterizer/native.h"

#include <cstring>

#include <fmt/format.h>

#include "page/resample.h"

namespace lurafe::rasterizer {
namespace {

using raster::PreparedFrameError;

PreparedFrameError backend(std::string message) { return PreparedFrameError::backend(std::move(message)); }

// Steps shared by both renders: the surface, the clamped factor and the supersampled size.
struct Supersampled {
  std::uint32_t factor;
  std::uint32_t width;
  std::uint32_t height;
};

PreparedResult<Supersampled> supersample(std::uint32_t w, std::uint32_t h, std::uint32_t factor) {
  if (w == 0 || h == 0) return unexpected(backend(fmt::format("invalid render surface {}x{}", w, h)));
  // Overflow is checked in 64 bits before the device limit; e.g. 3000 × 2000 at factor 3 becomes
  // 9000 × 6000 and fails because 9000 exceeds 8192.
  const std::uint32_t f = clamp_factor(factor);
  const std::uint64_t W = std::uint64_t{w} * f, H = std::uint64_t{h} * f;
  if (W > UINT32_MAX) return unexpected(backend("supersampled render surface width overflow"));
  if (H > UINT32_MAX) return unexpected(backend("supersampled render surface height overflow"));
  if (W > kDeviceLimit || H > kDeviceLimit)
    return unexpected(backend(fmt::format("render surface {}x{} exceeds the device limit {}", W, H, kDeviceLimit)));
  return Supersampled{f, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)};
}

page::Filter page_filter(DownsampleFilter filter) {
  switch (filter) {
    case DownsampleFilter::Nearest: return page::Filter::Nearest;
    // Bilinear maps to the resizer's triangle (tent) filter; the return after the switch covers
    // values outside the enumerators.
    case DownsampleFilter::Bilinear: return page::Filter::Triangle;
    case DownsampleFilter::CatmullRom: return page::Filter::CatmullRom;
    case DownsampleFilter::Gaussian: return page::Filter::Gaussian;
    case DownsampleFilter::Lanczos3: return page::Filter::Lanczos3;
  }
  return page::Filter::Lanczos3;
}

}  // namespace

// E.g. 0 gives 1, 3 stays 3 and 7 gives 4.
std::uint32_t clamp_factor(std::uint32_t factor) noexcept { return factor == 0 ? 1 : std::min<std::uint32_t>(factor, 4); }

// The compositor gets this rasterizer's mutex, so pool and tile cache share one lock.
NativeRasterizer::NativeRasterizer() : compositor_(kTileBudget, &lock_) {}

PreparedResult<std::shared_ptr<NativeRasterizer>> NativeRasterizer::create() {
  return std::make_shared<NativeRasterizer>();
}

std::size_t NativeRasterizer::pooled_targets() const {
  std::lock_guard guard(lock_);
  return pool_.size();
}

std::uint64_t NativeRasterizer::targets_created() const {
  std::lock_guard guard(lock_);
  return created_;
}

PreparedResult<std::unique_ptr<NativeRasterizer::RenderTarget>> NativeRasterizer::acquire_target(std::uint32_t w,
                                                                                                 std::uint32_t h) {
  {
    std::lock_guard guard(lock_);
    // Only an exact size match is reused; the slot is filled from the back, so pool order is not
    // kept.
    for (std::size_t i = 0; i < pool_.size(); ++i) {
      if (pool_[i]->width != w || pool_[i]->height != h) continue;
      std::unique_ptr<RenderTarget> target = std::move(pool_[i]);
      pool_[i] = std::move(pool_.back());
      pool_.pop_back();
      return target;
    }
    ++created_;
  }
  if (w >= (1u << 30)) return unexpected(backend("render target row size overflow"));
  auto target = std::make_unique<RenderTarget>();
  target->width = w;
  target->height = h;
  // Rows are rounded up to a multiple of 256 bytes, e.g. width 100 gives 400 bytes, padded to 512.
  target->padded_row_bytes = (w * 4 + 255) / 256 * 256;
  target->pixels.resize(std::size_t{target->padded_row_bytes} * h);
  return target;
}

void NativeRasterizer::release_target(std::unique_ptr<RenderTarget> target) {
  std::lock_guard guard(lock_);
  // At most kTargetPoolSize targets are kept; a target beyond that is freed when the unique_ptr
  // goes out of scope.
  if (pool_.size() < kTargetPoolSize) pool_.push_back(std::move(target));
}

PreparedResult<std::vector<std::uint8_t>> NativeRasterizer::read_back(std::unique_ptr<RenderTarget> target) {
  const std::size_t row = std::size_t{target->width} * 4;
  std::vector<std::uint8_t> out(row * target->height);
  for (std::uint32_t y = 0; y < target->height; ++y)
    std::memcpy(out.data() + y * row, target->pixels.data() + std::size_t{y} * target->padded_row_bytes, row);
  release_target(std::move(target));
  return out;
}

PreparedResult<std::vector<std::uint8_t>> downsample_rgba(std::vector<std::uint8_t> bytes, std::uint32_t W,
                                                          std::uint32_t H, std::uint32_t w, std::uint32_t h,
                                                          std::uint32_t factor, DownsampleFilter filter) {
  // W · 4 · H is formed in 128 bits so it cannot wrap before the length check.
  const unsigned __int128 need = static_cast<unsigned __int128>(W) * 4 * H;
  if (need > bytes.size()) return unexpected(backend("the rendered image is shorter than its size says"));
  if (factor <= 1) return bytes;
  // Any bytes beyond W × H pixels are cut off so the buffer fits the source image exactly.
  bytes.resize(static_cast<std::size_t>(need));
  // The pixels are premultiplied already, so filtering them is the resizer's alpha handling: colour
  // multiplied by alpha before filtering, divided once afterwards (by the caller).
  page::Rgba8 source(W, H, std::move(bytes));
  page::Rgba8 scaled = page::resample(source, w, h, page_filter(filter));
  if (scaled.width() != w || scaled.height() != h) return unexpected(backend("scaling the rendered image down failed"));
  return std::move(scaled.vector());
}

PreparedResult<FrameImage> NativeRasterizer::render_frame_rgba(const std::shared_ptr<const PreparedScene>& scene,
                                                               std::uint32_t factor, DownsampleFilter filter) {
  if (!scene) return unexpected(backend("invalid render surface 0x0"));
  const auto size = LURAFE_TRY(supersample(scene->width, scene->height, factor));
  // Layers are built at the clamped factor so their transforms map onto the supersampled surface.
  const std::vector<CompositeLayer> layers = composite_layers_for_scene(*scene, size.factor);
  auto target = LURAFE_TRY(acquire_target(size.width, size.height));
  const Target view{target->pixels.data(), size.width, size.height, target->padded_row_bytes};
  auto composed = compositor_.compose_layers(view, layers, nullptr, 0, ClipRect{0, 0, size.width, size.height});
  // A failed render drops its target instead of pooling it.
  if (!composed) return unexpected(backend(composed.error().to_string()));
  auto bytes = LURAFE_TRY(read_back(std::move(target)));
  auto pixels = LURAFE_TRY(downsample_rgba(std::move(bytes), size.width, size.height, scene->width, scene->height,
                                           factor, filter));
  FrameImage out;
  // With factor 0 or 1 the clamp gives 1, so the supersampled size equals the scene's own size.
  out.image.width = factor <= 1 ? size.width : scene->width;
  out.image.height = factor <= 1 ? size.height : scene->height;
  out.image.pixels = std::move(pixels);
  // Alpha is divided out only after downsampling, so the filter above worked on premultiplied
  // colour.
  raster::unpremultiply_rgba(out.image.pixels.data(), std::size_t{out.image.width} * out.image.height);
  out.origin = scene->origin;
  return out;
}

PreparedResult<raster::RgbaImage> NativeRasterizer::render_scene_rgba(const raster::VectorScene& scene,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      std::uint32_t base, std::uint32_t factor,
                                                                      DownsampleFilter filter) {
  const auto size = LURAFE_TRY(supersample(width, height, factor));
  raster::VectorScene scaled;
  const raster::VectorScene* drawn = &scene;
  if (size.factor != 1) {
    // Scaling by the factor redraws the vector scene at full supersampled resolution instead of
    // enlarging pixels.
    scaled.append(scene, raster::Affine::scale(size.factor));
    drawn = &scaled;
  }
  auto target = LURAFE_TRY(acquire_target(size.width, size.height));
  // Unpacks `base` from the least significant byte into R, G, B, A, the colour the drawer clears
  // to before drawing.
  const std::array<std::uint8_t, 4> base_rgba = {static_cast<std::uint8_t>(base), static_cast<std::uint8_t>(base >> 8),
                                                 static_cast<std::uint8_t>(base >> 16),
                                                 static_cast<std::uint8_t>(base >> 24)};
  auto rendered = raster::draw_vector_scene_into(*drawn, target->pixels.data(), size.width, size.height,
                                                 target->padded_row_bytes, base_rgba);
  if (!rendered) return unexpected(backend("vector rendering failed: " + rendered.error().to_string()));
  auto bytes = LURAFE_TRY(read_back(std::move(target)));
  auto pixels = LURAFE_TRY(downsample_rgba(std::move(bytes), size.width, size.height, width, height, factor, filter));
  raster::RgbaImage out;
  out.width = factor <= 1 ? size.width : width;
  out.height = factor <= 1 ? size.height : height;
  out.pixels = std::move(pixels);
  raster::unpremultiply_rgba(out.pixels.data(), std::size_t{out.width} * out.height);
  return out;
}

}  // namespace lurafe::rasterizer
