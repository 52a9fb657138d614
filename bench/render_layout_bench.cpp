// Lettering a 40-balloon page: `fit_text_size` of every balloon (20 Latin texts in bubble outlines, 10
// Japanese vertical, 10 Chinese horizontal) beside raw `hb_shape` of the same strings with the same faces,
// timed in one run on one thread. Reports the ratios per fresh `layout_text` at the fitted size and per
// fit, the trials per balloon, and checks that warm fits build no shape plan and read no glyph extents
// twice. Then `fit_text_area` on 1,024-point two- and three-lobed outlines and on a comb.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hb.h>

#include "render/bubble/partition.h"
#include "render/layout/layout.h"
#include "text/face_check.h"
#include "text/test_faces.h"

namespace {

using namespace lurafe;
using namespace lurafe::render;
using Clock = std::chrono::steady_clock;

// One balloon: the fit request and the text lettered into it, both filled by page().
struct Balloon {
  layout::LayoutRequest request;
  std::string text;
};

// Samples n points evenly by angle around an ellipse in a w by h box, centred at (w/2, h/2). With
// lobes k above 0, the radius factor r = 1 - 0.2*(0.5 + 0.5*cos(k t)) dips to 0.8 at k angles and
// stays 1 between them. For example, w = 180 and k = 2 at t = 0 gives x = 90 + 0.8*90 = 162, which
// is 18 inside the box edge. With lobes 0 the ellipse touches all four edges.
std::vector<layout::PointF> oval(float w, float h, int lobes, std::size_t n) {
  std::vector<layout::PointF> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    const double r = 1 - (lobes ? 0.2 * (0.5 + 0.5 * std::cos(lobes * t)) : 0.0);
    out.push_back({static_cast<float>(w / 2 + r * w / 2 * std::cos(t)), static_cast<float>(h / 2 + r * h / 2 * std::sin(t))});
  }
  return out;
}

// Builds 40 balloons. Indices 0–19 are Latin in ovals, 20–29 are Japanese vertical in a 150x260
// ellipse, and 30–39 are Chinese horizontal with no text_shape, only a 220x160 box. The faces are
// function statics, so each font file is loaded once for all benchmarks.
std::vector<Balloon> page() {
  static const fonts::ResolvedFace latin = text::test::face_from_file(text::test::dejavu_sans());
  static const fonts::ResolvedFace cjk = text::test::face_from_file(
      std::filesystem::path(LURAFE_SOURCE_DIR) / "third_party/fonts/carried/NotoSansCJKsc-Bold.otf");
  const std::vector<std::string> english = {
      "I told you we should have taken the other road!", "Wait... is that really you?",
      "Nobody leaves this room until we find out who did it.", "Fine. But you owe me one, and I mean it.",
      "The storm is getting closer, we have to move now!"};
  const std::vector<std::string> japanese = {"ちょっと待って！本当にそれでいいの？", "逃げろ、ここはもう危ない！",
                                             "そんなこと、聞いてないよ。", "今日は一緒に帰ろうか。", "まさか…あいつが犯人だったなんて！"};
  const std::vector<std::string> chinese = {"你到底想要什么？快说！", "我们必须马上离开这里。", "这不可能，他明明已经走了。",
                                            "别担心，一切都会好起来的。", "等一下，我好像听到了什么声音！"};
  std::vector<Balloon> out;
  // These index ranges are the [first, last) pairs that the BM_Lettering functions pass to
  // Lettering.
  for (int i = 0; i < 40; ++i) {
    Balloon b;
    layout::LayoutRequest& r = b.request;
    r.center_punctuation = true;
    r.line_height = 1.2f;
    r.min_size = 4;
    if (i < 20) {
      r.faces = {latin};
      // The sizes cycle with i. For example, i = 7 gives w = 180 + 10*2 = 200, h = 140 + 8*1 =
      // 148, one lobe (7 % 3) and english[2].
      const float w = 180 + 10 * static_cast<float>(i % 5), h = 140 + 8 * static_cast<float>(i % 3);
      r.max_size = 48;
      r.max_width = w;
      r.max_height = h;
      r.text_shape = layout::TextShape{oval(w, h, i % 3, 256), {w, h}, 12};
      r.alignment = layout::TextAlignment::Center;
      b.text = english[i % english.size()];
    } else if (i < 30) {
      r.faces = {cjk};
      r.vertical = true;
      r.cjk_text = true;
      r.max_size = 60;
      r.max_width = 150;
      r.max_height = 260;
      r.text_shape = layout::TextShape{oval(150, 260, 0, 256), {150, 260}, 12};
      // i runs from 20 to 29, so i % 5 walks the five Japanese strings twice.
      b.text = japanese[i % japanese.size()];
    } else {
      r.faces = {cjk};
      r.cjk_text = true;
      r.max_size = 60;
      r.max_width = 220;
      r.max_height = 160;
      r.alignment = layout::TextAlignment::Center;
      b.text = chinese[i % chinese.size()];
    }
    out.push_back(std::move(b));
  }
  return out;
}

// This is the baseline: a fresh buffer holding the whole UTF-8 string, shaped once with the first
// face. Buffer creation and destruction are inside the timed span. The result is in seconds.
double raw_hb_shape(const layout::LayoutRequest& r, const std::string& text) {
  const auto t0 = Clock::now();
  hb_buffer_t* b = hb_buffer_create();
  hb_buffer_add_utf8(b, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(b);
  // This overrides whatever direction the guess chose, so vertical balloons shape top to bottom
  // like the fitted layout.
  if (r.vertical) hb_buffer_set_direction(b, HB_DIRECTION_TTB);
  // Start 0 and end ~0u apply both features to the whole buffer. The count passed to hb_shape is 0
  // for horizontal text, so these features are used only when vertical.
  hb_feature_t features[2] = {{HB_TAG('v', 'e', 'r', 't'), 1, 0, ~0u}, {HB_TAG('v', 'r', 't', '2'), 1, 0, ~0u}};
  hb_shape(r.faces[0].shaping_instance.get(), b, features, r.vertical ? 2 : 0);
  benchmark::DoNotOptimize(hb_buffer_get_length(b));
  hb_buffer_destroy(b);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Benchmarks balloons [first, last) of one page and reports its own timings through counters
// rather than through the framework's time.
void Lettering(benchmark::State& state, int first, int last) {
  std::vector<Balloon> balloons = page();
  for (auto& b : balloons) {
    // The check covers all 40 balloons, not just this range, so one missing font skips every
    // lettering benchmark before any timing.
    if (!b.request.faces[0].shaping_instance) {
      state.SkipWithError("test fonts missing (run scripts/setup)");
      return;
    }
  }
  std::vector<float> fitted(balloons.size());
  // This untimed pass lets the timed loop measure warm fits. It also keeps each fitted size, so
  // the later layout_text call times exactly one layout at the size the fit chose.
  for (int i = first; i < last; ++i) {  // warm: plans, segmenters, dictionaries
    auto fit = layout::fit_text_size(balloons[i].request, balloons[i].text);
    if (!fit) {
      state.SkipWithError(fit.error().message.c_str());
      return;
    }
    fitted[i] = fit->font_size;
  }
  // The plan counter is read after warming. Any growth during the timed loop means a warm fit
  // built a shape plan, which is reported as an error below.
  const std::uint64_t plans = text::shape_plans_built();
  double t_fit = 0, t_layout = 0, t_raw = 0;
  std::size_t trials = 0, fits = 0;
  // Fit, single layout and raw shaping are timed with separate clocks and summed over all
  // iterations. The ratios therefore compare totals, while the framework's own time covers all
  // three together.
  for (auto _ : state) {
    for (int i = first; i < last; ++i) {
      const Balloon& b = balloons[i];
      layout::FitStats stats;
      auto t0 = Clock::now();
      auto fit = layout::fit_text_size(b.request, b.text, &stats);
      t_fit += std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(fit);
      t0 = Clock::now();
      auto one = layout::layout_text(b.request, b.text, fitted[i]);
      t_layout += std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(one);
      t_raw += raw_hb_shape(b.request, b.text);
      // stats.layouts counts the trial layouts of this one fit. For example, 480 trials over 20
      // balloons times 3 iterations gives trials_per_balloon = 8.
      trials += stats.layouts;
      ++fits;
    }
  }
  if (text::shape_plans_built() != plans) state.SkipWithError("warm fits built shape plans");
  // A ratio above 1 means the work costs more than raw HarfBuzz shaping of the same string.
  state.counters["layout_vs_hb"] = t_layout / t_raw;
  state.counters["fit_vs_hb"] = t_fit / t_raw;
  state.counters["trials_per_balloon"] = static_cast<double>(trials) / static_cast<double>(fits);
  state.counters["fit_us"] = 1e6 * t_fit / static_cast<double>(fits);
  state.counters["hb_us"] = 1e6 * t_raw / static_cast<double>(fits);

  // Within one fit every glyph's extents are read once, however many trials.
  layout::LayoutCache cache;
  // Three trials at falling sizes share one cache, then a fourth at 9 must not raise the extents
  // count. Extents read at one size have to serve every other size.
  const Balloon& b = balloons[first];
  for (float size : {30.0f, 20.0f, 12.0f}) benchmark::DoNotOptimize(layout::layout_text(b.request, b.text, size, b.request.hyphenation, cache));
  const auto after_three = cache.ink.extents_read();
  benchmark::DoNotOptimize(layout::layout_text(b.request, b.text, 9.0f, b.request.hyphenation, cache));
  if (cache.ink.extents_read() != after_three) state.SkipWithError("a trial read glyph extents again");
}

void BM_LetteringLatinBubbles(benchmark::State& s) { Lettering(s, 0, 20); }
void BM_LetteringJapaneseVertical(benchmark::State& s) { Lettering(s, 20, 30); }
void BM_LetteringChineseHorizontal(benchmark::State& s) { Lettering(s, 30, 40); }
BENCHMARK(BM_LetteringLatinBubbles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetteringJapaneseVertical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetteringChineseHorizontal)->Unit(benchmark::kMillisecond);

// The outline is centred at (400, 400) with radius factor r = 1 + 0.6*cos(k t), which ranges from
// 0.4 to 1.6. For k = 2, t = 0 gives x = 400 + 250*1.6 = 800, the frame's edge. At t = π/2, r =
// 0.4 gives y = 480, a narrow neck between the lobes, and each lobe holds one anchor.
std::vector<layout::PointF> lobed(int k, std::size_t n) {
  std::vector<layout::PointF> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    const double r = 1 + 0.6 * std::cos(k * t);
    out.push_back({static_cast<float>(400 + 250 * r * std::cos(t)), static_cast<float>(400 + 200 * r * std::sin(t))});
  }
  return out;
}

void Partition(benchmark::State& state, const std::vector<layout::PointF>& outline, const std::vector<layout::PointF>& anchors,
               const bubble::Frame& frame) {
  bubble::PartitionStats stats;
  for (auto _ : state) benchmark::DoNotOptimize(bubble::fit_text_area(frame, outline, anchors, &stats));
  // These counters read the stats that the benchmark loop's calls left behind.
  state.counters["chord_tests"] = static_cast<double>(stats.chord_tests);
  state.counters["neck_split"] = stats.neck_split ? 1 : 0;
}

void BM_FitTextAreaTwoLobes(benchmark::State& s) {
  Partition(s, lobed(2, 1024), {{720, 400}, {80, 400}}, bubble::Frame{0, 0, 800, 800, 0});
}
void BM_FitTextAreaThreeLobes(benchmark::State& s) {
  Partition(s, lobed(3, 1024), {{700, 400}, {250, 660}, {250, 140}}, bubble::Frame{0, 0, 800, 800, 0});
}
void BM_FitTextAreaComb(benchmark::State& s) {
  // Each of the 255 teeth adds four points. The outline rises from y 40 to a 1-wide top at y 0 and
  // returns to 40 four units later, so the last tooth ends at x = 1020. The closing points make a
  // solid band from y 40 to 70 that holds the anchors at y 55. That gives 1 + 1020 + 3 = 1024
  // points, as in the lobed outlines.
  std::vector<layout::PointF> comb{{0, 40}};
  for (int i = 0; i < 255; ++i) {
    const float x = 4.0f * static_cast<float>(i);
    comb.insert(comb.end(), {{x + 1, 40}, {x + 2, 0}, {x + 3, 0}, {x + 4, 40}});
  }
  comb.insert(comb.end(), {{1020, 70}, {0, 70}, {0, 55}});
  Partition(s, comb, {{100, 55}, {500, 55}, {900, 55}}, bubble::Frame{0, 0, 1020, 70, 0});
}
BENCHMARK(BM_FitTextAreaTwoLobes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitTextAreaThreeLobes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitTextAreaComb)->Unit(benchmark::kMicrosecond);

}  // namespace
