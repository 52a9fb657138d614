/*
 * Turns one text element into drawable output. It works out the layout area, resolves font faces
 * for the text, builds a layout request (a fixed size or a range to fit, plus the bubble outline
 * when there is one), lays the text out, places the block in the area, and emits stroke and fill
 * glyph runs. It then derives notices for a size below the minimum, characters drawn with a
 * fallback face, a missing preferred family and overflow. The helpers only map enums and test code
 * points; no state lives between calls.
 */
#include "render/text_layer.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "render/layout/box_outline.h"
#include "text/line_break.h"
#include "text/script.h"

namespace lurafe::render::text_renderer {

namespace seg = ::lurafe::text::segment;

namespace {

constexpr float kEpsilon = layout::kEpsilon;

// A value outside the three handled styles falls past the switch to no style.
std::optional<fonts::QueryStyle> query_style(const std::optional<scene::FontStyle>& style) {
  if (!style) return std::nullopt;
  switch (*style) {
    case scene::FontStyle::Normal: return fonts::QueryStyle::Normal;
    case scene::FontStyle::Italic: return fonts::QueryStyle::Italic;
    case scene::FontStyle::Oblique: return fonts::QueryStyle::Oblique;
  }
  return std::nullopt;
}

// Any value above 3 maps to Start, like 0.
layout::TextAlignment alignment_of(std::uint8_t a) {
  switch (a) {
    case 1: return layout::TextAlignment::Center;
    case 2: return layout::TextAlignment::End;
    case 3: return layout::TextAlignment::Justify;
    default: return layout::TextAlignment::Start;
  }
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// True when `pos` is in range and is not a UTF-8 continuation byte (10xxxxxx), so a glyph's
// cluster index can be decoded from there.
bool on_boundary(std::string_view text, std::size_t pos) {
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace

// Insets apply only for a bubble outline without own geometry, and the size is clamped at 0.
// Example: a 200×100 box with insets of 12 gives origin (12, 12) and size 176×76.
LayoutArea layout_area(const TextElement& element) {
  LayoutArea area;
  if (!element.outline || element.has_geometry) {
    area.size = element.box_size;
    return area;
  }
  const auto& [top, right, bottom, left] = element.inset;
  area.origin = layout::PointF{left, top};
  area.size = layout::PointF{std::fmax(element.box_size.x - left - right, 0.0f),
                             std::fmax(element.box_size.y - top - bottom, 0.0f)};
  return area;
}

bool cjk_text(std::string_view text, const std::optional<std::string>& language) {
  // `decode` advances `pos`, so the loop moves one code point at a time and stops at the first
  // Han-group character.
  for (std::size_t pos = 0; pos < text.size();) {
    if (seg::han_group(seg::script_of(utf8::decode(text, pos))) == USCRIPT_HAN) return true;
  }
  if (!language) return false;
  const std::string_view tag = *language;
  // Only the primary subtag is compared, case-insensitively: "ZH_Hant" gives "ZH", which counts.
  const std::size_t cut = tag.find_first_of("-_");
  const std::string_view primary = tag.substr(0, cut);
  return utf8::ascii_iequals(primary, "ja") || utf8::ascii_iequals(primary, "zh");
}

RendererResult<RenderedText> render_text_layer(const TextElement& element, const fonts::FontSystem& fonts) {
  const LayoutArea area = layout_area(element);
  // The negated comparisons also reject a NaN size.
  if (!(area.size.x > 0) || !(area.size.y > 0)) {
    return unexpected(RendererError::invalid_input("no layout area for entity " + element.layer.to_string()));
  }

  // A blank preferred name is not reported. A missing family does not stop the render; the other
  // faces are used and a notice is added at the end.
  std::optional<std::string> missing_family;
  if (element.preferred_font && !utf8::trim_white_space(*element.preferred_font).empty() &&
      !fonts.has_family(*element.preferred_font)) {
    missing_family = element.preferred_font;
  }

  fonts::TextFontRequest font_request;
  font_request.preferred_family = element.preferred_font;
  font_request.weight = element.font_weight;
  font_request.style = query_style(element.font_style);
  font_request.families = element.families;
  font_request.text = element.text;
  font_request.language = element.language;
  auto faces = fonts.fonts_for_text(font_request);
  if (!faces) return unexpected(RendererError::font(element.layer, std::move(faces).error()));
  if (faces->empty()) return unexpected(RendererError::font(element.layer, Error("no font face draws the text")));

  // Without an explicit size, the larger side of the area, at least 1. For a 200×100 area that is
  // 200. `lower` keeps the minimum from exceeding it: in a 3×2 area the range is 3 to 3.
  const float max_size = element.size ? *element.size : std::fmax(std::fmax(area.size.x, area.size.y), 1.0f);
  const float lower = std::fmin(element.min_size, max_size);

  layout::LayoutRequest request;
  float largest_inset = 0;
  for (float v : element.inset) largest_inset = std::fmax(largest_inset, v);
  if (element.outline) {
    layout::TextShape shape;
    shape.outline = layout::collect_box_outline(*element.outline, area.origin, area.size.x, area.size.y,
                                                element.has_geometry, largest_inset);
    shape.box_size = area.size;
    shape.inset = largest_inset;
    request.text_shape = std::move(shape);
  }
  // Point text, or fitting turned off, lays out at `max_size` alone.
  if (element.point_text || !element.auto_fit) {
    request.fixed_size = max_size;
  } else {
    request.min_size = lower;
    request.max_size = max_size;
  }
  // Point text gets no width or height bounds to wrap in.
  if (!element.point_text) {
    request.max_width = area.size.x;
    request.max_height = area.size.y;
  }
  request.line_height = element.line_height;
  request.letter_spacing = element.letter_spacing;
  request.word_spacing = element.extra_spacing;
  request.letter_spacing_px = 0;
  request.faces = std::move(*faces);
  request.vertical = element.vertical;
  request.center_punctuation = true;
  request.cjk_text = cjk_text(element.text, element.language);
  request.alignment = alignment_of(element.alignment);
  request.hyphenation = layout::HyphenationMode::Never;
  // Without a language, English is used for hyphenation.
  request.hyphenation_language = element.language ? seg::hyphenation_language(*element.language)
                                                  : std::optional(seg::HyphenationLanguage::En);

  auto laid = layout::fit_text_size(request, element.text);
  if (!laid) return unexpected(RendererError::layout(element.layer, laid.error().to_error()));

  RenderedText out;
  out.area = RectF{area.origin.x, area.origin.y, area.size.x, area.size.y};
  out.layout_size = laid->size;
  out.fitted_size = laid->font_size;
  out.fill_color = element.color;
  for (const fonts::ResolvedFace& f : request.faces) out.face_names.push_back(f.postscript_name);
  // The block starts at the area origin plus the layout's offset. Outside point text it is centred
  // across. Vertically, horizontal text is centred, while vertical text goes to the bottom for
  // end, the middle for centre or justify, and the top for start. Example: a room of 100 − 60 = 40
  // moves horizontal text down by 20.
  layout::PointF origin{area.origin.x + laid->offset.x, area.origin.y + laid->offset.y};
  if (!element.point_text) {
    origin.x += (area.size.x - laid->size.x) / 2;
    const float room = area.size.y - laid->size.y;
    if (!element.vertical) {
      origin.y += room / 2;
    } else if (element.alignment == 2) {
      origin.y += room;
    } else if (element.alignment == 1 || element.alignment == 3) {
      origin.y += room / 2;
    }
  }
  out.origin = origin;
  out.frame = element.point_text ? RectF{origin.x, origin.y, laid->size.x, laid->size.y} : out.area;

  // Passes: the stroke first (an automatic one follows the fitted size), then the fill.
  GlyphLayout glyphs;
  glyphs.font_size = laid->font_size;
  glyphs.lines.reserve(laid->lines.size());
  for (const layout::LaidLine& line : laid->lines) glyphs.lines.push_back(PositionedLine{line.x, line.y, line.glyphs});
  std::optional<PassPaint> stroke;
  float stroke_room = 0;
  if (element.auto_stroke) {
    // floor(size/12), at least 2: 36 gives 3 and 18 gives 2. Room is kept even when a transparent
    // colour means no stroke pass is drawn.
    const float width = std::fmax(std::floor(laid->font_size / 12), 2.0f);
    stroke_room = width;
    if (element.auto_stroke_color[3] != 0) stroke = PassPaint{element.auto_stroke_color, width};
  } else if (element.stroke.enabled) {
    stroke_room = std::fmax(element.stroke.width, 0.0f);
    if (element.stroke.color[3] != 0 && element.stroke.width > 0) stroke = PassPaint{element.stroke.color, element.stroke.width};
  }
  auto runs = std::make_shared<std::vector<raster::PreparedGlyphRun>>();
  auto resources = std::make_shared<std::vector<raster::PreparedFont>>();
  // The fill pass always has width 0, and the stroke pass is added only when set.
  out.subsets = text_renderer::render_glyph_runs(*runs, *resources, glyphs, raster::Affine::translation(origin.x, origin.y),
                                                 PassPaint{element.color, 0}, stroke ? &*stroke : nullptr);
  out.glyph_runs = std::move(runs);
  out.font_resources = std::move(resources);
  // An automatic stroke widens the ink like an enabled one: a layer drawn through its ink box must not
  // cut its own stroke.
  out.ink_box = RectF{origin.x - stroke_room, origin.y - stroke_room, laid->size.x + 2 * stroke_room,
                      laid->size.y + 2 * stroke_room};

  // Notices.
  if (laid->font_size + kEpsilon < element.min_size) {
    out.notices.push_back(FrameNotice{element.layer, FrameNotice::BelowMinimum{laid->font_size, element.min_size}});
  }
  // The face list was checked to be non-empty before it was moved into the request, so `front` has
  // an element.
  const fonts::ResolvedFace& first = request.faces.front();
  std::string collected;
  std::vector<char32_t> seen;
  std::optional<std::string> fallback_family;
  const std::string_view text = element.text;
  // Each distinct code point that starts a cluster drawn with a face other than the first is
  // collected once, in order of appearance; whitespace and controls are skipped. The family named
  // is that of the first such glyph.
  for (const layout::LaidLine& line : laid->lines) {
    for (const layout::PlacedGlyph& g : line.glyphs) {
      if (g.face == nullptr || g.face->postscript_name == first.postscript_name) continue;
      if (!on_boundary(text, g.cluster)) continue;
      std::size_t pos = g.cluster;
      const char32_t cp = utf8::decode(text, pos);
      if (utf8::is_white_space(cp) || is_control(cp)) continue;
      if (std::find(seen.begin(), seen.end(), cp) != seen.end()) continue;
      seen.push_back(cp);
      collected.append(text.substr(g.cluster, pos - g.cluster));
      if (!fallback_family) fallback_family = g.face->family;
    }
  }
  if (!collected.empty()) {
    // `fallback_family` is set whenever `collected` is non-empty, since both are set together.
    out.notices.push_back(FrameNotice{element.layer, FrameNotice::Fallback{collected, *fallback_family}});
  }
  if (missing_family) {
    out.notices.push_back(FrameNotice{element.layer, FrameNotice::MissingFont{*missing_family, first.family}});
  }
  if (laid->overflow) {
    out.notices.push_back(FrameNotice{element.layer, FrameNotice::Overflow{laid->size.x, laid->size.y, out.area}});
  }
  return out;
}

}  // namespace lurafe::render::text_renderer
