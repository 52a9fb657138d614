// The local text detector on whole pages, with the stand-in models written at build time.
//
// BM_DetectTextBoxes/pages:1 and /pages:2: detect_text_boxes on one 2480 × 3508 RGB8 page, or on two such
// pages at once from two threads (each model runs one page at a time, so the second page's main model
// runs while the first page's comic model does). The reference in the same case is the runtime alone:
// the same two sessions' runs on input tensors made beforehand, from as many threads, so `vs_bare_runs`
// is what squeezing the page, filling the input planes, the lock, the row filter and the merge cost on
// top of inference (the stand-in models are tiny, so this is mostly the resizer's share).
//
// BM_PrepareInputs_Memory: the peak resident memory prepare_inputs adds for one 2480 × 3508 page (the
// input page already in memory); `budget_MiB` is one RGB8 copy of the page plus the two squares, and
// `resize_pass_MiB` what the two-pass resizer's intermediate image (square side × page height) would
// add: the squares are made by the streamed resizer, straight from the page's bytes, which holds only a
// few filtered rows instead.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "bench_memory.h"
#include "detector/detector.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;

const fs::path kModels = fs::path(LURAFE_BINARY_DIR) / "models";

codec::Rgb8 random_page(std::uint32_t w, std::uint32_t h, std::uint64_t seed) {
  codec::Rgb8 img(w, h);
  std::mt19937_64 rng(seed);
  auto& px = img.vector();
  for (std::size_t i = 0; i + 8 <= px.size(); i += 8) {
    const std::uint64_t v = rng();
    for (int b = 0; b < 8; ++b) px[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return img;
}

const detector::DetectorPair* pair() {
  static std::unique_ptr<detector::DetectorPair> loaded = [] {
    auto p = detector::load_detector_pair(kModels / "detector.onnx");
    return p ? std::make_unique<detector::DetectorPair>(std::move(p).value()) : nullptr;
  }();
  return loaded.get();
}

// The runtime alone: both models' sessions and their inputs made once; a turn is the two runs.
struct BareRuns {
  Ort::Env env{ORT_LOGGING_LEVEL_FATAL, "bench"};
  Ort::Session main{nullptr}, comic{nullptr};
  struct Inputs {
    std::vector<float> images;
    std::array<std::int64_t, 2> sizes;
    std::array<Ort::Value, 2> values{Ort::Value(nullptr), Ort::Value(nullptr)};
  };
  BareRuns() {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(detector::intra_op_threads());
    main = Ort::Session(env, (kModels / "detector.onnx").c_str(), options);
    comic = Ort::Session(env, (kModels / "detector-comic.onnx").c_str(), options);
  }
  static std::unique_ptr<Inputs> inputs(std::int64_t side, std::int64_t w, std::int64_t h) {
    auto in = std::make_unique<Inputs>();
    in->images.assign(static_cast<std::size_t>(3 * side * side), 0.5f);
    in->sizes = {w, h};
    const std::array<std::int64_t, 4> shape{1, 3, side, side};
    const std::array<std::int64_t, 2> sizes_shape{1, 2};
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    in->values[0] = Ort::Value::CreateTensor<float>(memory, in->images.data(), in->images.size(), shape.data(), 4);
    in->values[1] = Ort::Value::CreateTensor<std::int64_t>(memory, in->sizes.data(), 2, sizes_shape.data(), 2);
    return in;
  }
  static std::size_t run(Ort::Session& session, Inputs& in) {
    const std::array<const char*, 2> names{"images", "orig_target_sizes"};
    const std::array<const char*, 3> outs{"labels", "boxes", "scores"};
    auto result = session.Run(Ort::RunOptions{nullptr}, names.data(), in.values.data(), 2, outs.data(), 3);
    return result.size();
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `work(i)` for i in [0, n) on n threads (inline for n == 1) and gives the wall time.
template <class F>
double timed_on_threads(int n, F&& work) {
  const auto t0 = std::chrono::steady_clock::now();
  if (n == 1) {
    work(0);
  } else {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { work(i); });
    for (auto& t : threads) t.join();
  }
  return seconds_since(t0);
}

void BM_PrepareInputs_Memory(benchmark::State& state) {
  const codec::DecodedImage image(random_page(2480, 3508, 3));
  for (auto _ : state) {
    // Freed memory of earlier cases goes back to the system first, so the mark starts from what is live.
    ::malloc_trim(0);
    lurafe::bench::PeakMemory peak;
    detector::ModelInputs inputs = detector::prepare_inputs(image);
    benchmark::DoNotOptimize(inputs.main.pixels.data());
    peak.report(state);
  }
  const double mib = 1024.0 * 1024.0;
  state.counters["budget_MiB"] = (3.0 * 2480 * 3508 + 3.0 * 1280 * 1280 + 3.0 * 640 * 640) / mib;
  state.counters["resize_pass_MiB"] = 3.0 * 1280 * 3508 / mib;
}
BENCHMARK(BM_PrepareInputs_Memory)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DetectTextBoxes(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const detector::DetectorPair* models = pair();
  if (!models) {
    state.SkipWithError("the stand-in models are missing (build the detector_models target)");
    return;
  }
  std::vector<codec::Rgb8> images;
  for (int i = 0; i < pages; ++i) images.push_back(random_page(2480, 3508, 7 + i));
  BareRuns bare;
  std::vector<std::unique_ptr<BareRuns::Inputs>> main_in, comic_in;
  for (int i = 0; i < pages; ++i) {
    main_in.push_back(BareRuns::inputs(1280, 2480, 3508));
    comic_in.push_back(BareRuns::inputs(640, 2480, 3508));
  }
  double best_ours = 1e9, best_bare = 1e9;
  bool failed = false;
  for (auto _ : state) {
    const double ours = timed_on_threads(pages, [&](int i) {
      auto found = detector::detect_text_boxes(*models, images[static_cast<std::size_t>(i)]);
      if (!found) failed = true;
      benchmark::DoNotOptimize(found);
    });
    const double ref = timed_on_threads(pages, [&](int i) {
      benchmark::DoNotOptimize(BareRuns::run(bare.main, *main_in[static_cast<std::size_t>(i)]));
      benchmark::DoNotOptimize(BareRuns::run(bare.comic, *comic_in[static_cast<std::size_t>(i)]));
    });
    state.SetIterationTime(ours);
    best_ours = std::min(best_ours, ours);
    best_bare = std::min(best_bare, ref);
  }
  if (failed) state.SkipWithError("a detection failed");
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["bare_runs_ms"] = best_bare * 1e3;
  state.counters["vs_bare_runs"] = best_ours / best_bare;
  state.counters["ms_per_page"] = best_ours * 1e3 / pages;
}
BENCHMARK(BM_DetectTextBoxes)
    ->ArgName("pages")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);


}  // namespace
