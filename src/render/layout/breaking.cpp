/*
 * Chooses where a paragraph's lines end and turns those choices into laid-out lines.
 * break_paragraph turns its segments into BreakItems. With a text shape, best_slot_plan tries each
 * line count: line_slots derives every line's chord from OutlineBands or from the box's ellipse,
 * and slot_fit_breaks scores breaks against those per-line lengths. Otherwise total_fit_breaks
 * scores breaks against one length. The chosen breaks are cut from the segments, trimmed, given
 * hyphen runs and reordered by assemble_line, each made line getting one slot; justify_lines later
 * widens whitespace glyphs of finished lines to their targets.
 */
#include "render/layout/breaking.h"

#include <cstring>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/utf8.h"

namespace lurafe::render::layout {

namespace {

// Marks a DP cell no line end has reached; a backtrack that meets it abandons the plan.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

float cube(float x) { return x * x * x; }

// f32 total order (IEEE 754 totalOrder): -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_key(float f) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(f);
  // The arithmetic shift spreads the sign bit, so for negative floats the mask is 0x7FFFFFFF and
  // every magnitude bit flips: -2.0f (0xC0000000) becomes 0xBFFFFFFF, below -1.0f's 0xC07FFFFF.
  // Non-negative floats keep their bits and already order as signed ints.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// The length of a line holding items [from, to) (to ≤ n), as the breakers measure it.
float line_length(std::span<const BreakItem> items, std::size_t from, std::size_t to) {
  float sum = 0;
  for (std::size_t q = from; q < to; ++q) sum += items[q].width;
  // Requires to > from. The last item's trailing width is dropped, and its hyphen width is added
  // only when the line ends before the final item.
  const BreakItem& last = items[to - 1];
  return sum - last.trailing_width + (to < items.size() ? last.hyphen_width : 0.0f);
}

// Puts every item on one line measured against g, for when no search can run or the search found
// nothing.
BreakPlan one_line(std::span<const BreakItem> items, float g, float cost, bool overflow) {
  BreakPlan plan;
  plan.breaks = {items.size()};
  plan.slots = {LineSlot{g, 0, 0}};
  plan.cost = cost;
  plan.overflow = overflow;
  return plan;
}

// LF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR; justification leaves a line ending at one
// of these alone.
bool is_line_break(char32_t cp) { return cp == 0x0A || cp == 0x0D || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

// Recomputes a run's advances from its glyphs after break_paragraph has dropped trailing glyphs
// from it.
void retotal(ShapedRun& run) {
  run.x_advance = 0;
  run.y_advance = 0;
  for (const PlacedGlyph& g : run.glyphs) {
    run.x_advance += g.x_advance;
    run.y_advance += g.y_advance;
  }
}

}  // namespace

// cost[j] is the cheapest total for lines ending after item j−1, and from[j] is the start of that
// last line. Each reachable i extends lines forward; the strict comparison keeps the first
// candidate on equal cost.
BreakPlan total_fit_breaks(std::span<const BreakItem> items, float g, bool allow_hyphens) {
  const std::size_t n = items.size();
  if (n == 0) return BreakPlan{};
  // A non-positive, NaN or infinite length gives nothing to score against, so all items go on one
  // line at cost 0 without overflow.
  if (!(g > 0 && std::isfinite(g))) return one_line(items, g, 0, false);
  std::vector<float> cost(n + 1, kInfinity);
  std::vector<std::size_t> from(n + 1, kNone);
  cost[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(cost[i])) continue;
    float sum = 0;
    for (std::size_t j = i + 1; j <= n; ++j) {
      const BreakItem& item = items[j - 1];
      sum += item.width;
      const float h = item.hyphen_width;
      // A hyphen break while hyphens are off is not a candidate, but its width still adds to the
      // sum for longer lines.
      if (j < n && h > 0 && !allow_hyphens) continue;
      const float l = sum - item.trailing_width + (j < n ? h : 0.0f);
      // Worked: items 60 (hyphen 6) and 60 at g = 70 with hyphens. Line one is 66: badness 4³ =
      // 64, plus 2000, plus penalty 0. Line two is 60: 10³ = 1000. The total is 3064, far below a
      // single line of 120 at 10000·50³.
      const float badness = l <= g ? cube(g - l) : 10000.0f * cube(l - g);
      float candidate = cost[i] + badness;
      // The hyphen surcharge and the item's penalty apply only to breaks inside the paragraph; the
      // final end pays neither.
      if (j < n && h > 0) candidate += 2000.0f;
      if (j < n) candidate += item.penalty;
      if (candidate < cost[j]) {
        cost[j] = candidate;
        from[j] = i;
      }
      // The candidate that first pushes the width sum past g is still scored, so an item wider
      // than g gets a line of its own. Stopping after it bounds the scan, and a scored mandatory
      // item also ends it.
      if (j == n || sum > g || item.mandatory) break;
    }
  }
  // When no finite total reaches the end, the fallback reports overflow only if all widths, less
  // the last trailing width, exceed g.
  if (!std::isfinite(cost[n])) {
    float sum = 0;
    for (const BreakItem& item : items) sum += item.width;
    return one_line(items, g, kInfinity, g < sum - items.back().trailing_width);
  }
  BreakPlan plan;
  // Walks from n back along from[] to 0; the breaks come out last first and are reversed below.
  for (std::size_t k = n; k > 0; k = from[k]) {
    if (from[k] == kNone) return one_line(items, g, kInfinity, true);
    plan.breaks.push_back(k);
  }
  std::reverse(plan.breaks.begin(), plan.breaks.end());
  std::size_t start = 0;
  for (std::size_t end : plan.breaks) {
    // Overflow is judged on each line's measured length with kEpsilon of slack, not on the cost,
    // so a line exactly g long does not overflow.
    if (line_length(items, start, end) > g + kEpsilon) plan.overflow = true;
    plan.slots.push_back(LineSlot{g, 0, 0});
    start = end;
  }
  plan.cost = cost[n];
  return plan;
}

// Layered DP: cost[k·(m+1)+h] is the cheapest way to fill the first k slots with items [0, h), and
// from[] holds the start of that k-th line. The answer sits at cost[n·(m+1)+m].
std::optional<BreakPlan> slot_fit_breaks(std::span<const BreakItem> items, std::span<const LineSlot> slots,
                                         bool allow_hyphens) {
  const std::size_t m = items.size();
  const std::size_t n = slots.size();
  // Every line needs at least one item, so zero slots or more slots than items cannot be planned.
  if (n == 0 || n > m) return std::nullopt;
  const std::size_t width = m + 1;
  std::vector<float> cost((n + 1) * width, kInfinity);
  std::vector<std::size_t> from((n + 1) * width, kNone);
  cost[0] = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Line k may end no later than m − n + k + 1, leaving one item for each of the n − k − 1 later
    // lines; m = 5 and n = 3 give latest ends 3, 4 and 5.
    const std::size_t last_end = m - n + k + 1;
    // Floored at 1 because the deviations below are divided by the slot, so a zero or tiny slot
    // cannot blow them up.
    const float slot = std::fmax(slots[k].length, 1.0f);
    for (std::size_t h = 0; h < last_end; ++h) {
      const float base = cost[k * width + h];
      if (!std::isfinite(base)) continue;
      float sum = 0;
      for (std::size_t j = h + 1; j <= last_end; ++j) {
        const BreakItem& item = items[j - 1];
        sum += item.width;
        const float x = item.hyphen_width;
        // At last_end a hyphen break is scored even with hyphens off, so that end stays reachable
        // for the next layer.
        if (j < m && x > 0 && !allow_hyphens && j != last_end) continue;
        const float l = sum - item.trailing_width + (j < m ? x : 0.0f);
        const float under = std::fmax(0.0f, slot - l) / slot;
        const float over = std::fmax(0.0f, l - slot) / slot;
        // Deviation is relative to the slot and squared, with overflow weighed 1000 times
        // underfill: 95 in a slot of 100 costs 1000·0.05² = 2.5.
        float candidate = base + 1000.0f * (under * under) + 1000000.0f * (over * over);
        if (j < m && x > 0) candidate += 2000.0f;
        if (j < m) candidate += item.penalty;
        float& best = cost[(k + 1) * width + j];
        if (candidate < best) {
          best = candidate;
          from[(k + 1) * width + j] = h;
        }
        // As in total_fit_breaks, the first line past the slot is still scored, so a wide item
        // overfills a slot rather than making the plan impossible.
        if (j == last_end || sum > slot || item.mandatory) break;
      }
    }
  }
  const float total = cost[n * width + m];
  if (!std::isfinite(total)) return std::nullopt;
  BreakPlan plan;
  plan.breaks.resize(n);
  std::size_t j = m;
  // Records the k-th line's end, then steps to its start; reaching kNone means the layers never
  // linked, and no plan is returned.
  for (std::size_t k = n; k > 0; --k) {
    plan.breaks[k - 1] = j;
    j = from[k * width + j];
    if (j == kNone) return std::nullopt;
  }
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (line_length(items, start, plan.breaks[k]) > slots[k].length + kEpsilon) plan.overflow = true;
    start = plan.breaks[k];
  }
  plan.slots.assign(slots.begin(), slots.end());
  // 8 per line plus the mean line cost; one line of 95 in a slot of 100 gives 8 + 2.5 = 10.5.
  plan.cost = 8.0f * static_cast<float>(n) + total / static_cast<float>(n);
  return plan;
}

// Collects every inked glyph's extent across the line axis. Horizontally each box's y range is
// negated, so −y_offset − max_y is the top. Vertically each x span is widened on both sides by the
// face's synthetic_pad. Glyphs without a face or an ink box are skipped.
std::optional<std::pair<float, float>> ink_extents(bool vertical, float font_size, std::span<const LayoutSegment> segments,
                                                   InkCache& ink) {
  float low = kInfinity;    // least top (horizontal) or left (vertical)
  float high = -kInfinity;  // greatest bottom or right
  bool any = false;
  auto visit = [&](const std::vector<ShapedRun>& runs) {
    for (const ShapedRun& run : runs) {
      for (const PlacedGlyph& g : run.glyphs) {
        if (g.face == nullptr) continue;
        std::optional<text::InkBox> box = ink.ink_box(*g.face, g.glyph_id, font_size);
        if (!box) continue;
        any = true;
        if (vertical) {
          const float a = synthetic_pad(*g.face, font_size);
          low = std::fmin(low, g.x_offset + box->min_x - a);
          high = std::fmax(high, g.x_offset + box->max_x + a);
        } else {
          low = std::fmin(low, -g.y_offset - box->max_y);
          high = std::fmax(high, -g.y_offset - box->min_y);
        }
      }
    }
  };
  for (const LayoutSegment& s : segments) {
    visit(s.runs);
    if (s.hyphen) visit(s.hyphen->runs);
  }
  if (!any) return std::nullopt;
  // Both extents are clamped at 0, so ink lying wholly on one side of the axis reports 0 for the
  // other side, never a negative.
  return std::pair{std::fmax(0.0f, -low), std::fmax(0.0f, high)};
}

// Builds a compressed band index in two passes. The first counts edges per band into sizes[b+1],
// and a prefix sum turns the counts into starts_. The second writes each edge index at its band's
// fill cursor.
OutlineBands::OutlineBands(const std::vector<PointF>& outline, bool vertical) : outline_(outline), vertical_(vertical) {
  const std::size_t count = outline_.size();
  // Fewer than three points make no polygon; bands_ stays 0 and crossings returns nothing.
  if (count < 3) return;
  lo_ = kInfinity;
  hi_ = -kInfinity;
  for (const PointF& p : outline_) {
    lo_ = std::fmin(lo_, block_of(p));
    hi_ = std::fmax(hi_, block_of(p));
  }
  // About one band per two points, at most 64: eight points give four bands.
  bands_ = std::clamp<std::size_t>(count / 2, 1, 64);
  width_ = (hi_ - lo_) / static_cast<float>(bands_);
  // A flat outline (hi_ == lo_) or a non-finite range falls back to one band holding every edge,
  // which band_of then always picks.
  if (!(width_ > 0) || !std::isfinite(width_)) bands_ = 1;
  std::vector<std::uint32_t> sizes(bands_ + 1, 0);
  std::vector<std::uint32_t> fill;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t j = 0; j < count; ++j) {
      const float P = block_of(outline_[j]);
      // Edge j joins point j to the next, wrapping back to point 0, and is entered in every band
      // from its lower end to its upper end.
      const float Q = block_of(outline_[(j + 1) % count]);
      const std::size_t first = band_of(std::fmin(P, Q));
      const std::size_t last = band_of(std::fmax(P, Q));
      for (std::size_t b = first; b <= last; ++b) {
        if (pass == 0) ++sizes[b + 1];
        else edges_[fill[b]++] = static_cast<std::uint32_t>(j);
      }
    }
    if (pass == 0) {
      for (std::size_t b = 0; b < bands_; ++b) sizes[b + 1] += sizes[b];
      starts_ = sizes;
      fill.assign(sizes.begin(), sizes.end() - 1);
      edges_.resize(sizes.back());
    }
  }
}

// Compares raw bytes, so +0 and −0 differ while NaNs with equal bits match; on a mismatch
// best_slot_plan builds its own bands.
bool OutlineBands::serves(const std::vector<PointF>& outline, bool vertical) const {
  // Empty outlines have no data to compare (memcmp of a null pointer is undefined even for 0 bytes).
  return vertical == vertical_ && outline.size() == outline_.size() &&
         (outline.empty() || std::memcmp(outline.data(), outline_.data(), outline.size() * sizeof(PointF)) == 0);
}

// Only the edges of d's band are tested, and the results are left unsorted for the caller.
void OutlineBands::crossings(float d, std::vector<float>& out) const {
  out.clear();
  if (bands_ == 0) return;
  const std::size_t count = outline_.size();
  const std::size_t b = band_of(d);
  for (std::size_t e = starts_[b]; e < starts_[b + 1]; ++e) {
    const std::size_t j = edges_[e];
    const PointF& p0 = outline_[j];
    const PointF& p1 = outline_[(j + 1) % count];
    const float P = block_of(p0);
    const float Q = block_of(p1);
    // The half-open test counts a vertex shared by two edges once and skips horizontal edges,
    // whose Q − P would be zero in the division below.
    if ((P <= d && d < Q) || (Q <= d && d < P)) {
      const float A = inline_of(p0);
      const float B = inline_of(p1);
      out.push_back(A + (B - A) * (d - P) / (Q - P));
    }
  }
}

// Uses the same floor formula as the build, clamped to the last band and taking NaN to 0; with lo
// 0, width 25 and 4 bands, 60 maps to 2 and 100 to 3.
std::size_t OutlineBands::band_of(float x) const {
  if (bands_ <= 1) return 0;
  const float at = std::floor((x - lo_) / width_);
  if (!(at > 0)) return 0;  // also NaN
  return static_cast<std::size_t>(std::fmin(at, static_cast<float>(bands_ - 1)));
}

namespace {

// Places n line axes evenly, centred in the usable block band, and finds each line's chord as the
// overlap of five samples across its line box. All slots are then made symmetric about one shared
// centre.
std::optional<std::vector<LineSlot>> line_slots(const TextShape& shape, const OutlineBands& bands, bool vertical,
                                                std::size_t n, float pitch, float before, float after, float inset) {
  if (n == 0) return std::nullopt;
  const float inline_extent = vertical ? shape.box_size.y : shape.box_size.x;
  const float block_extent = vertical ? shape.box_size.x : shape.box_size.y;
  const float t = inline_extent / 2;
  if (t - inset <= 0) return std::nullopt;
  const bool polygon = shape.outline.size() >= 3;
  float v = inset;
  float u = block_extent - inset;
  // With an outline, the band is also cut to the outline's own block range, less the inset.
  if (polygon) {
    // The bands were made from this outline and hold its block range (the same fold over its points).
    v = std::fmax(inset, inset + bands.block_low());
    u = std::fmin(u, bands.block_high() - inset);
  }
  const float needed = (before + after) + static_cast<float>(n - 1) * pitch;
  if (u - v + kEpsilon < needed) return std::nullopt;
  // Worked: a 200 × 100 box with no outline, one line, before = after = 10 gives band 0–100,
  // needed 20 and first axis 0 + 40 + 10 = 50.
  const float first = v + (u - v - needed) / 2 + before;

  std::vector<float> lefts(n);
  std::vector<float> rights(n);
  std::vector<float> axes(n);
  std::vector<float> crossings;
  for (std::size_t k = 0; k < n; ++k) {
    // In vertical text line k takes the mirrored axis index, so the first column sits at the
    // largest block position.
    const std::size_t m = vertical ? n - 1 - k : k;
    const float axis = static_cast<float>(m) * pitch + first;
    axes[k] = axis;
    float left = -kInfinity;
    float right = kInfinity;
    for (int s = 0; s < 5; ++s) {
      // Samples s = 0..4 run evenly from axis − before to axis + after; the chord must fit at all
      // of them.
      const float d = (axis - before) + static_cast<float>(s) * (before + after) / 4;
      float a = 0;
      float z = 0;
      if (polygon) {
        bands.crossings(d, crossings);
        // Sorting with the total order pairs crossings (0,1), (2,3)… as inside spans by even–odd
        // filling. Each span is shrunk by the inset and the widest kept, a tie going to the later
        // span.
        std::sort(crossings.begin(), crossings.end(), total_less);
        bool found = false;
        float widest = 0;
        for (std::size_t q = 0; q + 1 < crossings.size(); q += 2) {
          const float lo = crossings[q] + inset;
          const float hi = crossings[q + 1] - inset;
          const float length = hi - lo;
          if (!(length > 0)) continue;
          if (!found || length >= widest) {
            found = true;
            widest = length;
            a = lo;
            z = hi;
          }
        }
        // Worked: the notched bean in the tests crosses d = 40 at 0, 180, 200 and 300. With inset
        // 5 the pieces are 5–175 and 205–295, so 5–175 is kept.
        if (!found) return std::nullopt;
      } else {
        const float D = block_extent / 2;
        // The ellipse's half chord at d is √(1 − q²)·(t − inset) around t. At d = 40 in the 200 ×
        // 100 box, q = −0.2 and the chord is 2·100·√0.96 ≈ 195.96.
        const float q = std::clamp((d - D) / (D - inset), -1.0f, 1.0f);
        const float h = std::sqrt(1 - q * q) * (t - inset);
        if (!(h > 0)) return std::nullopt;
        a = t - h;
        z = t + h;
      }
      left = std::fmax(left, a);
      right = std::fmin(right, z);
    }
    // A line whose samples share no inline span cannot be placed, and then neither can the whole
    // set.
    if (right <= left) return std::nullopt;
    lefts[k] = left;
    rights[k] = right;
  }
  float L = -kInfinity;
  float R = kInfinity;
  float sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    L = std::fmax(L, lefts[k]);
    R = std::fmin(R, rights[k]);
    sum += (lefts[k] + rights[k]) / 2;
  }
  if (L >= R) return std::nullopt;
  // The centre is the mean of the chord midpoints, pulled into [L, R], the span every chord
  // covers. Offsets are stored relative to the box's inline middle t.
  const float centre = std::clamp(sum / static_cast<float>(n), L, R);
  std::vector<LineSlot> slots;
  slots.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float h = std::fmin(centre - lefts[k], rights[k] - centre);
    if (!(h > 0)) return std::nullopt;
    slots.push_back(LineSlot{2 * h, centre - t, axes[k]});
  }
  return slots;
}

}  // namespace

std::optional<std::vector<LineSlot>> shape_line_slots(const TextShape& shape, bool vertical, std::size_t n, float pitch,
                                                      float before, float after, float inset) {
  // Builds fresh bands for a single query; best_slot_plan and break_paragraph can take a prebuilt
  // set instead.
  const OutlineBands bands(shape.outline, vertical);
  return line_slots(shape, bands, vertical, n, pitch, before, after, inset);
}

std::optional<BreakPlan> best_slot_plan(const TextShape& shape, bool vertical, std::span<const BreakItem> items,
                                        float pitch, float before, float after, float inset, std::size_t max_lines,
                                        bool allow_hyphens, const OutlineBands* known) {
  std::optional<OutlineBands> made;
  // Passed-in bands are used only if built from this same outline and direction; otherwise new
  // ones live in made until return.
  if (known == nullptr || !known->serves(shape.outline, vertical)) known = &made.emplace(shape.outline, vertical);
  const OutlineBands& bands = *known;
  std::optional<BreakPlan> best;
  // A plan for a given count has exactly that many breaks, so breaks.size() below is the line
  // count.
  for (std::size_t count = 1; count <= max_lines; ++count) {
    std::optional<std::vector<LineSlot>> slots = line_slots(shape, bands, vertical, count, pitch, before, after, inset);
    if (!slots) continue;
    std::optional<BreakPlan> plan = slot_fit_breaks(items, *slots, allow_hyphens);
    if (!plan) continue;
    if (!best) {
      best = std::move(plan);
      continue;
    }
    // No overflow wins first, then fewer lines, then lower cost by total order; ties keep the
    // earlier, smaller count.
    const bool replace = (best->overflow && !plan->overflow) ||
                         (best->overflow == plan->overflow && plan->breaks.size() < best->breaks.size()) ||
                         (best->overflow == plan->overflow && plan->breaks.size() == best->breaks.size() &&
                          total_less(plan->cost, best->cost));
    if (replace) best = std::move(plan);
  }
  return best;
}

// Runs arrive by value, so appending the hyphen and reordering leave the caller's segments
// untouched.
void assemble_line(bool vertical, std::vector<ShapedRun> runs, std::uint64_t start, std::uint64_t end,
                   const std::vector<ShapedRun>* hyphen, bool forced, std::vector<LaidLine>& lines) {
  if (runs.empty() && !forced) return;
  if (hyphen != nullptr) runs.insert(runs.end(), hyphen->begin(), hyphen->end());
  std::uint8_t highest = 0;
  std::optional<std::uint8_t> lowest_odd;
  for (const ShapedRun& r : runs) {
    highest = std::max(highest, r.level);
    if ((r.level & 1) != 0 && (!lowest_odd || r.level < *lowest_odd)) lowest_odd = r.level;
  }
  if (lowest_odd) {
    // Rule L2: from the highest level down to the lowest odd one, each maximal stretch of runs at
    // that level or above is reversed. Levels 0 1 1 2 0 give runs 1 4 3 2 5.
    for (int level = highest; level >= *lowest_odd; --level) {
      for (std::size_t i = 0; i < runs.size();) {
        if (runs[i].level < level) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < runs.size() && runs[j].level >= level) ++j;
        std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
      }
    }
  }
  LaidLine line;
  line.start = start;
  line.end = end;
  float x = 0;
  float y = 0;
  for (ShapedRun& r : runs) {
    for (const PlacedGlyph& g : r.glyphs) {
      x += g.x_advance;
      y += g.y_advance;
    }
    line.glyphs.insert(line.glyphs.end(), r.glyphs.begin(), r.glyphs.end());
  }
  // Vertical lines measure the absolute y sum; horizontal ones the signed x sum.
  line.advance = vertical ? std::fabs(y) : x;
  lines.push_back(std::move(line));
}

// cursor becomes each line's start and then moves to the next segment's start, a mandatory break's
// limit, or paragraph_end.
bool break_paragraph(const LayoutRequest& request, HyphenationMode mode, std::span<const LayoutSegment> segments,
                     std::uint64_t& cursor, std::uint64_t paragraph_end, bool ends_mandatory, const ParagraphBox& box,
                     std::vector<LaidLine>& lines, std::vector<LineSlot>& slots, bool* followed_shape,
                     const OutlineBands* bands) {
  const bool vertical = request.vertical;
  if (followed_shape != nullptr) *followed_shape = false;
  // With no segments, only a mandatory end makes a line: an empty forced one, with the box's max
  // length as its slot. Otherwise cursor stays where it was.
  if (segments.empty()) {
    if (ends_mandatory) {
      assemble_line(vertical, {}, cursor, cursor, nullptr, true, lines);
      slots.push_back(LineSlot{box.max_length, 0, 0});
      cursor = paragraph_end;
    }
    return false;
  }
  std::vector<BreakItem> items;
  items.reserve(segments.size());
  for (const LayoutSegment& s : segments) {
    items.push_back(BreakItem{s.width, s.trailing_width, s.hyphen ? s.hyphen->width : 0.0f, s.penalty, s.mandatory});
  }

  auto choose = [&](bool allow) -> BreakPlan {
    if (request.text_shape) {
      const TextShape& shape = *request.text_shape;
      const float across = vertical ? shape.box_size.x : shape.box_size.y;
      const float along_lines = vertical ? shape.box_size.y : shape.box_size.x;
      const float usable = std::fmax(0.0f, across - 2 * box.inset);
      const float needed = box.before + box.after;
      if (usable >= needed) {
        // The most lines the shape's cross extent can hold: across 100, before + after 20 and
        // pitch 20 give ⌊80/20⌋ + 1 = 5.
        const float count = std::floor((usable - needed) / box.pitch) + 1;
        // A count that is no u64 (NaN, negative, or too large) skips the shape search.
        if (count >= 0 && count < 18446744073709551616.0f) {
          // Also capped by the item count, since each line needs an item, and by 64.
          const std::size_t limit = std::min<std::size_t>({static_cast<std::size_t>(count), items.size(), 64});
          if (auto plan = best_slot_plan(shape, vertical, items, box.pitch, box.before, box.after, box.inset, limit, allow,
                                         bands)) {
            if (followed_shape != nullptr) *followed_shape = true;
            return std::move(*plan);
          }
        }
      }
      // Without a shape plan, lines are broken along the box's inline extent and marked
      // overflowing, which makes WhenNeeded retry with hyphens.
      BreakPlan plan = total_fit_breaks(items, std::fmax(1.0f, along_lines - 2 * box.inset), allow);
      plan.overflow = true;
      if (followed_shape != nullptr) *followed_shape = false;
      return plan;
    }
    // Without a shape, a positive finite max_length drives total fit; otherwise the paragraph is
    // one line as long as its widths.
    if (box.max_length > 0 && std::isfinite(box.max_length)) return total_fit_breaks(items, box.max_length, allow);
    float sum = 0;
    for (const BreakItem& item : items) sum += item.width;
    BreakPlan plan;
    plan.breaks = {items.size()};
    plan.slots = {LineSlot{sum, 0, 0}};
    return plan;
  };
  BreakPlan plan;
  switch (mode) {
    case HyphenationMode::Never: plan = choose(false); break;
    case HyphenationMode::Always: plan = choose(true); break;
    case HyphenationMode::WhenNeeded:
      plan = choose(false);
      // Hyphens are tried only when the plan without them overflows, and the retry's plan is kept
      // whatever it scores.
      if (plan.overflow) plan = choose(true);
      break;
  }

  std::size_t previous = 0;
  for (std::size_t index = 0; index < plan.breaks.size(); ++index) {
    const std::size_t k = plan.breaks[index];
    const LayoutSegment& last = segments[k - 1];
    std::vector<ShapedRun> runs;
    // Segments before the line's last one go in whole; the last keeps only glyphs with clusters
    // before trailing_start, so trailing glyphs add no advance.
    for (std::size_t s = previous; s + 1 < k; ++s) {
      runs.insert(runs.end(), segments[s].runs.begin(), segments[s].runs.end());
    }
    for (const ShapedRun& r : last.runs) {
      ShapedRun copy;
      copy.level = r.level;
      for (const PlacedGlyph& g : r.glyphs) {
        if (g.cluster < last.trailing_start) copy.glyphs.push_back(g);
      }
      retotal(copy);
      runs.push_back(std::move(copy));
    }
    const bool at_end = k == segments.size();
    // The next line starts at a mandatory break's limit, otherwise at the next segment, or at
    // paragraph_end after the last segment.
    const std::uint64_t next = last.mandatory ? last.limit : at_end ? paragraph_end : segments[k].start;
    const std::vector<ShapedRun>* hyphen =
        !last.mandatory && !at_end && last.hyphen && !last.hyphen->runs.empty() ? &last.hyphen->runs : nullptr;
    // forced keeps a line that would otherwise be empty at a mandatory break or a mandatory
    // paragraph end.
    const bool forced = last.mandatory || (at_end && ends_mandatory);
    const std::size_t before = lines.size();
    assemble_line(vertical, std::move(runs), cursor, last.trailing_start, hyphen, forced, lines);
    cursor = next;
    // Lines and slots stay paired: a line that was not made takes no slot.
    if (lines.size() > before) {
      // A line beyond the plan's slots gets the box's max length.
      slots.push_back(index < plan.slots.size() ? plan.slots[index] : LineSlot{box.max_length, 0, 0});
    }
    previous = k;
  }
  return plan.overflow;
}

void justify_lines(std::string_view text, std::vector<LaidLine>& lines, float max_length, std::span<const LineSlot> slots) {
  // Without slots and without a positive finite max_length there is nothing to justify against.
  if (slots.empty() && !(max_length > 0 && std::isfinite(max_length))) return;
  std::vector<float> targets(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) targets[i] = i < slots.size() ? slots[i].length : max_length;
  justify_lines(text, lines, targets);
}

void justify_lines(std::string_view text, std::vector<LaidLine>& lines, std::span<const float> targets) {
  // The last line is never stretched, nor is any line beyond the targets.
  for (std::size_t i = 0; i + 1 < lines.size() && i < targets.size(); ++i) {
    LaidLine& line = lines[i];
    if (line.end < text.size()) {
      std::size_t pos = static_cast<std::size_t>(line.end);
      // A line whose end byte decodes to a line break keeps its natural spacing.
      if (is_line_break(utf8::decode(text, pos))) continue;
    }
    const float target = targets[i];
    if (!(target > 0 && std::isfinite(target))) continue;
    std::size_t count = 0;
    auto is_space = [&](const PlacedGlyph& g) {
      // A glyph whose cluster lies past the text does not count as a space.
      if (g.cluster >= text.size()) return false;
      std::size_t pos = g.cluster;
      return utf8::is_white_space(utf8::decode(text, pos));
    };
    for (const PlacedGlyph& g : line.glyphs) count += is_space(g) ? 1 : 0;
    if (count == 0 || !(target > line.advance)) continue;
    // The shortfall is spread evenly: 45 to 100 with one space adds 55, so a space of 5 becomes
    // 60.
    const float extra = (target - line.advance) / static_cast<float>(count);
    for (PlacedGlyph& g : line.glyphs) {
      if (!is_space(g)) continue;
      // Negative advances grow more negative, so the stretch widens the line either way.
      g.x_advance = std::signbit(g.x_advance) ? g.x_advance - extra : g.x_advance + extra;
    }
    line.advance = target;
  }
}

}  // namespace lurafe::render::layout
