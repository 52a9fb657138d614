// The detector input resizer on whole pages, one thread.
//
// BM_ResizeRgb8: resize_rgb8 in process on a random RGB8 page (weight tables and both passes, the
// result's allocation included); ns_per_src_px is per source pixel, ns_per_dst_px per output pixel.
// The last argument 1 runs resize_rgb8_streamed instead (the same pixels, a ring of filtered rows in
// place of the intermediate image), which the detector's inputs use.
//
// BM_ResizeRgb8_VsConvert: like with like against ImageMagick, both as whole processes over the same raw
// RGB8 file in the page cache: our lurafe_resize_file (read the raw file, resize_rgb8, write the raw
// result) and `convert -limit thread 1 -size WxH -depth 8 rgb:IN -filter Triangle -resize SxS! rgb:OUT`,
// taking turns, the best of several runs on each side. Both sides therefore include process start,
// reading the input and writing the output; ImageMagick's filter is not bit-identical to ours (its own
// window and rounding, and it keeps float channels between passes), but it is the same work: a separable
// triangle resize of the same pixels to the same size. `vs_convert` is our best time over convert's
// (below 1: faster); `convert_start_ms` is convert's run on a 1x1 image, its fixed cost alone. The last
// argument 1 has our side run the streamed path.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_process.h"
#include "resize/resize.h"

namespace {

namespace fs = std::filesystem;
using lurafe::resize::RgbImage;

RgbImage random_page(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t{3} * w * h)};
  std::mt19937_64 rng(w * 31u + h);
  for (std::size_t i = 0; i + 8 <= img.pixels.size(); i += 8) {
    const std::uint64_t v = rng();
    for (int b = 0; b < 8; ++b) img.pixels[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return img;
}

// The pages and squares both timings cover, each through the two-pass and the streamed path.
void resize_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "side", "streamed"});
  for (const auto& [w, h, side] : {std::array<int, 3>{2480, 3508, 1280}, {2480, 3508, 640}, {800, 12000, 640}})
    for (int streamed : {0, 1}) b->Args({w, h, side, streamed});
}

void BM_ResizeRgb8(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto side = static_cast<std::uint32_t>(state.range(2));
  const bool streamed = state.range(3) != 0;
  const RgbImage page = random_page(w, h);
  double total_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    RgbImage out = streamed ? lurafe::resize::resize_rgb8_streamed(lurafe::resize::view_of(page), side, side)
                            : lurafe::resize::resize_rgb8(page, side, side);
    benchmark::DoNotOptimize(out.pixels.data());
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ns_per_src_px"] = total_ns / (n * w * h);
  state.counters["ns_per_dst_px"] = total_ns / (n * side * side);
}
BENCHMARK(BM_ResizeRgb8)
    ->Apply(resize_cases)
    ->Unit(benchmark::kMillisecond);

struct RawFile {
  fs::path path;
  explicit RawFile(const RgbImage& img, const std::string& name) {
    path = fs::temp_directory_path() / ("lurafe-resize-bench-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
  }
  ~RawFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void BM_ResizeRgb8_VsConvert(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto side = static_cast<std::uint32_t>(state.range(2));
  const RgbImage page = random_page(w, h);
  const RawFile in(page, "in");
  const fs::path ours_out = in.path.string() + ".ours";
  const fs::path ref_out = in.path.string() + ".ref";
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string geometry = std::to_string(side) + "x" + std::to_string(side) + "!";
  std::vector<std::string> ours_cmd = {LURAFE_RESIZE_FILE_TOOL, in.path.string(), std::to_string(w),
                                       std::to_string(h),        std::to_string(side), std::to_string(side),
                                       ours_out.string()};
  if (state.range(3) != 0) ours_cmd.push_back("streamed");
  const std::vector<std::string> ref_cmd = {"convert", "-limit", "thread", "1", "-size", size, "-depth", "8",
                                            "rgb:" + in.path.string(), "-filter", "Triangle", "-resize", geometry,
                                            "rgb:" + ref_out.string()};
  const std::vector<std::string> start_cmd = {"convert", "-limit", "thread", "1", "-size", "1x1", "xc:black",
                                              "rgb:" + ref_out.string()};
  const auto expected = static_cast<std::uintmax_t>(side) * side * 3;
  const auto check = [&](const lurafe::bench::ProcessRun& run, const fs::path& out) {
    std::error_code ec;
    return run.ok && fs::file_size(out, ec) == expected;
  };
  // One untimed turn each brings the file into the page cache and both programs' pages in.
  if (!check(lurafe::bench::run_process(ours_cmd), ours_out) || !check(lurafe::bench::run_process(ref_cmd), ref_out)) {
    state.SkipWithError("a side failed or wrote another size (is ImageMagick installed?)");
    return;
  }
  lurafe::bench::time_against_convert(
      state, ours_cmd, ref_cmd, start_cmd, [&](const lurafe::bench::ProcessRun& r) { return check(r, ours_out); },
      [&](const lurafe::bench::ProcessRun& r) { return check(r, ref_out); });
  std::error_code ec;
  fs::remove(ours_out, ec);
  fs::remove(ref_out, ec);
}
BENCHMARK(BM_ResizeRgb8_VsConvert)
    ->Apply(resize_cases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
