// Decoding a whole 2480 × 3508 page (A4 at 300 dpi), JPEG and PNG, one thread.
//
// BM_Decode: `codec::decode` in process on the encoded bytes (sniffing, header, the pixel allocation and
// the decode); ns_per_px per page pixel.
//
// BM_Decode_VsConvert: like with like against ImageMagick, both as whole processes over the same file in
// the page cache: our lurafe_decode_file (read the file, decode, write the raw samples) and
// `convert -limit thread 1 IN -depth 8 rgb:OUT`, taking turns, the best of several runs on each side.
// Both sides include process start, reading the file and writing the same raw RGB bytes. `vs_convert`
// is our best time over convert's (below 1: faster); `convert_start_ms` is convert's run on a 1x1 image,
// its fixed cost alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_process.h"
#include "codec/codec.h"

namespace {

namespace fs = std::filesystem;
using lurafe::codec::Rgb8;
namespace codec = lurafe::codec;

constexpr std::uint32_t kWidth = 2480, kHeight = 3508;

// A page-like raster: white paper, panel frames, grey tones with grain, and dense dark strokes standing
// in for lettering, so both encoders see the mix of flat areas and edges that comic pages have.
Rgb8 page_raster() {
  Rgb8 img(kWidth, kHeight, 255);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint32_t px = x % 1240, py = y % 1169;
      std::uint8_t* p = img.pixel(x, y);
      if (px < 40 || py < 40) continue;                                                   // gutters
      if (px < 52 || py < 52 || px > 1228 || py > 1157) { p[0] = p[1] = p[2] = 0; continue; }  // frames
      const int tone = 120 + static_cast<int>((px + py) % 256) / 2 + grain(rng);
      const bool stroke = ((x / 6 + y / 9) % 7 == 0) && (py / 30) % 4 == 1;
      const int v = stroke ? 10 : std::clamp(tone, 0, 255);
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(std::clamp(v - 8, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(v + 5, 0, 255));
    }
  return img;
}

struct Page {
  fs::path dir;
  fs::path png, jpeg;
  std::vector<std::uint8_t> png_bytes, jpeg_bytes;
  bool ok = false;
};

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Page& page() {
  static Page page = [] {
    Page p;
    p.dir = fs::temp_directory_path() / ("lurafe-codec-bench-" + std::to_string(::getpid()));
    fs::create_directories(p.dir);
    const Rgb8 img = page_raster();
    auto png = codec::encode_png(img, {});
    if (!png) return p;
    p.png = p.dir / "page.png";
    std::ofstream(p.png, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    const fs::path raw = p.dir / "page.rgb";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.vector().size()));
    p.jpeg = p.dir / "page.jpg";
    const auto made = lurafe::bench::run_process({"convert", "-size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                                  "-depth", "8", "rgb:" + raw.string(), "-quality", "90",
                                                  p.jpeg.string()});
    fs::remove(raw);
    if (!made.ok) return p;
    p.png_bytes = read_file(p.png);
    p.jpeg_bytes = read_file(p.jpeg);
    p.ok = true;
    return p;
  }();
  return page;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    if (!page().dir.empty()) fs::remove_all(page().dir, ec);
  }
} cleanup;

void BM_Decode(benchmark::State& state) {
  const Page& p = page();
  if (!p.ok) {
    state.SkipWithError("could not write the page (is ImageMagick installed?)");
    return;
  }
  const auto& bytes = state.range(0) == 0 ? p.jpeg_bytes : p.png_bytes;
  for (auto _ : state) {
    auto image = codec::decode(bytes);
    if (!image) {
      state.SkipWithError(image.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(lurafe::codec::image_width(*image));
  }
  state.SetLabel(state.range(0) == 0 ? "jpeg" : "png");
  state.counters["ns_per_px"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["file_kib"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Decode_VsConvert(benchmark::State& state) {
  const Page& p = page();
  if (!p.ok) {
    state.SkipWithError("could not write the page (is ImageMagick installed?)");
    return;
  }
  const fs::path in = state.range(0) == 0 ? p.jpeg : p.png;
  const fs::path ours_out = p.dir / "ours.rgb", ref_out = p.dir / "ref.rgb";
  const std::vector<std::string> ours_cmd = {LURAFE_DECODE_FILE_TOOL, in.string(), ours_out.string()};
  const std::vector<std::string> ref_cmd = {"convert", "-limit", "thread", "1", in.string(), "-depth", "8",
                                            "rgb:" + ref_out.string()};
  const std::vector<std::string> start_cmd = {"convert", "-limit", "thread", "1", "-size", "1x1", "xc:black",
                                              "rgb:" + ref_out.string()};
  const auto expected = static_cast<std::uintmax_t>(kWidth) * kHeight * 3;
  const auto check = [&](const lurafe::bench::ProcessRun& run, const fs::path& out) {
    std::error_code ec;
    return run.ok && fs::file_size(out, ec) == expected;
  };
  if (!check(lurafe::bench::run_process(ours_cmd), ours_out) || !check(lurafe::bench::run_process(ref_cmd), ref_out)) {
    state.SkipWithError("a side failed or wrote another size");
    return;
  }
  lurafe::bench::time_against_convert(
      state, ours_cmd, ref_cmd, start_cmd, [&](const lurafe::bench::ProcessRun& r) { return check(r, ours_out); },
      [&](const lurafe::bench::ProcessRun& r) { return check(r, ref_out); });
  state.SetLabel(state.range(0) == 0 ? "jpeg" : "png");
}
BENCHMARK(BM_Decode_VsConvert)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
