/*
 * Converts scene values to their wire records and back. The font style and alignment enumerations
 * are mapped with exhaustive switches, and writing mode with a single test. Typography is copied
 * field for field. Optional enumeration fields go through the local map helper: an unset field
 * stays unset on the other side, and a set one is passed through the matching enumeration
 * overload. Outgoing, the scene's origin is left behind; incoming, the caller supplies it.
 */
#include "app/commands/wire_convert.h"

namespace lurafe::app::commands {

namespace {
// Returns nullopt for an empty input and otherwise To built from f's result. To is named at each
// call because it cannot be deduced from the lambda.
template <class To, class From, class F>
std::optional<To> map(const std::optional<From>& v, F f) {
  if (!v) return std::nullopt;
  return f(*v);
}
}  // namespace

wire::FontStyle to_wire(scene::FontStyle s) noexcept {
  switch (s) {
    case scene::FontStyle::Normal: return wire::FontStyle::Normal;
    case scene::FontStyle::Italic: return wire::FontStyle::Italic;
    case scene::FontStyle::Oblique: return wire::FontStyle::Oblique;
  }
  // Reached only for a value outside the listed enumerators; such a value falls back to Normal
  // instead of leaving the function without a return.
  return wire::FontStyle::Normal;
}
wire::TextAlignment to_wire(scene::TextAlignment a) noexcept {
  switch (a) {
    case scene::TextAlignment::Start: return wire::TextAlignment::Start;
    case scene::TextAlignment::Center: return wire::TextAlignment::Center;
    case scene::TextAlignment::End: return wire::TextAlignment::End;
    case scene::TextAlignment::Justify: return wire::TextAlignment::Justify;
  }
  return wire::TextAlignment::Start;
}
wire::WritingMode to_wire(scene::WritingMode m) noexcept {
  // Any value other than Vertical becomes Horizontal, in this direction and in to_scene below.
  return m == scene::WritingMode::Vertical ? wire::WritingMode::Vertical : wire::WritingMode::Horizontal;
}
scene::FontStyle to_scene(wire::FontStyle s) noexcept {
  switch (s) {
    case wire::FontStyle::Normal: return scene::FontStyle::Normal;
    case wire::FontStyle::Italic: return scene::FontStyle::Italic;
    case wire::FontStyle::Oblique: return scene::FontStyle::Oblique;
  }
  return scene::FontStyle::Normal;
}
scene::TextAlignment to_scene(wire::TextAlignment a) noexcept {
  switch (a) {
    case wire::TextAlignment::Start: return scene::TextAlignment::Start;
    case wire::TextAlignment::Center: return scene::TextAlignment::Center;
    case wire::TextAlignment::End: return scene::TextAlignment::End;
    case wire::TextAlignment::Justify: return scene::TextAlignment::Justify;
  }
  return scene::TextAlignment::Start;
}
scene::WritingMode to_scene(wire::WritingMode m) noexcept {
  return m == wire::WritingMode::Vertical ? scene::WritingMode::Vertical : scene::WritingMode::Horizontal;
}

// Plain and optional scalar fields are assigned as they are. Only the three enumeration fields
// need converting.
wire::Typography to_wire(const scene::Typography& t) {
  wire::Typography w;
  w.preferred_font = t.preferred_font;
  w.font_weight = t.font_weight;
  w.font_style = map<wire::FontStyle>(t.font_style, [](scene::FontStyle s) { return to_wire(s); });
  w.size = t.size;
  w.auto_fit = t.auto_fit;
  w.color = t.color;
  w.stroke_color = t.stroke_color;
  w.stroke_width = t.stroke_width;
  w.alignment = map<wire::TextAlignment>(t.alignment, [](scene::TextAlignment a) { return to_wire(a); });
  w.writing_mode = map<wire::WritingMode>(t.writing_mode, [](scene::WritingMode m) { return to_wire(m); });
  w.line_height = t.line_height;
  w.letter_spacing = t.letter_spacing;
  return w;
}

// The result carries only the given origin and the fields of w; anything else on the scene record
// keeps its default.
scene::Typography to_scene(const wire::Typography& w, scene::Origin origin) {
  scene::Typography t;
  t.origin = std::move(origin);
  t.preferred_font = w.preferred_font;
  t.font_weight = w.font_weight;
  t.font_style = map<scene::FontStyle>(w.font_style, [](wire::FontStyle s) { return to_scene(s); });
  t.size = w.size;
  t.auto_fit = w.auto_fit;
  t.color = w.color;
  t.stroke_color = w.stroke_color;
  t.stroke_width = w.stroke_width;
  t.alignment = map<scene::TextAlignment>(w.alignment, [](wire::TextAlignment a) { return to_scene(a); });
  t.writing_mode = map<scene::WritingMode>(w.writing_mode, [](wire::WritingMode m) { return to_scene(m); });
  t.line_height = w.line_height;
  t.letter_spacing = w.letter_spacing;
  return t;
}

}  // namespace lurafe::app::commands
