// Font subsets of a text layer: 42 glyphs of the 17 MB CFF face, cut plain and from the face prepared for
// repeated subsetting, each beside the `hb-subset` command on the same glyphs (its own per-subset time:
// a run of N iterations minus a run of 1, divided by N - 1, so process start, file reading and parsing drop
// out on its side as they do on ours). Also the whole-file font key (BLAKE3 with the domain) beside
// `b3sum --num-threads 1` over ten copies of that file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_process.h"
#include "raster/prepared.h"
#include "render/subset.h"
#include "text/shape.h"
#include "text/test_faces.h"

namespace {

using namespace lurafe;
using Clock = std::chrono::steady_clock;

std::filesystem::path cjk_path() {
  return std::filesystem::path(LURAFE_SOURCE_DIR) / "third_party/fonts/carried/NotoSansCJKsc-Bold.otf";
}

const fonts::ResolvedFace& cjk() {
  static const fonts::ResolvedFace f = text::test::face_from_file(cjk_path());
  return f;
}

// The glyphs of a 42-character bubble text.
std::vector<std::uint16_t> layer_glyphs() {
  const std::string text = "我们明天早上八点在学校门口见面，然后一起去图书馆看书。你觉得怎么样？别迟到了好吗不见不散";
  text::ShapingOptions o;
  o.font_size = 30;
  auto runs = text::shape::shape_run(text, std::span(&cjk(), 1), o);
  std::vector<std::uint16_t> ids;
  for (const auto& r : *runs) for (const auto& g : r.glyphs) ids.push_back(static_cast<std::uint16_t>(g.glyph_id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

double seconds_of(const std::vector<std::string>& cmd, int runs = 5) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto r = bench::run_process(cmd);
    if (!r.ok) return -1;
    best = std::min(best, r.seconds);
  }
  return best;
}

// hb-subset's own time per subset of the same glyphs.
double hb_subset_cli_seconds(const std::vector<std::uint16_t>& ids, bool preprocess) {
  std::string gids;
  for (auto id : ids) gids += (gids.empty() ? "" : ",") + std::to_string(id);
  auto cmd = [&](int n) {
    std::vector<std::string> c{"hb-subset", "--font-file=" + cjk_path().string(), "--gids=" + gids,
                               "--layout-features-=*", "--notdef-outline", "--num-iterations=" + std::to_string(n),
                               "--output-file=/dev/null"};
    if (preprocess) c.insert(c.begin() + 1, "--preprocess-face");
    return c;
  };
  // Prepared subsets are fast: many more iterations so that they stand out of the preparation's noise.
  const int more = preprocess ? 501 : 51;
  double one = seconds_of(cmd(1));
  double many = seconds_of(cmd(more));
  return one < 0 || many < 0 ? -1 : (many - one) / (more - 1);
}

void subset_case(benchmark::State& state, render::SubsetSource source) {
  if (!std::filesystem::exists(cjk_path())) {
    state.SkipWithError("carried faces missing (run scripts/setup)");
    return;
  }
  auto ids = layer_glyphs();
  if (source == render::SubsetSource::Preprocessed) {
    auto t0 = Clock::now();
    auto first = render::subset_face(cjk(), ids, source);  // prepares the face once
    state.counters["preprocess_ms"] = std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
    if (!first) state.SkipWithError("subset failed");
  }
  double total = 0;
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto s = render::subset_face(cjk(), ids, source);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    ++n;
    if (!s) {
      state.SkipWithError("subset failed");
      return;
    }
    bytes = s->bytes.size();
  }
  double ref = hb_subset_cli_seconds(ids, source == render::SubsetSource::Preprocessed);
  double ours = total / static_cast<double>(n);
  state.counters["glyphs"] = static_cast<double>(ids.size());
  state.counters["subset_bytes"] = static_cast<double>(bytes);
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["hb_subset_cli_ms"] = ref * 1e3;
  state.counters["ratio"] = ref > 0 ? ours / ref : 0;
}

void BM_Subset_Plain_VsHbSubset(benchmark::State& state) { subset_case(state, render::SubsetSource::Plain); }
BENCHMARK(BM_Subset_Plain_VsHbSubset)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_Subset_Preprocessed_VsHbSubset(benchmark::State& state) {
  subset_case(state, render::SubsetSource::Preprocessed);
}
BENCHMARK(BM_Subset_Preprocessed_VsHbSubset)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_FontKey_17MB_VsB3sum(benchmark::State& state) {
  if (!std::filesystem::exists(cjk_path())) {
    state.SkipWithError("carried faces missing (run scripts/setup)");
    return;
  }
  // Ten copies of the file, so that b3sum's process start is small beside its hashing; it reads them
  // from the page cache, ours hashes the same bytes in memory.
  const auto& file = cjk().file.bytes;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 10; ++i) bytes.insert(bytes.end(), file.begin(), file.end());
  std::filesystem::path big = std::filesystem::temp_directory_path() / "lurafe-bench-font-key";
  std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(raster::font_resource_key(bytes));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  double ref = seconds_of({"b3sum", "--num-threads", "1", "--no-names", big.string()}, 5);
  std::filesystem::remove(big);
  state.counters["MiB"] = static_cast<double>(bytes.size()) / 1048576.0;
  state.counters["ours_ms"] = best * 1e3;
  state.counters["b3sum_ms"] = ref * 1e3;
  state.counters["ratio"] = ref > 0 ? best / ref : 0;
}
BENCHMARK(BM_FontKey_17MB_VsB3sum)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
