// The one reader of glyph metrics, outlines and ink boxes of a resolved face: a HarfBuzz font over the
// face's own parsed data at the face's variation coordinates, in font units, scaled to a size in f32 the
// way shaping scales its positions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fonts/system.h"

namespace lurafe::text {

struct ShapedGlyph;

// An ink box in size units, y up as the shaping engine reports positions.
struct InkBox {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  bool operator==(const InkBox&) const = default;
};

// unitsPerEm from the face's head table: the table must be at least 54 bytes and the value not 0.
Result<std::uint16_t, Error> units_per_em(const fonts::ResolvedFace& face);

// A glyph's extents in font units, as the font gives them (y up, height negative).
struct UnitExtents {
  std::int32_t x_bearing = 0;
  std::int32_t y_bearing = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const UnitExtents&) const = default;
};

// Ascender, descender (negative below the baseline) and line gap in font units.
struct UnitLineMetrics {
  std::int32_t ascender = 0;
  std::int32_t descender = 0;
  std::int32_t line_gap = 0;
};

class GlyphReader {
 public:
  // None when the face has no parsed data or no usable head table.
  static std::optional<GlyphReader> open(const fonts::ResolvedFace& face, float size);

  // The glyph's ink box; none when the face gives no extents for it.
  std::optional<InkBox> ink_box(std::uint32_t glyph) const;
  // The same in font units, and the one scaling from units to an ink box.
  std::optional<UnitExtents> unit_extents(std::uint32_t glyph) const;
  static InkBox scale_extents(const UnitExtents& e, float scale);
  // The horizontal line metrics at the face's coordinates (zero when the font has none).
  UnitLineMetrics line_metrics() const;
  // size / unitsPerEm, the factor shaping scales by.
  float scale() const { return scale_; }
  // The number of path segments (moves, lines, curves, closes) of the glyph's outline.
  std::size_t outline_segments(std::uint32_t glyph) const;

 private:
  fonts::HbFont font_;
  float scale_ = 0;
};

// Readers kept per face (file, index and coordinates) for one layout.
class GlyphOutlineCache {
 public:
  const GlyphReader* reader(const fonts::ResolvedFace& face, float size);

 private:
  using Key = std::tuple<std::uint64_t, std::uint32_t, std::vector<std::int16_t>, float>;
  std::map<Key, std::optional<GlyphReader>> readers_;
};

struct GlyphInkBounds {
  std::vector<InkBox> boxes;  // one per glyph, in order, relative to the glyph's origin
  bool incomplete = false;    // a face could not be read or a glyph had no box: the walk stopped there
};

GlyphInkBounds glyph_ink_bounds(std::span<const ShapedGlyph> glyphs, float size, GlyphOutlineCache& cache);

}  // namespace lurafe::text
