/*
 * Reads the installed fonts from fontconfig once, at construction, into a map from family name to
 * faces, and serves family names, face lists and file bytes from that map. Each face keeps its
 * path, collection index, OpenType weight and style. File contents are cached per path behind a
 * mutex, so repeated opens of one path share one buffer.
 */
#include "fonts/fontconfig_source.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <fstream>

namespace lurafe::fonts {
namespace {

InstalledStyle style_of(int slant) {
  if (slant == FC_SLANT_ROMAN) return InstalledStyle::Normal;
  if (slant == FC_SLANT_ITALIC) return InstalledStyle::Italic;
  return InstalledStyle::Oblique;  // oblique at any angle
}

double weight_of(FcPattern* p) {
  double w = 0;
  // A fixed weight is converted from fontconfig's scale to the OpenType scale.
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) == FcResultMatch) return FcWeightToOpenTypeDouble(w);
  // A variable font's own pattern gives its weight axis as a range: report the regular weight where the
  // axis reaches it, else the nearer end.
  FcRange* range = nullptr;
  double lo = 0;
  double hi = 0;
  if (FcPatternGetRange(p, FC_WEIGHT, 0, &range) == FcResultMatch && FcRangeGetDouble(range, &lo, &hi)) {
    // For example, an axis of 100 to 900 reports 400, and an axis of 600 to 900 reports 600.
    return std::clamp(400.0, FcWeightToOpenTypeDouble(lo), FcWeightToOpenTypeDouble(hi));
  }
  return 400;
}

}  // namespace

FontconfigSource::FontconfigSource() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  // Without a config, `families_` stays empty and the source lists nothing.
  if (config == nullptr) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
  // An empty pattern matches every font, and the object set limits each result to the five listed
  // properties.
  FcFontSet* fonts = (pattern != nullptr && objects != nullptr) ? FcFontList(config, pattern, objects) : nullptr;
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcPattern* p = fonts->fonts[i];
      FcChar8* family = nullptr;
      FcChar8* file = nullptr;
      // The first family name is the one fontconfig prefers (usually the English one).
      if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
          FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) {
        continue;
      }
      int index = 0;
      int slant = FC_SLANT_ROMAN;
      // Return values are ignored: when absent, index stays 0 and slant stays roman.
      FcPatternGetInteger(p, FC_INDEX, 0, &index);
      FcPatternGetInteger(p, FC_SLANT, 0, &slant);
      SystemFace face;
      face.path = reinterpret_cast<const char*>(file);
      face.index = index < 0 ? 0 : static_cast<std::uint32_t>(index);
      face.weight = weight_of(p);
      face.style = style_of(slant);
      // The strings are copied into `std::string` here, before the font set that owns them is
      // destroyed.
      families_[reinterpret_cast<const char*>(family)].push_back(std::move(face));
    }
    FcFontSetDestroy(fonts);
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  // fontconfig lists in no fixed order; the collection's order is by file, then index.
  for (auto& [name, faces] : families_) {
    std::sort(faces.begin(), faces.end(), [](const SystemFace& a, const SystemFace& b) {
      return a.path != b.path ? a.path < b.path : a.index < b.index;
    });
  }
}

std::vector<std::string> FontconfigSource::family_names() {
  std::vector<std::string> out;
  out.reserve(families_.size());
  for (const auto& [name, faces] : families_) out.push_back(name);
  return out;
}

std::optional<std::vector<SystemFace>> FontconfigSource::find_family(std::string_view name) {
  const auto it = families_.find(name);
  if (it == families_.end()) return std::nullopt;
  // The caller receives a copy of the faces, not a reference into the map.
  return it->second;
}

FileBytes FontconfigSource::open_file(const std::string& path) {
  std::lock_guard lock(files_mutex_);
  // A cached path returns the same shared buffer without touching the file.
  if (const auto it = files_.find(path); it != files_.end()) return it->second;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  if (size < 0) return nullptr;
  in.seekg(0);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes->data()), size);
  // A failed read is not cached, so a later call tries the file again.
  if (in.gcount() != size) return nullptr;  // shrank while being read, or a read error
  FileBytes shared = std::move(bytes);
  files_.emplace(path, shared);
  return shared;
}

}  // namespace lurafe::fonts
