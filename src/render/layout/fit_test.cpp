/*
 * Tests the font-size search of fit_text_size_with against a scripted trial instead of real text
 * layout. Each Script says up to which size a layout fits in each hyphenation mode, records every
 * (size, mode) it is asked for, and writes the mode into offset.x so a test can tell which pass
 * produced the result. bounds() builds the requests; giving it a text shape switches the search
 * from plain bisection to the stepped search. The tests check the size range of the result, its
 * overflow, the winning mode and how many trials were spent.
 */
#include <gtest/gtest.h>

#include "render/layout/layout.h"

namespace lurafe::render::layout {
namespace {

// A layout that fits exactly up to a size per hyphenation mode; the mode is kept in offset.x.
struct Script {
  float never = 1e9f;   // fits iff size ≤ this, hyphenation Never
  float allowed = 1e9f; // fits iff size ≤ this, otherwise
  std::vector<std::pair<float, HyphenationMode>> trials;

  TrialLayout trial() {
    return [this](float size, HyphenationMode mode) -> LayoutResult<LaidOutText> {
      trials.emplace_back(size, mode);
      LaidOutText out;
      out.font_size = size;
      // These requests set no max width or height, so overflow alone decides layout_fits: a size
      // fits exactly when it is at most the threshold of the mode asked for.
      out.overflow = size > (mode == HyphenationMode::Never ? never : allowed);
      out.offset.x = static_cast<float>(mode);
      return out;
    };
  }
};

LayoutRequest bounds(std::optional<float> min, std::optional<float> max, bool shape = false,
                     HyphenationMode mode = HyphenationMode::Never) {
  LayoutRequest r;
  r.min_size = min;
  r.max_size = max;
  r.hyphenation = mode;
  // Any text shape sends the search down the stepped path; its outline stays empty.
  if (shape) r.text_shape = TextShape{{}, PointF{100, 100}, 0};
  return r;
}

TEST(FitTextSize, PlainSearch) {
  struct Case {
    const char* what;
    LayoutRequest request;
    float fits_up_to;
    float size_low;  // the result lies in [size_low, size_high]
    float size_high;
    bool overflow;
    std::size_t max_trials;
  };
  // Trial limits follow from the plain search: a top and a bottom trial plus at most 16 halvings.
  // Over 4..40 the gap of 36 falls to 0.01 after 12 halvings, so 18 is loose. In the fourth case,
  // lo 40 is clamped down to hi 20, so the top and the bottom trials are both at 20.
  const Case cases[] = {
      {"no bounds: the layout at 300 fits", bounds({}, {}), 1e9f, 300, 300, false, 1},
      {"max 0.3: one size 0.5", bounds({}, 0.3f), 1e9f, 0.5f, 0.5f, false, 1},
      {"max 0.3, nothing fits: 0.5 twice", bounds({}, 0.3f), 0.1f, 0.5f, 0.5f, true, 2},
      {"min 40 above max 20: 20 as hi, then as lo", bounds(40.0f, 20.0f), 10, 20, 20, true, 2},
      {"fits at 12 but not above", bounds(4.0f, 40.0f), 12, 11.99f, 12, false, 18},
      {"nothing fits at lo: the layout at lo", bounds(4.0f, 40.0f), 2, 4, 4, true, 2},
  };
  for (const Case& c : cases) {
    Script s;
    s.never = c.fits_up_to;
    auto r = fit_text_size_with(c.request, s.trial());
    ASSERT_TRUE(r) << c.what;
    EXPECT_GE(r->font_size, c.size_low) << c.what;
    EXPECT_LE(r->font_size, c.size_high) << c.what;
    EXPECT_EQ(r->overflow, c.overflow) << c.what;
    EXPECT_LE(s.trials.size(), c.max_trials) << c.what;
  }
  // Never a layout that does not fit once lo fits, over many thresholds.
  for (float t = 4.5f; t < 40; t += 0.37f) {
    Script s;
    s.never = t;
    auto r = fit_text_size_with(bounds(4.0f, 40.0f), s.trial());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->overflow);
    // Bisection keeps the last fitting size, so the result ends within 0.01 below each threshold t
    // and never above it; 0.011 leaves room for float rounding.
    EXPECT_GT(r->font_size, t - 0.011f);
    EXPECT_LE(s.trials.size(), 18u);
  }
}

TEST(FitTextSize, FixedSizeIsOneLayout) {
  Script s;
  s.never = 1;
  LayoutRequest r = bounds(4.0f, 40.0f, true);
  // A fixed size skips the search: one trial at 17, returned even though nothing above 1 fits.
  r.fixed_size = 17;
  auto out = fit_text_size_with(r, s.trial());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->font_size, 17.0f);
  EXPECT_EQ(s.trials.size(), 1u);
}

TEST(FitTextSize, SteppedSearch) {
  {  // The top fits.
    Script s;
    auto r = fit_text_size_with(bounds(4.0f, 40.0f, true), s.trial());
    EXPECT_EQ(r->font_size, 40.0f);
    EXPECT_EQ(s.trials.size(), 1u);
  }
  {  // Down in eighths, then refined; within 0.01 and fitting.
    Script s;
    s.never = 20;
    auto r = fit_text_size_with(bounds(4.0f, 40.0f, true), s.trial());
    EXPECT_LE(r->font_size, 20.0f);
    EXPECT_GT(r->font_size, 19.98f);
    EXPECT_LE(s.trials.size(), 19u);
    // A range of 36 gives steps of 4.5. After the top at 40 come 35.5, 31, 26.5 and 22, then 17.5,
    // the first size that fits, which is refined between 17.5 and 22.
    EXPECT_EQ(s.trials[1].first, 35.5f);
  }
  {  // The eighth step is exactly lo; nothing fitting gives the layout at lo without another trial.
    Script s;
    s.never = 1;
    // With lo 4.1 the eighth step is lo itself. All nine trials fail, and the layout captured at
    // lo is returned without a tenth trial.
    auto r = fit_text_size_with(bounds(4.1f, 40.0f, true), s.trial());
    EXPECT_EQ(r->font_size, 4.1f);
    EXPECT_TRUE(r->overflow);
    EXPECT_EQ(s.trials.size(), 9u);
    EXPECT_EQ(s.trials.back().first, 4.1f);
  }
  {  // A range within ε: one layout at hi.
    Script s;
    s.never = 30;
    // hi − lo is 0, within kEpsilon, so the stepped search makes one attempt at hi.
    auto r = fit_text_size_with(bounds(25.0f, 25.0f, true), s.trial());
    EXPECT_EQ(r->font_size, 25.0f);
    EXPECT_EQ(s.trials.size(), 1u);
  }
}

TEST(FitTextSize, WhenNeededRunsTwoPasses) {
  struct Case {
    const char* what;
    float never;
    float allowed;
    HyphenationMode winner;
    float size_low;
    float size_high;
  };
  // With lo 10, the unhyphenated result wins outright when its whole number exceeds 10. Otherwise
  // the hyphenated pass runs and wins only with a strictly larger whole number, so 10.9 ties with
  // 10.4 and loses, while 11.3 wins. The limit 38 is two stepped passes of at most 19 trials.
  const Case cases[] = {
      {"unhyphenated 18.7 above lo 10: kept", 18.7f, 30, HyphenationMode::Never, 18.69f, 18.7f},
      {"unhyphenated 10.4, hyphenated 10.9: same floor, unhyphenated", 10.4f, 10.9f, HyphenationMode::Never, 10.39f, 10.4f},
      {"unhyphenated 10.4, hyphenated 11.3: hyphenated", 10.4f, 11.3f, HyphenationMode::WhenNeeded, 11.29f, 11.3f},
      {"only the hyphenated fits", 5, 12, HyphenationMode::WhenNeeded, 11.99f, 12},
      {"only the unhyphenated fits", 10.5f, 5, HyphenationMode::Never, 10.49f, 10.5f},
  };
  for (const Case& c : cases) {
    Script s;
    s.never = c.never;
    s.allowed = c.allowed;
    auto r = fit_text_size_with(bounds(10.0f, 40.0f, true, HyphenationMode::WhenNeeded), s.trial());
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(static_cast<HyphenationMode>(r->offset.x), c.winner) << c.what;
    EXPECT_GE(r->font_size, c.size_low) << c.what;
    EXPECT_LE(r->font_size, c.size_high) << c.what;
    EXPECT_FALSE(r->overflow) << c.what;
    EXPECT_LE(s.trials.size(), 38u) << c.what;
  }
  {  // Nothing fits in either pass: the layout at lo, hyphenation allowed.
    Script s;
    s.never = 2;
    s.allowed = 2;
    // The unhyphenated pass keeps no layout at lo, so the fallback is the one from the hyphenated
    // pass, marked WhenNeeded.
    auto r = fit_text_size_with(bounds(10.0f, 40.0f, true, HyphenationMode::WhenNeeded), s.trial());
    EXPECT_EQ(r->font_size, 10.0f);
    EXPECT_TRUE(r->overflow);
    EXPECT_EQ(static_cast<HyphenationMode>(r->offset.x), HyphenationMode::WhenNeeded);
    EXPECT_LE(s.trials.size(), 38u);
  }
}

TEST(FitTextSize, ErrorsEndTheSearch) {
  // With no text shape the plain search runs; its first trial fails and ends it.
  LayoutRequest r = bounds(4.0f, 40.0f);
  int calls = 0;
  auto out = fit_text_size_with(r, [&](float, HyphenationMode) -> LayoutResult<LaidOutText> {
    ++calls;
    return unexpected(LayoutError{"shaping failed"});
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "shaping failed");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lurafe::render::layout
