// The lettering layout's vocabulary: what a text layout is asked (`LayoutRequest`) and gives back
// (`LaidOutText`), and the working records the breakers share (segments, break items, slots, plans).
//
// Coordinates are pixels, x to the right and y down. Glyph advances and offsets are the shaper's, scaled to
// the font size with y up: a glyph is drawn at (pen x + x offset, pen y − y offset), then the pen moves by
// (+x advance, −y advance). All geometry is f32 as written; tolerances are the f32 epsilon, absolute.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fonts/system.h"
#include "text/line_break.h"
#include "text/shape.h"

namespace lurafe::render::layout {

inline constexpr float kEpsilon = 1.1920929e-7f;
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A glyph as placed: its face points into the request's face list.
using PlacedGlyph = text::ShapedGlyph;

enum class HyphenationMode : std::uint8_t { Never = 0, WhenNeeded = 1, Always = 2 };
enum class TextAlignment : std::uint8_t { Start = 0, Center = 1, End = 2, Justify = 3 };

struct PointF {
  float x = 0;
  float y = 0;
  bool operator==(const PointF&) const = default;
};

// A bubble outline the lines must follow, in box coordinates (the box's top-left corner at (0, 0)).
struct TextShape {
  std::vector<PointF> outline;
  PointF box_size;   // width, height
  float inset = 0;   // kept from the outline and the box edges
};

struct LayoutRequest {
  std::optional<TextShape> text_shape;
  std::optional<float> fixed_size;
  std::optional<float> min_size;
  std::optional<float> max_size;
  std::optional<float> max_width;
  std::optional<float> max_height;
  std::optional<float> line_height;  // in font sizes
  // The primary face first, then the faces the shaper may fall back to. Laid-out glyphs point into this
  // list: keep the request alive and unchanged while the result is used.
  std::vector<fonts::ResolvedFace> faces;
  float letter_spacing_px = 0;  // after every glyph, pixels
  float letter_spacing = 0;     // after every glyph, font sizes
  float word_spacing = 0;       // after whitespace glyphs, pixels
  bool vertical = false;
  bool center_punctuation = false;
  bool cjk_text = false;
  HyphenationMode hyphenation = HyphenationMode::Never;
  std::optional<TextAlignment> alignment;
  std::optional<text::segment::HyphenationLanguage> hyphenation_language;
};

struct LaidLine {
  std::vector<PlacedGlyph> glyphs;  // visual order, hyphen glyphs included
  std::uint64_t start = 0;          // source bytes of the first character and of the visible end
  std::uint64_t end = 0;
  float x = 0;  // baseline start (horizontal) or column axis point (vertical), block coordinates
  float y = 0;
  float advance = 0;  // length along the writing direction
};

struct LaidOutText {
  std::vector<LaidLine> lines;
  PointF size;  // the ink of all lines plus 1 pixel on every side
  float font_size = 0;
  PointF offset;  // with a shape: the block's place relative to the box-centred position
  bool overflow = false;
};

// The layout's error: a face that does not open as a font, or a failure of the shaper.
struct LayoutError {
  std::string message;
  Error to_error() const { return Error(message); }
};

template <class T>
using LayoutResult = Result<T, LayoutError>;

// Glyphs shaped with one face at one bidi level, in the shaper's order.
struct ShapedRun {
  std::vector<PlacedGlyph> glyphs;
  float x_advance = 0;
  float y_advance = 0;
  std::uint8_t level = 0;
};

struct HyphenGlyphs {
  std::vector<ShapedRun> runs;
  float width = 0;
};

// One break-opportunity segment, shaped and measured.
struct LayoutSegment {
  std::vector<ShapedRun> runs;  // sub-pieces of equal bidi level in logical order
  std::optional<HyphenGlyphs> hyphen;
  std::uint64_t start = 0;
  std::uint64_t end = 0;             // where the visible text stops
  std::uint64_t trailing_start = 0;  // where its trailing whitespace begins
  std::uint64_t limit = 0;           // where the next segment starts
  float width = 0;
  float trailing_width = 0;
  float penalty = 0;
  bool mandatory = false;
};

struct BreakItem {
  float width = 0;
  float trailing_width = 0;
  float hyphen_width = 0;
  float penalty = 0;
  bool mandatory = false;
};

struct LineSlot {
  float length = 0;  // available
  float offset = 0;  // inline offset of the line's centre from the box centre
  float cross = 0;   // baseline y (horizontal) or axis x (vertical), box coordinates
  bool operator==(const LineSlot&) const = default;
};

struct BreakPlan {
  std::vector<std::size_t> breaks;  // each line ends before this item; ascending, the last = item count
  std::vector<LineSlot> slots;
  float cost = 0;
  bool overflow = false;
};

}  // namespace lurafe::render::layout
