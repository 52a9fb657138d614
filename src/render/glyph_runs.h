// Glyph runs of a text layer: each line's shaped glyphs grouped by face into prepared glyph runs for one
// paint pass (stroke first, then fill), with the faces' synthetic italic and bold, and the font resources
// they draw with. Large static faces (files of 1 MiB or more drawn without variation coordinates) are then
// shipped as a subset holding only the glyphs the layer draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/system.h"
#include "raster/prepared.h"
#include "text/shape.h"

namespace lurafe::render::text_renderer {

// One laid-out line: its pen origin in text-layer coordinates (y down) and its glyphs in drawing order.
struct PositionedLine {
  float x = 0;
  float y = 0;
  std::vector<text::ShapedGlyph> glyphs;
};

// What the layout hands over: the fitted size and the lines.
struct GlyphLayout {
  float font_size = 0;
  std::vector<PositionedLine> lines;
};

// The paint of one pass: its color and stroke width (0 for the fill pass).
struct PassPaint {
  std::array<std::uint8_t, 4> color{0, 0, 0, 255};
  float stroke_width = 0;
};

inline constexpr std::size_t kLargeFaceBytes = 1048576;

bool is_large_static_face(const fonts::ResolvedFace& face) noexcept;

// The key a large static face's runs carry until their subset exists: the font key of the file identity
// (little-endian u64) and the index (little-endian u32). No resource carries it.
raster::ResourceId face_key(const fonts::ResolvedFace& face);

// The face's whole-file resource, made once per file.
raster::PreparedFont whole_file_resource(const fonts::ResolvedFace& face);

// Appends the runs of one pass and the whole-file resources they need.
void emit_glyph_runs(std::vector<raster::PreparedGlyphRun>& runs, std::vector<raster::PreparedFont>& resources,
                     const GlyphLayout& layout, const raster::Affine& run_transform, const PassPaint& paint);

struct SubsetReport {
  std::size_t subsets = 0;       // subset resources made
  std::size_t subset_bytes = 0;  // their bytes, for the frame's cache accounting
};

// Rewrites the runs of large static faces to subsets of the glyphs they draw (or, when a subset cannot
// be made, the whole file) and appends those resources.
SubsetReport subset_glyph_runs(std::vector<raster::PreparedGlyphRun>& runs,
                               std::vector<raster::PreparedFont>& resources, const GlyphLayout& layout);

// Both passes (the stroke pass only with a stroke width above 0) and the subset step.
SubsetReport render_glyph_runs(std::vector<raster::PreparedGlyphRun>& runs,
                               std::vector<raster::PreparedFont>& resources, const GlyphLayout& layout,
                               const raster::Affine& run_transform, const PassPaint& fill,
                               const PassPaint* stroke);

}  // namespace lurafe::render::text_renderer
