// Segment shaping: every break-opportunity segment of a text is split by bidi level, adapted for vertical
// or CJK setting, shaped, and given its hyphen glyphs and break penalty. Shaping is done once, in font
// units (`shape_segments`); `size_segment` scales a segment to a font size and applies what depends on the
// size (spacing, centred punctuation, exclamation groups), so a fit's trials reshape nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hb.h>

#include "fonts/system.h"
#include "render/layout/ink.h"
#include "render/layout/types.h"
#include "text/line_break.h"

namespace lurafe::render::layout {

// The bidi embedding level of every byte of the text (UAX #9, paragraphs at the left-to-right level).
std::vector<std::uint8_t> bidi_levels(std::string_view text);

// Properties of the character a glyph's cluster starts at, in the string that was shaped.
enum GlyphFlag : std::uint8_t {
  kWhiteSpace = 1,   // Unicode White_Space
  kPunctuation = 2,  // General_Category Pd, Ps, Pe, Pc, Po, Pi or Pf
  kMark = 4,         // decomposes (NFKD) to exactly "!" or "?"
};

// A run shaped in font units: glyph advances and offsets are the font's integer units.
struct UnitRun {
  std::vector<PlacedGlyph> glyphs;
  std::vector<std::uint8_t> flags;  // per glyph
  float units_per_em = 0;
  std::uint8_t level = 0;
  std::uint32_t piece = 0;  // the sub-piece of equal level it belongs to, counted in the segment
};

struct UnitSegment {
  std::vector<UnitRun> runs;
  std::optional<std::vector<UnitRun>> hyphen;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t trailing_start = 0;
  std::uint64_t limit = 0;
  float penalty = 0;
  bool mandatory = false;
};

struct ShapeSettings {
  bool vertical = false;
  bool cjk_text = false;
  bool with_shape = false;  // penalties are only computed for a bubble outline
  std::optional<hb_script_t> script;
};

// Shapes every segment; the first shaping failure ends it. `levels` has one entry per byte of `text`.
LayoutResult<std::vector<UnitSegment>> shape_segments(std::string_view text,
                                                      std::span<const text::segment::BreakSegment> segments,
                                                      std::span<const std::uint8_t> levels,
                                                      std::span<const fonts::ResolvedFace> faces,
                                                      const ShapeSettings& settings);

struct SizeSettings {
  float font_size = 0;
  float letter_spacing_px = 0;
  float word_spacing = 0;
  bool vertical = false;
  bool center_punctuation = false;
  bool cjk_text = false;
};

// The segment at the size: scaled glyphs, spacing, centred vertical punctuation, exclamation groups, and
// its width, trailing width and hyphen.
LayoutSegment size_segment(const UnitSegment& segment, const SizeSettings& settings, InkCache& ink);

// The character substitution of vertical and CJK setting; none when no character changes. The table
// gives, for each byte of the new string, the offset of its source character within `piece`.
struct Substitution {
  std::string text;
  std::vector<std::uint32_t> source;
};
std::optional<Substitution> substitute(std::string_view piece, bool vertical, bool cjk_text);

// The cost of a line break at `limit` (a byte offset of `text`), for lines in a bubble.
float break_penalty(std::string_view text, std::uint64_t limit);

// The code point of "!" or "?" forms as the fullwidth mark, else none.
std::optional<char32_t> fullwidth_mark(char32_t cp);

}  // namespace lurafe::render::layout
