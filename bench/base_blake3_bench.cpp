// BLAKE3 over 256 MiB on one thread, next to b3sum --num-threads 1 hashing the same file. The counter
// `vs_b3sum` is our time over b3sum's (below 1: faster).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/hex.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSize = 256u << 20;

struct Input {
  std::vector<std::uint8_t> data;
  fs::path file;
  Input() : data(kSize) {
    std::mt19937_64 rng(3);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    file = fs::temp_directory_path() / ("lurafe-blake3-bench-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
  }
  ~Input() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

Input& input() {
  static Input in;
  return in;
}

// Best of a few runs of b3sum on the cached file, in seconds; the digest it printed in `hex`.
double b3sum_seconds(const fs::path& file, std::string& hex) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "b3sum --num-threads 1 --no-names '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    char buf[128] = {};
    const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    const auto t1 = std::chrono::steady_clock::now();
    hex.assign(buf, n > 64 ? 64 : n);
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void BM_Blake3_256MiB_OneThread(benchmark::State& state) {
  Input& in = input();
  lurafe::Digest32 d{};
  for (auto _ : state) {
    d = lurafe::Blake3::digest(in.data);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  // Ours, per run, against the reference tool on the same bytes.
  const auto t0 = std::chrono::steady_clock::now();
  d = lurafe::Blake3::digest(in.data);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string hex;
  const double ref = b3sum_seconds(in.file, hex);
  if (hex != lurafe::to_hex(d)) state.SkipWithError("b3sum gave another digest (or is missing)");
  if (ref > 0) state.counters["vs_b3sum"] = ours / ref;
}
BENCHMARK(BM_Blake3_256MiB_OneThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Blake3_Incremental_64KiB(benchmark::State& state) {
  Input& in = input();
  for (auto _ : state) {
    lurafe::Blake3 h;
    for (std::size_t off = 0; off < (16u << 20); off += 65536) h.update(std::span(in.data).subspan(off, 65536));
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_Blake3_Incremental_64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
