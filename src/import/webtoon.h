// Where a long strip is cut into pages. Every strip row gets a uniformity score; runs of blank rows at
// least G rows long are gutters; cuts go to gutter middles near one target page height (3 × width)
// after the last cut, and where no gutter fits, to the middle of the longest near-blank band of the
// window that no detected text crosses. Pure: rows and scores in, page row ranges out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"

namespace lurafe::webtoon {

// Truncation toward zero into a row number; negatives and NaN give 0, 2^64 and above the maximum.
std::uint64_t whole(double x) noexcept;

// The score of one row of `width` pixels of `channels` bytes (at least 3; the first three are used):
// the share of pixels within 16 of the per-channel median of every 8th pixel. `samples` are the
// caller's three reusable buffers.
double row_profile(const std::uint8_t* row, std::uint32_t width, unsigned channels,
                   std::vector<std::uint8_t> (&samples)[3]);

// One score per whole row; a partial last row is ignored; width × channels = 0 (or fewer than three
// channels) gives none.
std::vector<double> scan_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, unsigned channels);
std::vector<double> scan_rgb_rows(const page::Rgb8& image);

// max(1, 0.01 × W rounded to the nearest integer, halves to even).
std::uint64_t gutter_rows(std::uint32_t width) noexcept;

// The tallest page of a strip `width` pixels wide whose pixels, as RGBA, stay within the codec's
// decoded-size budget: taller pages could be made but never decoded again.
std::uint64_t max_page_rows(std::uint32_t width) noexcept;
// The page height the plan aims at: 3 × W, lowered for a strip so wide that a page of up to 1.5 times
// the aim would not fit max_page_rows; no page of the plan is then taller than that.
double target_rows(std::uint32_t width) noexcept;
// Refuses a strip too wide to be cut at all: one whose tallest page could not hold two gutters.
Result<void, Error> check_cut_width(std::uint32_t width);

// (top, bottom) strip rows of the text found in a window.
using TextRows = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// detect(start, end): the text rows in [start, end), never called with an empty range.
using Detect = std::function<TextRows(std::uint64_t, std::uint64_t)>;

struct CutPlanner {
  std::vector<double> ink;
  std::vector<std::uint64_t> cuts;
  std::vector<std::uint64_t> gutter_middles;
  std::uint64_t total_rows = 0;
  double target = 0;
  std::uint64_t last_cut = 0;
  bool done = false;
};

struct CutPlan {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pages;
  bool gutter = false;
  bool operator==(const CutPlan&) const = default;
};

// The rows lo … hi (inclusive) where the next cut may go; empty when lo > hi.
struct Window {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool empty() const noexcept { return lo > hi; }
};
Window window(const CutPlanner& planner) noexcept;

// The planner over the scores, with the gutter cuts made; `finished` when no detection is needed.
struct BlankRows {
  CutPlanner planner;
  bool gutter = false;
  bool finished = false;
};
BlankRows blank_rows(std::uint32_t width, std::span<const double> scores);
void advance_on_gutters(CutPlanner& planner);
void choose_cut(CutPlanner& planner, const TextRows& text);
CutPlan finish_plan(const CutPlanner& planner, bool gutter);

CutPlan plan_cuts(std::uint32_t width, std::span<const double> scores, const Detect& detect);

}  // namespace lurafe::webtoon
