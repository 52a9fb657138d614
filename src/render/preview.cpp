/*
 * Builds a font preview image from a face and sample text. preview_text collapses the sample's
 * spacing. layout_font_preview lays the text out with the face, or with other faces when it cannot
 * draw the text, first at a measuring size and then at a size scaled from the measured height.
 * outline_glyph_runs turns the placed glyphs into filled HarfBuzz outlines, and
 * rasterize_font_preview draws that scene at the fixed preview height and encodes WebP.
 * resolve_face_job looks a family up in the shared registry under its mutex.
 */
#include "render/preview.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <hb-ot.h>
#include <hb.h>

#include "base/saturate.h"
#include "base/utf8.h"
#include "codec/codec.h"
#include "render/layout/layout.h"
#include "text/face_check.h"
#include "text/glyph_reader.h"

namespace lurafe::render::preview {

namespace {

// Passed as the draw data, so each callback scales font-unit coordinates before writing to the
// path.
struct Scaled {
  raster::Path* path;
  float scale;
};

// Built once on first use and made immutable, so every call shares one callback table; each
// callback multiplies every coordinate by the sink's scale.
hb_draw_funcs_t* path_funcs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          auto* s = static_cast<Scaled*>(d);
          s->path->move_to(x * s->scale, y * s->scale);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          auto* s = static_cast<Scaled*>(d);
          s->path->line_to(x * s->scale, y * s->scale);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          auto* s = static_cast<Scaled*>(d);
          s->path->quad_to(cx * s->scale, cy * s->scale, x * s->scale, y * s->scale);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x, float y,
           void*) {
          auto* s = static_cast<Scaled*>(d);
          s->path->cubic_to(c1x * s->scale, c1y * s->scale, c2x * s->scale, c2y * s->scale, x * s->scale, y * s->scale);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { static_cast<Scaled*>(d)->path->close(); }, nullptr,
        nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// A font of the face's own bytes at its coordinates, in font units.
struct OutlineFont {
  fonts::HbFont font;
  float upem = 0;
};

Result<OutlineFont, Error> open_outlines(const fonts::ResolvedFace& face) {
  const auto& bytes = face.file.bytes;
  // Rejects empty files and files too long for HarfBuzz's unsigned length.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<unsigned>::max())) {
    return unexpected(Error(fmt::format("the font parser cannot read the face of \"{}\"", face.family)));
  }
  // Read-only mode with no destroy callback makes HarfBuzz read the face's bytes in place, so
  // those bytes must outlive the returned font.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, face.index);
  // The face and font hold their own references, so the local blob and face handles are released
  // at once.
  hb_blob_destroy(blob);
  const unsigned upem = hb_face_get_upem(hb_face);
  // A face with no glyphs or zero units per em is refused; a zero would later be a divisor in
  // outline_glyph_runs.
  if (hb_face_get_glyph_count(hb_face) == 0 || upem == 0) {
    hb_face_destroy(hb_face);
    return unexpected(Error(fmt::format("the font parser cannot read the face of \"{}\"", face.family)));
  }
  hb_font_t* font = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  if (!face.coordinates.empty()) {
    std::vector<int> coords(face.coordinates.begin(), face.coordinates.end());
    hb_font_set_var_coords_normalized(font, coords.data(), static_cast<unsigned>(coords.size()));
  }
  // Scale equals units per em, so outlines come back in font units and the caller does the sizing.
  hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
  hb_font_make_immutable(font);
  return OutlineFont{fonts::HbFont(font, hb_font_destroy), static_cast<float>(upem)};
}

// Same file identity, index, coordinates and synthesis mean the same drawn instance, whatever the
// family name.
bool same_instance(const fonts::ResolvedFace& a, const fonts::ResolvedFace& b) {
  return a.file.identity == b.file.identity && a.index == b.index && a.coordinates == b.coordinates &&
         a.synthesis == b.synthesis;
}

}  // namespace

Result<void, Error> outline_glyph_runs(raster::VectorScene& scene, const layout::LaidOutText& text) {
  // Keyed by face pointer, so each face is opened at most once per call.
  std::map<const fonts::ResolvedFace*, OutlineFont> opened;
  const raster::ColorF black{0, 0, 0, 1};
  for (const layout::LaidLine& line : text.lines) {
    float pen_x = line.x;
    float pen_y = line.y;
    for (const layout::PlacedGlyph& g : line.glyphs) {
      // A glyph without a face draws nothing but still moves the pen.
      if (g.face != nullptr) {
        auto it = opened.find(g.face);
        if (it == opened.end()) {
          auto font = open_outlines(*g.face);
          if (!font) return unexpected(std::move(font).error());
          it = opened.emplace(g.face, std::move(*font)).first;
        }
        raster::Path path;
        // Maps font units to output units: at size 48 and 2048 units per em, a 1024-unit stem
        // becomes 24.
        Scaled sink{&path, text.font_size / it->second.upem};
        hb_font_get_glyph_shape(it->second.font.get(), g.glyph_id, path_funcs(), &sink);
        if (!path.empty()) {
          // Flips y, because outlines rise while the scene's y grows downward, and places the
          // glyph at the pen plus its offset; the y offset is subtracted for the same flip.
          const raster::Affine place{1, 0, 0, -1, static_cast<double>(pen_x + g.x_offset),
                                     static_cast<double>(pen_y - g.y_offset)};
          scene.fill(raster::FillRule::NonZero, place, black, std::move(path));
        }
      }
      pen_x += g.x_advance;
      pen_y -= g.y_advance;
    }
  }
  return {};
}

// Keeps each run of non-space code points and joins runs with single spaces, dropping leading and
// trailing space: "  Hello\n  world " becomes "Hello world". Missing or all-space text falls back
// to the family name.
std::string preview_text(const std::optional<std::string>& text, std::string_view family) {
  std::string out;
  if (text) {
    std::string_view t = *text;
    bool in_word = false;
    for (std::size_t pos = 0; pos < t.size();) {
      const std::size_t at = pos;
      const char32_t cp = utf8::decode(t, pos);
      if (utf8::is_white_space(cp)) {
        in_word = false;
        continue;
      }
      if (!in_word && !out.empty()) out.push_back(' ');
      in_word = true;
      out.append(t.substr(at, pos - at));
    }
  }
  if (out.empty()) out.assign(family);
  return out;
}

Result<fonts::ResolvedFace, Error> resolve_face_job(std::string_view family, const fonts::SharedRegistry& registry) {
  std::lock_guard lock(registry->mutex);
  return registry->registry.resolve_family(family);
}

Result<PreviewScene, Error> layout_font_preview(const fonts::ResolvedFace& face, std::string_view text,
                                                const fonts::FontSystem& system) {
  layout::LayoutRequest request;
  // When the face draws the whole text at the measuring size, it is the only face; otherwise a
  // fallback set is asked for at weight 400, normal style, with a fixed preferred family.
  if (::lurafe::text::font_draws_text(face, text, kMeasuringSize)) {
    request.faces.push_back(face);
  } else {
    fonts::TextFontRequest wanted;
    wanted.preferred_family = "Arial";
    wanted.weight = 400;
    wanted.style = fonts::QueryStyle::Normal;
    wanted.text = text;
    auto faces = system.fonts_for_text(wanted);
    if (!faces) return unexpected(std::move(faces).error());
    // The face cannot draw the text, so it takes no part in drawing it, wherever the choice put it.
    std::erase_if(*faces, [&](const fonts::ResolvedFace& f) { return same_instance(f, face); });
    if (faces->empty()) return unexpected(Error("no font face draws the preview text"));
    request.faces = std::move(*faces);
  }
  request.center_punctuation = true;
  request.hyphenation = layout::HyphenationMode::Always;
  request.hyphenation_language = ::lurafe::text::segment::HyphenationLanguage::En;
  request.fixed_size = kMeasuringSize;
  // The first layout only measures height; the second sets the size to kScaleNumerator divided by
  // that height, so a measured height of 20 gives kScaleNumerator/20.
  auto measured = layout::fit_text_size(request, text);
  if (!measured) return unexpected(measured.error().to_error());
  float h = measured->size.y;
  // Written as a negated comparison so that NaN, as well as heights of 1 or less, becomes 1 and
  // the division stays finite.
  if (!(h > 1.0f)) h = 1.0f;
  request.fixed_size = kScaleNumerator / h;
  auto laid = layout::fit_text_size(request, text);
  if (!laid) return unexpected(laid.error().to_error());
  PreviewScene out;
  const float width = std::ceil(laid->size.x);
  // The laid-out width, rounded up, becomes the picture width, clamped into uint32 and never below
  // 1.
  out.width = width > 1.0f ? saturating_cast<std::uint32_t>(width) : 1;
  if (auto drawn = outline_glyph_runs(out.scene, *laid); !drawn) return unexpected(std::move(drawn).error());
  return out;
}

SceneRenderer direct_renderer() {
  return [](const raster::VectorScene& scene, std::uint32_t width, std::uint32_t height) {
    // Draws onto a fully transparent background.
    return raster::draw_vector_scene(scene, width, height, {0, 0, 0, 0});
  };
}

Result<std::vector<std::uint8_t>, Error> rasterize_font_preview(const raster::VectorScene& scene, std::uint32_t width,
                                                                const SceneRenderer& renderer) {
  // Checked before drawing, so an over-wide preview fails without rasterizing.
  if (width > kMaxWebpSide) {
    return unexpected(Error("failed to rasterize the font preview",
                            Error(fmt::format("the preview is {} pixels wide and WebP holds at most {}", width, kMaxWebpSide))));
  }
  auto image = renderer(scene, width, kPreviewHeight);
  if (!image) return unexpected(Error("failed to rasterize the font preview", std::move(image).error()));
  // The renderer is passed in, so its output is checked for exactly width by kPreviewHeight pixels
  // at four bytes each before the WebP encoder reads it.
  if (image->width != width || image->height != kPreviewHeight ||
      image->pixels.size() != static_cast<std::size_t>(width) * kPreviewHeight * 4) {
    return unexpected(Error("failed to rasterize the font preview", Error("the rasterizer returned a picture of another size")));
  }
  codec::Rgba8 rgba(image->width, image->height, std::move(image->pixels));
  auto webp = codec::encode_webp(rgba, kWebpQuality);
  if (!webp) return unexpected(Error("failed to encode the font preview", std::move(webp).error()));
  return std::move(*webp);
}

}  // namespace lurafe::render::preview
