/*
 * Reads glyph geometry from a face's shaping data at a chosen size and variation position.
 * GlyphReader::open builds a font scaled to the face's units per em, so every query returns font
 * units, and stores size divided by units per em to turn them into size units. ink_box and
 * outline_segments sit on top of that font. GlyphOutlineCache keeps one reader per face identity,
 * index, coordinates and size. glyph_ink_bounds walks shaped glyphs through that cache and stops
 * at the first glyph it cannot measure.
 */
#include "text/glyph_reader.h"

#include <hb-ot.h>

#include "text/shape.h"

namespace lurafe::text {

Result<std::uint16_t, Error> units_per_em(const fonts::ResolvedFace& face) {
  if (!face.shaping_data) return unexpected(Error("the font parser cannot make a font reference"));
  hb_blob_t* head = hb_face_reference_table(face.shaping_data.get(), HB_TAG('h', 'e', 'a', 'd'));
  unsigned length = 0;
  const char* data = hb_blob_get_data(head, &length);
  std::optional<std::uint16_t> upem;
  // The value is the big-endian 16-bit field at bytes 18 and 19, read only when the table is at
  // least 54 bytes long. A shorter or missing table leaves upem empty.
  if (data != nullptr && length >= 54) {
    upem = static_cast<std::uint16_t>((static_cast<unsigned char>(data[18]) << 8) | static_cast<unsigned char>(data[19]));
  }
  hb_blob_destroy(head);
  if (!upem) return unexpected(Error(fmt::format("font \"{}\" has no usable head table", face.family)));
  // A zero would turn every position into inf or NaN: the face is unusable, not the page.
  if (*upem == 0) return unexpected(Error(fmt::format("font \"{}\" has no usable head table: unitsPerEm is 0", face.family)));
  return *upem;
}

std::optional<GlyphReader> GlyphReader::open(const fonts::ResolvedFace& face, float size) {
  if (!face.shaping_data) return std::nullopt;
  auto upem = units_per_em(face);
  if (!upem) return std::nullopt;
  GlyphReader reader;
  hb_font_t* font = hb_font_create(face.shaping_data.get());
  // The face's own coordinates are applied, not those of its shaping instance, so outlines follow
  // the face's variation position.
  if (!face.coordinates.empty()) {
    std::vector<int> coords(face.coordinates.begin(), face.coordinates.end());
    hb_font_set_var_coords_normalized(font, coords.data(), static_cast<unsigned>(coords.size()));
  }
  // Setting the scale equal to units per em keeps every extent in font units; scale_ converts them
  // afterwards.
  hb_font_set_scale(font, *upem, *upem);
  hb_font_make_immutable(font);
  reader.font_ = fonts::HbFont(font, hb_font_destroy);
  // For example, size 12 with 1000 units per em gives a scale of 0.012.
  reader.scale_ = size / static_cast<float>(*upem);
  return reader;
}

std::optional<UnitExtents> GlyphReader::unit_extents(std::uint32_t glyph) const {
  hb_glyph_extents_t e{};
  if (!hb_font_get_glyph_extents(font_.get(), glyph, &e)) return std::nullopt;
  return UnitExtents{e.x_bearing, e.y_bearing, e.width, e.height};
}

InkBox GlyphReader::scale_extents(const UnitExtents& e, float scale) {
  float x0 = static_cast<float>(e.x_bearing) * scale;
  float x1 = static_cast<float>(e.x_bearing + e.width) * scale;
  // The y bearing is the top and bearing plus height is the other edge, since height is added as a
  // signed value. With bearing 700, height -710 and scale 0.012, y spans -0.12 to 8.4.
  float y0 = static_cast<float>(e.y_bearing + e.height) * scale;
  float y1 = static_cast<float>(e.y_bearing) * scale;
  // The min/max pairing orders each edge pair even when the width or height is negative.
  return InkBox{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

std::optional<InkBox> GlyphReader::ink_box(std::uint32_t glyph) const {
  std::optional<UnitExtents> e = unit_extents(glyph);
  if (!e) return std::nullopt;
  return scale_extents(*e, scale_);
}

UnitLineMetrics GlyphReader::line_metrics() const {
  hb_font_extents_t e{};
  // When the font reports no horizontal extents, all metrics are zero-initialised.
  if (!hb_font_get_h_extents(font_.get(), &e)) return {};
  return UnitLineMetrics{e.ascender, e.descender, e.line_gap};
}

namespace {

hb_draw_funcs_t* counting_draw_funcs() {
  // Built once on first use and made immutable, so every call shares one function table.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    // Each drawing callback adds one to the size_t passed as draw data: every move, line, curve
    // and close counts as a single segment.
    hb_draw_funcs_set_move_to_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float, float, void*) { ++*static_cast<std::size_t*>(d); },
        nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float, float, void*) { ++*static_cast<std::size_t*>(d); },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float, float, float, float, void*) {
          ++*static_cast<std::size_t*>(d);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float, float, float, float, float, float, void*) {
          ++*static_cast<std::size_t*>(d);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { ++*static_cast<std::size_t*>(d); }, nullptr,
        nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

}  // namespace

std::size_t GlyphReader::outline_segments(std::uint32_t glyph) const {
  std::size_t segments = 0;
  // An empty glyph, or one the font cannot shape, issues no callbacks and yields 0.
  hb_font_get_glyph_shape(font_.get(), glyph, counting_draw_funcs(), &segments);
  return segments;
}

const GlyphReader* GlyphOutlineCache::reader(const fonts::ResolvedFace& face, float size) {
  Key key{face.file.identity, face.index, face.coordinates, size};
  auto it = readers_.find(key);
  // A failed open is stored as an empty entry, so later calls with the same key return nullptr
  // without reopening.
  if (it == readers_.end()) it = readers_.emplace(std::move(key), GlyphReader::open(face, size)).first;
  return it->second ? &*it->second : nullptr;
}

GlyphInkBounds glyph_ink_bounds(std::span<const ShapedGlyph> glyphs, float size, GlyphOutlineCache& cache) {
  GlyphInkBounds out;
  out.boxes.reserve(glyphs.size());
  for (const ShapedGlyph& g : glyphs) {
    const GlyphReader* reader = g.face ? cache.reader(*g.face, size) : nullptr;
    // A glyph with no face, no reader or no extents all count as unmeasurable.
    std::optional<InkBox> box = reader ? reader->ink_box(g.glyph_id) : std::nullopt;
    if (!box) {
      out.incomplete = true;
      // On the first unmeasurable glyph, boxes keeps only the glyphs before it and incomplete
      // marks the result as partial.
      break;
    }
    out.boxes.push_back(*box);
  }
  return out;
}

}  // namespace lurafe::text
