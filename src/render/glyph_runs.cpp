/*
 * Turns a text layout into prepared glyph runs and the font resources they point at.
 * emit_glyph_runs walks each line and opens a new run whenever the face changes; faces that are
 * not large static ones get their whole-file resource at once, while large static faces get only a
 * placeholder key. subset_glyph_runs then replaces each placeholder with a subset holding the
 * drawn glyphs, or with the whole file when a subset cannot be used, renumbering glyphs to match.
 * render_glyph_runs fixes the order stroke pass, fill pass, subset step, so one subset serves both
 * passes.
 */
#include "render/glyph_runs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "render/subset.h"

namespace lurafe::render::text_renderer {

bool is_large_static_face(const fonts::ResolvedFace& face) noexcept {
  // Faces with variation coordinates always ship whole, however large, because a subset of the
  // glyphs would not carry the variations the run draws with.
  return face.file.bytes.size() >= kLargeFaceBytes && face.coordinates.empty();
}

raster::ResourceId face_key(const fonts::ResolvedFace& face) {
  std::uint8_t bytes[12];
  // The key depends only on the file identity and the face index, so runs of one face under
  // different synthesis or paints all share it and end up in one subset.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(face.file.identity >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(face.index >> (8 * i));
  return raster::font_resource_key(bytes);
}

namespace {

// Linear scan by resource id; the first copy stays, so a resource appears once however many runs
// use it.
void append_unique(std::vector<raster::PreparedFont>& resources, raster::PreparedFont font) {
  for (const auto& r : resources) {
    if (r.id == font.id) return;
  }
  resources.push_back(std::move(font));
}

bool same_face(const fonts::ResolvedFace* a, const fonts::ResolvedFace* b) {
  // The same pointer is the common case along a line; otherwise two face objects count as one only
  // if file, index, coordinates and synthesis all match, since runs carry each of these.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->file.identity == b->file.identity && a->index == b->index && a->coordinates == b->coordinates &&
         a->synthesis == b->synthesis;
}

}  // namespace

raster::PreparedFont whole_file_resource(const fonts::ResolvedFace& face) {
  std::shared_ptr<fonts::PreparedResourceSlot> slot =
      face.prepared_resource ? face.prepared_resource : fonts::prepared_resource_slot(face.file.identity);
  const fonts::PreparedFontResource& r = fonts::prepared_resource(*slot, face.file);
  return raster::PreparedFont{r.key, r.bytes};
}

void emit_glyph_runs(std::vector<raster::PreparedGlyphRun>& runs, std::vector<raster::PreparedFont>& resources,
                     const GlyphLayout& layout, const raster::Affine& run_transform, const PassPaint& paint) {
  for (const PositionedLine& line : layout.lines) {
    float pen_x = 0;
    float pen_y = 0;
    // current and run are reset per line, so runs never span two lines even when the face stays
    // the same.
    const fonts::ResolvedFace* current = nullptr;
    raster::PreparedGlyphRun* run = nullptr;
    for (const text::ShapedGlyph& g : line.glyphs) {
      // Glyphs without a face are skipped without moving the pen, so later glyphs on the line are
      // not shifted by them.
      if (!g.face) continue;
      if (!run || !same_face(current, g.face)) {
        const fonts::ResolvedFace& face = *g.face;
        current = g.face;
        raster::PreparedGlyphRun r;
        if (is_large_static_face(face)) {
          // Placeholder only: no resource is appended here, and subset_glyph_runs must run
          // afterwards to replace this key with a real resource.
          r.font = face_key(face);
        } else {
          raster::PreparedFont whole = whole_file_resource(face);
          r.font = whole.id;
          append_unique(resources, std::move(whole));
        }
        r.font_index = face.index;
        r.font_size = layout.font_size;
        r.normalized_coords = face.coordinates;
        r.transform = run_transform;
        if (face.synthesis.skew_degrees != 0) {
          // Degrees to radians. With 14° the tangent is about 0.2493, and c = -tangent gives x' =
          // x - tangent × y; in y-down space glyph tops, at smaller y, move right, which gives an
          // italic lean.
          float tangent = std::tan(face.synthesis.skew_degrees * 0.017453292f);
          r.glyph_transform = raster::Affine{1, 0, static_cast<double>(-tangent), 1, 0, 0};
        }
        // The fill pass has stroke width 0, so synthetic bold alone adds 1; a stroke of 3 with
        // synthetic bold gives 4.
        float outline = paint.stroke_width + (face.synthesis.embolden ? 1.0f : 0.0f);
        r.embolden = {outline, outline};
        r.hint = false;
        r.color = paint.color;
        runs.push_back(std::move(r));
        // The pointer stays valid because runs only grows when a new run is opened, and the
        // pointer is reset to the new back right after.
        run = &runs.back();
      }
      // Shaping offsets and advances are y-up while lines are y-down, hence the subtraction of
      // y_offset and of y_advance. Example: line (100, 50), x_offset 1 and y_offset 3 put the
      // glyph at (101, 47).
      run->glyphs.push_back(raster::PreparedGlyph{g.glyph_id, line.x + pen_x + g.x_offset, line.y + pen_y - g.y_offset});
      pen_x += g.x_advance;
      pen_y -= g.y_advance;
    }
  }
}

SubsetReport subset_glyph_runs(std::vector<raster::PreparedGlyphRun>& runs,
                               std::vector<raster::PreparedFont>& resources, const GlyphLayout& layout) {
  SubsetReport report;
  // The layout can name one face on many lines; each (file identity, index) pair is subset once,
  // covering the runs of every line and pass.
  std::set<std::pair<std::uint64_t, std::uint32_t>> considered;
  for (const PositionedLine& line : layout.lines) {
    for (const text::ShapedGlyph& g : line.glyphs) {
      if (!g.face || !is_large_static_face(*g.face)) continue;
      const fonts::ResolvedFace& face = *g.face;
      if (!considered.emplace(face.file.identity, face.index).second) continue;
      raster::ResourceId key = face_key(face);
      bool used = std::any_of(runs.begin(), runs.end(),
                              [&](const auto& r) { return r.font == key && r.font_index == face.index; });
      if (!used) continue;
      bool too_large = false;
      // too_large is set when a drawn id does not fit 16 bits; that alone forces the whole file.
      std::vector<std::uint16_t> ids = raster::collect_subset_glyph_ids(runs, key, face.index, too_large);
      std::sort(ids.begin(), ids.end());
      // The subset request takes each id once and in ascending order.
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::optional<FontSubset> subset;
      if (!too_large) subset = subset_face(face, ids);
      // Every drawn glyph must have its new number; otherwise the whole file is shipped instead.
      if (subset) {
        for (std::uint16_t id : ids) {
          if (!subset->old_to_new.count(id)) {
            subset.reset();
            break;
          }
        }
      }
      raster::PreparedFont resource;
      if (subset) {
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(subset->bytes));
        resource = raster::font_resource_from_shared(std::move(bytes));
        ++report.subsets;
        report.subset_bytes += resource.bytes->size();
      } else {
        resource = whole_file_resource(face);
      }
      for (raster::PreparedGlyphRun& r : runs) {
        if (r.font != key || r.font_index != face.index) continue;
        if (subset) {
          // Subset numbers are dense and only valid inside the subset, and the subset is a
          // single-face file, so the index becomes 0.
          for (raster::PreparedGlyph& pg : r.glyphs) pg.id = subset->old_to_new.at(pg.id);
          r.font_index = 0;
        }
        // With no subset, ids and face index stay as they were and only the placeholder key is
        // replaced by the whole-file resource's id.
        r.font = resource.id;
      }
      append_unique(resources, std::move(resource));
    }
  }
  return report;
}

SubsetReport render_glyph_runs(std::vector<raster::PreparedGlyphRun>& runs,
                               std::vector<raster::PreparedFont>& resources, const GlyphLayout& layout,
                               const raster::Affine& run_transform, const PassPaint& fill, const PassPaint* stroke) {
  // The stroke runs come first in the list so the fill drawn after them covers the inner half of
  // the outline.
  if (stroke && stroke->stroke_width > 0) emit_glyph_runs(runs, resources, layout, run_transform, *stroke);
  PassPaint fill_pass = fill;
  // The fill pass must not inherit the stroke width; its outline comes from synthetic bold alone.
  fill_pass.stroke_width = 0;
  emit_glyph_runs(runs, resources, layout, run_transform, fill_pass);
  // Subsetting after both passes lets one subset and one key cover the stroke and fill runs
  // together.
  return subset_glyph_runs(runs, resources, layout);
}

}  // namespace lurafe::render::text_renderer
