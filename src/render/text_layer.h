// Text layers: one text layer's `TextElement` (its text, box, bubble outline and typography with the
// defaults filled in) becomes what the page renderer draws: glyph runs for a stroke and a fill pass, the
// font resources they refer to, where the laid-out block went, and the notices the editor shows (text
// that overflows, text below its minimum size, characters drawn with a fallback face, a preferred family
// that is not available).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fonts/system.h"
#include "raster/prepared.h"
#include "record/ids.h"
#include "render/error.h"
#include "render/glyph_runs.h"
#include "render/layout/layout.h"
#include "scene/stored/layers.h"

namespace lurafe::render {

using Color = std::array<std::uint8_t, 4>;  // R, G, B, A

struct TextStroke {
  bool enabled = false;
  Color color{255, 255, 255, 255};
  float width = 0;
  bool operator==(const TextStroke&) const = default;
};

struct TextElement {
  std::string text;  // untrimmed
  std::vector<std::string> families;  // the render's typesetting families
  std::optional<std::string> language;
  std::optional<std::vector<layout::PointF>> outline;  // the bubble outline in the layer's box space
  std::optional<std::string> preferred_font;
  std::optional<float> size;
  record::EntityId layer;
  std::array<float, 4> inset{12, 12, 12, 12};  // top, right, bottom, left
  TextStroke stroke;
  std::optional<std::uint16_t> font_weight;
  layout::PointF box_size;  // width, height
  float min_size = 4;
  Color color{0, 0, 0, 255};
  float line_height = 1.2f;     // font sizes (column spacing when vertical)
  float letter_spacing = 0;     // font sizes
  float extra_spacing = 0;      // after whitespace, pixels
  bool auto_fit = true;
  bool vertical = false;
  bool point_text = false;      // no box to wrap in, no fitting, no centring
  bool auto_stroke = false;     // a stroke whose width follows the fitted size
  Color auto_stroke_color{0, 0, 0, 0};
  bool has_geometry = false;
  std::optional<scene::FontStyle> font_style;
  std::uint8_t alignment = 0;   // resolved for the writing direction: 0 start, 1 centre, 2 end, 3 justify
  bool operator==(const TextElement&) const = default;
};

struct RenderedText {
  std::vector<std::string> face_names;  // PostScript names of the font list, in order
  layout::PointF origin;                // where the runs' glyph coordinates start
  layout::PointF layout_size;
  RectF frame;  // point text: the laid-out rectangle at the origin; otherwise the layout area
  RectF area;   // the layout area
  float fitted_size = 0;
  Color fill_color{0, 0, 0, 255};
  std::vector<FrameNotice> notices;
  std::shared_ptr<const std::vector<raster::PreparedGlyphRun>> glyph_runs;  // stroke pass, then fill pass
  std::shared_ptr<const std::vector<raster::PreparedFont>> font_resources;  // no two with one key
  RectF ink_box;  // the block grown by the stroke's width on every side
  text_renderer::SubsetReport subsets;
};

namespace text_renderer {

// Lays the element out in its area (fitting its size unless it is point text or fitting is off), places
// the block and emits its glyph runs.
RendererResult<RenderedText> render_text_layer(const TextElement& element, const fonts::FontSystem& fonts);

// The layout area: the box, or without geometry and with an outline, the box less the insets.
struct LayoutArea {
  layout::PointF origin;
  layout::PointF size;
};
LayoutArea layout_area(const TextElement& element);

// Han, Bopomofo, Hiragana or Katakana in the text, or a ja/zh language tag (Hangul never counts).
bool cjk_text(std::string_view text, const std::optional<std::string>& language);

}  // namespace text_renderer

}  // namespace lurafe::render
