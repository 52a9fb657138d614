// A 17 MB face fetched through the service client's font catalogue from a loopback catalogue and
// verified, beside `sha256sum` of the same file (both read and hash the same bytes; the fetch also
// moves them over the loopback socket), with the peak memory of the fetch.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_memory.h"
#include "bench_process.h"
#include "cloud/font_catalogue.h"
#include "fonts/catalogue.h"
#include "fonts/catalogue_server_process.h"
#include "fonts/system.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
namespace lf = lurafe::fonts;

void BM_Download17MB_VsSha256sum(benchmark::State& state) {
  // The directory name carries the process id, so two bench runs at the same time neither serve
  // nor remove each other's copy.
  const fs::path root = fs::temp_directory_path() / ("lurafe-bench-catalogue-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const std::string file = "NotoSansCJKsc-Bold.otf";
  const fs::path source = fs::path(LURAFE_FONT_FACES) / "carried" / file;
  // With overwrite_existing, a rerun can reuse a directory that an earlier run left behind.
  fs::copy_file(source, root / file, fs::copy_options::overwrite_existing);
  lurafe::fonts::testing::CatalogueServerProcess server(root);
  // A zero port means the server did not start, so the case is skipped instead of fetching from an
  // address nothing listens on.
  if (server.port() == 0) {
    state.SkipWithError("the catalogue server did not start");
    return;
  }
  lf::SetFace face;
  face.file = file;
  // The expected size comes from the source file, because the served copy is a byte-for-byte copy
  // of it.
  face.bytes = fs::file_size(source);
  // The expected digest is looked up by file name in the built-in font set. If several faces share
  // the name, the last match wins. If none matches, sha256 keeps the value the default-constructed
  // SetFace gave it.
  for (const lf::SetFamily& f : lf::built_in_font_set()->families) {
    for (const lf::SetFace& x : f.faces) {
      if (x.file == file) face.sha256 = x.sha256;
    }
  }
  lurafe::cloud::GatewayOptions o;
  o.base_address = "http://127.0.0.1:" + std::to_string(server.port());
  auto made = lurafe::cloud::make_font_catalogue("bench", o);
  if (!made) {
    state.SkipWithError(made.error().to_string().c_str());
    return;
  }
  auto client = std::move(made).value();
  lurafe::runtime::Runtime rt({.worker_threads = 2});
  const std::vector<std::string> ref_cmd = {"sha256sum", (root / file).string()};
  // Each side keeps the minimum over the five iterations, so one slow turn does not move the
  // ratio.
  double best_ours = 1e9, best_ref = 1e9;
  lurafe::bench::PeakMemory peak;
  for (auto _ : state) {
    // Only the fetch lies inside this interval. sha256sum runs afterwards, and its seconds come
    // from run_process.
    const auto t0 = std::chrono::steady_clock::now();
    auto bytes = rt.block_on(lf::fetch_font_file(*client, face, {}));
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!bytes) {
      state.SkipWithError(bytes.error().to_string().c_str());
      // The code uses break, not return, so the peak memory and the counters below are still
      // reported.
      break;
    }
    const auto ref = lurafe::bench::run_process(ref_cmd);
    best_ours = std::min(best_ours, ours);
    best_ref = std::min(best_ref, ref.seconds);
  }
  peak.report(state);
  state.counters["face_MiB"] = static_cast<double>(face.bytes) / (1024.0 * 1024.0);
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["sha256sum_ms"] = best_ref * 1e3;
  // Above 1 means the fetch was slower than sha256sum. A zero reference time gives 0 instead of a
  // division by zero.
  state.counters["ratio"] = best_ref > 0 ? best_ours / best_ref : 0;
  fs::remove_all(root);
}
BENCHMARK(BM_Download17MB_VsSha256sum)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
