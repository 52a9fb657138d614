/*
 * Turns text into shaped pieces ready for line breaking and then into sized ones. bidi_levels
 * gives each byte the level ICU resolves for its character in a left-to-right paragraph;
 * shape_segments splits each break segment into sub-pieces of one level, replaces characters with
 * vertical or fullwidth forms where asked, shapes each in font units with clusters mapped back to
 * source bytes, and adds a hyphen run and, with a shape, a break penalty. size_segment then scales
 * such a unit segment to one font size, adds spacing, centres punctuation in vertical text and
 * groups exclamation marks, giving widths for the breaker. Shaping runs once per segmentation,
 * sizing once per trial size.
 */
#include "render/layout/segments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ubidi.h>

#include "base/utf8.h"
#include "text/shape.h"

namespace lurafe::render::layout {

namespace {

// Lets unique_ptr release the ICU bidi object on every return path of bidi_levels.
struct BidiDeleter {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The start of the character that ends at `pos` (pos > 0).
std::size_t char_start_before(std::string_view text, std::size_t pos) {
  // Steps back over at most three continuation bytes (four-byte characters at most), then decodes
  // forward: only if decoding ends exactly at pos was that one whole character. For "é" (two
  // bytes) and pos 2, s becomes 0 and decoding ends at 2, so 0 is returned.
  std::size_t s = pos - 1;
  int steps = 1;
  while (s > 0 && steps < 4 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) {
    --s;
    ++steps;
  }
  std::size_t p = s;
  utf8::decode(text, p);
  return p == pos ? s : pos - 1;  // a broken sequence: its last byte stands alone
}

// Decodes at pos through a copy, leaving the caller's position unchanged.
char32_t char_at(std::string_view text, std::size_t pos) {
  std::size_t p = pos;
  return utf8::decode(text, p);
}

// The end of the text without its trailing White_Space.
std::size_t trim_end(std::string_view text) {
  // Walks backward one character at a time; all-whitespace text gives 0.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t s = char_start_before(text, end);
    if (!utf8::is_white_space(char_at(text, s))) break;
    end = s;
  }
  return end;
}

// Returns the byte length of the leading whitespace, the whole size if all of it is whitespace.
std::size_t trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!utf8::is_white_space(utf8::decode(text, next))) break;
    pos = next;
  }
  return pos;
}

// True for the seven ICU general categories of punctuation (Pd, Ps, Pe, Pc, Po, Pi, Pf).
bool is_punctuation(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: return true;
    default: return false;
  }
}

// Dashes and leaders map to vertical presentation forms; ASCII letters, digits and "%" map to
// their fullwidth forms, letters and digits by adding 0xFEE0, so 'A' (0x41) becomes 0xFF21.
std::optional<char32_t> vertical_form(char32_t cp) {
  switch (cp) {
    case 0x2013: return 0xFE32;
    case 0x2014:
    case 0x2015: return 0xFE31;
    case 0x2025: return 0xFE30;
    case 0x2026: return 0xFE19;
    case U'%': return 0xFF05;
    default: break;
  }
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) return cp + 0xFEE0;
  return std::nullopt;
}

// Vertical forms take precedence; a mark counts as a change only when its fullwidth form differs,
// so text already in fullwidth marks needs no substitution.
std::optional<char32_t> substituted(char32_t cp, bool vertical, bool cjk_text) {
  if (vertical) {
    if (auto v = vertical_form(cp)) return v;
  }
  if (cjk_text) {
    if (auto m = fullwidth_mark(cp); m && *m != cp) return m;
  }
  return std::nullopt;
}

// Flags are read from the character at the cluster in the shaped, already substituted string, so a
// "!" turned into U+FF01 is flagged as a mark; a cluster past the end gets no flags.
std::uint8_t glyph_flags(std::string_view shaped, std::uint32_t cluster) {
  if (cluster >= shaped.size()) return 0;
  const char32_t cp = char_at(shaped, cluster);
  std::uint8_t f = 0;
  if (utf8::is_white_space(cp)) f |= kWhiteSpace;
  if (is_punctuation(cp)) f |= kPunctuation;
  if (fullwidth_mark(cp)) f |= kMark;
  return f;
}

// Shapes one string in font units and appends its runs; clusters are mapped through the substitution
// table (when there is one) and moved by `offset`.
LayoutResult<void> shape_units(std::string_view shaped, const std::vector<std::uint32_t>* table, std::uint64_t offset,
                               std::span<const fonts::ResolvedFace> faces, const text::ShapingOptions& options,
                               std::uint8_t level, std::uint32_t piece, std::vector<UnitRun>& out) {
  // Each returned run may come from a different face, so units per em is taken per run from its
  // first glyph; without a face or a known value the UnitRun's default stays.
  auto runs = text::shape::shape_run(shaped, faces, options);
  if (!runs) return unexpected(LayoutError{runs.error().to_string()});
  for (text::ShapedRun& run : *runs) {
    UnitRun u;
    u.level = level;
    u.piece = piece;
    if (!run.glyphs.empty() && run.glyphs.front().face != nullptr) {
      if (auto upem = text::units_per_em(*run.glyphs.front().face)) u.units_per_em = static_cast<float>(*upem);
    }
    u.flags.reserve(run.glyphs.size());
    for (PlacedGlyph& g : run.glyphs) {
      // Flags must be taken before clusters are remapped, since they index the shaped string, not
      // the source.
      u.flags.push_back(glyph_flags(shaped, g.cluster));
      // Substituted clusters point into the substituted text; the table turns them into offsets
      // within the source piece, and `offset` then makes them offsets in the whole text.
      if (table != nullptr && g.cluster < table->size()) g.cluster = (*table)[g.cluster];
      g.cluster = static_cast<std::uint32_t>(g.cluster + offset);
    }
    u.glyphs = std::move(run.glyphs);
    out.push_back(std::move(u));
  }
  return {};
}

// Returns a reference so callers can change the advance along the line's direction: y in vertical
// text, x otherwise.
float& along(PlacedGlyph& g, bool vertical) { return vertical ? g.y_advance : g.x_advance; }
float along(const ShapedRun& r, bool vertical) { return vertical ? r.y_advance : r.x_advance; }

// Recomputes a run's totals from its glyphs; needed after any glyph advance changes.
void total(ShapedRun& run) {
  run.x_advance = 0;
  run.y_advance = 0;
  for (const PlacedGlyph& g : run.glyphs) {
    run.x_advance += g.x_advance;
    run.y_advance += g.y_advance;
  }
}

ShapedRun scaled(const UnitRun& u, float size) {
  ShapedRun run;
  run.level = u.level;
  run.glyphs = u.glyphs;
  // Font units to pixels, e.g. 20 / 2048 for DejaVu at 20 px. Glyphs are copied so the unit
  // segment stays reusable for other sizes.
  const float scale = size / u.units_per_em;
  for (PlacedGlyph& g : run.glyphs) {
    g.x_advance *= scale;
    g.y_advance *= scale;
    g.x_offset *= scale;
    g.y_offset *= scale;
  }
  total(run);
  return run;
}

// A glyph of a sub-piece, addressed across its runs.
struct GlyphRef {
  std::size_t run;
  std::size_t glyph;
};

// Exclamation and question marks set together: groups of 2 or 3 marks whose glyphs all have ink.
void set_mark_groups(std::vector<ShapedRun>& runs, const std::vector<const UnitRun*>& units, std::size_t first,
                     const SizeSettings& s, InkCache& ink) {
  // The sub-piece's glyphs are flattened in order so one group may cross run boundaries; `units`
  // is parallel to `runs` and supplies each glyph's flags.
  std::vector<GlyphRef> order;
  for (std::size_t r = first; r < runs.size(); ++r) {
    for (std::size_t g = 0; g < runs[r].glyphs.size(); ++g) order.push_back({r, g});
  }
  auto is_mark = [&](const GlyphRef& ref) { return (units[ref.run]->flags[ref.glyph] & kMark) != 0; };
  // The gap between grouped marks is 4% of the size, e.g. 1.6 px at 40 px.
  const float gap = 0.04f * s.font_size;
  for (std::size_t i = 0; i < order.size();) {
    if (!is_mark(order[i])) {
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (n < 3 && i + n < order.size() && is_mark(order[i + n])) ++n;
    if (n >= 2) {
      std::vector<text::InkBox> boxes;
      for (std::size_t k = 0; k < n; ++k) {
        const PlacedGlyph& g = runs[order[i + k].run].glyphs[order[i + k].glyph];
        std::optional<text::InkBox> box = g.face ? ink.ink_box(*g.face, g.glyph_id, s.font_size) : std::nullopt;
        // If any mark lacks an ink box the group is left as shaped, though i still skips all n
        // marks.
        if (!box) break;
        boxes.push_back(*box);
      }
      if (boxes.size() == n) {
        auto glyph = [&](std::size_t k) -> PlacedGlyph& { return runs[order[i + k].run].glyphs[order[i + k].glyph]; };
        if (s.vertical) {
          float cell = s.font_size;
          float widths = 0;
          for (std::size_t k = 0; k < n; ++k) {
            cell = std::fmax(cell, std::fabs(glyph(k).y_advance));
            widths += boxes[k].max_x - boxes[k].min_x;
          }
          // The group's ink plus gaps is centred on the column's axis by starting at minus half
          // its width.
          const float all = widths + gap * static_cast<float>(n - 1);
          float x = -all / 2;
          for (std::size_t k = 0; k < n; ++k) {
            PlacedGlyph& g = glyph(k);
            g.x_offset = x - boxes[k].min_x;
            // Centres each mark's ink vertically in the cell, y growing downward from the pen as
            // the negative offsets imply.
            g.y_offset = -cell / 2 - (boxes[k].min_y + boxes[k].max_y) / 2;
            g.x_advance = 0;
            // Only the last mark advances, by one whole cell, so the group occupies a single cell.
            g.y_advance = k + 1 == n ? -cell : 0;
            x += (boxes[k].max_x - boxes[k].min_x) + gap;
          }
        } else {
          for (std::size_t k = 0; k < n; ++k) {
            PlacedGlyph& g = glyph(k);
            const float w = boxes[k].max_x - boxes[k].min_x;
            // Horizontally each mark's ink starts at its pen position, and every advance but the
            // last is its ink width plus the gap.
            g.x_offset = -boxes[k].min_x;
            if (k + 1 < n) {
              g.x_advance = w + gap;
            } else {
              // Letter spacing was already added to the last mark's advance in size_segment and is
              // lost when it is rewritten, so it is added again here.
              g.x_advance = std::signbit(w) ? w - s.letter_spacing_px : w + s.letter_spacing_px;
            }
          }
        }
      }
    }
    i += n;
  }
}

}  // namespace

// Converts to UTF-16 for ICU, recording each unit's character start; both halves of a surrogate
// pair share one start. Any ICU failure or oversized input leaves every byte at level 0.
std::vector<std::uint8_t> bidi_levels(std::string_view text) {
  std::vector<std::uint8_t> levels(text.size(), 0);
  if (text.empty()) return levels;
  std::u16string units;
  std::vector<std::size_t> starts;  // byte offset of each unit's character
  units.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t cp = utf8::decode(text, pos);
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      starts.push_back(at);
      starts.push_back(at);
    } else {
      units.push_back(static_cast<char16_t>(cp));
      starts.push_back(at);
    }
  }
  // ICU takes lengths as int32_t; longer texts keep all-zero levels rather than being truncated.
  if (units.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return levels;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, BidiDeleter> bidi(ubidi_openSized(static_cast<int32_t>(units.size()), 0, &err));
  if (U_FAILURE(err)) return levels;
  ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), UBIDI_LTR,
                nullptr, &err);
  if (U_FAILURE(err)) return levels;
  const UBiDiLevel* per_unit = ubidi_getLevels(bidi.get(), &err);
  if (U_FAILURE(err) || per_unit == nullptr) return levels;
  // Spreads each unit's level over its character's bytes; for a surrogate pair the first unit's
  // range is empty, so the second unit's level covers the character.
  for (std::size_t u = 0; u < units.size(); ++u) {
    const std::size_t start = starts[u];
    const std::size_t end = u + 1 < units.size() ? starts[u + 1] : text.size();
    for (std::size_t b = start; b < end; ++b) levels[b] = per_unit[u];
  }
  return levels;
}

// ASCII and fullwidth "!" and "?" map directly; other ASCII has no mark form, and any other
// character maps only if its NFKD decomposition is exactly "!" or "?", such as U+FE57. The
// normalizer is fetched once and shared by all later calls.
std::optional<char32_t> fullwidth_mark(char32_t cp) {
  if (cp == U'!' || cp == 0xFF01) return 0xFF01;
  if (cp == U'?' || cp == 0xFF1F) return 0xFF1F;
  if (cp < 0x80) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  static const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  if (nfkd == nullptr) return std::nullopt;
  icu::UnicodeString d;
  if (!nfkd->getDecomposition(static_cast<UChar32>(cp), d) || d.length() != 1) return std::nullopt;
  if (d.charAt(0) == u'!') return 0xFF01;
  if (d.charAt(0) == u'?') return 0xFF1F;
  return std::nullopt;
}

std::optional<Substitution> substitute(std::string_view piece, bool vertical, bool cjk_text) {
  // A first pass only looks for a change, so unchanged pieces return nullopt without building a
  // copy.
  if (!vertical && !cjk_text) return std::nullopt;
  bool changes = false;
  for (std::size_t pos = 0; pos < piece.size() && !changes;) {
    changes = substituted(utf8::decode(piece, pos), vertical, cjk_text).has_value();
  }
  if (!changes) return std::nullopt;
  Substitution out;
  out.text.reserve(piece.size() + 8);
  out.source.reserve(piece.size() + 8);
  for (std::size_t pos = 0; pos < piece.size();) {
    const std::size_t at = pos;
    const char32_t cp = utf8::decode(piece, pos);
    const std::optional<char32_t> to = substituted(cp, vertical, cjk_text);
    if (to) {
      utf8::append(out.text, *to);
    } else {
      out.text.append(piece.substr(at, pos - at));
    }
    // One entry per output byte, each holding the source offset of the character it came from:
    // "a—%" gives nine entries 0,0,0,1,1,1,4,4,4.
    out.source.resize(out.text.size(), static_cast<std::uint32_t>(at));
  }
  return out;
}

float break_penalty(std::string_view text, std::uint64_t limit) {
  // `before` is the text up to the break without trailing whitespace, `next` the text after it
  // without leading whitespace. Sentence ends give 0, clause punctuation 20, a conjunction next
  // 40, an article or preposition last 300, anything else 100.
  const std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(limit, text.size()));
  const std::string_view before = text.substr(0, trim_end(text.substr(0, cut)));
  std::string_view next = text.substr(cut);
  next.remove_prefix(trim_start(next));
  if (!before.empty()) {
    const char32_t last = char_at(before, char_start_before(before, before.size()));
    switch (last) {
      case U'.': case U'!': case U'?': case 0x2026: case 0x203C: case 0x2047: case 0x2048: case 0x2049: return 0;
      case U',': case U':': case U';': case 0x2013: case 0x2014: return 20;
      default: break;
    }
  }
  std::string lead;
  // Only the leading ASCII letters of the next word are kept, lowercased, so "But," still matches
  // "but".
  for (char c : next) {
    if (!is_ascii_letter(static_cast<unsigned char>(c))) break;
    lead.push_back(ascii_lower(c));
  }
  for (std::string_view w : {"or", "so", "and", "but", "then", "while", "because", "although"}) {
    if (lead == w) return 40;
  }
  // The last field of `before` split at every character that is not an ASCII letter, one empty field at
  // the very end dropped.
  std::size_t end = before.size();
  if (end > 0 && !is_ascii_letter(static_cast<unsigned char>(before[end - 1]))) end = char_start_before(before, end);
  std::size_t begin = end;
  while (begin > 0 && is_ascii_letter(static_cast<unsigned char>(before[begin - 1]))) --begin;
  std::string word;
  for (std::size_t i = begin; i < end; ++i) word.push_back(ascii_lower(before[i]));
  // `before` must be non-empty for the 300 case; an empty word from a non-letter ending falls
  // through to 100.
  if (!before.empty() && !word.empty()) {
    for (std::string_view w : {"a", "an", "to", "of", "in", "on", "at", "the", "for", "with", "from"}) {
      if (word == w) return 300;
    }
  }
  return 100;
}

LayoutResult<std::vector<UnitSegment>> shape_segments(std::string_view text,
                                                      std::span<const ::lurafe::text::segment::BreakSegment> segments,
                                                      std::span<const std::uint8_t> levels,
                                                      std::span<const fonts::ResolvedFace> faces,
                                                      const ShapeSettings& settings) {
  std::vector<UnitSegment> out;
  out.reserve(segments.size());
  ::lurafe::text::ShapingOptions options;
  options.font_units = true;
  options.script = settings.script;
  if (settings.vertical) {
    options.features.push_back(::lurafe::text::FeatureSetting{HB_TAG('v', 'e', 'r', 't'), 1});
    options.features.push_back(::lurafe::text::FeatureSetting{HB_TAG('v', 'r', 't', '2'), 1});
  }
  for (const ::lurafe::text::segment::BreakSegment& seg : segments) {
    UnitSegment u;
    u.start = seg.start;
    u.end = seg.content_end;
    u.limit = seg.end;
    u.mandatory = seg.mandatory;
    std::uint32_t piece = 0;
    // A sub-piece ends where the level changes or at content_end, advancing by whole characters
    // and clamping at content_end; `piece` numbers sub-pieces so size_segment sizes their runs
    // together.
    for (std::size_t pos = seg.start; pos < seg.content_end; ++piece) {
      const std::uint8_t level = levels[pos];
      std::size_t stop = pos;
      while (stop < seg.content_end) {
        if (levels[stop] != level) break;
        std::size_t next = stop;
        utf8::decode(text, next);
        stop = std::min(next, seg.content_end);
      }
      const std::string_view sub = text.substr(pos, stop - pos);
      // Vertical text is always shaped top to bottom; otherwise an odd level is right to left.
      options.direction = settings.vertical ? ::lurafe::text::Direction::TopToBottom
                          : (level & 1) != 0 ? ::lurafe::text::Direction::RightToLeft
                                             : ::lurafe::text::Direction::LeftToRight;
      std::optional<Substitution> substitution = substitute(sub, settings.vertical, settings.cjk_text);
      const std::string_view shaped = substitution ? std::string_view(substitution->text) : sub;
      // Clusters are offset by `pos`, making them byte offsets in the whole text.
      if (auto r = shape_units(shaped, substitution ? &substitution->source : nullptr, pos, faces, options, level, piece,
                               u.runs);
          !r) {
        return unexpected(std::move(r).error());
      }
      pos = stop;
    }
    if (seg.hyphen) {
      // The hyphen takes the last run's level for its direction and, with cluster offset
      // content_end, sits just after the segment's content.
      const std::uint8_t level = u.runs.empty() ? 0 : u.runs.back().level;
      ::lurafe::text::ShapingOptions hyphen = options;
      hyphen.direction = (level & 1) != 0 ? ::lurafe::text::Direction::RightToLeft : ::lurafe::text::Direction::LeftToRight;
      std::vector<UnitRun> runs;
      if (auto r = shape_units("-", nullptr, seg.content_end, faces, hyphen, level, 0, runs); !r) {
        return unexpected(std::move(r).error());
      }
      u.hyphen = std::move(runs);
    }
    // trailing_start is the byte where the segment's trailing whitespace begins, content_end if
    // there is none.
    u.trailing_start = seg.start + trim_end(text.substr(seg.start, seg.content_end - seg.start));
    // Penalties are computed only when the layout follows a shape; otherwise they stay at the
    // default.
    if (settings.with_shape) u.penalty = break_penalty(text, seg.end);
    out.push_back(std::move(u));
  }
  return out;
}

LayoutSegment size_segment(const UnitSegment& segment, const SizeSettings& s, InkCache& ink) {
  LayoutSegment out;
  out.start = segment.start;
  out.end = segment.end;
  out.trailing_start = segment.trailing_start;
  out.limit = segment.limit;
  out.penalty = segment.penalty;
  out.mandatory = segment.mandatory;
  out.runs.reserve(segment.runs.size());
  // Skips the per-glyph pass entirely when no spacing is set.
  const bool spacing = s.letter_spacing_px != 0 || s.word_spacing != 0;
  std::vector<const UnitRun*> units;  // parallel to out.runs
  for (std::size_t r = 0; r < segment.runs.size();) {
    // One sub-piece: its runs are sized together, since its exclamation groups may span them.
    const std::size_t first = out.runs.size();
    const std::uint32_t piece = segment.runs[r].piece;
    for (; r < segment.runs.size() && segment.runs[r].piece == piece; ++r) {
      const UnitRun& unit = segment.runs[r];
      ShapedRun run = scaled(unit, s.font_size);
      if (spacing) {
        for (std::size_t g = 0; g < run.glyphs.size(); ++g) {
          const float extra =
              (unit.flags[g] & kWhiteSpace) != 0 ? s.letter_spacing_px + s.word_spacing : s.letter_spacing_px;
          float& adv = along(run.glyphs[g], s.vertical);
          // The extra is added away from zero, so negative advances (vertical, or right-to-left)
          // grow too: -20 with 2 px becomes -22.
          adv = std::signbit(adv) ? adv - extra : adv + extra;
        }
      }
      if (s.vertical && s.center_punctuation) {
        for (std::size_t g = 0; g < run.glyphs.size(); ++g) {
          if ((unit.flags[g] & kPunctuation) == 0) continue;
          PlacedGlyph& glyph = run.glyphs[g];
          if (glyph.face == nullptr) continue;
          std::optional<text::InkBox> box = ink.ink_box(*glyph.face, glyph.glyph_id, s.font_size);
          if (!box) continue;
          // Centres the punctuation's ink horizontally on the column axis and vertically in half
          // its advance.
          glyph.x_offset = -(box->min_x + box->max_x) / 2;
          glyph.y_offset = glyph.y_advance / 2 - (box->min_y + box->max_y) / 2;
        }
      }
      out.runs.push_back(std::move(run));
      units.push_back(&unit);
    }
    // Grouping runs after spacing and centring, so it overrides those values for grouped marks.
    if (s.cjk_text) set_mark_groups(out.runs, units, first, s, ink);
    // Totals are recomputed after grouping changed advances; the segment width sums absolute
    // advances along the line.
    for (std::size_t k = first; k < out.runs.size(); ++k) {
      total(out.runs[k]);
      out.width += std::fabs(along(out.runs[k], s.vertical));
    }
  }
  if (segment.hyphen) {
    HyphenGlyphs hyphen;
    for (const UnitRun& unit : *segment.hyphen) {
      hyphen.runs.push_back(scaled(unit, s.font_size));
      // The hyphen's width is measured along x only.
      hyphen.width += std::fabs(hyphen.runs.back().x_advance);
    }
    out.hyphen = std::move(hyphen);
  }
  for (const ShapedRun& run : out.runs) {
    for (const PlacedGlyph& g : run.glyphs) {
      // Glyphs whose source cluster falls in the trailing whitespace make up its width, which the
      // breaker can discount at a line end.
      if (g.cluster >= segment.trailing_start) out.trailing_width += std::fabs(s.vertical ? g.y_advance : g.x_advance);
    }
  }
  return out;
}

}  // namespace lurafe::render::layout
