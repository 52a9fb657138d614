/*
 * Turns per-row uniformity scores of a long strip into page cuts. A row scores the share of its
 * pixels near the sampled per-channel medians; rows scoring at least 0.995 form blank runs, and
 * runs of at least gutter_rows rows are gutters. blank_rows builds the CutPlanner and takes the
 * gutter cuts. plan_cuts then asks Detect about each remaining window, choose_cut places one cut
 * there and hands back to advance_on_gutters, and finish_plan turns the cuts into contiguous
 * pages.
 */
#include "import/webtoon.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "codec/codec.h"

namespace lurafe::webtoon {

std::uint64_t whole(double x) noexcept {
  if (!(x > 0)) return 0;  // negatives and NaN
  // The literal is 2^64; converting a double at or above it to uint64 would be undefined, so the
  // value saturates instead.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

namespace {

// Twice the median, so a median ending in .5 stays an integer.
int twice_median(std::vector<std::uint8_t>& s) {
  const std::size_t n = s.size();
  const std::size_t mid = n / 2;
  std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(mid), s.end());
  const int upper = s[mid];
  if (n % 2 == 1) return 2 * upper;
  // After nth_element nothing before mid exceeds s[mid], so for even n the largest of those is the
  // lower middle: {3, 9, 5, 7} gives 5 + 7 = 12.
  const int lower = *std::max_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(mid));
  return lower + upper;
}

}  // namespace

double row_profile(const std::uint8_t* row, std::uint32_t width, unsigned channels,
                   std::vector<std::uint8_t> (&samples)[3]) {
  if (width == 0) return 0.0;
  int m2[3];
  for (unsigned k = 0; k < 3; ++k) {
    std::vector<std::uint8_t>& s = samples[k];
    s.clear();
    // Samples pixels 0, 8, 16, …, which is at least one sample for any width above 0; a row 20
    // pixels wide gives three per channel.
    for (std::uint32_t x = 0; x < width; x += 8) s.push_back(row[std::size_t{x} * channels + k]);
    m2[k] = twice_median(s);
  }
  std::uint64_t near = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = row + std::size_t{x} * channels;
    // |v − m| ≤ 16 with m possibly ending in .5: |2v − 2m| ≤ 32.
    near += static_cast<std::uint64_t>(std::abs(2 * p[0] - m2[0]) <= 32 && std::abs(2 * p[1] - m2[1]) <= 32 &&
                                       std::abs(2 * p[2] - m2[2]) <= 32);
  }
  return static_cast<double>(near) / static_cast<double>(width);
}

std::vector<double> scan_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, unsigned channels) {
  std::vector<double> scores;
  const std::size_t stride = std::size_t{width} * channels;
  if (stride == 0 || channels < 3) return scores;
  // Integer division drops a trailing partial row.
  const std::size_t rows = pixels.size() / stride;
  scores.reserve(rows);
  std::vector<std::uint8_t> samples[3];
  for (auto& s : samples) s.reserve(width / 8 + 1);
  for (std::size_t y = 0; y < rows; ++y) scores.push_back(row_profile(pixels.data() + y * stride, width, channels, samples));
  return scores;
}

std::vector<double> scan_rgb_rows(const codec::Rgb8& image) { return scan_rows(image.samples(), image.width(), 3); }

std::uint64_t gutter_rows(std::uint32_t width) noexcept {
  // nearbyint follows the current rounding mode, so the mode is set to nearest (halves to even)
  // and then restored: width 350 gives 3.5 → 4.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double h = std::nearbyint(static_cast<double>(width) * 0.01);
  std::fesetround(mode);
  return std::max<std::uint64_t>(1, whole(h));
}

std::uint64_t max_page_rows(std::uint32_t width) noexcept {
  // Four bytes per pixel, as RGBA; the check for 0 keeps this from dividing by zero.
  return width == 0 ? 0 : codec::kMaxDecodedBytes / (std::uint64_t{width} * 4);
}

double target_rows(std::uint32_t width) noexcept {
  // Width 800 keeps its aim of 2400; at 11500, where max_page_rows is 11671, the aim drops to
  // floor(11671 / 1.5) = 7780.
  const double usual = 3.0 * static_cast<double>(width);
  // Pages end at most 1.5 targets after the last cut.
  const double most = std::floor(static_cast<double>(max_page_rows(width)) / 1.5);
  return std::min(usual, most);
}

Result<void, Error> check_cut_width(std::uint32_t width) {
  // Width 90000: a gutter is 900 rows and two need 1800, more than the 1491 rows allowed, so the
  // strip is refused.
  if (max_page_rows(width) >= 2 * gutter_rows(width)) return {};
  return unexpected(Error(fmt::format("the images are {} pixels wide: too wide to cut into pages that can be decoded "
                                      "(pages of that width could be at most {} rows tall)",
                                      width, max_page_rows(width))));
}

Window window(const CutPlanner& p) noexcept {
  // Last cut 0, 1000 rows, target 300: base 150, so lo is 151 and hi is min(850, 450) = 450. hi
  // keeps this page within 1.5 targets and leaves the next one at least half a target.
  const double l = static_cast<double>(p.last_cut), n = static_cast<double>(p.total_rows), t = p.target;
  const std::uint64_t base = whole(l + t / 2);
  Window w;
  // Adding one to the maximum would wrap to 0.
  w.lo = base == std::numeric_limits<std::uint64_t>::max() ? base : base + 1;
  w.hi = std::min(whole(n - t / 2), whole(l + 1.5 * t));
  if (base == std::numeric_limits<std::uint64_t>::max()) w.hi = 0;  // nothing lies beyond the last row
  return w;
}

namespace {

bool rest_fits(const CutPlanner& p) {
  return p.target >= static_cast<double>(p.total_rows - p.last_cut);
}

}  // namespace

// Cuts at the qualifying gutter middle nearest last_cut + target, keeping the earlier one on equal
// distance. It stops when the rest fits, when the nearest middle lies beyond 1.5 targets, or when
// none qualifies.
void advance_on_gutters(CutPlanner& p) {
  if (p.gutter_middles.empty() || p.done) return;
  while (true) {
    if (rest_fits(p)) return;
    const double l = static_cast<double>(p.last_cut), n = static_cast<double>(p.total_rows), t = p.target;
    const std::uint64_t* best = nullptr;
    double best_distance = 0;
    for (const std::uint64_t& g : p.gutter_middles) {
      const double gd = static_cast<double>(g);
      if (!(l + t / 2 < gd && gd <= n - t / 2)) continue;
      const double d = std::abs(gd - (l + t));
      if (!best || d < best_distance) {
        best = &g;
        best_distance = d;
      }
    }
    if (best) {
      // This gutter is too far for one page: a window cut comes first, and this loop resumes after
      // it.
      if (static_cast<double>(*best) > l + 1.5 * t) return;
      p.cuts.push_back(*best);
      p.last_cut = *best;
      continue;
    }
    // With no usable gutter left, a rest of at most 1.5 targets becomes the last page; otherwise
    // window cuts continue.
    if (static_cast<double>(p.total_rows - p.last_cut) <= 1.5 * t) p.done = true;
    return;
  }
}

BlankRows blank_rows(std::uint32_t width, std::span<const double> scores) {
  BlankRows out;
  CutPlanner& p = out.planner;
  const std::uint64_t g = gutter_rows(width);
  const std::size_t n = scores.size();
  p.total_rows = n;
  p.target = target_rows(width);
  p.ink.resize(n);
  for (std::size_t i = 0; i < n; ++i) p.ink[i] = 1.0 - scores[i];
  std::size_t start = 0;
  bool in_run = false;
  // Running i up to n closes a blank run that reaches the last row; rows 290 to 299 give the
  // middle 295.
  for (std::size_t i = 0; i <= n; ++i) {
    const bool blank = i < n && scores[i] >= 0.995;
    if (blank && !in_run) {
      start = i;
      in_run = true;
    } else if (!blank && in_run) {
      in_run = false;
      if (i - start >= g) p.gutter_middles.push_back((start + i) / 2);
    }
  }
  out.gutter = !p.gutter_middles.empty();
  if (out.gutter) {
    advance_on_gutters(p);
    // Without gutters the planner stays unfinished here, and plan_cuts decides by rest_fits and
    // the window.
    out.finished = p.done || rest_fits(p) || window(p).empty();
  }
  return out;
}

void choose_cut(CutPlanner& p, const TextRows& text) {
  const Window win = window(p);
  if (rest_fits(p) || win.empty()) return;
  const std::uint64_t lo = win.lo, hi = win.hi;
  const std::size_t w = static_cast<std::size_t>(hi - lo + 1);
  std::vector<char> allowed(w, 1);
  for (const auto& [top, bottom] : text) {
    // Text is padded by 8 rows on each side, saturating at both ends of the row range.
    const std::uint64_t s = top >= 8 ? top - 8 : 0;
    const std::uint64_t e = bottom > std::numeric_limits<std::uint64_t>::max() - 8 ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : bottom + 8;
    if (e < lo || s > hi) continue;
    for (std::uint64_t r = std::max(s, lo); r <= std::min(e, hi); ++r) allowed[static_cast<std::size_t>(r - lo)] = 0;
  }
  const double aim = static_cast<double>(p.last_cut) + p.target;
  bool found = false;
  std::size_t best_s = 0, best_e = 0;
  // Runs are half-open offsets into the window. The longer run wins; on equal length, the one
  // whose middle is nearer last_cut + target wins, and an exact tie keeps the earlier run.
  auto consider = [&](std::size_t s, std::size_t e) {
    if (!found || e - s > best_e - best_s) {
      found = true;
      best_s = s;
      best_e = e;
      return;
    }
    if (e - s == best_e - best_s) {
      const double mid = static_cast<double>(lo + (s + e) / 2);
      const double best_mid = static_cast<double>(lo + (best_s + best_e) / 2);
      if (std::abs(mid - aim) < std::abs(best_mid - aim)) {
        best_s = s;
        best_e = e;
      }
    }
  };
  std::size_t run = 0;
  bool in_run = false;
  for (std::size_t i = 0; i <= w; ++i) {
    // A row qualifies when no text covers it and its ink is at most 0.05 (a score of 0.95). Rows
    // 410 to 419 in a window from 151 give offsets [259, 269) and the cut 415.
    const bool ok = i < w && allowed[i] && p.ink[static_cast<std::size_t>(lo) + i] <= 0.05;
    if (ok && !in_run) {
      run = i;
      in_run = true;
    } else if (!ok && in_run) {
      in_run = false;
      consider(run, i);
    }
  }
  std::uint64_t cut = lo;
  if (found) {
    cut = lo + (best_s + best_e) / 2;
  } else {
    // Without a near-blank run, the first allowed row of least ink wins; if text covers every row,
    // the cut stays at lo.
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < w; ++i) {
      const double ink = p.ink[static_cast<std::size_t>(lo) + i];
      if (allowed[i] && ink < least) {
        least = ink;
        cut = lo + i;
      }
    }
  }
  p.cuts.push_back(cut);
  p.last_cut = cut;
  // Each cut is at least lo, which lies past last_cut, so every round moves the plan forward.
  advance_on_gutters(p);
}

CutPlan finish_plan(const CutPlanner& p, bool gutter) {
  CutPlan plan;
  plan.gutter = gutter;
  std::uint64_t from = 0;
  for (std::uint64_t c : p.cuts) {
    plan.pages.emplace_back(from, c);
    from = c;
  }
  // Cuts 295 and 650 in 1000 rows give [0, 295), [295, 650), [650, 1000); a strip with no rows
  // gives one empty page.
  plan.pages.emplace_back(from, p.total_rows);
  return plan;
}

CutPlan plan_cuts(std::uint32_t width, std::span<const double> scores, const Detect& detect) {
  BlankRows start = blank_rows(width, scores);
  CutPlanner& p = start.planner;
  if (start.finished) return finish_plan(p, start.gutter);
  while (!p.done && !rest_fits(p)) {
    const Window win = window(p);
    if (win.empty()) break;
    // The window is inclusive while detect takes a half-open range, hence hi + 1.
    const TextRows text = detect(win.lo, win.hi + 1);
    choose_cut(p, text);
  }
  return finish_plan(p, start.gutter);
}

}  // namespace lurafe::webtoon
