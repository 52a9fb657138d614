#include "scene/stored/typed_cache.h"

#include <array>

namespace lurafe::scene {

namespace kinds {

SceneResult<void> TextSource::validate(const TextRecord& v, const ReferenceContext&) {
  if (v.language) LURAFE_TRY(v.language->validate());
  LURAFE_TRY(TextRecord::validate_text(v.text));
  return v.origin.validate();
}

SceneResult<void> TextTranslation::validate(const TextRecord& v, const ReferenceContext&) {
  LURAFE_TRY(TextRecord::validate_text(v.text));
  LURAFE_TRY(v.origin.validate());
  if (v.language) LURAFE_TRY(v.language->validate());
  return {};
}

SceneResult<void> TextRole::validate(const scene::TextRole& v, const ReferenceContext&) {
  LURAFE_TRY(v.origin.validate());
  return validate_dotted_id(v.role, "text role");
}

SceneResult<void> Region::validate(const scene::Region& v, const ReferenceContext&) { return v.validate(); }

SceneResult<void> OcrAnalysis::validate(const scene::OcrAnalysis& v, const ReferenceContext&) {
  return v.validate();
}

}  // namespace kinds

namespace {
// The first 18 bits keep their places: stored flags and callers rely on them.
constexpr std::array<std::string_view, 31> kFlagKeys = {
    keys::kProject,     keys::kPage,          keys::kGroup,         keys::kTextGroup,
    keys::kGeometry,    keys::kLayerRaster,   keys::kVisibility,    keys::kTextSource,
    keys::kTextContent, keys::kLayerText,     keys::kAnalysisOcr,   keys::kTextTranslation,
    keys::kTextRole,    keys::kTextTypography, keys::kAnalysisRegion, keys::kAnalysisDetection,
    keys::kAssets,      keys::kEntityOrigin,
    keys::kProjectModel, keys::kProjectContext, keys::kProjectTranslationOrder,
    keys::kProjectReadingDirection, keys::kProjectNotes, keys::kProjectWebtoon,
    keys::kPageOver,    keys::kPageBlocked,   keys::kPageNotPlaced, keys::kPageSegmented,
    keys::kPageCheckOrder, keys::kPageFromScript, keys::kLineToRetouch};

// A check leaves the cell as it found it: a project's components are decoded once at open to be checked,
// and keeping every decoded value would hold the whole scene twice. A reader fills the cell on demand.
template <class K>
SceneResult<void> check(const StoredComponent& c, const ReferenceContext& ctx) {
  if (c.cache().template get<typename K::Value>()) return {};
  auto v = detail::decode_fresh<K>(c, ctx);
  if (!v) return unexpected(std::move(v).error());
  return {};
}
}  // namespace

std::uint32_t component_kind_flag(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kFlagKeys.size(); ++i) {
    if (kFlagKeys[i] == key) return 1u << i;
  }
  return 0;
}

// Only the kinds the scene itself relies on are decoded here; the project settings, page marks and
// retouch marks are decoded when something reads them, so a damaged mark never keeps a project from
// opening.
SceneResult<void> validate_known_components(const ComponentList& list, const ReferenceContext& ctx) {
  for (const ComponentEntry& e : list) {
    const StoredComponent& c = e.component;
    switch (component_kind_flag(e.key.view())) {
      case 1u << 0: LURAFE_TRY(check<kinds::Project>(c, ctx)); break;
      case 1u << 1: LURAFE_TRY(check<kinds::Page>(c, ctx)); break;
      case 1u << 2: LURAFE_TRY(check<kinds::Group>(c, ctx)); break;
      case 1u << 3: LURAFE_TRY(check<kinds::TextGroup>(c, ctx)); break;
      case 1u << 4: LURAFE_TRY(check<kinds::Geometry>(c, ctx)); break;
      case 1u << 5: LURAFE_TRY(check<kinds::RasterLayer>(c, ctx)); break;
      case 1u << 6: LURAFE_TRY(check<kinds::Visibility>(c, ctx)); break;
      case 1u << 7: LURAFE_TRY(check<kinds::TextSource>(c, ctx)); break;
      case 1u << 8: LURAFE_TRY(check<kinds::TextContent>(c, ctx)); break;
      case 1u << 9: LURAFE_TRY(check<kinds::TextLayout>(c, ctx)); break;
      case 1u << 10: LURAFE_TRY(check<kinds::OcrAnalysis>(c, ctx)); break;
      case 1u << 11: LURAFE_TRY(check<kinds::TextTranslation>(c, ctx)); break;
      case 1u << 12: LURAFE_TRY(check<kinds::TextRole>(c, ctx)); break;
      case 1u << 13: LURAFE_TRY(check<kinds::Typography>(c, ctx)); break;
      case 1u << 14: LURAFE_TRY(check<kinds::Region>(c, ctx)); break;
      case 1u << 15: LURAFE_TRY(check<kinds::DetectionAnalysis>(c, ctx)); break;
      case 1u << 16: LURAFE_TRY(check<kinds::Assets>(c, ctx)); break;
      case 1u << 17: LURAFE_TRY(check<kinds::EntityOrigin>(c, ctx)); break;
      default: break;
    }
  }
  return {};
}

}  // namespace lurafe::scene
