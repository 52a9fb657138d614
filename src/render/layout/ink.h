// Glyph ink: every face instance's glyph extents are read once, in font units, and scaled to each size
// the way shaping scales positions, so a fit's trials measure exactly what fresh layouts would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "fonts/system.h"
#include "render/layout/types.h"
#include "text/glyph_reader.h"

namespace lurafe::render::layout {

// Ascender, descender (negative) and line gap at a size.
struct LineMetrics {
  float ascender = 0;
  float descender = 0;
  float line_gap = 0;
};

// min x, min y, max x, max y in layout coordinates (y down).
struct InkRect {
  float x0 = kInfinity;
  float y0 = kInfinity;
  float x1 = -kInfinity;
  float y1 = -kInfinity;
  bool operator==(const InkRect&) const = default;
};

class InkCache {
 public:
  InkCache() = default;
  InkCache(const InkCache&) = delete;
  InkCache& operator=(const InkCache&) = delete;

  // The glyph's ink box at the size (y up); none when the face does not open, the font gives no extents
  // or the glyph has no ink (an empty outline).
  std::optional<text::InkBox> ink_box(const fonts::ResolvedFace& face, std::uint32_t glyph, float size);
  // None when the face does not open as a font.
  std::optional<LineMetrics> line_metrics(const fonts::ResolvedFace& face, float size);
  // unitsPerEm of the face, none when it does not open.
  std::optional<float> units_per_em(const fonts::ResolvedFace& face);

  // Extents read from fonts so far (each glyph of each face instance once).
  std::uint64_t extents_read() const { return extents_read_; }

 private:
  struct FaceInk {
    std::optional<text::GlyphReader> reader;  // at unitsPerEm: scale() is 1 / unitsPerEm
    float upem = 0;
    text::UnitLineMetrics metrics;
    std::unordered_map<std::uint32_t, std::optional<text::UnitExtents>> glyphs;
  };
  FaceInk* face_ink(const fonts::ResolvedFace& face);

  using Key = std::tuple<std::uint64_t, std::uint32_t, std::vector<std::int16_t>>;
  std::map<Key, std::unique_ptr<FaceInk>> faces_;
  const fonts::ResolvedFace* last_face_ = nullptr;
  FaceInk* last_ink_ = nullptr;
  std::uint64_t extents_read_ = 0;
};

// The allowance drawing adds around a glyph of the face: a quarter of the size for a synthetic slant, a
// twentieth for synthetic emboldening.
float synthetic_pad(const fonts::ResolvedFace& face, float size) noexcept;

// The union of the ink boxes of the lines' glyphs, each pen starting at its line's origin, including the
// room synthetic slant and emboldening add; none when no glyph has ink. Faces that do not open add
// nothing.
std::optional<InkRect> ink_bounds(std::span<const LaidLine> lines, float size, InkCache& cache);

}  // namespace lurafe::render::layout
