// The PSD writer: PackBits over a 2500 × 3500 page's four channels (MB/s), `psd_write_document` of that page
// with a picture, a cleanup layer and 60 text layers in this process, and the same page written by our
// tool beside psd-tools reading that file back with every layer's pixels and the merged image, both as
// processes taking turns (ratio ours / psd-tools).
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>

#include "bench_process.h"
#include "psd/packbits.h"
#include "psd/writer.h"
#include "psd_page.h"
#include "session_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;

const psd::PsdDocument& page() {
  static const psd::PsdDocument doc = bench::psd_page();
  return doc;
}

void BM_PackBits_Page(benchmark::State& state) {
  const codec::Rgba8& raster = page().merged;
  const std::array<unsigned, 4> components = {3, 0, 1, 2};
  std::size_t packed = 0;
  for (auto _ : state) {
    auto channels = psd::packbits_encode_channels(raster, components, "page");
    if (!channels) {
      state.SkipWithError(channels.error().message().c_str());
      return;
    }
    packed = 0;
    for (const auto& c : *channels) packed += c.data.size();
    benchmark::DoNotOptimize(channels);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raster.samples().size()));
  state.counters["packed_ratio"] = static_cast<double>(packed) / static_cast<double>(raster.samples().size());
}
BENCHMARK(BM_PackBits_Page)->Unit(benchmark::kMillisecond);

void BM_PsdWriteDocument_Page60Texts(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = psd::psd_write_document(page());
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      return;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(BM_PsdWriteDocument_Page60Texts)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PsdWrite_VsPsdToolsRead(benchmark::State& state) {
  bench::ScratchLibrary dir("lurafe-psd-bench");
  const fs::path ours = dir / "ours.psd", read = dir / "read.psd";
  // psd-tools reads a file of ours, written once beforehand.
  if (!bench::run_process({LURAFE_EXPORT_TOOL, "psd", read.string()}).ok) {
    state.SkipWithError("the tool could not write the page");
    return;
  }
  const std::vector<std::string> ours_cmd = {LURAFE_EXPORT_TOOL, "psd", ours.string()};
  const std::vector<std::string> ref_cmd = {
      "/usr/bin/python3", "-c",
      "import sys; from psd_tools import PSDImage\n"
      "p = PSDImage.open(sys.argv[1]); n = sum(1 for l in p if l.numpy() is not None); p.numpy()\n"
      "print(n)",
      read.string()};
  double best_ours = 1e9, best_ref = 1e9, peak_ours = 0, peak_ref = 0;
  bool turn = false;
  for (auto _ : state) {
    auto [o, r] = bench::run_in_turn(ours_cmd, ref_cmd, turn);
    if (!o.ok || !r.ok || r.out != "62\n") {
      state.SkipWithError("a run failed (psd-tools installed?)");
      return;
    }
    best_ours = std::min(best_ours, o.seconds);
    best_ref = std::min(best_ref, r.seconds);
    peak_ours = std::max(peak_ours, o.peak_mib);
    peak_ref = std::max(peak_ref, r.peak_mib);
    state.SetIterationTime(o.seconds);
  }
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["psd_tools_ms"] = best_ref * 1e3;
  state.counters["vs_psd_tools"] = best_ours / best_ref;
  state.counters["ours_peak_MiB"] = peak_ours;
  state.counters["psd_tools_peak_MiB"] = peak_ref;
}
BENCHMARK(BM_PsdWrite_VsPsdToolsRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
