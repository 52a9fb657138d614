// A volume of 500 JPEG files (~600 KB each, ~300 MB) decoded as an import decodes it (read on the
// blocking pool, probed on the compute pool) next to `cat` of the same files to /dev/null; peak
// memory against the total bytes kept.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "import/decode.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;

// Files with a real JPEG frame header (so probing succeeds) and incompressible bytes after it.
std::vector<fs::path> volume() {
  const fs::path dir = fs::temp_directory_path() / "lurafe-volume-bench";
  std::vector<fs::path> files;
  std::mt19937_64 rng(5);
  fs::create_directories(dir);
  for (int i = 0; i < 500; ++i) {
    const fs::path p = dir / ("p" + std::to_string(i) + ".jpg");
    files.push_back(p);
    if (fs::exists(p)) continue;
    std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x0B, 0xB8, 0x07, 0xD0, 0x03,
                                       0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    bytes.resize(600'000);
    for (std::size_t j = 21; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(rng());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
  }
  return files;
}

void BM_VolumeVsCat(benchmark::State& state) {
  const std::vector<fs::path> files = volume();
  const std::string cmd = "cat " + (files.front().parent_path() / "p*.jpg").string() + " > /dev/null";
  lurafe::runtime::Runtime rt;
  double ours = 0, theirs = 0;
  std::uint64_t kept = 0;
  lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto pages = rt.block_on(lurafe::import::decode_volume(files, nullptr));
    const auto t1 = std::chrono::steady_clock::now();
    if (!pages) {
      state.SkipWithError("decoding failed");
      break;
    }
    kept = 0;
    for (const auto& p : *pages) kept += p.bytes.size();
    pages = {};
    ours += std::chrono::duration<double>(t1 - t0).count();
    const auto t2 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
    theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  memory.report(state);
  state.counters["kept_MiB"] = static_cast<double>(kept) / (1 << 20);
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_VolumeVsCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
