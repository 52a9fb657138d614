// The raster brush: a 200-point stroke of 64 px on a 4000 × 6000 layer, painting and erasing, next to
// ImageMagick drawing the same polyline with round joins on a canvas of the same size (process start and
// canvas set-up included, so the ratio is an upper bound of our advantage).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/raster_brush.h"

namespace {

using lurafe::project::RasterLayer;
using lurafe::project::StrokeMode;
using lurafe::project::StrokePoint;

constexpr std::uint32_t kW = 4000, kH = 6000;
constexpr float kDiameter = 64.0f;

// A wavy stroke across the page, 200 points about 25 px apart.
std::vector<StrokePoint> wave() {
  std::vector<StrokePoint> pts;
  for (int i = 0; i < 200; ++i) {
    const double t = i / 199.0;
    pts.push_back({200.0 + t * 3600.0, 3000.0 + 1500.0 * std::sin(t * 12.0)});
  }
  return pts;
}

void BM_BrushStroke(benchmark::State& state) {
  const auto mode = state.range(0) ? StrokeMode::Erase : StrokeMode::Paint;
  lurafe::codec::Rgba8 layer(kW, kH, 0x80);
  const auto pts = wave();
  for (auto _ : state) {
    RasterLayer::draw_stroke(layer, mode, 0xC03070F0u, kDiameter, pts);
    benchmark::DoNotOptimize(layer.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(mode == StrokeMode::Erase ? "erase" : "paint");
}
BENCHMARK(BM_BrushStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BrushStrokeImageMagick(benchmark::State& state) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  std::string poly;
  for (const auto& p : wave()) poly += fmt::format(" {:.2f},{:.2f}", p.x, p.y);
  const std::string cmd = fmt::format(
      "convert -size {}x{} xc:'rgba(128,128,128,0.5)' -fill none -stroke 'rgba(240,112,48,0.75)' "
      "-strokewidth {} -draw 'stroke-linejoin round stroke-linecap round polyline{}' rgba:/dev/null",
      kW, kH, kDiameter, poly);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("convert failed");
      return;
    }
  }
}
BENCHMARK(BM_BrushStrokeImageMagick)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
