// The process's one rasterizer: draws prepared scenes (pages, export surfaces, PSD layers) and bare vector
// scenes (font previews) into RGBA8 images at an integer supersampling factor, then scales them down to
// the requested size. On this platform it runs on the processor: the compositor and Cairo draw into pooled
// render targets whose rows are padded as a GPU copy would pad them, with the same limits and messages as
// the GPU path (every render is bounded to 8192 × 8192 target pixels).
//
// Any number of threads may render at once. One lock guards the target pool and the compositor's tile
// cache; drawing itself runs outside it on shared, immutable tiles, so exports render in parallel.
//
// Images come back with straight alpha (colour divided by alpha once, all 0 where alpha is 0): the
// encoders and layer writers that read them expect it. Opaque pixels are the bytes drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "raster/prepared.h"
#include "raster/vector_scene.h"
#include "rasterizer/compositor.h"
#include "rasterizer/scene.h"

namespace lurafe::rasterizer {

enum class DownsampleFilter : std::uint8_t { Nearest = 0, Bilinear = 1, CatmullRom = 2, Gaussian = 3, Lanczos3 = 4 };

inline constexpr std::uint64_t kTileBudget = 268435456;
inline constexpr std::size_t kTargetPoolSize = 4;

struct FrameImage {
  raster::RgbaImage image;
  raster::Origin origin;
};

class NativeRasterizer {
 public:
  // Blocking (creates the compositor); run it off the interface threads.
  static PreparedResult<std::shared_ptr<NativeRasterizer>> create();

  PreparedResult<FrameImage> render_frame_rgba(const std::shared_ptr<const PreparedScene>& scene, std::uint32_t factor,
                                               DownsampleFilter filter);
  // Base: RGBA bytes from the least significant, cleared before drawing.
  PreparedResult<raster::RgbaImage> render_scene_rgba(const raster::VectorScene& scene, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t base, std::uint32_t factor,
                                                      DownsampleFilter filter);

  // For tests and figures.
  std::size_t pooled_targets() const;
  std::uint64_t targets_created() const;
  const RasterCompositor& compositor() const noexcept { return compositor_; }

  NativeRasterizer();

 private:
  struct RenderTarget {
    std::vector<std::uint8_t> pixels;  // padded rows
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t padded_row_bytes = 0;
  };

  PreparedResult<std::unique_ptr<RenderTarget>> acquire_target(std::uint32_t w, std::uint32_t h);
  void release_target(std::unique_ptr<RenderTarget> target);
  PreparedResult<std::vector<std::uint8_t>> read_back(std::unique_ptr<RenderTarget> target);

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<RenderTarget>> pool_;
  std::uint64_t created_ = 0;
  RasterCompositor compositor_;
};

// The factor as rendered: 0 counts as 1, anything above 4 as 4.
std::uint32_t clamp_factor(std::uint32_t factor) noexcept;

// Scales premultiplied W × H RGBA down to w × h with the filter (unchanged when the caller's factor is at
// most 1). The result stays premultiplied.
PreparedResult<std::vector<std::uint8_t>> downsample_rgba(std::vector<std::uint8_t> bytes, std::uint32_t W,
                                                          std::uint32_t H, std::uint32_t w, std::uint32_t h,
                                                          std::uint32_t factor, DownsampleFilter filter);

}  // namespace lurafe::rasterizer
