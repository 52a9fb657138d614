// Reading service replies: a segmentation reply of 10,000 points and a reading reply of 60 segments,
// in MB/s in-process; and, like with like, our reader as a process (lurafe_read_reply) beside `jq -c .`
// over the same file, with the ratio of the two times (process start on both sides).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/test_support.h"
#include "bench_process.h"
#include "cloud/results.h"

namespace {

using namespace lurafe;

// The reply is 100 polygons of 100 points each, 10,000 points in all. std::to_string prints a
// double with six decimals, so p = 1, i = 2 gives [9.250000,7.125000], which makes the text larger
// than shorter numbers would.
std::string polygons_reply() {
  std::string s = R"({"bubbles":[)";
  for (int p = 0; p < 100; ++p) {
    if (p) s += ',';
    s += '[';
    for (int i = 0; i < 100; ++i) {
      if (i) s += ',';
      s += "[" + std::to_string(p * 7.25 + i) + "," + std::to_string(i * 3.5 + 0.125) + "]";
    }
    s += ']';
  }
  s += R"(],"sfx":[],"glyphs":[],"price":1.5,"within":true})";
  return s;
}

// Every segment's source text ends with its id (1 to 60), so no two segments are identical.
std::string response_reply() {
  std::string s = R"({"segments":[)";
  for (int i = 1; i <= 60; ++i) {
    if (i > 1) s += ',';
    s += R"({"id":)" + std::to_string(i) + R"(,"source":"これは読み取られた吹き出しの文章です、番号)" + std::to_string(i) +
         R"(","kind":"dialogue"})";
  }
  s += "]}";
  return s;
}

// The same text is parsed on every iteration, and DoNotOptimize keeps each result alive. The bytes
// processed are the iteration count times the text size, so the reported rate is the reply text
// read per second.
template <class F>
void read_in_process(benchmark::State& state, const std::string& text, F parse) {
  for (auto _ : state) {
    auto r = parse(text);
    if (!r) state.SkipWithError("reply did not read");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Polygons10kPoints(benchmark::State& state) { read_in_process(state, polygons_reply(), cloud::parse_polygons_json); }
void BM_Response60Segments(benchmark::State& state) {
  read_in_process(state, response_reply(), cloud::parse_read_response_json);
}

// The reply is written to a file once. Each iteration runs our tool and jq twenty times each,
// alternating, and reports their mean times. Both means include process start.
void ratio(benchmark::State& state, const std::string& text, const char* kind) {
  test::TempDir dir("lurafe-bench-replies");
  const auto file = (dir.path() / "reply.json").string();
  std::ofstream(file) << text;
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    constexpr int kRuns = 20;
    bool ok = true;
    for (int i = 0; i < kRuns; ++i) {
      auto a = bench::run_process({LURAFE_READ_REPLY_TOOL, kind, file});
      auto b = bench::run_process({"jq", "-c", ".", file});
      // Once any run fails, ok stays false for the rest of the loop.
      ok = ok && a.ok && b.ok;
      ours += a.seconds;
      theirs += b.seconds;
    }
    if (!ok) state.SkipWithError("a run failed");
    state.counters["ours_ms"] = 1000 * ours / kRuns;
    state.counters["jq_ms"] = 1000 * theirs / kRuns;
    // Below 1 means our reader was faster than jq.
    state.counters["ratio_ours_to_jq"] = ours / theirs;
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  }
}

void BM_Polygons10kPoints_Ratio(benchmark::State& state) { ratio(state, polygons_reply(), "polygons"); }
void BM_Response60Segments_Ratio(benchmark::State& state) { ratio(state, response_reply(), "response"); }

BENCHMARK(BM_Polygons10kPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Response60Segments)->Unit(benchmark::kMicrosecond);
// A single iteration is used because it already holds 40 process runs.
BENCHMARK(BM_Polygons10kPoints_Ratio)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Response60Segments_Ratio)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
