// Scene value records: relations, text records, groups, regions, OCR analyses, assets, and the page,
// project, point, geometry and visibility payloads, with their record codecs and value checks.
//
// Decoding checks the format only; each type's validate() decides whether a decoded value is
// acceptable and is run by readers after decoding and by writers before encoding.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/codec.h"
#include "record/ids.h"
#include "scene/error.h"
#include "scene/kinds.h"
#include "scene/stored/origin.h"

namespace lurafe::scene {

inline constexpr std::size_t kMaxTextLen = 16'777'216;  // 16 MiB
inline constexpr std::size_t kMaxNameLen = 4096;         // labels, names, font names
inline constexpr std::size_t kMinPolygonPoints = 3;
inline constexpr std::size_t kMaxPolygonPoints = 1'000'000;
inline constexpr std::size_t kMaxOcrQuads = 1'000'000;

// The value of one relation: directed from `source` to `target`.
struct Relation {
  static constexpr std::string_view kTypeName = "Relation";

  Origin origin;
  RelationKind kind = RelationKind::unchecked({});
  EntityId source;
  EntityId target;

  void encode(RecordWriter& w) const;
  static CodecResult<Relation> decode(RecordReader& r);

  // The stamp, the kind ("invalid relation kind: {}"), then the endpoints: `exists` is asked for the
  // source and, only when it exists, for the target ("relation endpoint is missing").
  template <class Exists>
  SceneResult<void> validate(Exists&& exists) const {
    LURAFE_TRY(origin.validate());
    LURAFE_TRY(validate_dotted_id(kind.view(), "relation kind"));
    if (!exists(source) || !exists(target)) {
      return unexpected(SceneError::invalid("relation endpoint is missing"));
    }
    return {};
  }

  friend bool operator==(const Relation&, const Relation&) = default;
};

// Payload of the source and translation text components. It has no revision: the bytes start with the
// text's length.
struct TextRecord {
  std::string text;
  Origin origin;
  std::optional<LanguageTag> language;

  void encode(RecordWriter& w) const;
  static CodecResult<TextRecord> decode(RecordReader& r);
  // At most 16 MiB and no NUL ("text is too large or contains NUL").
  static SceneResult<void> validate_text(std::string_view text);
  // The text check, then the stamp.
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }

  friend bool operator==(const TextRecord&, const TextRecord&) = default;
};

struct TextRole {
  static constexpr std::string_view kTypeName = "TextRole";

  Origin origin;
  std::string role;

  void encode(RecordWriter& w) const;
  static CodecResult<TextRole> decode(RecordReader& r);
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const TextRole&, const TextRole&) = default;
};

struct Group {
  static constexpr std::string_view kTypeName = "Group";

  Origin origin;
  std::string name;

  void encode(RecordWriter& w) const;
  static CodecResult<Group> decode(RecordReader& r);
  // The stamp, then the name: at most 4096 bytes without NUL ("group name is invalid").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const Group&, const Group&) = default;
};

struct Region {
  static constexpr std::string_view kTypeName = "Region";

  Origin origin;
  RegionKind kind = RegionKind::unchecked({});
  std::optional<std::string> label;

  void encode(RecordWriter& w) const;
  static CodecResult<Region> decode(RecordReader& r);
  // The stamp, the kind ("invalid region kind: {}"), then the label: at most 4096 bytes without NUL
  // ("region label is invalid").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const Region&, const Region&) = default;
};

struct Point {
  static constexpr std::string_view kTypeName = "Point";

  double x = 0;
  double y = 0;

  void encode(RecordWriter& w) const;
  static CodecResult<Point> decode(RecordReader& r);
  bool finite() const noexcept;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class TextDirection : std::uint8_t { Unspecified = 0, Horizontal = 1, Vertical = 2 };
inline constexpr std::string_view kTextDirectionTypeName = "TextDirection";
void encode_text_direction(RecordWriter& w, TextDirection d);
CodecResult<TextDirection> decode_text_direction(RecordReader& r);

using Quad = std::array<Point, 4>;

struct OcrAnalysis {
  static constexpr std::string_view kTypeName = "OcrAnalysis";

  Origin origin;
  TextDirection direction = TextDirection::Unspecified;
  std::optional<float> confidence;
  std::vector<Quad> quads;

  void encode(RecordWriter& w) const;
  static CodecResult<OcrAnalysis> decode(RecordReader& r);
  // The stamp, then the confidence finite in [0, 1], at most 1,000,000 quadrilaterals and every
  // corner finite ("OCR analysis is invalid").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const OcrAnalysis&, const OcrAnalysis&) = default;
};

inline constexpr std::size_t kMaxAssets = 1024;
inline constexpr std::size_t kMaxAssetRoleLen = 127;
inline constexpr std::size_t kMaxMediaTypeLen = 255;
inline constexpr std::size_t kMaxAssetProperties = 4096;
inline constexpr std::size_t kMaxAssetPropertyKeyLen = 255;
inline constexpr std::size_t kMaxAssetPropertyValueLen = 65'536;

struct AssetMetadata {
  static constexpr std::string_view kTypeName = "AssetMetadata";

  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::map<std::string, std::string> properties;

  void encode(RecordWriter& w) const;
  static CodecResult<AssetMetadata> decode(RecordReader& r);
  friend bool operator==(const AssetMetadata&, const AssetMetadata&) = default;
};

struct Asset {
  static constexpr std::string_view kTypeName = "Asset";

  Origin origin;
  BlobId blob;
  std::string media_type;
  AssetMetadata metadata;

  void encode(RecordWriter& w) const;
  static CodecResult<Asset> decode(RecordReader& r);
  friend bool operator==(const Asset&, const Asset&) = default;
};

inline constexpr std::string_view kAssetRoleTypeName = "AssetRole";

// The blobs of an entity, one per role, in ascending role order.
struct Assets {
  static constexpr std::string_view kTypeName = "Assets";

  std::map<std::string, Asset> entries;

  void encode(RecordWriter& w) const;
  // A role that repeats keeps the later entry.
  static CodecResult<Assets> decode(RecordReader& r);

  // Checks in ascending role order, stopping at the first failure: the count ("entity has too many
  // assets"), then per entry the role ("asset role is invalid"), the stamp, the metadata ("asset
  // metadata is invalid") and whether `blob_exists` knows the blob ("asset blob is missing").
  template <class BlobExists>
  SceneResult<void> validate(BlobExists&& blob_exists) const {
    if (entries.size() > kMaxAssets) return unexpected(SceneError::invalid("entity has too many assets"));
    for (const auto& [role, asset] : entries) {
      LURAFE_TRY(validate_entry(role, asset));
      if (!blob_exists(asset.blob)) return unexpected(SceneError::invalid("asset blob is missing"));
    }
    return {};
  }
  // The checks of one entry that need no blob lookup.
  static SceneResult<void> validate_entry(std::string_view role, const Asset& asset);
  // The distinct blobs of the assets, ascending.
  std::vector<BlobId> blob_refs() const;

  friend bool operator==(const Assets&, const Assets&) = default;
};

// Payload of `dev.lurafe.page`.
struct Page {
  static constexpr std::string_view kTypeName = "Page";

  std::string label;
  double width = 0;
  double height = 0;

  void encode(RecordWriter& w) const;
  static CodecResult<Page> decode(RecordReader& r);
  // Label at most 4096 bytes without NUL; both sides finite and > 0 ("page label or dimensions are
  // invalid").
  SceneResult<void> validate() const;
  friend bool operator==(const Page&, const Page&) = default;
};

// Payload of `dev.lurafe.project`.
struct Project {
  static constexpr std::string_view kTypeName = "Project";

  std::optional<LanguageTag> source_language;
  std::vector<LanguageTag> editions;

  void encode(RecordWriter& w) const;
  static CodecResult<Project> decode(RecordReader& r);
  // Every tag's own check, then "editions contain duplicates" (exact bytes; case matters).
  SceneResult<void> validate() const;
  friend bool operator==(const Project&, const Project&) = default;
};

// Payload of `dev.lurafe.geometry`.
struct Geometry {
  static constexpr std::string_view kTypeName = "Geometry";

  Origin origin;
  std::vector<Point> polygon;

  // The user-made box (x, y), (x + w, y), (x + w, y + h), (x, y + h).
  static Geometry rectangle(double x, double y, double width, double height);

  void encode(RecordWriter& w) const;
  static CodecResult<Geometry> decode(RecordReader& r);
  // The stamp, then 3 to 1,000,000 points, all finite ("geometry must contain finite polygon points").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// Payload of `dev.lurafe.visibility`.
struct Visibility {
  static constexpr std::string_view kTypeName = "Visibility";

  Origin origin;
  bool visible = true;
  float opacity = 1.0f;

  // A user-made value with the flag and the current opacity (1 when the layer has no visibility yet),
  // for edits that only switch a layer on or off.
  static Visibility with_visible(bool visible, const std::optional<Visibility>& current);

  void encode(RecordWriter& w) const;
  static CodecResult<Visibility> decode(RecordReader& r);
  // The stamp, then opacity finite in [0, 1] ("opacity must be finite and between zero and one").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const Visibility&, const Visibility&) = default;
};

}  // namespace lurafe::scene
