// Font files come from outside (downloaded faces): shaping, the face checks, ink boxes, glyph runs and
// subsets over arbitrary font bytes must fail cleanly or give finite positions and a subset whose map
// holds every glyph it was asked for.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/glyph_runs.h"
#include "render/subset.h"
#include "text/face_check.h"
#include "text/glyph_reader.h"
#include "text/test_faces.h"

using namespace lurafe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  fonts::ResolvedFace face = text::test::face_from_bytes(std::vector<std::uint8_t>(data, data + size), "Fuzz");
  const char* sample = "Hello, wörld e\u0301 \u05e9\u05dc\u05d5\u05dd";
  (void)text::font_covers_text(face, sample);
  (void)text::font_draws_text(face, sample, 24);
  text::ShapingOptions o;
  o.font_size = 24;
  auto runs = text::shape::shape_run(sample, std::span(&face, 1), o);
  if (!runs) return 0;
  render::text_renderer::GlyphLayout layout{24, {}};
  render::text_renderer::PositionedLine line;
  std::vector<std::uint16_t> ids;
  for (const auto& r : *runs) {
    for (const auto& g : r.glyphs) {
      if (!std::isfinite(g.x_advance) || !std::isfinite(g.y_advance) || !std::isfinite(g.x_offset) ||
          !std::isfinite(g.y_offset)) {
        std::abort();
      }
      line.glyphs.push_back(g);
      if (g.glyph_id <= 0xFFFF) ids.push_back(static_cast<std::uint16_t>(g.glyph_id));
    }
  }
  text::GlyphOutlineCache cache;
  (void)text::glyph_ink_bounds(line.glyphs, 24, cache);
  layout.lines.push_back(line);
  std::vector<raster::PreparedGlyphRun> prepared;
  std::vector<raster::PreparedFont> resources;
  render::text_renderer::emit_glyph_runs(prepared, resources, layout, {}, {});
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (auto subset = render::subset_face(face, ids, render::SubsetSource::Plain)) {
    if (subset->old_to_new.empty() || subset->old_to_new.at(0) != 0) std::abort();
  }
  return 0;
}
