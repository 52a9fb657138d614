/*
 * Encodes and decodes the stamp-only, language and detection payloads, each prefixed with revision
 * 1 and rejected on read if another revision is found. Detection labels are validated for kind and
 * confidence.
 */
#include "scene/stored/payloads.h"

#include <cmath>

namespace lurafe::scene {

void EntityOrigin::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
}

CodecResult<EntityOrigin> EntityOrigin::decode(RecordReader& r) {
  // The revision is checked before any field is read, so an unknown revision fails before its
  // layout is assumed.
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return EntityOrigin{LURAFE_TRY(Origin::decode(r))};
}

void TextContent::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
}

CodecResult<TextContent> TextContent::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return TextContent{LURAFE_TRY(Origin::decode(r))};
}

void TextGroup::encode(RecordWriter& w) const {
  w.revision(1);
  language.encode(w);
}

CodecResult<TextGroup> TextGroup::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return TextGroup{LURAFE_TRY(LanguageTag::decode(r))};
}

void DetectionAnalysis::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  w.count(labels.size());
  for (const DetectionLabel& l : labels) {
    // Each label writes its own revision 1 inline, and the decoder checks it per label.
    w.revision(1);
    l.kind.encode(w);
    w.f32(l.confidence);
  }
}

CodecResult<DetectionAnalysis> DetectionAnalysis::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  DetectionAnalysis out;
  out.origin = LURAFE_TRY(Origin::decode(r));
  // A label is at least its revision, an empty kind record (2 bytes) and the float.
  out.labels = LURAFE_TRY(r.sequence<DetectionLabel>(7, [](RecordReader& rr) -> CodecResult<DetectionLabel> {
    LURAFE_TRY(rr.expect_revision(1, DetectionLabel::kTypeName));
    DetectionLabel l;
    l.kind = LURAFE_TRY(RegionKind::decode(rr));
    l.confidence = LURAFE_TRY(rr.f32());
    return l;
  }));
  return out;
}

SceneResult<void> DetectionAnalysis::validate() const {
  LURAFE_TRY(origin.validate());
  // Every kind is checked before any confidence, so a bad kind is reported even when a later
  // confidence is also bad.
  for (const DetectionLabel& l : labels) LURAFE_TRY(validate_dotted_id(l.kind.view(), "region kind"));
  for (const DetectionLabel& l : labels) {
    // NaN and infinities fail `isfinite`; 0 and 1 themselves are accepted.
    if (!std::isfinite(l.confidence) || l.confidence < 0 || l.confidence > 1)
      return unexpected(SceneError::invalid("detection confidence is invalid"));
  }
  return {};
}

}  // namespace lurafe::scene
