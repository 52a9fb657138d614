// One page image through `page_images::load_source`: a 2481 × 3508 JPEG and PNG read from a reopened
// project's blob file and decoded, next to `djpeg` and `pngtopnm` decoding the same file to /dev/null.
// The tools run as processes, so their start-up (the same call on a 1 × 1 image) is measured too and
// taken off in "ratio_net". The peak resident size of our load should be about one decoded page (26 MB of
// RGB) plus the encoded file. The process allocates as the application's does
// (`memory::return_large_buffers_to_system`, set at its start): otherwise each case's freed pages stay
// resident in the arenas of the threads that decoded them, and the figures depend on the cases' order.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/memory.h"
#include "bench_memory.h"
#include "codec/codec.h"
#include "pipeline/images.h"
#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "session/edit_helpers.h"
#include "session/open_project.h"
#include "session_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;

const char* kExt[] = {"jpg", "png"};

fs::path work_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "lurafe-images-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A page with texture and flat areas, written by ImageMagick from a PNG of ours.
fs::path sample(int kind) {
  const fs::path png = work_dir() / "source.png";
  if (!fs::exists(png)) {
    codec::Rgb8 img(2481, 3508, 255);
    for (std::uint32_t y = 0; y < 3508; ++y)
      for (std::uint32_t x = 0; x < 2481; ++x)
        if ((x / 200 + y / 300) % 2)
          for (unsigned c = 0; c < 3; ++c) img.at(x, y, c) = static_cast<std::uint8_t>((x * (c + 3) ^ y * 7) & 0xff);
    auto bytes = codec::encode_png(img, {});
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  const fs::path out = work_dir() / (std::string("page.") + kExt[kind]);
  if (!fs::exists(out)) std::system(("convert '" + png.string() + "' -quality 90 '" + out.string() + "'").c_str());
  return out;
}

runtime::Runtime& rt() { return bench::session_runtime(); }

// A project holding the file as its one page, reopened so that the blob is read from its file.
struct PageProject {
  bench::ScratchLibrary library{"lurafe-images-bench-library"};
  std::optional<session::OpenProject> project;
  record::EntityId page;

  explicit PageProject(const fs::path& file, int kind) {
    std::ifstream f(file, std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), {}};
    bench::ProjectPages pages;
    pages.images.push_back(session::DecodedImage{"1", Bytes::copy_of(data), 2481, 3508,
                                                 kind == 0 ? session::ImageFormat::Jpeg : session::ImageFormat::Png});
    project.emplace(bench::create_project(rt(), library.root(), "Bench", pages, /*reopen=*/true));
    page = project->session.current_snapshot()->state().page_order()[0];
  }
};

double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string tool_command(int kind, const fs::path& in) {
  if (kind == 0) return "djpeg -outfile /dev/null '" + in.string() + "'";
  return "pngtopnm '" + in.string() + "' > /dev/null";
}

const bool kAllocatesAsTheApplication = lurafe::memory::return_large_buffers_to_system();

void BM_LoadSourceVsTool(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const fs::path in = sample(kind);
  PageProject p(in, kind);
  if (!p.project) {
    state.SkipWithError("the project could not be made");
    return;
  }
  const fs::path tiny = work_dir() / (std::string("tiny.") + kExt[kind]);
  if (!fs::exists(tiny)) std::system(("convert -size 1x1 xc:white '" + tiny.string() + "'").c_str());
  const session::SnapshotPtr snapshot = p.project->session.current_snapshot();
  double ours = 0, theirs = 0, startup = 0;
  bench::PeakMemory memory;
  for (auto _ : state) {
    page_images::SourceImageCache cache;
    const auto t0 = std::chrono::steady_clock::now();
    auto image = rt().block_on(page_images::load_source(cache, snapshot, "source", p.page));
    const auto t1 = std::chrono::steady_clock::now();
    if (!image || !*image) state.SkipWithError("load_source failed");
    benchmark::DoNotOptimize(image);
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += seconds(tool_command(kind, in));
    startup += seconds(tool_command(kind, tiny));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  memory.report(state);
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(std::string(kind == 0 ? "jpg vs djpeg" : "png vs pngtopnm") +
                 (kAllocatesAsTheApplication ? "" : " (allocator settings refused)"));
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["tool_ms"] = theirs / n * 1e3;
  state.counters["tool_start_ms"] = startup / n * 1e3;
  state.counters["ratio"] = ours / theirs;
  state.counters["ratio_net"] = ours / std::max(theirs - startup, 1e-9);
  state.counters["page_MiB"] = 2481.0 * 3508.0 * 3.0 / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadSourceVsTool)->DenseRange(0, 1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
