// Line breaking: where the lines of a paragraph end. Without a bubble outline a total-fit breaker over one
// line length scores every feasible set of breaks; with one, lines are placed in the outline's usable band,
// each gets the chord available to it, and a breaker that knows every line's own length chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "render/layout/ink.h"
#include "render/layout/types.h"

namespace lurafe::render::layout {

// Total fit over one line length g: the cheapest breaks (badness (g − l)³, or 10000 (l − g)³ past g).
BreakPlan total_fit_breaks(std::span<const BreakItem> items, float line_length, bool allow_hyphens);

// Breaks into exactly as many lines as slots, each line measured against its own slot; none when it
// cannot be done.
std::optional<BreakPlan> slot_fit_breaks(std::span<const BreakItem> items, std::span<const LineSlot> slots,
                                         bool allow_hyphens);

// Ink extents before and after the line axis over every glyph of the segments (hyphens included); none
// when no glyph has ink.
std::optional<std::pair<float, float>> ink_extents(bool vertical, float font_size, std::span<const LayoutSegment> segments,
                                                   InkCache& ink);

// n lines centred in the usable band of the request's shape (the box's inscribed ellipse without an
// outline of 3 points or more), all symmetric about one centre; none when they do not fit.
// The outline's edges grouped by bands of the block axis, so that finding where a line of the block axis
// crosses the outline looks at the edges of one band, not at every edge. An edge is in every band its
// block range touches; the band of a position comes from the same monotonic formula, so every edge that
// can cross there is in its band and the crossings are exactly those of a scan of all edges. Made once
// for all the line counts and trial sizes of one outline.
class OutlineBands {
 public:
  OutlineBands(const std::vector<PointF>& outline, bool vertical);
  // Whether these bands were made from this outline (same bytes) and direction.
  bool serves(const std::vector<PointF>& outline, bool vertical) const;
  // The inline positions where the outline's edges cross block position `d`, in edge order.
  void crossings(float d, std::vector<float>& out) const;
  // The least and greatest block position of the outline's points (an outline of three or more).
  float block_low() const { return lo_; }
  float block_high() const { return hi_; }

 private:
  float block_of(const PointF& p) const { return vertical_ ? p.x : p.y; }
  float inline_of(const PointF& p) const { return vertical_ ? p.y : p.x; }
  std::size_t band_of(float x) const;

  std::vector<PointF> outline_;
  bool vertical_;
  float lo_ = 0;
  float hi_ = 0;
  float width_ = 0;
  std::size_t bands_ = 0;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> edges_;
};

std::optional<std::vector<LineSlot>> shape_line_slots(const TextShape& shape, bool vertical, std::size_t lines,
                                                      float pitch, float before, float after, float inset);

// The best plan over 1 to `max_lines` lines: the fewest lines that do not overflow, else the fewest lines.
std::optional<BreakPlan> best_slot_plan(const TextShape& shape, bool vertical, std::span<const BreakItem> items,
                                        float pitch, float before, float after, float inset, std::size_t max_lines,
                                        bool allow_hyphens, const OutlineBands* bands = nullptr);

// Appends one line (none for no runs unless forced): the runs, then the hyphen runs, reordered for display
// by their bidi levels (UAX #9 rule L2).
void assemble_line(bool vertical, std::vector<ShapedRun> runs, std::uint64_t start, std::uint64_t end,
                   const std::vector<ShapedRun>* hyphen, bool forced, std::vector<LaidLine>& lines);

struct ParagraphBox {
  float max_length = kInfinity;  // along the lines
  float pitch = 0;
  float before = 0;  // line box extents before and after the axis
  float after = 0;
  float inset = 0;
};

// Breaks one paragraph's segments into lines (and their slots), moving the cursor to where the next
// paragraph starts; true when the paragraph overflowed. `followed_shape` tells whether the lines follow the
// request's shape (false when the shape search found no plan and the box was used instead).
bool break_paragraph(const LayoutRequest& request, HyphenationMode mode, std::span<const LayoutSegment> segments,
                     std::uint64_t& cursor, std::uint64_t paragraph_end, bool ends_mandatory, const ParagraphBox& box,
                     std::vector<LaidLine>& lines, std::vector<LineSlot>& slots, bool* followed_shape = nullptr,
                     const OutlineBands* bands = nullptr);

// Stretches the whitespace of every line but the last to its slot's length (or M), except lines that
// end at a line break.
void justify_lines(std::string_view text, std::vector<LaidLine>& lines, float max_length, std::span<const LineSlot> slots);
// The same with each line's target advance given (a line without a positive finite target is kept).
void justify_lines(std::string_view text, std::vector<LaidLine>& lines, std::span<const float> targets);

}  // namespace lurafe::render::layout
