/*
 * Holds a flat list of draw items (path fills, glyph runs, and clipped groups opened by BeginGroup
 * and closed by EndGroup), measures where they put ink, splits them into pieces whose ink boxes do
 * not meet, and renders them with Cairo into RGBA bytes. Glyph outlines come from HarfBuzz through
 * FontBlob, which caches faces and outlines under its mutex. Every path is mapped to device space
 * by add_path, so the Cairo context keeps the identity matrix, and a non-finite result drops the
 * path instead of putting the context into an error state. Rendering paints a base colour, draws
 * the items in order with groups nested on Cairo's group stack, and copies out premultiplied
 * pixels in RGBA byte order.
 */
#include "raster/vector_scene.h"

#include <cairo.h>
#include <hb.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace lurafe::raster {

// Each copied item draws first under its own transform and then under the given one, because
// compose puts the outer map first. EndGroup items are copied unchanged.
void VectorScene::append(const VectorScene& other, const std::optional<Affine>& transform) {
  items_.reserve(items_.size() + other.items_.size());
  for (const Item& item : other.items_) {
    Item copy = item;
    if (transform) {
      std::visit(
          [&](auto& draw) {
            using T = std::decay_t<decltype(draw)>;
            if constexpr (std::is_same_v<T, FillPath> || std::is_same_v<T, GlyphDraw>) {
              draw.transform = compose(*transform, draw.transform);
            } else if constexpr (std::is_same_v<T, BeginGroup>) {
              draw.clip_transform = compose(*transform, draw.clip_transform);
            }
          },
          copy);
    }
    items_.push_back(std::move(copy));
  }
}

// ---- fonts

namespace {

// Carries the destination path through HarfBuzz's void* user data to the sink callbacks below.
struct OutlineSink {
  Path* path;
};

void sink_move(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<OutlineSink*>(data)->path->move_to(x, y);
}
void sink_line(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<OutlineSink*>(data)->path->line_to(x, y);
}
void sink_quad(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  static_cast<OutlineSink*>(data)->path->quad_to(cx, cy, x, y);
}
void sink_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
                float y, void*) {
  static_cast<OutlineSink*>(data)->path->cubic_to(c1x, c1y, c2x, c2y, x, y);
}
void sink_close(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { static_cast<OutlineSink*>(data)->path->close(); }

hb_draw_funcs_t* outline_funcs() {
  // Built once on first use by static initialization and made immutable, so all outline calls
  // share one table; it is never destroyed.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, sink_move, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, sink_line, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, sink_quad, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, sink_cubic, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, sink_close, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

}  // namespace

FontBlob::FontBlob(SharedBytes bytes) : bytes_(std::move(bytes)) {
  // A null pointer becomes an empty vector, so data() and size() are valid and the blob is empty.
  if (!bytes_) bytes_ = std::make_shared<const std::vector<std::uint8_t>>();
  // The blob borrows the shared bytes, which this object keeps alive.
  blob_ = hb_blob_create(reinterpret_cast<const char*>(bytes_->data()), static_cast<unsigned>(bytes_->size()),
                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
}

FontBlob::~FontBlob() {
  for (auto& [index, face] : faces_) hb_face_destroy(face);
  hb_blob_destroy(blob_);
}

// The caller must hold mutex_. Every result is cached, including nullptr for an index past the
// face count or a face without glyphs, so a failed lookup is not repeated.
hb_face_t* FontBlob::face_locked(std::uint32_t face_index) const {
  auto it = faces_.find(face_index);
  if (it != faces_.end()) return it->second;
  hb_face_t* face = nullptr;
  if (face_index < hb_face_count(blob_)) {
    face = hb_face_create(blob_, face_index);
    if (hb_face_get_glyph_count(face) == 0) {
      hb_face_destroy(face);
      face = nullptr;
    } else {
      hb_face_make_immutable(face);
    }
  }
  faces_.emplace(face_index, face);
  return face;
}

unsigned FontBlob::units_per_em(std::uint32_t face_index) const {
  std::lock_guard lock(mutex_);
  hb_face_t* face = face_locked(face_index);
  // Zero means there is no usable face; callers skip on zero, which also keeps glyph_map from
  // dividing by it.
  return face ? hb_face_get_upem(face) : 0;
}

std::shared_ptr<const Path> FontBlob::outline(std::uint32_t face_index, const std::vector<std::int16_t>& coords,
                                              std::uint32_t glyph) const {
  std::lock_guard lock(mutex_);
  // The key includes the variation coordinates, so each instance of a variable font has its own
  // cached outlines.
  auto key = std::make_tuple(face_index, coords, glyph);
  if (auto it = outlines_.find(key); it != outlines_.end()) return it->second;
  hb_face_t* face = face_locked(face_index);
  if (face == nullptr) return nullptr;
  hb_font_t* font = hb_font_create(face);
  const int upem = static_cast<int>(hb_face_get_upem(face));
  // A scale equal to upem makes the outline come out in font units; glyph_map later scales it by
  // font_size / upem.
  hb_font_set_scale(font, upem, upem);
  if (!coords.empty()) {
    std::vector<int> c(coords.begin(), coords.end());
    hb_font_set_var_coords_normalized(font, c.data(), static_cast<unsigned>(c.size()));
  }
  auto path = std::make_shared<Path>();
  OutlineSink sink{path.get()};
  // A glyph id past the face's count leaves the path empty, and that empty path is still cached
  // and returned.
  if (glyph < hb_face_get_glyph_count(face)) hb_font_get_glyph_shape(font, glyph, outline_funcs(), &sink);
  hb_font_destroy(font);
  outlines_.emplace(std::move(key), path);
  return path;
}

// ---- geometry

namespace {

struct Mapped {
  double x;
  double y;
};

// x' = a·x + c·y + e and y' = b·x + d·y + f.
Mapped map(const Affine& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

// The map of a glyph's outline (font units, y up) into scene space.
Affine glyph_map(const GlyphDraw& run, const PreparedGlyph& g, unsigned upem) {
  // For example, font_size 16 and upem 2048 give s = 0.0078125. The negative s flips the font's
  // y-up outline, and the steps apply in this order: scale, glyph transform, move to the glyph's
  // position, run transform.
  const double s = static_cast<double>(run.font_size) / upem;
  Affine m = Affine{s, 0, 0, -s, 0, 0};
  if (run.glyph_transform) m = compose(*run.glyph_transform, m);
  m = compose(Affine::translation(g.x, g.y), m);
  return compose(run.transform, m);
}

// Adds the path in device space (the transform applied here, so that a singular transform draws nothing
// instead of putting the context into an error state). False when a coordinate is not finite.
bool add_path(cairo_t* cr, const Path& path, const Affine& m) {
  // Both points are kept in device space so that ClosePath can return current to the start of the
  // subpath, which a following QuadTo needs as its first point.
  Mapped current{0, 0};
  Mapped start{0, 0};
  bool have_current = false;
  for (const PathElement& e : path.elements()) {
    switch (e.kind) {
      case PathElement::Kind::MoveTo: {
        current = map(m, e.p[0], e.p[1]);
        start = current;
        have_current = true;
        cairo_move_to(cr, current.x, current.y);
        break;
      }
      case PathElement::Kind::LineTo: {
        current = map(m, e.p[0], e.p[1]);
        // Cairo treats line_to without a current point as move_to, so that point also becomes the
        // subpath start.
        if (!have_current) start = current;
        have_current = true;
        cairo_line_to(cr, current.x, current.y);
        break;
      }
      case PathElement::Kind::QuadTo: {
        // The cubic with the same curve: controls two thirds of the way from each end to the control.
        const Mapped q = map(m, e.p[0], e.p[1]);
        const Mapped p = map(m, e.p[2], e.p[3]);
        // With no current point, the quad starts at its control point, which makes c1 equal to q.
        if (!have_current) {
          current = q;
          start = current;
          cairo_move_to(cr, current.x, current.y);
          have_current = true;
        }
        // For example, current (0,0), q (3,0) and p (3,3) give c1 = (2,0) and c2 = (3,1).
        const Mapped c1{current.x + 2.0 / 3.0 * (q.x - current.x), current.y + 2.0 / 3.0 * (q.y - current.y)};
        const Mapped c2{p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)};
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        current = p;
        break;
      }
      case PathElement::Kind::CurveTo: {
        const Mapped c1 = map(m, e.p[0], e.p[1]);
        const Mapped c2 = map(m, e.p[2], e.p[3]);
        const Mapped p = map(m, e.p[4], e.p[5]);
        if (!have_current) {
          // This matches Cairo, which starts a curve that has no current point at its first
          // control point.
          cairo_move_to(cr, c1.x, c1.y);
          start = c1;
          have_current = true;
        }
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        current = p;
        break;
      }
      case PathElement::Kind::ClosePath:
        cairo_close_path(cr);
        current = start;
        break;
    }
    // Only the current point is tested, after each element; on false the caller clears the partly
    // added path.
    if (!std::isfinite(current.x) || !std::isfinite(current.y)) return false;
  }
  return true;
}

bool finite_affine(const Affine& m) { return m.finite(); }

struct Box {
  // The box starts inverted, so it stays empty until a finite point is added.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // NaN bounds compare false, so they also count as empty.
  bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// The control points of the path under m (a box that holds its curves), grown by (mx, my).
void add_path_box(Box& box, const Path& path, const Affine& m, double mx, double my) {
  Box own;
  for (const PathElement& e : path.elements()) {
    // Each element holds coordinate_count() values as x, y pairs.
    for (unsigned i = 0; i < e.coordinate_count(); i += 2) {
      const Mapped p = map(m, e.p[i], e.p[i + 1]);
      own.add(p.x, p.y);
    }
  }
  // The margin applies only around finite points; for example, own x from 0 to 10 with mx 2 adds
  // -2 and 12.
  if (own.empty()) return;
  box.add(own.x0 - mx, own.y0 - my);
  box.add(own.x1 + mx, own.y1 + my);
}

}  // namespace

namespace {

// Groups add no box of their own, and their clip does not shrink the box of the items inside them.
void add_item_box(Box& box, const VectorScene::Item& item) {
  if (const auto* fill = std::get_if<FillPath>(&item)) {
    if (finite_affine(fill->transform)) add_path_box(box, fill->path, fill->transform, 0, 0);
  } else if (const auto* run = std::get_if<GlyphDraw>(&item)) {
    // A run without a font, with a non-finite transform or with a zero upem adds nothing.
    if (!run->font || !finite_affine(run->transform)) return;
    const unsigned upem = run->font->units_per_em(run->font_index);
    if (upem == 0) return;
    const Affine& t = run->transform;
    // The embolden radius is projected onto the device axes; for example, a transform scaling by 2
    // with embolden (0.5, 0.5) gives mx = my = 1.
    const double mx = std::fabs(t.a) * run->embolden[0] + std::fabs(t.c) * run->embolden[1];
    const double my = std::fabs(t.b) * run->embolden[0] + std::fabs(t.d) * run->embolden[1];
    for (const PreparedGlyph& g : run->glyphs) {
      auto outline = run->font->outline(run->font_index, run->normalized_coords, g.id);
      if (outline) add_path_box(box, *outline, glyph_map(*run, g, upem), mx, my);
    }
  }
}

// One pixel around for antialiasing, on whole pixels.
std::array<double, 4> pixel_box(const Box& box) {
  // For example, x from 0.3 to 9.6 becomes -1 to 11.
  return {std::floor(box.x0) - 1, std::floor(box.y0) - 1, std::ceil(box.x1) + 1, std::ceil(box.y1) + 1};
}

bool meet(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  // The inequalities are strict, so boxes that only share an edge do not meet.
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

}  // namespace

// nullopt when no item puts a finite point anywhere.
std::optional<std::array<double, 4>> VectorScene::ink_bounds() const {
  Box box;
  for (const Item& item : items_) add_item_box(box, item);
  if (box.empty()) return std::nullopt;
  return pixel_box(box);
}

std::vector<InkPiece> VectorScene::ink_pieces() const {
  struct Cluster {
    std::array<double, 4> bounds;
    std::vector<std::size_t> items;
  };
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < items_.size();) {
    // A unit: one item, or a group to its matching end.
    std::size_t end = i + 1;
    if (std::holds_alternative<BeginGroup>(items_[i])) {
      int depth = 1;
      // An unmatched BeginGroup takes every item to the end of the scene.
      while (end < items_.size() && depth > 0) {
        if (std::holds_alternative<BeginGroup>(items_[end])) ++depth;
        if (std::holds_alternative<EndGroup>(items_[end])) --depth;
        ++end;
      }
    }
    Box box;
    for (std::size_t k = i; k < end; ++k) add_item_box(box, items_[k]);
    // A unit with an empty box is left out of every piece.
    if (!box.empty()) {
      Cluster unit{pixel_box(box), {}};
      for (std::size_t k = i; k < end; ++k) unit.items.push_back(k);
      // Every earlier piece this one meets joins it; the items keep their order.
      for (std::size_t c = 0; c < clusters.size();) {
        if (!meet(clusters[c].bounds, unit.bounds)) {
          ++c;
          continue;
        }
        for (int side = 0; side < 2; ++side) {
          unit.bounds[side] = std::min(unit.bounds[side], clusters[c].bounds[side]);
          unit.bounds[side + 2] = std::max(unit.bounds[side + 2], clusters[c].bounds[side + 2]);
        }
        std::vector<std::size_t> merged;
        std::merge(clusters[c].items.begin(), clusters[c].items.end(), unit.items.begin(), unit.items.end(),
                   std::back_inserter(merged));
        unit.items = std::move(merged);
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(c));
        c = 0;  // the grown box may now meet pieces passed over
      }
      clusters.push_back(std::move(unit));
    }
    i = end;
  }
  std::vector<InkPiece> pieces;
  pieces.reserve(clusters.size());
  for (Cluster& c : clusters) {
    // Each piece copies its items in scene order, so a group stays whole and in sequence inside
    // one piece.
    InkPiece p{c.bounds, {}};
    p.scene.items_.reserve(c.items.size());
    for (std::size_t k : c.items) p.scene.items_.push_back(items_[k]);
    pieces.push_back(std::move(p));
  }
  return pieces;
}

// ---- drawing

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void set_color(cairo_t* cr, const ColorF& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void draw_fill(cairo_t* cr, const FillPath& draw) {
  // An empty path draws nothing and leaves the current path as it was.
  if (draw.path.empty()) return;
  cairo_new_path(cr);
  if (!add_path(cr, draw.path, draw.transform)) {
    cairo_new_path(cr);
    return;
  }
  cairo_set_fill_rule(cr, draw.rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  set_color(cr, draw.color);
  cairo_fill(cr);
}

void draw_run(cairo_t* cr, const GlyphDraw& run) {
  if (!run.font || run.glyphs.empty()) return;
  const unsigned upem = run.font->units_per_em(run.font_index);
  if (upem == 0) return;
  cairo_new_path(cr);
  for (const PreparedGlyph& g : run.glyphs) {
    auto outline = run.font->outline(run.font_index, run.normalized_coords, g.id);
    // Glyphs without an outline, or with an empty one, are skipped; one non-finite glyph drops the
    // whole run.
    if (!outline || outline->empty()) continue;
    const Affine m = glyph_map(run, g, upem);
    if (!add_path(cr, *outline, m)) {
      cairo_new_path(cr);
      return;
    }
    // Starts a new subpath so that the next glyph does not join this glyph's last point.
    cairo_new_sub_path(cr);
  }
  const bool embolden = run.embolden[0] != 0 || run.embolden[1] != 0;
  const bool translucent = run.color.a < 1.0f;
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  // When emboldened and translucent, the fill and the stroke are drawn opaque into a group that is
  // then painted with the alpha, so where they overlap the colour is not darkened twice.
  if (embolden && translucent) cairo_push_group(cr);
  if (embolden && translucent) {
    cairo_set_source_rgba(cr, run.color.r, run.color.g, run.color.b, 1);
  } else {
    set_color(cr, run.color);
  }
  if (!embolden) {
    cairo_fill(cr);
    return;
  }
  // Keeps the path so that the stroke below traces the same outlines.
  cairo_fill_preserve(cr);
  // The pen: a unit circle under the run's transform scaled by the strength (a degenerate axis is given a
  // hair's width so that the matrix stays invertible).
  const Affine& t = run.transform;
  // With line width 2, the stroke under this pen matrix has a radius of ex and ey along the run's
  // transformed axes, the same margin that add_item_box allows.
  const double ex = std::max(run.embolden[0], 1e-6), ey = std::max(run.embolden[1], 1e-6);
  cairo_matrix_t pen;
  cairo_matrix_init(&pen, t.a * ex, t.b * ex, t.c * ey, t.d * ey, 0, 0);
  cairo_save(cr);
  // The first inversion only tests that the pen can be inverted, and the second restores it. The
  // path is already in device space, so the matrix shapes only the pen.
  if (cairo_matrix_invert(&pen) == CAIRO_STATUS_SUCCESS) {
    cairo_matrix_invert(&pen);
    cairo_set_matrix(cr, &pen);
    cairo_set_line_width(cr, 2.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  } else {
    // A pen that cannot be inverted draws no stroke; the fill above still stands.
    cairo_new_path(cr);
  }
  cairo_restore(cr);
  // Reached only when emboldened, which is the only case that pushed a group.
  if (translucent) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, run.color.a);
  }
}

// The clip is x, y, width and height in clip_transform space; the save here is undone by the
// restore in end_group.
void begin_group(cairo_t* cr, const BeginGroup& g) {
  cairo_save(cr);
  cairo_new_path(cr);
  const auto& r = g.clip;
  Path rect;
  rect.move_to(r[0], r[1]);
  rect.line_to(r[0] + r[2], r[1]);
  rect.line_to(r[0] + r[2], r[1] + r[3]);
  rect.line_to(r[0], r[1] + r[3]);
  rect.close();
  if (!add_path(cr, rect, g.clip_transform)) {
    // An unusable clip shows nothing of the group.
    cairo_new_path(cr);
    // A zero-size rectangle leaves an empty clip.
    cairo_rectangle(cr, 0, 0, 0, 0);
  }
  cairo_clip(cr);
  cairo_push_group(cr);
}

void end_group(cairo_t* cr, float opacity) {
  cairo_pop_group_to_source(cr);
  // A NaN or infinite opacity paints nothing, and other values are clamped to 0 through 1.
  const double alpha = std::isfinite(opacity) ? std::clamp(static_cast<double>(opacity), 0.0, 1.0) : 0.0;
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  // Rounds to nearest; for example, c = 64 and a = 128 give (16320 + 64) / 128 = 128. The min caps
  // values where c exceeds a.
  const unsigned v = (static_cast<unsigned>(c) * 255 + a / 2) / a;
  return static_cast<std::uint8_t>(std::min(v, 255u));
}

}  // namespace

void unpremultiply_rgba(std::uint8_t* rgba, std::size_t pixels) noexcept {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = rgba + 4 * i;
    const std::uint8_t a = p[3];
    // Opaque pixels are already straight; a zero alpha sets the colour to zero.
    if (a == 255) continue;
    p[0] = unpremultiply(p[0], a);
    p[1] = unpremultiply(p[1], a);
    p[2] = unpremultiply(p[2], a);
  }
}

Result<void, Error> draw_vector_scene_into(const VectorScene& scene, std::uint8_t* rgba, std::uint32_t width,
                                           std::uint32_t height, std::size_t stride, std::array<std::uint8_t, 4> base,
                                           double offset_x, double offset_y) {
  // The side limit is checked before the casts to int below.
  if (width == 0 || height == 0 || width > kMaxVectorSide || height > kMaxVectorSide) {
    return unexpected(Error(fmt::format("a vector surface of {}x{} pixels is outside 1 to {} per side", width, height,
                                        kMaxVectorSide)));
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return unexpected(Error(
        fmt::format("cannot make a vector surface: {}", cairo_status_to_string(cairo_surface_status(surface.get())))));
  }
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  // SOURCE replaces every pixel, including alpha, with the base colour; later items blend over it
  // with OVER.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr.get(), base[0] / 255.0, base[1] / 255.0, base[2] / 255.0, base[3] / 255.0);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GRAY);
  // Curves are flattened into chords that cut inside them by at most the tolerance; Cairo's default
  // (0.1 pixel) visibly thins small glyphs, which are almost all curves.
  cairo_set_tolerance(cr.get(), 0.01);
  // Scene space is moved by the offset through the paths themselves (the context keeps the identity, so a
  // degenerate transform never reaches Cairo).
  const Affine shift = Affine::translation(-offset_x, -offset_y);
  // Opacities of the open groups, innermost last. An EndGroup with no open group is ignored, and
  // groups left open are closed after the loop.
  std::vector<float> open_groups;
  for (const VectorScene::Item& item : scene.items()) {
    if (const auto* fill = std::get_if<FillPath>(&item)) {
      FillPath moved = *fill;
      moved.transform = compose(shift, fill->transform);
      draw_fill(cr.get(), moved);
    } else if (const auto* run = std::get_if<GlyphDraw>(&item)) {
      GlyphDraw moved = *run;
      moved.transform = compose(shift, run->transform);
      draw_run(cr.get(), moved);
    } else if (const auto* group = std::get_if<BeginGroup>(&item)) {
      BeginGroup moved = *group;
      moved.clip_transform = compose(shift, group->clip_transform);
      begin_group(cr.get(), moved);
      open_groups.push_back(group->opacity);
    } else if (!open_groups.empty()) {
      end_group(cr.get(), open_groups.back());
      open_groups.pop_back();
    }
  }
  while (!open_groups.empty()) {
    end_group(cr.get(), open_groups.back());
    open_groups.pop_back();
  }
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    return unexpected(Error(fmt::format("vector drawing failed: {}", cairo_status_to_string(cairo_status(cr.get())))));
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int cairo_stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each destination row starts stride bytes after the last, so rgba must hold height rows of at
    // least 4 × width bytes.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * cairo_stride);
    std::uint8_t* dst = rgba + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];  // premultiplied ARGB in a native word
      // Only the byte order changes, so the output stays premultiplied.
      dst[4 * x + 0] = static_cast<std::uint8_t>(px >> 16);
      dst[4 * x + 1] = static_cast<std::uint8_t>(px >> 8);
      dst[4 * x + 2] = static_cast<std::uint8_t>(px);
      dst[4 * x + 3] = static_cast<std::uint8_t>(px >> 24);
    }
  }
  return {};
}

Result<RgbaImage, Error> draw_vector_scene(const VectorScene& scene, std::uint32_t width, std::uint32_t height,
                                           std::array<std::uint8_t, 4> base) {
  RgbaImage out;
  // Storage is made only for a valid size; otherwise draw_vector_scene_into returns its error
  // before writing anything.
  if (width > 0 && height > 0 && width <= kMaxVectorSide && height <= kMaxVectorSide)
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  LURAFE_TRY(draw_vector_scene_into(scene, out.pixels.data(), width, height, static_cast<std::size_t>(width) * 4, base));
  out.width = width;
  out.height = height;
  // Turns the premultiplied output into straight alpha.
  unpremultiply_rgba(out.pixels.data(), static_cast<std::size_t>(width) * height);
  return out;
}

}  // namespace lurafe::raster
