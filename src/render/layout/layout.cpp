/*
 * Lays text out at one font size and searches for the largest size whose layout fits the request's
 * bounds. layout_text shapes the text through a LayoutCache and sizes the segments. It breaks them
 * into lines in a box or along a text shape's outline bands, then places, justifies and aligns the
 * lines by their ink and measures the block. fit_text_size_with drives a trial function over
 * sizes: by bisection for plain boxes, by a stepped search for shapes, with two passes when
 * hyphenation is used only when needed. fit_text_size binds the trials to layout_text with one
 * cache shared by all of them.
 */
#include "render/layout/layout.h"

#include <cmath>

#include "render/layout/breaking.h"
#include "text/script.h"

namespace lurafe::render::layout {

namespace seg = text::segment;

text::segment::LineBreaker hyphenation_settings(const LayoutRequest& request, HyphenationMode mode) {
  seg::LineBreaker breaker;
  breaker.min_word_length = 5;
  // Vertical text, mode Never or no language gives a breaker with no hyphenation language;
  // min_word_length is set in every case.
  if (request.vertical || mode == HyphenationMode::Never || !request.hyphenation_language) return breaker;
  using L = seg::HyphenationLanguage;
  const L language = *request.hyphenation_language;
  const bool shape = request.text_shape.has_value();
  breaker.hyphenation_language = language;
  switch (language) {
    case L::Af:
    case L::Ka:
      breaker.left_min = 1;
      breaker.right_min = 2;
      break;
    case L::El:
      breaker.left_min = 1;
      breaker.right_min = 1;
      break;
    case L::En:
    case L::Et:
    case L::Pt:
    case L::Sk:
      breaker.left_min = 2;
      // For these languages a text shape lowers the right minimum from 3 to 2.
      breaker.right_min = shape ? 2 : 3;
      break;
    default:
      breaker.left_min = 2;
      breaker.right_min = 2;
      break;
  }
  return breaker;
}

const OutlineBands& LayoutCache::bands(const TextShape& shape, bool vertical) {
  // The bands are rebuilt only when the outline or direction changes, and a rebuild replaces what
  // an earlier returned reference refers to.
  if (!bands_ || !bands_->serves(shape.outline, vertical)) bands_.emplace(shape.outline, vertical);
  return *bands_;
}

LayoutResult<const std::vector<UnitSegment>*> LayoutCache::segments(const LayoutRequest& request, std::string_view text,
                                                                    const seg::LineBreaker& breaker) {
  // Bidi levels and the script are computed from the first text only, so one cache must serve a
  // single text and request throughout.
  if (!prepared_) {
    levels_ = bidi_levels(text);
    script_ = seg::first_strong_script(text, request.vertical).second;
    prepared_ = true;
  }
  // Apart from the text, shaping depends only on the breaker settings, so each distinct setting is
  // shaped once, for example once per hyphenation mode in a fit.
  Key key{breaker.hyphenation_language, breaker.min_word_length, breaker.left_min, breaker.right_min};
  auto it = shaped_.find(key);
  if (it != shaped_.end()) return &it->second;
  const std::vector<seg::BreakSegment> breaks = seg::line_breaks(breaker, text);
  ShapeSettings settings;
  settings.vertical = request.vertical;
  settings.cjk_text = request.cjk_text;
  settings.with_shape = request.text_shape.has_value();
  settings.script = script_;
  ++shapings_;
  auto shaped = shape_segments(text, breaks, levels_, request.faces, settings);
  // On failure nothing is cached, so the next call with this setting shapes again.
  if (!shaped) return unexpected(std::move(shaped).error());
  return &shaped_.emplace(std::move(key), std::move(*shaped)).first->second;
}

namespace {
constexpr float kJustifySlack = 1.0f / 64;
}  // namespace

LayoutResult<LaidOutText> layout_text(const LayoutRequest& request, std::string_view text, float font_size) {
  LayoutCache cache;
  // A one-off cache: nothing is shared with other calls.
  return layout_text(request, text, font_size, request.hyphenation, cache);
}

LayoutResult<LaidOutText> layout_text(const LayoutRequest& request, std::string_view text, float font_size,
                                      HyphenationMode mode, LayoutCache& cache) {
  // Letter spacing in font sizes becomes pixels (a NaN too); nothing later sees font sizes.
  float letter_spacing_px = request.letter_spacing_px;
  // For example, letter_spacing 0.1 at size 20 plus 2 px gives 4 px; a zero, non-NaN spacing keeps
  // the pixels as given.
  if (request.letter_spacing != 0 || std::isnan(request.letter_spacing)) {
    letter_spacing_px = request.letter_spacing * font_size + request.letter_spacing_px;
  }
  if (request.faces.empty()) return unexpected(LayoutError{"the text layout was given no font face"});
  const fonts::ResolvedFace& primary = request.faces.front();
  const std::optional<LineMetrics> metrics = cache.ink.line_metrics(primary, font_size);
  // The primary face must open, since its metrics set the pitch and the line room.
  if (!metrics) return unexpected(LayoutError{fmt::format("font \"{}\" cannot be opened as a font", primary.family)});
  const float A = metrics->ascender;
  const float D = metrics->descender;
  const float G = metrics->line_gap;
  // For example, ascender 16, descender −4 and gap 0 give a natural pitch of 20; without a line
  // height the pitch is never below the font size.
  const float natural = A - D + G;
  float pitch = 0;
  if (request.line_height) {
    pitch = *request.line_height * font_size;
  } else {
    pitch = std::fmax(natural, font_size);
    // fmax ignores a single NaN, so pitch is NaN only when both inputs are; then the natural value
    // is used.
    if (std::isnan(pitch)) pitch = natural;
  }

  auto units = cache.segments(request, text, hyphenation_settings(request, mode));
  if (!units) return unexpected(std::move(units).error());
  SizeSettings sizing;
  sizing.font_size = font_size;
  sizing.letter_spacing_px = letter_spacing_px;
  sizing.word_spacing = request.word_spacing;
  sizing.vertical = request.vertical;
  sizing.center_punctuation = request.center_punctuation;
  sizing.cjk_text = request.cjk_text;
  std::vector<LayoutSegment> segments;
  segments.reserve((*units)->size());
  for (const UnitSegment& u : **units) segments.push_back(size_segment(u, sizing, cache.ink));

  const bool vertical = request.vertical;
  // The bound lies along the writing direction: height for vertical text, width otherwise; with
  // none, lines are unbounded.
  const std::optional<float>& bound = vertical ? request.max_height : request.max_width;
  ParagraphBox box;
  box.max_length = bound ? *bound : kInfinity;
  box.pitch = pitch;
  // Vertical lines take half the pitch on each side of their axis; horizontal lines take the
  // ascender above and the descender below the baseline.
  if (vertical) {
    box.before = pitch / 2;
    box.after = pitch / 2;
  } else {
    box.before = A;
    box.after = -D;
  }
  const TextShape* shape = request.text_shape ? &*request.text_shape : nullptr;
  if (shape != nullptr) {
    // With a shape, the room before and after a line is the segments' measured ink when it is
    // known, rather than the font's metrics.
    if (auto extents = ink_extents(vertical, font_size, segments, cache.ink)) {
      box.before = extents->first;
      box.after = extents->second;
    }
    box.inset = shape->inset;
  }

  LaidOutText out;
  out.font_size = font_size;
  std::vector<LineSlot> slots;
  bool overflow = false;
  bool followed_shape = false;
  std::uint64_t cursor = 0;
  if (shape == nullptr) {
    // Each mandatory break ends a paragraph at that segment's limit; the cursor, line list and
    // slots carry over from one paragraph to the next.
    std::size_t first = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!segments[i].mandatory) continue;
      std::span<const LayoutSegment> paragraph(segments.data() + first, i + 1 - first);
      overflow |= break_paragraph(request, mode, paragraph, cursor, segments[i].limit, true, box, out.lines, slots);
      first = i + 1;
    }
    // Text after the last mandatory break forms a final paragraph ending at the text's end, passed
    // false unlike the paragraphs above.
    if (first < segments.size()) {
      std::span<const LayoutSegment> paragraph(segments.data() + first, segments.size() - first);
      overflow |= break_paragraph(request, mode, paragraph, cursor, text.size(), false, box, out.lines, slots);
    }
  } else {
    // A shape breaks the whole text at once against the outline's bands, and followed_shape tells
    // whether the lines follow the slots.
    overflow |= break_paragraph(request, mode, segments, cursor, text.size(), false, box, out.lines, slots,
                                &followed_shape, &cache.bands(*shape, vertical));
  }

  // Line origins. Without a plan from the shape search (the breaker fell back to the box) the lines
  // are stacked by the pitch rather than printed over each other on one baseline.
  const std::size_t n = out.lines.size();
  // Slots place the lines only when there is exactly one per line.
  const bool on_slots = followed_shape && slots.size() == n;
  for (std::size_t i = 0; i < n; ++i) {
    LaidLine& line = out.lines[i];
    if (vertical) {
      // Vertical lines run right to left: with three lines and pitch 20, x is 50, 30 and 10.
      line.x = on_slots ? slots[i].cross : pitch / 2 + static_cast<float>(n - 1 - i) * pitch;
      line.y = A;
    } else {
      line.x = 0;
      line.y = on_slots ? slots[i].cross : A + static_cast<float>(i) * pitch;
    }
  }

  // Justification, then alignment of every line's ink along the writing direction. In a slot a line
  // fills the slot's length. In the box the block adds a pixel on each side of the ink, so a line
  // stretched to the bound's full advance would always overflow it: there the line's ink is stretched
  // to span the bound less those two pixels (and a 64th of a pixel, so that the rounding of the
  // stretched positions cannot carry the block past the bound).
  if (request.alignment == TextAlignment::Justify && !vertical) {
    std::vector<float> targets(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      // A line in a shape's slot stretches to the slot length; in a box, a line whose ink cannot
      // be measured keeps target 0.
      if (i < slots.size() && followed_shape) {
        targets[i] = slots[i].length;
      } else if (std::isfinite(box.max_length)) {
        const auto ink = ink_bounds(std::span<const LaidLine>(&out.lines[i], 1), font_size, cache.ink);
        // For example, bound 200, ink 150 wide and advance 152 give a target of 152 + (200 − 2 −
        // 1/64 − 150) ≈ 199.98.
        if (ink) targets[i] = out.lines[i].advance + ((box.max_length - 2 - kJustifySlack) - (ink->x1 - ink->x0));
      }
    }
    justify_lines(text, out.lines, targets);
  }
  std::vector<std::optional<InkRect>> line_ink(n);
  float longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    line_ink[i] = ink_bounds(std::span<const LaidLine>(&out.lines[i], 1), font_size, cache.ink);
    if (!line_ink[i]) continue;
    const float length = vertical ? line_ink[i]->y1 - line_ink[i]->y0 : line_ink[i]->x1 - line_ink[i]->x0;
    longest = std::fmax(longest, length);
  }
  // Only lines with ink are aligned; when no line has length, the lines keep their origins and the
  // block below is measured on both axes.
  const bool aligned = longest > 0;
  // W is the longest line's ink plus one pixel on each side.
  const float W = longest + 2;
  if (aligned) {
    const TextAlignment alignment = request.alignment.value_or(TextAlignment::Start);
    for (std::size_t i = 0; i < n; ++i) {
      if (!line_ink[i]) continue;
      const float low = vertical ? line_ink[i]->y0 : line_ink[i]->x0;
      const float high = vertical ? line_ink[i]->y1 : line_ink[i]->x1;
      float shift = 0;
      switch (alignment) {
        case TextAlignment::Start:
        // For example, with W 102 and ink from 10 to 60, Start shifts by −9 to 1..51, Center by 16
        // to 26..76 and End by 41 to 51..101.
        case TextAlignment::Justify: shift = 1 - low; break;
        case TextAlignment::Center: shift = W / 2 - (low + high) / 2; break;
        case TextAlignment::End: shift = (W - 1) - high; break;
      }
      (vertical ? out.lines[i].y : out.lines[i].x) += shift;
    }
  }

  // The block: the ink of all lines widened by one pixel on every side.
  const std::optional<InkRect> all = ink_bounds(out.lines, font_size, cache.ink);
  if (all) {
    const float x0 = all->x0 - 1;
    const float y0 = all->y0 - 1;
    const float x1 = all->x1 + 1;
    const float y1 = all->y1 + 1;
    // After alignment the writing direction already spans 0..W, so only the cross axis is moved to
    // the block's edge.
    if (aligned && vertical) {
      for (LaidLine& line : out.lines) line.x -= x0;
      out.size = PointF{std::fmax(0.0f, x1 - x0), W};
    } else if (aligned) {
      for (LaidLine& line : out.lines) line.y -= y0;
      out.size = PointF{W, std::fmax(0.0f, y1 - y0)};
    } else {
      for (LaidLine& line : out.lines) {
        line.x -= x0;
        line.y -= y0;
      }
      out.size = PointF{std::fmax(0.0f, x1 - x0), std::fmax(0.0f, y1 - y0)};
    }
    // Within a shape the offset places the block: along the line at the first slot's offset, and
    // across it at the block's edge before translation less half the room left in the shape's box.
    if (shape != nullptr) {
      const float inline_offset = slots.empty() ? 0.0f : slots.front().offset;
      if (vertical) {
        out.offset = PointF{x0 - (shape->box_size.x - out.size.x) / 2, inline_offset};
      } else {
        out.offset = PointF{inline_offset, y0 - (shape->box_size.y - out.size.y) / 2};
      }
    }
  }

  // A block that ends up larger than a bound by more than kEpsilon also overflows, for example
  // after justification or the one-pixel margins.
  out.overflow = overflow || (request.max_width && out.size.x > *request.max_width + kEpsilon) ||
                 (request.max_height && out.size.y > *request.max_height + kEpsilon);
  return out;
}

bool layout_fits(const LayoutRequest& request, const LaidOutText& layout) {
  // A missing bound is infinite, so only overflow can fail that axis.
  const float max_w = request.max_width.value_or(kInfinity);
  const float max_h = request.max_height.value_or(kInfinity);
  return !layout.overflow && layout.size.x <= max_w + kEpsilon && layout.size.y <= max_h + kEpsilon;
}

namespace {

struct Bounds {
  float lo = 0;
  float hi = 0;
};

Bounds size_bounds(const LayoutRequest& request) {
  Bounds b;
  // For example, no bounds give 1..300, min 40 with max 20 gives 20..20, and max 0.3 is raised to
  // 0.5 with lo following at 0.5.
  b.hi = request.max_size ? std::fmax(*request.max_size, 0.5f) : 300.0f;
  b.lo = request.min_size ? *request.min_size : std::fmin(b.hi, 1.0f);
  b.lo = std::fmax(b.lo, 0.5f);
  b.lo = std::fmin(b.lo, b.hi);
  return b;
}

// The stepped search: the top first, then down in eighths, then refined. None when nothing fits; the
// layout at exactly `lo`, when one was made, is kept for the caller.
LayoutResult<std::optional<LaidOutText>> stepped_search(const LayoutRequest& request, const TrialLayout& trial,
                                                        HyphenationMode mode, Bounds b,
                                                        std::optional<LaidOutText>* at_lo) {
  auto attempt = [&](float size) -> LayoutResult<LaidOutText> {
    auto l = trial(size, mode);
    // Only a layout made at exactly lo is kept for the caller's fallback; the eighth step uses lo
    // itself so that it matches.
    if (l && at_lo != nullptr && size == b.lo) *at_lo = *l;
    return l;
  };
  // A narrow range gets one attempt at hi; when hi is not exactly lo, nothing is captured for the
  // fallback.
  if (b.hi - b.lo <= kEpsilon) {
    auto top = attempt(b.hi);
    if (!top) return unexpected(std::move(top).error());
    if (layout_fits(request, *top)) return std::optional<LaidOutText>(std::move(*top));
    return std::optional<LaidOutText>();
  }
  // For example, 4..40 gives steps of 4.5: after 40 come 35.5, 31 and so on down to 4.
  const float step = (b.hi - b.lo) * 0.125f;
  auto top = attempt(b.hi);
  if (!top) return unexpected(std::move(top).error());
  if (layout_fits(request, *top)) return std::optional<LaidOutText>(std::move(*top));
  float failing = b.hi;
  for (int k = 1; k <= 8; ++k) {
    // The last step uses lo itself, since hi − 8·step may round away from it.
    const float size = k == 8 ? b.lo : b.hi - static_cast<float>(k) * step;
    auto l = attempt(size);
    if (!l) return unexpected(std::move(l).error());
    if (!layout_fits(request, *l)) {
      failing = size;
      continue;
    }
    float fitting = size;
    LaidOutText best = std::move(*l);
    // Refinement stays between the first fitting size and the last failing one; at most ten
    // halvings, ending once the gap is at most 0.01, e.g. a gap of 4.5 needs nine.
    for (int t = 0; t < 10 && failing - fitting > 0.01f; ++t) {
      const float mid = (fitting + failing) / 2;
      auto m = attempt(mid);
      if (!m) return unexpected(std::move(m).error());
      if (layout_fits(request, *m)) {
        fitting = mid;
        best = std::move(*m);
      } else {
        failing = mid;
      }
    }
    return std::optional<LaidOutText>(std::move(best));
  }
  return std::optional<LaidOutText>();
}

}  // namespace

LayoutResult<LaidOutText> fit_text_size_with(const LayoutRequest& request, const TrialLayout& trial) {
  const HyphenationMode mode = request.hyphenation;
  // A fixed size is laid out once and returned whether or not it fits.
  if (request.fixed_size) return trial(*request.fixed_size, mode);
  const Bounds b = size_bounds(request);
  if (!request.text_shape) {
    auto top = trial(b.hi, mode);
    if (!top) return top;
    if (layout_fits(request, *top)) return top;
    auto bottom = trial(b.lo, mode);
    if (!bottom) return bottom;
    // When lo overflows too, that overflowing layout is returned as it is.
    if (!layout_fits(request, *bottom)) return bottom;
    LaidOutText best = std::move(*bottom);
    float lo = b.lo;
    float hi = b.hi;
    // lo always fits and hi never does, and best starts as the layout at lo; for example, 4..40
    // closes to 0.01 after 12 of the 16 halvings.
    for (int t = 0; t < 16 && hi - lo > 0.01f; ++t) {
      const float mid = (lo + hi) / 2;
      auto l = trial(mid, mode);
      if (!l) return l;
      if (layout_fits(request, *l)) {
        best = std::move(*l);
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return best;
  }
  std::optional<LaidOutText> at_lo;
  auto layout_at_lo = [&]() -> LayoutResult<LaidOutText> {
    // Called at most once per fit, so the captured layout may be moved out; without one, a new
    // trial at lo is made.
    if (at_lo) return std::move(*at_lo);
    return trial(b.lo, mode);
  };
  if (mode != HyphenationMode::WhenNeeded) {
    auto found = stepped_search(request, trial, mode, b, &at_lo);
    if (!found) return unexpected(std::move(found).error());
    if (*found) return std::move(**found);
    return layout_at_lo();
  }
  auto a = stepped_search(request, trial, HyphenationMode::Never, b, nullptr);
  if (!a) return unexpected(std::move(a).error());
  // The unhyphenated result wins outright when its whole-number size exceeds lo's, and only
  // otherwise is the second pass made. This pass keeps no layout at lo, so any fallback comes from
  // the hyphenated pass.
  if (*a && std::floor((*a)->font_size) > std::floor(b.lo)) return std::move(**a);
  auto bee = stepped_search(request, trial, mode, b, &at_lo);
  if (!bee) return unexpected(std::move(bee).error());
  if (!*a && !*bee) return layout_at_lo();
  if (!*a) return std::move(**bee);
  if (!*bee) return std::move(**a);
  // Hyphenation is chosen only for a strictly larger whole-number size: with lo 10, 10.4
  // unhyphenated beats 10.9 hyphenated, but 11.3 hyphenated wins.
  if (std::floor((*bee)->font_size) > std::floor((*a)->font_size)) return std::move(**bee);
  return std::move(**a);
}

LayoutResult<LaidOutText> fit_text_size(const LayoutRequest& request, std::string_view text, FitStats* stats) {
  LayoutCache cache;
  // Every trial shares the cache, so shaping and glyph ink are reused across sizes; each trial
  // counts as one layout in stats.
  TrialLayout trial = [&](float size, HyphenationMode mode) {
    if (stats != nullptr) ++stats->layouts;
    return layout_text(request, text, size, mode, cache);
  };
  return fit_text_size_with(request, trial);
}

}  // namespace lurafe::render::layout
