#include "raster/vector_scene.h"

#include <cairo.h>

#include <cmath>
#include <memory>

#include <fmt/format.h>

namespace lurafe::raster {

Affine compose(const Affine& o, const Affine& i) noexcept {
  return Affine{o.a * i.a + o.c * i.b,       o.b * i.a + o.d * i.b,       o.a * i.c + o.c * i.d,
                o.b * i.c + o.d * i.d,       o.a * i.e + o.c * i.f + o.e, o.b * i.e + o.d * i.f + o.f};
}

void VectorScene::append(const VectorScene& other, const std::optional<Affine>& transform) {
  items_.reserve(items_.size() + other.items_.size());
  for (const Item& item : other.items_) {
    Item copy = item;
    if (transform) {
      std::visit([&](auto& draw) { draw.transform = compose(*transform, draw.transform); }, copy);
    }
    items_.push_back(std::move(copy));
  }
}

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

struct Mapped {
  double x;
  double y;
};

Mapped map(const Affine& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

// The path in device space (the transform applied here, so that a singular transform draws nothing
// instead of putting the context into an error state). False when a coordinate is not finite.
bool add_path(cairo_t* cr, const FillPath& draw) {
  const Affine& m = draw.transform;
  Mapped current{0, 0};
  Mapped start{0, 0};
  bool have_current = false;
  cairo_new_path(cr);
  for (const PathElement& e : draw.path.elements()) {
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
        if (!have_current) start = current;
        have_current = true;
        cairo_line_to(cr, current.x, current.y);
        break;
      }
      case PathElement::Kind::QuadTo: {
        // The cubic with the same curve: controls two thirds of the way from each end to the control.
        const double qx = e.p[0], qy = e.p[1], x = e.p[2], y = e.p[3];
        if (!have_current) {
          current = map(m, qx, qy);
          start = current;
          cairo_move_to(cr, current.x, current.y);
          have_current = true;
        }
        const Mapped q = map(m, qx, qy);
        const Mapped p = map(m, x, y);
        const Mapped c1{current.x + 2.0 / 3.0 * (q.x - current.x), current.y + 2.0 / 3.0 * (q.y - current.y)};
        const Mapped c2{p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)};
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        current = p;
        break;
      }
      case PathElement::Kind::CubicTo: {
        const Mapped c1 = map(m, e.p[0], e.p[1]);
        const Mapped c2 = map(m, e.p[2], e.p[3]);
        const Mapped p = map(m, e.p[4], e.p[5]);
        if (!have_current) {
          cairo_move_to(cr, c1.x, c1.y);
          have_current = true;
        }
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        current = p;
        break;
      }
      case PathElement::Kind::Close:
        cairo_close_path(cr);
        current = start;
        break;
    }
    if (!std::isfinite(current.x) || !std::isfinite(current.y)) return false;
  }
  return true;
}

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>((static_cast<unsigned>(c) * 255 + a / 2) / a);
}

}  // namespace

Result<RgbaImage, Error> draw_vector_scene(const VectorScene& scene, std::uint32_t width, std::uint32_t height,
                                           std::array<std::uint8_t, 4> base) {
  if (width == 0 || height == 0 || width > kMaxVectorSide || height > kMaxVectorSide) {
    return unexpected(Error(fmt::format("a vector surface of {}x{} pixels is outside 1 to {} per side", width, height,
                                        kMaxVectorSide)));
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return unexpected(Error(fmt::format("cannot make a vector surface: {}", cairo_status_to_string(cairo_surface_status(surface.get())))));
  }
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr.get(), base[0] / 255.0, base[1] / 255.0, base[2] / 255.0, base[3] / 255.0);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GRAY);
  for (const VectorScene::Item& item : scene.items()) {
    const FillPath& draw = std::get<FillPath>(item);
    if (draw.path.empty()) continue;
    if (!add_path(cr.get(), draw)) {
      cairo_new_path(cr.get());
      continue;
    }
    cairo_set_fill_rule(cr.get(), draw.rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgba(cr.get(), draw.color.r, draw.color.g, draw.color.b, draw.color.a);
    cairo_fill(cr.get());
  }
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    return unexpected(Error(fmt::format("vector drawing failed: {}", cairo_status_to_string(cairo_status(cr.get())))));
  }
  cairo_surface_flush(surface.get());
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];  // premultiplied ARGB in a native word
      const std::uint8_t a = static_cast<std::uint8_t>(px >> 24);
      dst[4 * x + 0] = unpremultiply(static_cast<std::uint8_t>(px >> 16), a);
      dst[4 * x + 1] = unpremultiply(static_cast<std::uint8_t>(px >> 8), a);
      dst[4 * x + 2] = unpremultiply(static_cast<std::uint8_t>(px), a);
      dst[4 * x + 3] = a;
    }
  }
  return out;
}

}  // namespace lurafe::raster
