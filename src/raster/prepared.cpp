#include "raster/prepared.h"

#include "base/hash.h"
#include "base/hex.h"

namespace lurafe::raster {

std::string ResourceId::to_string() const { return to_hex(bytes); }

ResourceId font_resource_key(std::span<const std::uint8_t> bytes) {
  static constexpr char kDomain[] = "lurafe-prepared-font-v1";  // hashed with its terminating zero
  Blake3 h;
  h.update(std::span(reinterpret_cast<const std::uint8_t*>(kDomain), sizeof kDomain));
  h.update(bytes);
  return ResourceId{h.finalize()};
}

PreparedFont font_resource_from_shared(SharedBytes bytes) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  ResourceId id = font_resource_key(*bytes);
  return PreparedFont{id, std::move(bytes)};
}

PreparedFont font_resource_from_slice(std::span<const std::uint8_t> bytes) {
  return font_resource_from_shared(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

std::vector<std::uint16_t> collect_subset_glyph_ids(std::span<const PreparedGlyphRun> runs, const ResourceId& font,
                                                    std::uint32_t face_index, bool& failed) {
  std::vector<std::uint16_t> out;
  for (const PreparedGlyphRun& run : runs) {
    if (run.font != font || run.font_index != face_index) continue;
    for (const PreparedGlyph& g : run.glyphs) {
      if (g.id > 0xFFFF) {
        failed = true;
        return out;
      }
      out.push_back(static_cast<std::uint16_t>(g.id));
    }
  }
  return out;
}

}  // namespace lurafe::raster
