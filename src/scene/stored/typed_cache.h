// Typed reads of stored components through their set-once cache cell, and the builders that turn a
// typed value into a stored component with its cell already filled.
//
// A read checks the schema number, decodes the payload, validates the value and compares the stored
// reference lists with the value's own; only a value that passes all four is offered to the cell. A
// failed read leaves the cell empty, so the same failure repeats on the next read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/codec.h"
#include "scene/error.h"
#include "scene/kinds.h"
#include "scene/stored/layers.h"
#include "scene/stored/page_components.h"
#include "scene/stored/payloads.h"
#include "scene/stored/project_components.h"
#include "scene/stored/records.h"
#include "scene/stored/stored_component.h"

namespace lurafe::scene {

// What the checks of a value may ask about the scene being read or edited.
class ReferenceContext {
 public:
  virtual ~ReferenceContext() = default;
  virtual bool has_entity(const EntityId& id) const = 0;
  virtual bool has_blob(const BlobId& id) const = 0;
};

// Each kind: its key, the schema numbers it reads and writes, its value check and the blobs a value
// names (only assets name any).
namespace kinds {

template <class T, std::uint32_t kMaxSchema = 1>
struct Base {
  using Value = T;
  static constexpr std::uint32_t kWritten = kMaxSchema;
  static bool accepts(std::uint32_t schema) noexcept { return schema >= 1 && schema <= kMaxSchema; }
  static std::vector<BlobId> blobs(const T&) { return {}; }
  static SceneResult<void> validate(const T& v, const ReferenceContext&) { return v.validate(); }
};

struct Project : Base<scene::Project> {
  static constexpr std::string_view kKey = keys::kProject;
};
struct Page : Base<scene::Page> {
  static constexpr std::string_view kKey = keys::kPage;
};
struct Group : Base<scene::Group> {
  static constexpr std::string_view kKey = keys::kGroup;
};
struct TextGroup : Base<scene::TextGroup> {
  static constexpr std::string_view kKey = keys::kTextGroup;
};
struct Geometry : Base<scene::Geometry> {
  static constexpr std::string_view kKey = keys::kGeometry;
};
struct RasterLayer : Base<scene::RasterLayer> {
  static constexpr std::string_view kKey = keys::kLayerRaster;
};
struct Visibility : Base<scene::Visibility> {
  static constexpr std::string_view kKey = keys::kVisibility;
};
struct TextSource : Base<TextRecord> {
  static constexpr std::string_view kKey = keys::kTextSource;
  static SceneResult<void> validate(const TextRecord& v, const ReferenceContext&);
};
struct TextContent : Base<scene::TextContent> {
  static constexpr std::string_view kKey = keys::kTextContent;
};
struct TextLayout : Base<scene::TextLayout, 2> {
  static constexpr std::string_view kKey = keys::kLayerText;
};
struct OcrAnalysis : Base<scene::OcrAnalysis> {
  static constexpr std::string_view kKey = keys::kAnalysisOcr;
  static SceneResult<void> validate(const scene::OcrAnalysis& v, const ReferenceContext&);
};
struct TextTranslation : Base<TextRecord> {
  static constexpr std::string_view kKey = keys::kTextTranslation;
  static SceneResult<void> validate(const TextRecord& v, const ReferenceContext&);
};
struct TextRole : Base<scene::TextRole> {
  static constexpr std::string_view kKey = keys::kTextRole;
  static SceneResult<void> validate(const scene::TextRole& v, const ReferenceContext&);
};
struct Typography : Base<scene::Typography, 2> {
  static constexpr std::string_view kKey = keys::kTextTypography;
};
struct Region : Base<scene::Region> {
  static constexpr std::string_view kKey = keys::kAnalysisRegion;
  static SceneResult<void> validate(const scene::Region& v, const ReferenceContext&);
};
struct DetectionAnalysis : Base<scene::DetectionAnalysis> {
  static constexpr std::string_view kKey = keys::kAnalysisDetection;
};
struct Assets : Base<scene::Assets> {
  static constexpr std::string_view kKey = keys::kAssets;
  static std::vector<BlobId> blobs(const scene::Assets& v) { return v.blob_refs(); }
  static SceneResult<void> validate(const scene::Assets& v, const ReferenceContext& ctx) {
    return v.validate([&](const BlobId& b) { return ctx.has_blob(b); });
  }
};
struct EntityOrigin : Base<scene::EntityOrigin> {
  static constexpr std::string_view kKey = keys::kEntityOrigin;
};

// Project settings besides the project record.
struct ProjectModel : Base<scene::ProjectModel> {
  static constexpr std::string_view kKey = keys::kProjectModel;
};
struct ProjectContext : Base<scene::ProjectContext> {
  static constexpr std::string_view kKey = keys::kProjectContext;
};
struct TranslationOrder : Base<scene::TranslationOrder> {
  static constexpr std::string_view kKey = keys::kProjectTranslationOrder;
};
struct ReadingDirection : Base<scene::ReadingDirection> {
  static constexpr std::string_view kKey = keys::kProjectReadingDirection;
};
struct TranslatorNotes : Base<scene::TranslatorNotes> {
  static constexpr std::string_view kKey = keys::kProjectNotes;
};
struct Webtoon : Base<scene::Webtoon> {
  static constexpr std::string_view kKey = keys::kProjectWebtoon;
};

// Page marks.
struct OverAllowance : Base<scene::OverAllowance> {
  static constexpr std::string_view kKey = keys::kPageOver;
};
struct ContentBlocked : Base<scene::ContentBlocked, 2> {
  static constexpr std::string_view kKey = keys::kPageBlocked;
};
struct NotPlaced : Base<scene::NotPlaced> {
  static constexpr std::string_view kKey = keys::kPageNotPlaced;
};
struct Segmented : Base<scene::Segmented> {
  static constexpr std::string_view kKey = keys::kPageSegmented;
};
struct CheckOrder : Base<scene::CheckOrder> {
  static constexpr std::string_view kKey = keys::kPageCheckOrder;
};
struct FromScript : Base<scene::FromScript> {
  static constexpr std::string_view kKey = keys::kPageFromScript;
};

struct ToRetouch : Base<scene::ToRetouch> {
  static constexpr std::string_view kKey = keys::kLineToRetouch;
};

}  // namespace kinds

// The flag of a known key (bit 0 `dev.lurafe.project` ... bit 17 `dev.lurafe.entity.origin`, then bits
// 18 to 30 for the project settings, the page marks and `dev.lurafe.line.to-retouch`), 0 for any other
// text.
std::uint32_t component_kind_flag(std::string_view key) noexcept;

namespace detail {
template <class K>
SceneResult<typename K::Value> decode_fresh(const StoredComponent& c, const ReferenceContext& ctx) {
  using T = typename K::Value;
  if (!K::accepts(c.schema()))
    return unexpected(SceneError::unsupported_component(std::string(K::kKey), c.schema()));
  RecordReader reader(c.payload().span());
  CodecResult<T> value = T::decode(reader);
  if (!value) return unexpected(SceneError::codec(std::move(value).error()));
  LURAFE_TRY(K::validate(*value, ctx));
  const std::vector<BlobId> blobs = K::blobs(*value);
  if (!c.entities().empty() || !std::equal(blobs.begin(), blobs.end(), c.blobs().begin(), c.blobs().end()))
    return unexpected(SceneError::reference_mismatch(std::string(K::kKey)));
  return std::move(value).value();
}
}  // namespace detail

// The typed value of a component read as kind K; a value already in the cell is returned as it is.
template <class K>
SceneResult<typename K::Value> decoded(const StoredComponent& c, const ReferenceContext& ctx) {
  using T = typename K::Value;
  if (std::shared_ptr<const T> hit = c.cache().template get<T>()) return T(*hit);
  SceneResult<T> fresh = detail::decode_fresh<K>(c, ctx);
  if (!fresh) return fresh;
  // A racing reader may have filled the cell meanwhile; the cell then keeps its first value.
  c.cache().template offer<T>(std::make_shared<const T>(*fresh));
  return fresh;
}

// A new stored component holding the value (validated first), its cell already filled.
template <class K>
SceneResult<StoredComponent> build(const typename K::Value& value, const ReferenceContext& ctx) {
  using T = typename K::Value;
  LURAFE_TRY(K::validate(value, ctx));
  std::vector<std::uint8_t> payload;
  RecordWriter writer(payload);
  value.encode(writer);
  StoredComponent c =
      LURAFE_TRY(StoredComponent::create(K::kWritten, std::move(payload), {}, K::blobs(value)));
  c.cache().template offer<T>(std::make_shared<const T>(value));
  return c;
}

// Decodes every entry under one of the scene's own keys (flag bits 0 to 17), unless its cell already
// holds the value, without filling the cells; the other keys pass unchecked.
SceneResult<void> validate_known_components(const ComponentList& list, const ReferenceContext& ctx);

}  // namespace lurafe::scene
