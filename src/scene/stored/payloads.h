// The small payloads the scene's own edit operations write: the entity's ownership stamp, the text
// content marker, a page's text group for one language, and the detection labels of a region.
#pragma once

#include <string_view>
#include <vector>

#include "record/codec.h"
#include "scene/error.h"
#include "scene/kinds.h"
#include "scene/stored/origin.h"

namespace lurafe::scene {

// Payload of `dev.lurafe.entity.origin`: who made (or last claimed) the entity.
struct EntityOrigin {
  static constexpr std::string_view kTypeName = "EntityOrigin";

  Origin origin;

  void encode(RecordWriter& w) const;
  static CodecResult<EntityOrigin> decode(RecordReader& r);
  SceneResult<void> validate() const { return origin.validate(); }
  friend bool operator==(const EntityOrigin&, const EntityOrigin&) = default;
};

// Payload of `dev.lurafe.text.content`: marks a text entity; its only field is its stamp.
struct TextContent {
  static constexpr std::string_view kTypeName = "TextContent";

  Origin origin;

  void encode(RecordWriter& w) const;
  static CodecResult<TextContent> decode(RecordReader& r);
  SceneResult<void> validate() const { return origin.validate(); }
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

// Payload of `dev.lurafe.text.group`: the language of a page's text group. No stamp.
struct TextGroup {
  static constexpr std::string_view kTypeName = "TextGroup";

  LanguageTag language;

  void encode(RecordWriter& w) const;
  static CodecResult<TextGroup> decode(RecordReader& r);
  SceneResult<void> validate() const { return language.validate(); }
  friend bool operator==(const TextGroup&, const TextGroup&) = default;
};

struct DetectionLabel {
  static constexpr std::string_view kTypeName = "DetectionLabel";

  RegionKind kind = RegionKind::unchecked({});
  float confidence = 0;

  friend bool operator==(const DetectionLabel&, const DetectionLabel&) = default;
};

// Payload of `dev.lurafe.analysis.detection`.
struct DetectionAnalysis {
  static constexpr std::string_view kTypeName = "DetectionAnalysis";

  Origin origin;
  std::vector<DetectionLabel> labels;

  void encode(RecordWriter& w) const;
  static CodecResult<DetectionAnalysis> decode(RecordReader& r);
  // The stamp, every label's kind, then every confidence ("detection confidence is invalid").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const DetectionAnalysis&, const DetectionAnalysis&) = default;
};

}  // namespace lurafe::scene
