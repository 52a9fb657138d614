// Small valid frames and resources for tests (header only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/prepared.h"

namespace lurafe::raster::testing {

// Wraps the vector as shared, immutable bytes, the form that rasters and fonts hold.
inline SharedBytes shared_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

inline SharedBytes shared_text(std::string_view text) {
  return shared_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Only the last byte varies with n, so each n from 0 to 255 gives a distinct layer id.
inline Uuid layer_id(std::uint8_t n) {
  Uuid id{};
  id[0] = 0x11;
  id[15] = n;
  return id;
}

// An encoded raster whose bytes are a placeholder (the checks never decode them).
inline PreparedEncodedRaster encoded_raster(std::uint32_t w, std::uint32_t h, std::string tag = "pixels") {
  PreparedEncodedRaster r;
  r.width = w;
  r.height = h;
  r.media_type = "image/png";
  r.bytes = shared_text(tag);
  // The key is derived from the size, media type and bytes, so two rasters that differ only in tag
  // get different ids.
  r.id = encoded_raster_key(w, h, r.media_type, *r.bytes);
  return r;
}

inline PreparedLayer base_layer(std::uint8_t n, float w, float h) {
  PreparedLayer l;
  l.id = layer_id(n);
  // The geometry is the four corners of the w by h rectangle at the origin, and both bounds cover
  // that same rectangle.
  l.geometry = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  l.bounds = {0, 0, w, h};
  l.local_bounds = {0, 0, w, h};
  return l;
}

inline PreparedLayer raster_layer(std::uint8_t n, const PreparedEncodedRaster& source) {
  // The layer takes the raster's pixel size as its float size; for example, a 640 by 480 raster
  // gives a layer 640 wide and 480 high.
  PreparedLayer l = base_layer(n, static_cast<float>(source.width), static_cast<float>(source.height));
  l.kind = LayerKind::Raster;
  l.content = RasterContent{source.id, source.width, source.height, canonical_tiles(source.width, source.height)};
  return l;
}

inline PreparedLayer vector_layer(std::uint8_t n, std::vector<VectorItem> items, float w = 100, float h = 50) {
  PreparedLayer l = base_layer(n, w, h);
  l.kind = LayerKind::Vector;
  l.content = std::move(items);
  return l;
}

inline PreparedPath rect_path(double x, double y, double w, double h, std::array<std::uint8_t, 4> color) {
  PreparedPath p;
  p.color = color;
  // Four sides and a close; for example, rect_path(10, 20, 30, 40, c) visits (10,20), (40,20),
  // (40,60) and (10,60).
  p.elements = {PathElement::move_to(x, y), PathElement::line_to(x + w, y), PathElement::line_to(x + w, y + h),
                PathElement::line_to(x, y + h), PathElement::close()};
  return p;
}

}  // namespace lurafe::raster::testing
