// Dotted identifiers that tell components, relations, analysis regions and pipeline producers apart:
// `ComponentKey`, `RelationKind`, `RegionKind`, `ProducerId`, with the built-in ones of the scene.
//
// One syntax for all four: at most 255 bytes, at least one ".", and every dot-separated part non-empty
// and made of ASCII letters, digits, "_" and "-". Texts are never normalised: case is significant.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <string_view>

#include <fmt/format.h>

#include "base/panic.h"
#include "record/codec.h"
#include "scene/error.h"

namespace lurafe::scene {

using record::CodecResult;
using record::RecordReader;
using record::RecordWriter;

inline constexpr std::size_t kMaxComponentKeyLen = 255;

// The key text rule: non-empty, ASCII without NUL, dot-separated parts of [A-Za-z0-9_-]; with
// `require_dot` it must also contain a ".". The length limit is the caller's.
bool validate_component_key_text(std::string_view text, bool require_dot) noexcept;
// The full dotted identifier check (length, dot, parts) as a plain answer.
bool is_dotted_id(std::string_view text) noexcept;
// The check as a scene error: Invalid "invalid {label}: {text}".
SceneResult<void> validate_dotted_id(std::string_view text, std::string_view label);

// The one shared copy of a built-in identifier text (every key, relation kind, region kind and producer
// named below, and the empty text), or null for any other text. The copies live as long as the process.
const std::string* shared_dotted_text(std::string_view text) noexcept;

// An owned dotted identifier text. Tag gives the record type name and the label of the error message
// (an empty label means the fixed message of Tag::kFixedMessage).
//
// A built-in text is not copied: every identifier holding it points at its one shared copy, so the
// many keys of a loaded project cost no allocation. Any other text is one shared block.
template <class Tag>
class DottedId {
 public:
  static constexpr std::string_view kTypeName = Tag::kName;

  // Copies and checks the text.
  static SceneResult<DottedId> parse(std::string_view text) {
    if (!is_dotted_id(text)) {
      if constexpr (Tag::kLabel.empty()) {
        return unexpected(SceneError::invalid(std::string(Tag::kFixedMessage)));
      } else {
        return unexpected(SceneError::invalid(fmt::format("invalid {}: {}", Tag::kLabel, text)));
      }
    }
    return DottedId(text);
  }
  // A built-in identifier; a text that fails its own check is a programming error.
  static DottedId builtin(std::string_view text) {
    if (!is_dotted_id(text)) panic(Tag::kBuiltinPanic);
    return DottedId(text);
  }
  // A text taken as stored, checked later with the value that holds it.
  static DottedId unchecked(std::string text) { return DottedId(std::string_view(text)); }

  DottedId(const DottedId&) = default;
  DottedId& operator=(const DottedId&) = default;
  // A moved-from identifier holds the empty text.
  DottedId(DottedId&& o) noexcept : text_(std::exchange(o.text_, empty())) {}
  DottedId& operator=(DottedId&& o) noexcept {
    if (this != &o) text_ = std::exchange(o.text_, empty());
    return *this;
  }

  const std::string& text() const noexcept { return *text_; }
  std::string_view view() const noexcept { return *text_; }

  void encode(RecordWriter& w) const {
    w.revision(1);
    w.text(*text_);
  }
  static CodecResult<DottedId> decode(RecordReader& r) {
    auto rev = r.expect_revision(1, kTypeName);
    if (!rev) return unexpected(std::move(rev).error());
    auto t = r.text_view();
    if (!t) return unexpected(std::move(t).error());
    return DottedId(*t);
  }

  friend bool operator==(const DottedId& a, const DottedId& b) noexcept {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend std::strong_ordering operator<=>(const DottedId& a, const DottedId& b) noexcept {
    return a.text_->compare(*b.text_) <=> 0;
  }
  friend bool operator==(const DottedId& a, std::string_view b) noexcept { return *a.text_ == b; }

 private:
  using Text = std::shared_ptr<const std::string>;
  // A shared built-in copy is held without an owner, so copying it touches no reference count.
  static Text empty() noexcept { return Text(std::shared_ptr<const void>(), shared_dotted_text({})); }
  explicit DottedId(std::string_view text) {
    if (const std::string* shared = shared_dotted_text(text))
      text_ = Text(std::shared_ptr<const void>(), shared);
    else
      text_ = std::make_shared<const std::string>(text);
  }
  Text text_;
};

struct ComponentKeyTag {
  static constexpr std::string_view kName = "ComponentKey";
  static constexpr std::string_view kLabel = "";
  static constexpr std::string_view kFixedMessage = "component key is invalid";
  static constexpr const char* kBuiltinPanic = "built-in component key is valid";
};
struct RelationKindTag {
  static constexpr std::string_view kName = "RelationKind";
  static constexpr std::string_view kLabel = "relation kind";
  static constexpr std::string_view kFixedMessage = "";
  static constexpr const char* kBuiltinPanic = "built-in relation kind is valid";
};
struct RegionKindTag {
  static constexpr std::string_view kName = "RegionKind";
  static constexpr std::string_view kLabel = "region kind";
  static constexpr std::string_view kFixedMessage = "";
  static constexpr const char* kBuiltinPanic = "built-in region kind is valid";
};
struct ProducerIdTag {
  static constexpr std::string_view kName = "ProducerId";
  static constexpr std::string_view kLabel = "producer";
  static constexpr std::string_view kFixedMessage = "";
  static constexpr const char* kBuiltinPanic = "built-in producer is valid";
};

using ComponentKey = DottedId<ComponentKeyTag>;
using RelationKind = DottedId<RelationKindTag>;
using RegionKind = DottedId<RegionKindTag>;
using ProducerId = DottedId<ProducerIdTag>;

// Built-in relation kinds (directed, source to target).
namespace relation_kinds {
inline constexpr std::string_view kPresents = "dev.lurafe.relation.presents";
inline constexpr std::string_view kFitsTo = "dev.lurafe.relation.fits-to";
inline constexpr std::string_view kFlowsIn = "dev.lurafe.relation.flows-in";
inline constexpr std::string_view kRecognizedFrom = "dev.lurafe.relation.recognized-from";
inline constexpr std::string_view kInside = "dev.lurafe.relation.inside";
inline constexpr std::string_view kAll[] = {kPresents, kFitsTo, kFlowsIn, kRecognizedFrom, kInside};

RelationKind presents();
RelationKind fits_to();
RelationKind flows_in();
RelationKind recognized_from();
RelationKind inside();
// The kinds the snapshot's walkers treat as single-valued per source entity.
bool is_single_valued(std::string_view kind) noexcept;
}  // namespace relation_kinds

namespace region_kinds {
inline constexpr std::string_view kBubble = "dev.lurafe.region.bubble";
inline constexpr std::string_view kText = "dev.lurafe.region.text";
inline constexpr std::string_view kMask = "dev.lurafe.region.mask";
inline constexpr std::string_view kSfx = "dev.lurafe.region.sfx";
inline constexpr std::string_view kPanel = "dev.lurafe.region.panel";
inline constexpr std::string_view kUnknown = "dev.lurafe.region.unknown";
inline constexpr std::string_view kAll[] = {kBubble, kText, kMask, kSfx, kPanel, kUnknown};

RegionKind bubble();
RegionKind text();
RegionKind mask();
RegionKind sfx();
RegionKind panel();
RegionKind unknown();
}  // namespace region_kinds

namespace producers {
inline constexpr std::string_view kDetection = "dev.lurafe.pipeline.detection";
inline constexpr std::string_view kOcr = "dev.lurafe.pipeline.ocr";
inline constexpr std::string_view kInpainting = "dev.lurafe.pipeline.inpainting";
inline constexpr std::string_view kAll[] = {kDetection, kOcr, kInpainting};

ProducerId detection();
ProducerId ocr();
ProducerId inpainting();
}  // namespace producers

// The built-in component keys.
namespace keys {
inline constexpr std::string_view kProject = "dev.lurafe.project";
inline constexpr std::string_view kProjectModel = "dev.lurafe.project.model";
inline constexpr std::string_view kProjectContext = "dev.lurafe.project.context";
inline constexpr std::string_view kProjectTranslationOrder = "dev.lurafe.project.translation-order";
inline constexpr std::string_view kProjectReadingDirection = "dev.lurafe.project.reading-direction";
inline constexpr std::string_view kProjectNotes = "dev.lurafe.project.notes";
inline constexpr std::string_view kProjectWebtoon = "dev.lurafe.project.webtoon";
inline constexpr std::string_view kPage = "dev.lurafe.page";
inline constexpr std::string_view kPageOver = "dev.lurafe.page.over";
inline constexpr std::string_view kPageBlocked = "dev.lurafe.page.blocked";
inline constexpr std::string_view kPageNotPlaced = "dev.lurafe.page.not-placed";
inline constexpr std::string_view kPageSegmented = "dev.lurafe.page.segmented";
inline constexpr std::string_view kPageCheckOrder = "dev.lurafe.page.check-order";
inline constexpr std::string_view kPageFromScript = "dev.lurafe.page.from-script";
inline constexpr std::string_view kTextContent = "dev.lurafe.text.content";
inline constexpr std::string_view kTextSource = "dev.lurafe.text.source";
inline constexpr std::string_view kTextTranslation = "dev.lurafe.text.translation";
inline constexpr std::string_view kTextTypography = "dev.lurafe.text.typography";
inline constexpr std::string_view kTextGroup = "dev.lurafe.text.group";
inline constexpr std::string_view kTextRole = "dev.lurafe.text.role";
inline constexpr std::string_view kLayerText = "dev.lurafe.layer.text";
inline constexpr std::string_view kLayerRaster = "dev.lurafe.layer.raster";
inline constexpr std::string_view kGeometry = "dev.lurafe.geometry";
inline constexpr std::string_view kVisibility = "dev.lurafe.visibility";
inline constexpr std::string_view kAnalysisRegion = "dev.lurafe.analysis.region";
inline constexpr std::string_view kAnalysisOcr = "dev.lurafe.analysis.ocr";
inline constexpr std::string_view kAnalysisDetection = "dev.lurafe.analysis.detection";
inline constexpr std::string_view kLineToRetouch = "dev.lurafe.line.to-retouch";
inline constexpr std::string_view kEntityOrigin = "dev.lurafe.entity.origin";
inline constexpr std::string_view kGroup = "dev.lurafe.group";
inline constexpr std::string_view kAssets = "dev.lurafe.assets";
inline constexpr std::string_view kAll[] = {
    kProject,          kProjectModel,     kProjectContext,   kProjectTranslationOrder,
    kProjectReadingDirection, kProjectNotes, kProjectWebtoon, kPage,
    kPageOver,         kPageBlocked,      kPageNotPlaced,    kPageSegmented,
    kPageCheckOrder,   kPageFromScript,   kTextContent,      kTextSource,
    kTextTranslation,  kTextTypography,   kTextGroup,        kTextRole,
    kLayerText,        kLayerRaster,      kGeometry,         kVisibility,
    kAnalysisRegion,   kAnalysisOcr,      kAnalysisDetection, kLineToRetouch,
    kEntityOrigin,     kGroup,            kAssets};

// A built-in key as a ComponentKey (panics only if a constant above were malformed).
inline ComponentKey key(std::string_view builtin_text) { return ComponentKey::builtin(builtin_text); }
}  // namespace keys

}  // namespace lurafe::scene

template <class Tag>
struct std::hash<lurafe::scene::DottedId<Tag>> {
  std::size_t operator()(const lurafe::scene::DottedId<Tag>& id) const noexcept {
    return std::hash<std::string_view>{}(id.view());
  }
};

template <class Tag>
struct fmt::formatter<lurafe::scene::DottedId<Tag>> : fmt::formatter<std::string_view> {
  auto format(const lurafe::scene::DottedId<Tag>& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.view(), ctx);
  }
};
