// Reading a 300-page CBZ (pages of ~100 KB each, incompressible like JPEG data) next to
// `bsdtar -xOf` of the same file, one thread each; bsdtar's start-up (listing a one-member archive) is
// taken off in "ratio_net". Peak memory against the archive's page bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_memory.h"
#include "import/archive.h"

namespace {

namespace fs = std::filesystem;

fs::path volume(bool deflate) {
  const fs::path dir = fs::temp_directory_path() / "lurafe-archive-bench";
  fs::create_directories(dir);
  const fs::path out = dir / (deflate ? "deflated.cbz" : "stored.cbz");
  if (!fs::exists(out)) {
    const std::string py = "/usr/bin/python3 -c \"import os,zipfile,sys\n"
                           "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED if sys.argv[2]=='1' else zipfile.ZIP_STORED)\n"
                           "[z.writestr('Vol/%03d.jpg'%i, b'\\xff\\xd8\\xff'+os.urandom(100000)) for i in range(300)]\n"
                           "z.writestr('tiny.txt', b'x');z.close()\" '" +
                           out.string() + "' " + (deflate ? "1" : "0");
    std::system(py.c_str());
    std::system(("cd '" + dir.string() + "' && echo x > one.txt && bsdtar -cf one.zip --format zip one.txt").c_str());
  }
  return out;
}

double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CbzVsBsdtar(benchmark::State& state) {
  const fs::path in = volume(state.range(0) != 0);
  const std::string cmd = "bsdtar -xOf '" + in.string() + "' > /dev/null";
  const std::string start = "bsdtar -tf '" + (in.parent_path() / "one.zip").string() + "' > /dev/null";
  double ours = 0, theirs = 0, startup = 0;
  std::uint64_t bytes = 0;
  lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto pages = lurafe::import::read_zip(in, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    if (!pages) {
      state.SkipWithError("reading failed");
      break;
    }
    bytes = 0;
    for (const auto& p : *pages) bytes += p.bytes.size();
    pages = {};
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += seconds(cmd);
    startup += seconds(start);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  memory.report(state);
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) ? "deflated" : "stored");
  state.counters["pages_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["bsdtar_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = ours / theirs;
  state.counters["ratio_net"] = ours / std::max(theirs - startup, 1e-9);
}
BENCHMARK(BM_CbzVsBsdtar)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
