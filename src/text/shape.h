// Shaping: a text and an ordered list of faces become positioned glyphs. The text is split into script
// runs; a run the first face covers is shaped whole with it, else each grapheme cluster goes to the first
// face that covers it. Positions come out in font units and are scaled by size / unitsPerEm in f32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <hb.h>

#include "base/error.h"
#include "base/result.h"
#include "fonts/system.h"
#include "text/script.h"

namespace lurafe::text {

struct FeatureSetting {
  hb_tag_t tag = 0;
  std::uint32_t value = 1;
  std::uint32_t start = 0;  // first and last cluster it applies to; the layout uses the whole text
  std::uint32_t end = std::numeric_limits<std::uint32_t>::max();
};

struct ShapingOptions {
  std::vector<FeatureSetting> features;
  float font_size = 0;
  Direction direction = Direction::LeftToRight;
  std::optional<hb_script_t> script;  // overwritten per script run by shape_run
  // Positions left in font units (font_size unused): a layout shapes once and scales per size, which
  // gives the same floats as shaping at that size.
  bool font_units = false;
};

struct ShapedGlyph {
  const fonts::ResolvedFace* face = nullptr;  // into the face list given to shape_run
  std::uint32_t glyph_id = 0;
  std::uint32_t cluster = 0;  // byte offset into the whole text
  float x_advance = 0;
  float y_advance = 0;
  float x_offset = 0;
  float y_offset = 0;
};

struct ShapedRun {
  std::vector<ShapedGlyph> glyphs;  // the engine's order (visual for right-to-left text)
  float x_advance = 0;
  float y_advance = 0;
};

namespace shape {

// The shaped runs in text order; empty for an empty text or face list; the first failure stops it.
Result<std::vector<ShapedRun>, Error> shape_run(std::string_view text, std::span<const fonts::ResolvedFace> faces,
                                                const ShapingOptions& options);

// Shapes one piece with one face and appends its run; `offset` is the piece's place in the whole text.
Result<void, Error> shape_with_font(std::string_view piece, const fonts::ResolvedFace& face,
                                    const ShapingOptions& options, std::size_t offset, std::vector<ShapedRun>& out);

// The extended grapheme cluster boundaries of a text (0 first, its length last).
std::vector<std::size_t> collect_shaping_runs(std::string_view text);

}  // namespace shape
}  // namespace lurafe::text
