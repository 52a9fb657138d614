// Thumbnails of 2000 × 3000 pages (JPEG, PNG, WebP) next to ImageMagick's `convert -thumbnail 360x360
// -quality 80` to WebP, on one thread each, from the same bytes. convert runs as a process, so its
// start-up (a 1 × 1 conversion) is measured too and taken off in "ratio_net".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/thumbnail.h"
#include "codec/codec.h"

namespace {

namespace fs = std::filesystem;

// Indexed by the benchmark argument 0 to 2, so the order here fixes which format each run uses.
// sample() builds its file name from the same entry, and convert picks the output format from that
// extension. The run's label also comes from it.
const char* kExt[] = {"jpg", "png", "webp"};

// A page with texture and flat areas, written by ImageMagick from a PNG of ours.
fs::path sample(int kind) {
  // Files are kept in one temp directory across runs and made only when missing. A changed pattern
  // or quality takes effect only after the old files are deleted.
  const fs::path dir = fs::temp_directory_path() / "lurafe-thumb-bench";
  fs::create_directories(dir);
  const fs::path png = dir / "page.png";
  if (!fs::exists(png)) {
    lurafe::codec::Rgb8 img(2000, 3000, 255);
    // Pixels in a checkerboard of 200 × 300 cells get a texture where the cell index sum is odd;
    // even cells stay as constructed. For example, x = 250, y = 100 gives 1 + 0 = 1, so it is
    // textured.
    for (std::uint32_t y = 0; y < 3000; ++y)
      for (std::uint32_t x = 0; x < 2000; ++x)
        if ((x / 200 + y / 300) % 2)
          for (unsigned c = 0; c < 3; ++c) img.at(x, y, c) = static_cast<std::uint8_t>((x * (c + 3) ^ y * 7) & 0xff);
    auto bytes = lurafe::codec::encode_png(img, {});
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
  }
  const fs::path out = dir / (std::string("page.") + kExt[kind]);
  // The JPEG, PNG and WebP inputs all come from the one PNG at quality 90, so every format shows
  // the same page.
  if (!fs::exists(out)) std::system(("convert '" + png.string() + "' -quality 90 '" + out.string() + "'").c_str());
  return out;
}

// Wall time of a shell command, including process start. Returns -1 when the command exits
// non-zero.
double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ThumbnailVsConvert(benchmark::State& state) {
  const fs::path in = sample(static_cast<int>(state.range(0)));
  std::ifstream f(in, std::ios::binary);
  // The file is read once, before timing. Our side works from these bytes in memory, while convert
  // reads the file itself on each iteration.
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), {}};
  const lurafe::Bytes bytes = lurafe::Bytes::copy_of(data);
  const fs::path out = in.parent_path() / "thumb.webp";
  const fs::path tiny = in.parent_path() / "tiny.png";
  // The 1 × 1 image is made once, before the loop. Converting it with the same options as cmd
  // measures convert's fixed cost.
  std::system(("convert -size 1x1 xc:white '" + tiny.string() + "'").c_str());
  const std::string cmd = "convert -limit thread 1 '" + in.string() + "' -thumbnail 360x360 -quality 80 '" +
                          out.string() + "'";
  const std::string start = "convert -limit thread 1 '" + tiny.string() + "' -quality 80 '" + out.string() + "'";
  double ours = 0, theirs = 0, startup = 0;
  for (auto _ : state) {
    // Only make_thumbnail lies between t0 and t1; both convert runs fall outside this span.
    const auto t0 = std::chrono::steady_clock::now();
    auto thumb = lurafe::output::make_thumbnail(bytes, 360);
    const auto t1 = std::chrono::steady_clock::now();
    if (!thumb) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(thumb);
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += seconds(cmd);
    startup += seconds(start);
    // With UseManualTime the reported time is ours alone; convert's times reach the output only
    // through the counters.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(kExt[state.range(0)]);
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["convert_ms"] = theirs / n * 1e3;
  state.counters["convert_start_ms"] = startup / n * 1e3;
  state.counters["ratio"] = ours / theirs;
  // Example: ours 40 ms, convert 150 ms, start-up 30 ms gives 40 / 120 ≈ 0.33. The max keeps the
  // divisor positive when start-up is as long as the whole run or longer.
  state.counters["ratio_net"] = ours / std::max(theirs - startup, 1e-9);
}
BENCHMARK(BM_ThumbnailVsConvert)->DenseRange(0, 2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
