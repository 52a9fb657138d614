/*
 * Turns UTF-8 text and an ordered face list into HarfBuzz-shaped glyph runs. shape_run splits the
 * text into script runs and shapes each one whole with the first face when that face covers it.
 * Otherwise it splits the run at grapheme cluster boundaries from ICU, picks the first covering
 * face for each cluster, and shapes maximal stretches of clusters that share a face. Every piece
 * goes through shape_with_font, which records its glyphs' clusters as byte offsets into the whole
 * text and appends one ShapedRun per piece in text order.
 */
#include "text/shape.h"

#include <limits>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "base/utf8.h"
#include "text/face_check.h"
#include "text/glyph_reader.h"

namespace lurafe::text::shape {

std::vector<std::size_t> collect_shaping_runs(std::string_view text) {
  std::vector<std::size_t> out;
  // One iterator per thread is built on first use; if creation fails it stays null for that thread
  // and the per-character fallback below is used instead.
  thread_local std::unique_ptr<icu::BreakIterator> clusters = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err)) it.reset();
    return it;
  }();
  UErrorCode err = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  // The UText reads the UTF-8 bytes in place, so the boundaries are byte offsets into text.
  utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &err);
  if (clusters && U_SUCCESS(err)) {
    clusters->setText(&utext, err);
    if (U_SUCCESS(err)) {
      for (int32_t p = clusters->first(); p != icu::BreakIterator::DONE; p = clusters->next()) {
        out.push_back(static_cast<std::size_t>(p));
      }
    }
    // The thread_local iterator outlives this call, so it is pointed at an empty text before the
    // caller's UText is closed, leaving it no reference to these bytes.
    UText empty = UTEXT_INITIALIZER;
    UErrorCode ignore = U_ZERO_ERROR;
    utext_openUTF8(&empty, "", 0, &ignore);
    clusters->setText(&empty, ignore);
    utext_close(&empty);
  }
  utext_close(&utext);
  // This also catches a failed open or setText; an empty text still yields the single boundary 0
  // from ICU.
  if (out.empty()) {
    // Without the segmenter every character is its own cluster.
    for (std::size_t pos = 0; pos < text.size(); utf8::decode(text, pos)) out.push_back(pos);
    out.push_back(text.size());
  }
  return out;
}

Result<void, Error> shape_with_font(std::string_view piece, const fonts::ResolvedFace& face,
                                    const ShapingOptions& options, std::size_t offset, std::vector<ShapedRun>& out) {
  if (piece.empty()) return {};
  if (!face.shaping_data || !face.shaping_instance) {
    return unexpected(Error(fmt::format("the shaping engine cannot make a font reference for \"{}\"", face.family)));
  }
  // HarfBuzz takes an int length, and every cluster plus offset must fit the 32-bit
  // ShapedGlyph::cluster.
  if (piece.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      offset > std::numeric_limits<std::uint32_t>::max() - piece.size()) {
    return unexpected(Error("text is too long to shape"));
  }
  auto upem = units_per_em(face);
  if (!upem) return unexpected(std::move(upem).error());

  hb_buffer_t* buffer = hb_buffer_create();
  // With item offset 0 and the whole piece as the item, HarfBuzz clusters are byte offsets into
  // piece.
  hb_buffer_add_utf8(buffer, piece.data(), static_cast<int>(piece.size()), 0, static_cast<int>(piece.size()));
  // The guess also fills the script when options.script is empty; the direction is always replaced
  // by the caller's.
  hb_buffer_guess_segment_properties(buffer);
  hb_segment_properties_t props;
  hb_buffer_get_segment_properties(buffer, &props);
  props.direction = to_hb(options.direction);
  if (options.script) props.script = *options.script;
  if (props.script == HB_SCRIPT_INVALID) props.script = HB_SCRIPT_UNKNOWN;  // "Zzzz"
  // Clearing the language means the same text and face shape the same way whatever language was
  // guessed.
  props.language = HB_LANGUAGE_INVALID;  // shaped the same for every language
  hb_buffer_set_segment_properties(buffer, &props);

  std::vector<hb_feature_t> features;
  features.reserve(options.features.size());
  for (const FeatureSetting& f : options.features) features.push_back(hb_feature_t{f.tag, f.value, f.start, f.end});
  fonts::HbShapePlan plan = shape_plan(face, props, features);
  bool shaped = hb_shape_plan_execute(plan.get(), face.shaping_instance.get(), buffer, features.data(),
                                      static_cast<unsigned>(features.size()));
  if (!shaped) {
    hb_buffer_destroy(buffer);
    return unexpected(Error(fmt::format("shaping with \"{}\" failed", face.family)));
  }

  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  // E.g. font_size 24 with 1000 units per em gives a scale of 0.024, so an advance of 500 units
  // becomes 12.
  const float scale = options.font_units ? 1.0f : options.font_size / static_cast<float>(*upem);
  ShapedRun run;
  run.glyphs.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.face = &face;
    g.glyph_id = infos[i].codepoint;
    // Adding offset shifts piece-relative clusters to the whole text; the check above keeps the
    // sum within 32 bits.
    g.cluster = static_cast<std::uint32_t>(infos[i].cluster + offset);
    g.x_advance = static_cast<float>(positions[i].x_advance) * scale;
    g.y_advance = static_cast<float>(positions[i].y_advance) * scale;
    g.x_offset = static_cast<float>(positions[i].x_offset) * scale;
    g.y_offset = static_cast<float>(positions[i].y_offset) * scale;
    run.x_advance += g.x_advance;
    run.y_advance += g.y_advance;
    run.glyphs.push_back(g);
  }
  hb_buffer_destroy(buffer);
  out.push_back(std::move(run));
  return {};
}

namespace {

// A byte range [start, end) of the text and the Script value it is shaped with.
struct ScriptRun {
  std::size_t start = 0;
  std::size_t end = 0;
  UScriptCode script = USCRIPT_COMMON;
};

// Common and Inherited join the current run; the first other value fixes it; another value ends it.
std::vector<ScriptRun> script_runs(std::string_view text) {
  std::vector<ScriptRun> runs;
  ScriptRun current;
  bool fixed = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    UScriptCode s = segment::script_of(utf8::decode(text, pos));
    // The first character seeds the script, so a text of only Common or Inherited characters forms
    // one run with that value.
    if (at == 0) current.script = s;
    // Skipping keeps Common and Inherited characters inside the current run without changing its
    // script.
    if (s == USCRIPT_COMMON || s == USCRIPT_INHERITED) continue;
    if (!fixed) {
      current.script = s;
      fixed = true;
    } else if (s != current.script) {
      current.end = at;
      runs.push_back(current);
      // Neutral characters before a script change stay with the earlier run: "abc שלום" gives
      // Latin over [0, 4) and Hebrew over [4, 12).
      current = ScriptRun{at, 0, s};
    }
  }
  current.end = text.size();
  // An empty text gives no runs.
  if (!text.empty()) runs.push_back(current);
  return runs;
}

}  // namespace

Result<std::vector<ShapedRun>, Error> shape_run(std::string_view text, std::span<const fonts::ResolvedFace> faces,
                                                const ShapingOptions& options) {
  std::vector<ShapedRun> out;
  if (text.empty() || faces.empty()) return out;
  ShapingOptions run_options = options;
  for (const ScriptRun& run : script_runs(text)) {
    // A nullopt script leaves shape_with_font with the script HarfBuzz guessed.
    run_options.script = segment::script_for_shaping(run.script);
    std::string_view piece = text.substr(run.start, run.end - run.start);
    // When the first face covers the whole run, it is shaped in one piece with no cluster
    // splitting.
    if (font_covers_text(faces[0], piece)) {
      if (auto r = shape_with_font(piece, faces[0], run_options, run.start, out); !r) return unexpected(std::move(r).error());
      continue;
    }
    std::vector<std::size_t> bounds = collect_shaping_runs(piece);
    const fonts::ResolvedFace* piece_face = nullptr;
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      std::string_view cluster = piece.substr(bounds[i], bounds[i + 1] - bounds[i]);
      // A cluster that no face covers goes to the first face.
      const fonts::ResolvedFace* chosen = &faces[0];
      for (const fonts::ResolvedFace& face : faces) {
        if (font_covers_text(face, cluster)) {
          chosen = &face;
          break;
        }
      }
      // A change of face flushes the stretch shaped so far; consecutive clusters with the same
      // face are shaped together.
      if (piece_face != nullptr && chosen != piece_face) {
        auto r = shape_with_font(piece.substr(piece_start, bounds[i] - piece_start), *piece_face, run_options,
                                 run.start + piece_start, out);
        if (!r) return unexpected(std::move(r).error());
        piece_start = bounds[i];
      }
      piece_face = chosen;
    }
    // piece_face is null only when fewer than two boundaries came back; otherwise this shapes the
    // last stretch.
    if (piece_face != nullptr) {
      auto r = shape_with_font(piece.substr(piece_start), *piece_face, run_options, run.start + piece_start, out);
      if (!r) return unexpected(std::move(r).error());
    }
  }
  return out;
}

}  // namespace lurafe::text::shape
