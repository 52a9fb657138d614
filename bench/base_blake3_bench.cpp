// BLAKE3 on one thread, compared like with like with the reference tool: our hash (lurafe_hash_file, a
// small tool built beside this bench that maps the file and hashes it with our wrapper) and
// `b3sum --num-threads 1`, each run as a whole process over the same 256 MiB file in the page cache,
// taking turns, the best of several runs on each side. The counter `vs_b3sum` is our best time over
// b3sum's (below 1: faster). Peak memory of each side is that of its own process; the in-process cases
// report their own peak through PeakMemory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/hex.h"
#include "bench_memory.h"
#include "bench_process.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSize = 256u << 20;

void fill(std::vector<std::uint8_t>& data, std::mt19937_64& rng) {
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
}

// The input file, written in pieces (this process never holds it whole), with its digest.
struct InputFile {
  fs::path path;
  std::string hex;
  InputFile() {
    path = fs::temp_directory_path() / ("lurafe-blake3-bench-" + std::to_string(::getpid()));
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(3);
    std::vector<std::uint8_t> piece(4u << 20);
    lurafe::Blake3 h;
    for (std::size_t done = 0; done < kSize; done += piece.size()) {
      fill(piece, rng);
      h.update(piece);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    hex = lurafe::to_hex(h.finalize());
  }
  ~InputFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

InputFile& input_file() {
  static InputFile in;
  return in;
}

using lurafe::bench::ProcessRun;

// A hashing run's output as the digest it printed, without the line's end.
ProcessRun digest_only(ProcessRun run) {
  while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == ' ')) run.out.pop_back();
  return run;
}

void BM_Blake3_File_VsB3sum(benchmark::State& state) {
  const InputFile& in = input_file();
  const std::vector<std::string> ours_cmd = {LURAFE_HASH_FILE_TOOL, in.path.string()};
  const std::vector<std::string> ref_cmd = {"b3sum", "--num-threads", "1", "--no-names", in.path.string()};
  // One untimed turn each brings the file into the page cache and both programs' pages in.
  for (const auto* cmd : {&ours_cmd, &ref_cmd}) {
    const ProcessRun warm = digest_only(lurafe::bench::run_process(*cmd));
    if (!warm.ok || warm.out != in.hex) {
      state.SkipWithError(("no matching digest from " + cmd->front() + " (is it installed?)").c_str());
      return;
    }
  }
  double best_ours = 1e9, best_ref = 1e9, peak_ours = 0, peak_ref = 0;
  bool turn = false;
  for (auto _ : state) {
    auto [ours_run, ref_run] = lurafe::bench::run_in_turn(ours_cmd, ref_cmd, turn);
    const ProcessRun ours = digest_only(std::move(ours_run)), ref = digest_only(std::move(ref_run));
    if (!ours.ok || !ref.ok || ours.out != in.hex || ref.out != in.hex) {
      state.SkipWithError("a run gave another digest");
      return;
    }
    best_ours = std::min(best_ours, ours.seconds);
    best_ref = std::min(best_ref, ref.seconds);
    peak_ours = std::max(peak_ours, ours.peak_mib);
    peak_ref = std::max(peak_ref, ref.peak_mib);
    state.SetIterationTime(ours.seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["b3sum_ms"] = best_ref * 1e3;
  state.counters["vs_b3sum"] = best_ours / best_ref;
  state.counters["ours_peak_MiB"] = peak_ours;
  state.counters["b3sum_peak_MiB"] = peak_ref;
}
BENCHMARK(BM_Blake3_File_VsB3sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The hash alone over bytes in memory (no file, no process): the throughput the figure above is built on.
void BM_Blake3_InMemory_256MiB(benchmark::State& state) {
  lurafe::bench::PeakMemory peak;
  std::vector<std::uint8_t> data(kSize);
  std::mt19937_64 rng(3);
  fill(data, rng);
  lurafe::Digest32 d{};
  for (auto _ : state) {
    d = lurafe::Blake3::digest(data);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  peak.report(state);
}
BENCHMARK(BM_Blake3_InMemory_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Blake3_Incremental_64KiB(benchmark::State& state) {
  lurafe::bench::PeakMemory peak;
  std::vector<std::uint8_t> data(16u << 20);
  std::mt19937_64 rng(5);
  fill(data, rng);
  for (auto _ : state) {
    lurafe::Blake3 h;
    for (std::size_t off = 0; off < data.size(); off += 65536) h.update(std::span(data).subspan(off, 65536));
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (16 << 20));
  peak.report(state);
}
BENCHMARK(BM_Blake3_Incremental_64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
