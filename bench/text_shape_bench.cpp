// Shaping and line breaking of bubble texts (what the layout does per text: `shape_run` over the face
// list plus `line_breaks`) beside raw `hb_shape` of the same string with the same font, timed in one run.
// Each case reports both times per text and their ratio, and checks that no shape plan is built once warm.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hb.h>

#include "text/face_check.h"
#include "text/line_break.h"
#include "text/shape.h"
#include "text/test_faces.h"

namespace {

using namespace lurafe;
using Clock = std::chrono::steady_clock;

// Times one complete hb_shape of the text: buffer creation, filling, property guessing, shaping
// and destruction, using the face's shaping instance and no features.
double raw_hb_shape(const fonts::ResolvedFace& face, const std::string& text) {
  auto t0 = Clock::now();
  hb_buffer_t* b = hb_buffer_create();
  hb_buffer_add_utf8(b, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  // Script, language and direction are guessed from the text, since nothing else sets them.
  hb_buffer_guess_segment_properties(b);
  hb_shape(face.shaping_instance.get(), b, nullptr, 0);
  benchmark::DoNotOptimize(hb_buffer_get_length(b));
  hb_buffer_destroy(b);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Times what the layout does per text: shape_run over all faces at size 30, then line_breaks with
// default options on the same string.
double ours(const std::vector<fonts::ResolvedFace>& faces, const std::string& text) {
  auto t0 = Clock::now();
  text::ShapingOptions o;
  o.font_size = 30;
  auto runs = text::shape::shape_run(text, faces, o);
  auto segments = text::segment::line_breaks({}, text);
  benchmark::DoNotOptimize(runs);
  benchmark::DoNotOptimize(segments);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void compare(benchmark::State& state, const std::vector<fonts::ResolvedFace>& faces, const std::string& text) {
  // Without a loaded first face there is no shaping instance to compare against, so the case is
  // skipped.
  if (faces.empty() || !faces[0].shaping_instance) {
    state.SkipWithError("test fonts missing (run scripts/setup)");
    return;
  }
  for (int i = 0; i < 50; ++i) {  // warm: plans, iterators, dictionaries
    ours(faces, text);
    raw_hb_shape(faces[0], text);
  }
  // The count of shape plans built so far; any growth during timing means the warm-up missed a
  // plan.
  std::uint64_t plans = text::shape_plans_built();
  double t_ours = 0, t_raw = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    // Twenty interleaved pairs per iteration, so both sides run under the same cache state; with
    // 200 iterations that is 4,000 texts each.
    for (int i = 0; i < 20; ++i) {
      t_ours += ours(faces, text);
      t_raw += raw_hb_shape(faces[0], text);
    }
    n += 20;
  }
  state.counters["ours_us"] = t_ours / static_cast<double>(n) * 1e6;
  state.counters["raw_hb_shape_us"] = t_raw / static_cast<double>(n) * 1e6;
  // Guarded so that a zero raw total reports 0 instead of dividing by zero.
  state.counters["ratio"] = t_raw > 0 ? t_ours / t_raw : 0;
  state.counters["plans_built_warm"] = static_cast<double>(text::shape_plans_built() - plans);
  // The counters are set before this check, so a failing case still shows how many plans were
  // built.
  if (text::shape_plans_built() != plans) state.SkipWithError("a shape plan was built after warming up");
}

const std::string kEnglish =
    "Wait, you mean the whole crew left without us? I told you we should have checked the tide tables first!";

void BM_Shape_English100_VsHbShape(benchmark::State& state) {
  // Static, so the font file is loaded once however often the framework calls this function.
  static const std::vector<fonts::ResolvedFace> faces{text::test::face_from_file(text::test::dejavu_sans())};
  compare(state, faces, kEnglish.substr(0, 100));
}
BENCHMARK(BM_Shape_English100_VsHbShape)->Iterations(200);

void BM_Shape_Chinese40_VsHbShape(benchmark::State& state) {
  static const std::vector<fonts::ResolvedFace> faces{text::test::face_from_file(
      std::filesystem::path(LURAFE_SOURCE_DIR) / "third_party/fonts/carried/NotoSansCJKsc-Bold.otf")};
  // 40 characters, no kana: the dictionary rule runs.
  compare(state, faces, "我们明天早上八点在学校门口见面，然后一起去图书馆看书。你觉得怎么样？别迟到了好吗");
}
BENCHMARK(BM_Shape_Chinese40_VsHbShape)->Iterations(200);

void BM_Shape_LatinEmojiFallback_VsHbShape(benchmark::State& state) {
  // Raw hb_shape uses only faces[0], so the second face's work appears on our side alone.
  static const std::vector<fonts::ResolvedFace> faces{text::test::face_from_file(text::test::dejavu_sans()),
                                                      text::test::face_from_file(text::test::symbola())};
  compare(state, faces, "We made it to the summit \U0001F680 and the view was amazing \U0001F308 see you soon!");
}
BENCHMARK(BM_Shape_LatinEmojiFallback_VsHbShape)->Iterations(200);

}  // namespace
