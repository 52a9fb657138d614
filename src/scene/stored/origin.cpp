/*
 * Encodes, decodes and validates the Origin stamp that scene records carry, its optional
 * Generation details, and LanguageTag. An Origin is an enum frame whose discriminant 0 means user
 * and 1 means generated. The Generation record follows only in the generated case. Stamp
 * validation checks the producer id, the metadata length and the confidence range. Language tags
 * are checked one character at a time.
 */
#include "scene/stored/origin.h"

#include <cmath>

namespace lurafe::scene {

void Generation::encode(RecordWriter& w) const {
  w.revision(1);
  producer.encode(w);
  w.optional(metadata, [&](const std::string& m) { w.text(m); });
  w.optional(confidence, [&](float c) { w.f32(c); });
}

CodecResult<Generation> Generation::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Generation g;
  g.producer = LURAFE_TRY(ProducerId::decode(r));
  g.metadata = LURAFE_TRY(r.optional<std::string>([](RecordReader& in) { return in.text(); }));
  g.confidence = LURAFE_TRY(r.optional<float>([](RecordReader& in) { return in.f32(); }));
  return g;
}

SceneResult<void> Generation::validate(const std::optional<Generation>& stamp) {
  // An absent stamp always passes. A present one checks the producer, then the metadata, then the
  // confidence, and stops at the first failure.
  if (!stamp) return {};
  LURAFE_TRY(validate_dotted_id(stamp->producer.view(), "producer"));
  if (stamp->metadata && (stamp->metadata->size() > kMaxGenerationMetadataLen || has_nul(*stamp->metadata))) {
    return unexpected(SceneError::invalid("generation metadata is invalid"));
  }
  if (stamp->confidence) {
    const float c = *stamp->confidence;
    // Confidence must be finite and between 0 and 1 inclusive. It shares its error message with
    // the metadata check.
    if (!std::isfinite(c) || c < 0.0f || c > 1.0f) {
      return unexpected(SceneError::invalid("generation metadata is invalid"));
    }
  }
  return {};
}

void Origin::encode(RecordWriter& w) const {
  w.enum_frame(1, generation ? 1 : 0);
  if (generation) generation->encode(w);
}

CodecResult<Origin> Origin::decode(RecordReader& r) {
  // The bound 2 limits the discriminant to 0 or 1, so any other value fails before a Generation is
  // read.
  const std::uint32_t d = LURAFE_TRY(r.enum_frame(1, kTypeName, 2));
  if (d == 0) return Origin::user();
  return Origin::generated(LURAFE_TRY(Generation::decode(r)));
}

void LanguageTag::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(text);
}

CodecResult<LanguageTag> LanguageTag::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return LanguageTag{LURAFE_TRY(r.text())};
}

SceneResult<void> LanguageTag::validate_text(std::string_view tag) {
  // The tag must be 2 to 63 bytes of ASCII letters and digits in parts joined by single hyphens.
  // For example, "en-US" passes, "-en" fails at its leading hyphen, and "en--US" fails at its
  // second hyphen.
  bool ok = tag.size() >= 2 && tag.size() <= 63;
  std::size_t part = 0;
  for (std::size_t i = 0; ok && i < tag.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(tag[i]);
    if (c == '-') {
      ok = part > 0;
      part = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      ++part;
    } else {
      ok = false;
    }
  }
  if (ok && part == 0) ok = false;  // ends with "-"
  if (ok) return {};
  return unexpected(SceneError::invalid(fmt::format("invalid language tag: {}", tag)));
}

}  // namespace lurafe::scene
