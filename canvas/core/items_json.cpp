/*
 * Serialises a prepared vector layer and a stroke preview into compact JSON by appending to one
 * std::string. vector_layer_json and stroke_json start each text, and the small writers in the
 * anonymous namespace each append one value with no whitespace. json_string and json_affine are
 * exported through the json namespace. Doubles written through json_number or json_affine that are
 * not finite become 0.
 */
#include "canvas/core/items_json.h"

#include <cmath>

#include <fmt/format.h>

namespace lurafe::canvas {

namespace json {

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // The unsigned copy stops bytes 0x80 and above from comparing as negative and being taken for
    // control characters.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Writes the six coefficients a to f in that order as a flat array, so the reader rebuilds the
// matrix by position.
void json_affine(std::string& out, const Affine& m) {
  out += '[';
  const double v[] = {m.a, m.b, m.c, m.d, m.e, m.f};
  for (int i = 0; i < 6; ++i) out += fmt::format("{}{}", i ? "," : "", std::isfinite(v[i]) ? v[i] : 0.0);
  out += ']';
}

}  // namespace json

namespace {

using json::json_affine;
using json::json_string;

// A number for the JSON texts; a value that is not finite (never in a checked frame) becomes 0.
void json_number(std::string& out, double v) { out += fmt::format("{}", std::isfinite(v) ? v : 0.0); }

void json_color(std::string& out, const std::array<std::uint8_t, 4>& c) {
  out += fmt::format("[{},{},{},{}]", c[0], c[1], c[2], c[3]);
}

// Glyphs go out as one flat array of id,x,y triples, so the reader steps by three; for example two
// glyphs give [7,0,0,8,5.5,0].
void json_run(std::string& o, const raster::PreparedGlyphRun& run) {
  o += "{\"run\":{\"font\":";
  json_string(o, run.font.to_string());
  o += fmt::format(",\"fontIndex\":{},\"fontSize\":", run.font_index);
  json_number(o, run.font_size);
  o += ",\"coords\":[";
  for (std::size_t i = 0; i < run.normalized_coords.size(); ++i)
    o += fmt::format("{}{}", i ? "," : "", run.normalized_coords[i]);
  o += "],\"transform\":";
  json_affine(o, run.transform);
  o += ",\"glyphTransform\":";
  // A run without a glyph transform writes null instead of leaving the key out, so every run has
  // the same keys.
  if (run.glyph_transform)
    json_affine(o, *run.glyph_transform);
  else
    o += "null";
  o += ",\"embolden\":[";
  json_number(o, run.embolden[0]);
  o += ',';
  json_number(o, run.embolden[1]);
  o += "],\"color\":";
  json_color(o, run.color);
  o += ",\"glyphs\":[";
  for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
    const raster::PreparedGlyph& g = run.glyphs[i];
    o += fmt::format("{}{},", i ? "," : "", g.id);
    json_number(o, g.x);
    o += ',';
    json_number(o, g.y);
  }
  o += "]}}";
}

// Elements are flattened: each element's kind as an integer, then exactly coordinate_count()
// coordinates. The reader therefore needs each kind's count to find where the next element starts.
void json_path(std::string& o, const raster::PreparedPath& path) {
  o += fmt::format("{{\"path\":{{\"fill\":\"{}\",\"transform\":",
                   path.fill == raster::FillRule::EvenOdd ? "evenodd" : "nonzero");
  json_affine(o, path.transform);
  o += ",\"color\":";
  json_color(o, path.color);
  o += ",\"elements\":[";
  bool first = true;
  for (const raster::PathElement& e : path.elements) {
    o += fmt::format("{}{}", first ? "" : ",", static_cast<int>(e.kind));
    first = false;
    for (unsigned i = 0; i < e.coordinate_count(); ++i) {
      o += ',';
      json_number(o, e.p[i]);
    }
  }
  o += "]}}";
}

}  // namespace

std::string vector_layer_json(const raster::PreparedLayer& layer) {
  std::string o;
  const raster::RectF& r = layer.local_bounds;
  o = "{\"localBounds\":[";
  json_number(o, r.x);
  o += ',';
  json_number(o, r.y);
  o += ',';
  json_number(o, r.width);
  o += ',';
  json_number(o, r.height);
  o += "],\"items\":[";
  // Content that is not a vector item list gives an empty items array, while the local bounds are
  // still written.
  if (const auto* items = std::get_if<std::vector<raster::VectorItem>>(&layer.content)) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i) o += ',';
      // An item that is not a glyph run is read as a path; std::get throws bad_variant_access if
      // it holds anything else.
      if (const auto* run = std::get_if<raster::PreparedGlyphRun>(&(*items)[i]))
        json_run(o, *run);
      else
        json_path(o, std::get<raster::PreparedPath>((*items)[i]));
    }
  }
  o += "]}";
  return o;
}

// Points are written flattened as x,y pairs. Only the kind, diameter, colour and points are
// written, not the page, revision or layer.
std::string stroke_json(const StrokePreview& s) {
  std::string o = fmt::format("{{\"kind\":\"{}\",\"diameter\":", s.kind == StrokeKind::Paint ? "paint" : "erase");
  json_number(o, s.diameter);
  o += ",\"color\":";
  json_color(o, s.color);
  o += ",\"points\":[";
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    if (i) o += ',';
    json_number(o, s.points[i].x);
    o += ',';
    json_number(o, s.points[i].y);
  }
  o += "]}";
  return o;
}

}  // namespace lurafe::canvas
