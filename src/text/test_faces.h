// Test support: resolved faces opened straight from font files (no font system), and the paths of the
// test fonts (Debian's packages unpacked by scripts/setup, the odd faces written at build time).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <hb-ot.h>
#include <hb.h>

#include "base/test_support.h"
#include "fonts/face_collection.h"
#include "fonts/system.h"

namespace lurafe::text::test {

#ifdef LURAFE_SOURCE_DIR
// Fonts from unpacked packages lie under testdata/text/debs/<package>/usr/share/fonts in the
// source tree.
inline std::filesystem::path debian_font(const std::string& package, const std::string& relative) {
  return std::filesystem::path(LURAFE_SOURCE_DIR) / "testdata/text/debs" / package / "usr/share/fonts" / relative;
}
inline std::filesystem::path dejavu_sans() { return debian_font("fonts-dejavu-core", "truetype/dejavu/DejaVuSans.ttf"); }
inline std::filesystem::path noto(const std::string& file) {
  return debian_font("fonts-noto-core", "truetype/noto/" + file);
}
inline std::filesystem::path symbola() { return debian_font("fonts-symbola", "truetype/ancient-scripts/Symbola_hint.ttf"); }
inline std::filesystem::path inter_variable() {
  return debian_font("fonts-inter-variable", "truetype/inter-vf/Inter.var.ttf");
}
inline std::filesystem::path odd_font(const std::string& file) {
  // Odd faces are written at build time, so they live under the build tree, not the source tree.
  return std::filesystem::path(LURAFE_BINARY_DIR) / "testdata/text" / file;
}

#endif

// A face of the font bytes at `index`, at the given variation settings, shaped at its default scale
// (font units).
inline fonts::ResolvedFace face_from_bytes(std::vector<std::uint8_t> data, std::string family,
                                           std::uint32_t index = 0,
                                           const std::vector<std::pair<hb_tag_t, float>>& variations = {}) {
  // Shared, so the face's file and the HarfBuzz blob can each keep the bytes alive.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  fonts::ResolvedFace face;
  face.family = std::move(family);
  face.full_name = face.family;
  face.postscript_name = face.family;
  face.file = fonts::make_font_file(bytes);
  face.index = index;
  // The blob reads the face's bytes in place; its destroy callback deletes a heap copy of the
  // shared pointer, which holds the bytes for as long as HarfBuzz needs them.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(face.file.bytes.data()),
                                   static_cast<unsigned>(face.file.bytes.size()), HB_MEMORY_MODE_READONLY,
                                   new std::shared_ptr<const std::vector<std::uint8_t>>(bytes),
                                   [](void* p) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p); });
  // Empty data leaves the face without shaping data or an instance, like a face that cannot be
  // opened.
  hb_face_t* hb_face = hb_blob_get_length(blob) ? hb_face_create(blob, index) : nullptr;
  // The HarfBuzz face holds its own reference to the blob, so this one can go.
  hb_blob_destroy(blob);
  if (hb_face) {
    // Immutable so the face can be shared between threads.
    hb_face_make_immutable(hb_face);
    face.shaping_data = fonts::HbFace(hb_face, hb_face_destroy);
    hb_font_t* font = hb_font_create(hb_face);
    std::vector<hb_variation_t> vars;
    for (auto [tag, value] : variations) vars.push_back(hb_variation_t{tag, value});
    // With no variations given, the font keeps the default instance.
    if (!vars.empty()) hb_font_set_variations(font, vars.data(), static_cast<unsigned>(vars.size()));
    unsigned n = 0;
    const int* coords = hb_font_get_var_coords_normalized(font, &n);
    // Normalized coordinates are kept as 16-bit values in the face.
    for (unsigned i = 0; i < n; ++i) face.coordinates.push_back(static_cast<std::int16_t>(coords[i]));
    hb_font_make_immutable(font);
    face.shaping_instance = fonts::HbFont(font, hb_font_destroy);
  }
  // A fresh plan cache for each face; copies of the face share it through the shared pointer.
  face.plan_cache = std::make_shared<fonts::ShapePlanCache>();
  face.prepared_resource = fonts::prepared_resource_slot(face.file.identity);
  return face;
}

inline fonts::ResolvedFace face_from_file(const std::filesystem::path& path, std::uint32_t index = 0,
                                          const std::vector<std::pair<hb_tag_t, float>>& variations = {}) {
  // The family is the file name without extension, which error texts then name.
  return face_from_bytes(lurafe::test::read_all(path), path.stem().string(), index, variations);
}

}  // namespace lurafe::text::test
