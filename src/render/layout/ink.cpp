/*
 * Caches, per font face instance, an opened glyph reader, its line metrics and each glyph's
 * extents in font units, and scales them to the size asked for by size / unitsPerEm. face_ink
 * finds or creates the entry that ink_box, line_metrics and units_per_em all go through.
 * ink_bounds walks laid-out lines with a pen and unions the scaled glyph boxes, widened by
 * synthetic_pad.
 */
#include "render/layout/ink.h"

#include <cmath>

namespace lurafe::render::layout {

InkCache::FaceInk* InkCache::face_ink(const fonts::ResolvedFace& face) {
  // Repeated calls with the same face object skip the key lookup; last_ink_ already holds null for
  // a face that did not open.
  if (&face == last_face_) return last_ink_;
  Key key{face.file.identity, face.index, face.coordinates};
  auto it = faces_.find(key);
  // A face that fails to open is still stored, with no reader, so it is not tried again and keeps
  // answering null.
  if (it == faces_.end()) {
    auto ink = std::make_unique<FaceInk>();
    if (auto upem = text::units_per_em(face)) {
      ink->upem = static_cast<float>(*upem);
      // Opened at its own unitsPerEm, the reader's extents are the font's units.
      ink->reader = text::GlyphReader::open(face, ink->upem);
      if (ink->reader) ink->metrics = ink->reader->line_metrics();
    }
    it = faces_.emplace(std::move(key), std::move(ink)).first;
  }
  last_face_ = &face;
  last_ink_ = it->second->reader ? it->second.get() : nullptr;
  return last_ink_;
}

std::optional<float> InkCache::units_per_em(const fonts::ResolvedFace& face) {
  FaceInk* ink = face_ink(face);
  if (ink == nullptr) return std::nullopt;
  return ink->upem;
}

std::optional<text::InkBox> InkCache::ink_box(const fonts::ResolvedFace& face, std::uint32_t glyph, float size) {
  FaceInk* ink = face_ink(face);
  if (ink == nullptr) return std::nullopt;
  auto [it, added] = ink->glyphs.try_emplace(glyph);
  // Each glyph is read once; a missing or inkless result is cached as none too, so it is not read
  // again.
  if (added) {
    ++extents_read_;
    std::optional<text::UnitExtents> e = ink->reader->unit_extents(glyph);
    // An empty outline (a space) has no ink, although the font answers with a zero box.
    if (e && e->width == 0 && e->height == 0) e.reset();
    it->second = e;
  }
  if (!it->second) return std::nullopt;
  // For example, unitsPerEm 1000 at size 20 scales by 0.02.
  return text::GlyphReader::scale_extents(*it->second, size / ink->upem);
}

std::optional<LineMetrics> InkCache::line_metrics(const fonts::ResolvedFace& face, float size) {
  FaceInk* ink = face_ink(face);
  if (ink == nullptr) return std::nullopt;
  // For example, an ascender of 800 at unitsPerEm 1000 and size 20 gives 16.
  const float scale = size / ink->upem;
  return LineMetrics{static_cast<float>(ink->metrics.ascender) * scale,
                     static_cast<float>(ink->metrics.descender) * scale,
                     static_cast<float>(ink->metrics.line_gap) * scale};
}

float synthetic_pad(const fonts::ResolvedFace& face, float size) noexcept {
  // For example, size 20 with both slant and emboldening pads 5 + 1 = 6 on each horizontal side.
  const float slant = face.synthesis.skew_degrees != 0 ? 0.25f * size : 0.0f;
  const float bold = face.synthesis.embolden ? 0.05f * size : 0.0f;
  return slant + bold;
}

std::optional<InkRect> ink_bounds(std::span<const LaidLine> lines, float size, InkCache& cache) {
  InkRect box;
  for (const LaidLine& line : lines) {
    float pen_x = line.x;
    float pen_y = line.y;
    for (const PlacedGlyph& g : line.glyphs) {
      if (g.face != nullptr) {
        if (std::optional<text::InkBox> ink = cache.ink_box(*g.face, g.glyph_id, size)) {
          const float pad = synthetic_pad(*g.face, size);
          const float gx = pen_x + g.x_offset;
          // Font offsets and advances point y up while layout y points down, so they are
          // subtracted, and the ink's max_y gives the top edge.
          const float gy = pen_y - g.y_offset;
          // fmin/fmax: a NaN never replaces a number.
          box.x0 = std::fmin(box.x0, gx + ink->min_x - pad);
          box.x1 = std::fmax(box.x1, gx + ink->max_x + pad);
          box.y0 = std::fmin(box.y0, gy - ink->max_y);
          box.y1 = std::fmax(box.y1, gy - ink->min_y);
        }
      }
      // Glyphs without a face or without ink still move the pen.
      pen_x += g.x_advance;
      pen_y -= g.y_advance;
    }
  }
  // x0 stays infinite only when no glyph added ink.
  if (!std::isfinite(box.x0)) return std::nullopt;
  return box;
}

}  // namespace lurafe::render::layout
