// Prepared-frame types the text renderer fills: glyph runs, their glyphs and font resources, with the
// content keys fonts travel under (BLAKE3 over "lurafe-prepared-font-v1", a zero byte and the bytes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <memory>

namespace lurafe::raster {

// A content digest naming a resource; its text form is 64 lower-case hex characters.
struct ResourceId {
  std::array<std::uint8_t, 32> bytes{};
  auto operator<=>(const ResourceId&) const = default;
  std::string to_string() const;
};

// [a, b, c, d, e, f]: (x, y) → (a·x + c·y + e, b·x + d·y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  static Affine identity() { return {}; }
  static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  bool operator==(const Affine&) const = default;
};

struct PreparedGlyph {
  std::uint32_t id = 0;
  float x = 0;
  float y = 0;
  bool operator==(const PreparedGlyph&) const = default;
};

struct PreparedGlyphRun {
  ResourceId font;
  std::uint32_t font_index = 0;
  float font_size = 0;
  std::vector<std::int16_t> normalized_coords;
  Affine transform;
  std::optional<Affine> glyph_transform;
  bool hint = false;
  std::array<float, 2> embolden{0, 0};
  std::array<std::uint8_t, 4> color{0, 0, 0, 255};  // R, G, B, A
  std::vector<PreparedGlyph> glyphs;
  bool operator==(const PreparedGlyphRun&) const = default;
};

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The `Font` resource of a frame: a font file or subset (shared, never copied) and its key.
struct PreparedFont {
  ResourceId id;
  SharedBytes bytes;
};

ResourceId font_resource_key(std::span<const std::uint8_t> bytes);
PreparedFont font_resource_from_shared(SharedBytes bytes);
PreparedFont font_resource_from_slice(std::span<const std::uint8_t> bytes);

// The 16-bit glyph ids of the runs of that font and face index, in run and glyph order. An id of 65536
// or more ends the walk and sets `failed`.
std::vector<std::uint16_t> collect_subset_glyph_ids(std::span<const PreparedGlyphRun> runs, const ResourceId& font,
                                                    std::uint32_t face_index, bool& failed);

}  // namespace lurafe::raster
