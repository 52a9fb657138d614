// The payload records of the project document's settings besides `dev.lurafe.project`: the chosen
// translation model, the story context, translation order, reading direction, the translator notes and
// the webtoon strip a volume was cut from. None carries a stamp (only the reader writes them), none
// names an entity or a blob, and every one is written and read at revision 1.
//
// Readers treat an absent component as the default each type documents; the helpers below give those
// defaults in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/codec.h"
#include "scene/error.h"
#include "scene/stored/records.h"

namespace lurafe::scene {

class SceneSnapshot;

// Payload of `dev.lurafe.project.model`: the id of the translation model chosen for the project.
struct ProjectModel {
  static constexpr std::string_view kTypeName = "ProjectModel";

  std::string model;

  void encode(RecordWriter& w) const;
  static CodecResult<ProjectModel> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const ProjectModel&, const ProjectModel&) = default;
};

// The model to use: none when the component is absent or its text is empty or only white space.
std::optional<std::string> chosen_model(const std::optional<ProjectModel>& stored);

// Payload of `dev.lurafe.project.context`: the story context as JSON text, stored unchanged (the
// commands that own the story record parse it).
struct ProjectContext {
  static constexpr std::string_view kTypeName = "ProjectContext";

  std::string context;

  void encode(RecordWriter& w) const;
  static CodecResult<ProjectContext> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const ProjectContext&, const ProjectContext&) = default;
};

// Payload of `dev.lurafe.project.translation-order`.
struct TranslationOrder {
  static constexpr std::string_view kTypeName = "TranslationOrder";

  bool translate_in_order = true;

  void encode(RecordWriter& w) const;
  static CodecResult<TranslationOrder> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const TranslationOrder&, const TranslationOrder&) = default;
};

// Absent: pages are translated in order.
bool translates_in_order(const std::optional<TranslationOrder>& stored) noexcept;

// Payload of `dev.lurafe.project.reading-direction`.
struct ReadingDirection {
  static constexpr std::string_view kTypeName = "ReadingDirection";

  bool right_to_left = false;

  void encode(RecordWriter& w) const;
  static CodecResult<ReadingDirection> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const ReadingDirection&, const ReadingDirection&) = default;
};

// Whether a source language text reads right to left by default ("ja" and "zh-Hant", exact bytes).
bool reads_right_to_left(std::string_view source_language) noexcept;
// Absent: right to left exactly when the project's source language is "ja" or "zh-Hant"; a project
// without a source language counts as "ja".
bool right_to_left(const std::optional<ReadingDirection>& stored, const std::optional<Project>& project) noexcept;

// Payload of `dev.lurafe.project.notes`. An absent component reads as empty notes.
struct TranslatorNotes {
  static constexpr std::string_view kTypeName = "TranslatorNotes";

  std::string notes;

  void encode(RecordWriter& w) const;
  static CodecResult<TranslatorNotes> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const TranslatorNotes&, const TranslatorNotes&) = default;
};

struct WebtoonSlice {
  static constexpr std::string_view kTypeName = "WebtoonSlice";

  std::string name;
  std::uint32_t height = 0;

  void encode(RecordWriter& w) const;
  static CodecResult<WebtoonSlice> decode(RecordReader& r);
  friend bool operator==(const WebtoonSlice&, const WebtoonSlice&) = default;
};

// Payload of `dev.lurafe.project.webtoon`: present when the volume was cut from one long strip.
// The page heights are a packed list: the count, then four little-endian bytes per height.
struct Webtoon {
  static constexpr std::string_view kTypeName = "Webtoon";

  std::uint32_t width = 0;
  std::vector<WebtoonSlice> slices;
  std::vector<std::uint32_t> page_heights;

  void encode(RecordWriter& w) const;
  static CodecResult<Webtoon> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }

  // Whether pages of these (width, height) sizes, in page order, are still the strip's pages: as many
  // as `page_heights`, each `width` wide and as high as its entry.
  bool slices_fit(std::span<const std::pair<std::uint32_t, std::uint32_t>> page_sizes) const noexcept;

  friend bool operator==(const Webtoon&, const Webtoon&) = default;
};

}  // namespace lurafe::scene
