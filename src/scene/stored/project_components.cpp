/*
 * Encodes and decodes project settings records, each led by revision 1: single texts, single
 * flags, and the webtoon layout. Resolver helpers supply defaults when a record is absent: a blank
 * model counts as none, translation order defaults to in order, and reading direction falls back
 * to the source language, then to right to left. Webtoon page heights are a count followed by
 * fixed four-byte little-endian values, and decode bounds that count against the input before
 * allocating.
 */
#include "scene/stored/project_components.h"

#include <algorithm>
#include <limits>


namespace lurafe::scene {

// --- ProjectModel, ProjectContext, TranslatorNotes: one text each

void ProjectModel::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(model);
}

CodecResult<ProjectModel> ProjectModel::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return ProjectModel{LURAFE_TRY(r.text())};
}

std::optional<std::string> chosen_model(const std::optional<ProjectModel>& stored) {
  if (!stored) return std::nullopt;
  const std::string& m = stored->model;
  // Blank means only ASCII whitespace; an empty model is blank too, since `all_of` over no
  // characters is true.
  const bool blank = std::all_of(m.begin(), m.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (blank) return std::nullopt;
  return m;
}

void ProjectContext::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(context);
}

CodecResult<ProjectContext> ProjectContext::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return ProjectContext{LURAFE_TRY(r.text())};
}

void TranslatorNotes::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(notes);
}

CodecResult<TranslatorNotes> TranslatorNotes::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return TranslatorNotes{LURAFE_TRY(r.text())};
}

// --- TranslationOrder, ReadingDirection: one flag each

void TranslationOrder::encode(RecordWriter& w) const {
  w.revision(1);
  w.boolean(translate_in_order);
}

CodecResult<TranslationOrder> TranslationOrder::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return TranslationOrder{LURAFE_TRY(r.boolean())};
}

bool translates_in_order(const std::optional<TranslationOrder>& stored) noexcept {
  // A missing record means translating in order.
  return stored ? stored->translate_in_order : true;
}

void ReadingDirection::encode(RecordWriter& w) const {
  w.revision(1);
  w.boolean(right_to_left);
}

CodecResult<ReadingDirection> ReadingDirection::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  return ReadingDirection{LURAFE_TRY(r.boolean())};
}

bool reads_right_to_left(std::string_view source_language) noexcept {
  // Exact matches only: "ja-JP" or "zh" give false.
  return source_language == "ja" || source_language == "zh-Hant";
}

bool right_to_left(const std::optional<ReadingDirection>& stored, const std::optional<Project>& project) noexcept {
  // A stored record wins over the project's language.
  if (stored) return stored->right_to_left;
  if (!project || !project->source_language) return true;  // no source language counts as "ja"
  return reads_right_to_left(project->source_language->text);
}

// --- Webtoon

void WebtoonSlice::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(name);
  // The height is written as a varint, unlike the fixed-width page heights.
  w.varint(height);
}

CodecResult<WebtoonSlice> WebtoonSlice::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  WebtoonSlice s;
  s.name = LURAFE_TRY(r.text());
  s.height = LURAFE_TRY(r.varint_u32());
  return s;
}

void Webtoon::encode(RecordWriter& w) const {
  w.revision(1);
  w.varint(width);
  w.count(slices.size());
  for (const WebtoonSlice& s : slices) s.encode(w);
  w.count(page_heights.size());
  for (std::uint32_t h : page_heights) {
    // Written byte by byte in little-endian order, for example 1800 becomes 08 07 00 00.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 24)};
    w.raw(le);
  }
}

CodecResult<Webtoon> Webtoon::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Webtoon v;
  v.width = LURAFE_TRY(r.varint_u32());
  // Smallest slice: revision, empty name, height.
  v.slices = LURAFE_TRY(r.sequence<WebtoonSlice>(3, [](RecordReader& in) { return WebtoonSlice::decode(in); }));
  const std::uint64_t n = LURAFE_TRY(r.varint_u64());
  // After this check, n * 4 cannot wrap.
  if (n > std::numeric_limits<std::uint64_t>::max() / 4) {
    return unexpected(RecordCodecError::integer_overflow());
  }
  // The whole run is taken at once, so a count the input cannot hold fails before anything is
  // allocated for it.
  const std::uint64_t len = n * 4;
  if (len > r.remaining()) {
    // Asking for one byte more than remains makes the reader produce its own short-read error,
    // which is then returned.
    auto short_read = r.raw(r.remaining() + 1);
    return unexpected(std::move(short_read).error());
  }
  const auto bytes = LURAFE_TRY(r.raw(static_cast<std::size_t>(len)));
  // Sized only after the whole run has been read.
  v.page_heights.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < v.page_heights.size(); ++i) {
    const std::uint8_t* b = bytes.data() + i * 4;
    v.page_heights[i] = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  return v;
}

// Pairs are (width, height) per page. Counts must match, every width must equal `width`, and every
// height must equal the recorded one; two empty lists fit.
bool Webtoon::slices_fit(std::span<const std::pair<std::uint32_t, std::uint32_t>> page_sizes) const noexcept {
  if (page_sizes.size() != page_heights.size()) return false;
  for (std::size_t i = 0; i < page_sizes.size(); ++i) {
    if (page_sizes[i].first != width || page_sizes[i].second != page_heights[i]) return false;
  }
  return true;
}

}  // namespace lurafe::scene
