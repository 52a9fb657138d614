/*
 * Finds line-break opportunities with an ICU strict line iterator over a UTF-16 copy of the text,
 * maps them back to UTF-8 byte offsets and turns consecutive ones into segments. line_breaks scans
 * the scripts and opens a LineSegmenter, which is keep-all when any Hangul occurs. It then drops
 * opportunities inside Han dictionary words and passes the rest to collect_segments, which may
 * split segments with libhyphen patterns loaded once per language. ICU iterators are kept per
 * thread; while a segmenter borrows the thread's line iterator, another segmenter on that thread
 * builds its own.
 */
#include "text/line_break.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <hyphen.h>
#if defined(__SANITIZE_ADDRESS__)
#define LURAFE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LURAFE_LEAK_CHECKED 1
#endif
#endif
#if defined(LURAFE_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "base/utf8.h"
#include "text/hyphen_patterns.h"
#include "text/script.h"

namespace lurafe::text::segment {

namespace {

// The character ending just before `pos` and where it starts.
char32_t previous_char(std::string_view text, std::size_t pos, std::size_t* start) noexcept {
  // Walks back at most four bytes to the first one that is not a continuation byte (10xxxxxx); for
  // "é" (C3 A9) ending at 2 it stops at 0.
  std::size_t s = pos;
  int steps = 0;
  while (s > 0 && steps < 4) {
    --s;
    ++steps;
    if ((static_cast<unsigned char>(text[s]) & 0xC0) != 0x80) break;
  }
  std::size_t p = s;
  char32_t cp = utf8::decode(text, p);
  if (p != pos) {  // not a well-formed sequence ending at pos: the last byte stands alone
    s = pos - 1;
    cp = 0xFFFD;
  }
  if (start) *start = s;
  return cp;
}

// The text in UTF-16 (what ICU's iterators run fastest on) with the UTF-8 offset of every unit and of
// the end; invalid UTF-8 stands as U+FFFD for its byte.
struct Utf16Text {
  // utext points into this buffer, so it must not grow after construction, and the type cannot be
  // copied.
  std::u16string units;
  // One entry per UTF-16 unit plus one for the end, so a boundary at units.size() maps to
  // text.size(); both units of a surrogate pair map to their code point's start, e.g. "a😀" gives
  // 0, 1, 1, 5.
  std::vector<std::size_t> offsets;
  UText utext = UTEXT_INITIALIZER;

  explicit Utf16Text(std::string_view text) {
    units.reserve(text.size());
    offsets.reserve(text.size() + 1);
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t at = pos;
      char32_t cp = utf8::decode(text, pos);
      if (cp >= 0x10000) {
        units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        offsets.push_back(at);
        offsets.push_back(at);
      } else {
        units.push_back(static_cast<char16_t>(cp));
        offsets.push_back(at);
      }
    }
    offsets.push_back(text.size());
    UErrorCode err = U_ZERO_ERROR;
    utext_openUChars(&utext, reinterpret_cast<const UChar*>(units.data()), static_cast<int64_t>(units.size()), &err);
  }
  ~Utf16Text() { utext_close(&utext); }
  Utf16Text(const Utf16Text&) = delete;
  Utf16Text& operator=(const Utf16Text&) = delete;

  std::size_t offset(int32_t unit) const { return offsets[static_cast<std::size_t>(unit)]; }
};

// Points the iterator at no text, so it keeps no pointer into one that goes away.
void detach(icu::BreakIterator& it) {
  static const UChar kNothing[1] = {0};
  UText empty = UTEXT_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  // Setting an empty UText drops the iterator's reference to the previous text, whose Utf16Text is
  // about to be destroyed while the iterator lives on.
  utext_openUChars(&empty, kNothing, 0, &err);
  it.setText(&empty, err);
  utext_close(&empty);
}

int line_class(char32_t cp) noexcept {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK);
}

// A form feed or vertical tab has class BK, so it forces a break too, though trim_break_end leaves
// it in the content.
bool is_mandatory_class(int lb) noexcept {
  return lb == U_LB_MANDATORY_BREAK || lb == U_LB_CARRIAGE_RETURN || lb == U_LB_LINE_FEED ||
         lb == U_LB_NEXT_LINE;
}

// Classes between which keep-all forbids a break: letters, digits, ideographs and Hangul.
bool is_keep_all_class(int lb) noexcept {
  // A break is skipped only when both sides fall in this set: "한국어 문장" keeps the break after the
  // space (class SP) but loses those between syllables.
  switch (lb) {
    case U_LB_AMBIGUOUS: case U_LB_ALPHABETIC: case U_LB_IDEOGRAPHIC: case U_LB_NUMERIC: case U_LB_HYPHEN:
    case U_LB_H2: case U_LB_H3: case U_LB_JL: case U_LB_JV: case U_LB_JT: case U_LB_CONDITIONAL_JAPANESE_STARTER:
      return true;
    default:
      return false;
  }
}

// Line and word iterators of the calling thread. Building one compiles its rules, which costs more than
// shaping a line, so each thread keeps one and resets it to every new text.
struct ThreadIterators {
  std::unique_ptr<icu::BreakIterator> line;
  std::unique_ptr<icu::BreakIterator> word;
  // Set while a LineSegmenter borrows `line` and cleared by its destructor; `word` needs no flag,
  // as han_word_ranges uses it within one call.
  bool line_in_use = false;
};

ThreadIterators& thread_iterators() {
  thread_local ThreadIterators iterators;
  return iterators;
}

std::unique_ptr<icu::BreakIterator> make_line_iterator() {
  UErrorCode err = U_ZERO_ERROR;
  // Strict breaking keeps small kana and the prolonged sound mark from starting a line; on failure
  // the result is null, and segmenters fall back to the text's two ends.
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale("en@lb=strict"), err));
  if (U_FAILURE(err)) it.reset();
  return it;
}

}  // namespace

struct LineSegmenter::State {
  explicit State(std::string_view t) : text(t), utf16(t) {}
  std::string_view text;
  bool keep_all = false;
  Utf16Text utf16;
  icu::BreakIterator* iterator = nullptr;      // the thread's, or `own`
  std::unique_ptr<icu::BreakIterator> own;     // when the thread's is busy with another text
  bool borrowed = false;
  // started picks first() on the first call and next() afterwards; done latches at DONE or after
  // the fallback yields the text's end.
  bool started = false;
  bool done = false;
};

// Borrows the thread's line iterator unless another segmenter on this thread holds it, building it
// on first use; otherwise builds a private one. A failed setText clears iterator, leaving only the
// text's ends, while borrowed still lets the destructor release the thread's iterator.
LineSegmenter::LineSegmenter(std::string_view text, bool keep_all) : state_(new State(text)) {
  state_->keep_all = keep_all;
  ThreadIterators& tls = thread_iterators();
  if (!tls.line_in_use) {
    if (!tls.line) tls.line = make_line_iterator();
    if (tls.line) {
      state_->iterator = tls.line.get();
      state_->borrowed = true;
      tls.line_in_use = true;
    }
  }
  if (!state_->iterator) {
    state_->own = make_line_iterator();
    state_->iterator = state_->own.get();
  }
  UErrorCode err = U_ZERO_ERROR;
  if (state_->iterator) state_->iterator->setText(&state_->utf16.utext, err);
  if (U_FAILURE(err)) state_->iterator = nullptr;
}

// Detaches first: the State's Utf16Text is freed with it, while a borrowed iterator stays on the
// thread.
LineSegmenter::~LineSegmenter() {
  if (state_->iterator) detach(*state_->iterator);
  if (state_->borrowed) thread_iterators().line_in_use = false;
  delete state_;
}

std::optional<BreakOpportunity> next_line_break(LineSegmenter& segmenter) {
  LineSegmenter::State& s = *segmenter.state_;
  std::string_view text = s.text;
  while (!s.done) {
    std::size_t position;
    if (s.iterator) {
      int32_t p = s.started ? s.iterator->next() : s.iterator->first();
      if (p == icu::BreakIterator::DONE) {
        s.done = true;
        break;
      }
      position = s.utf16.offset(p);
    } else {
      // Without a segmenter (its data failed to load) only the text's ends are opportunities.
      position = s.started ? text.size() : 0;
      if (s.started || text.empty()) s.done = true;
    }
    s.started = true;
    // Position 0 has no character before it, so nothing is classified.
    if (position == 0) return BreakOpportunity{0, false};
    std::size_t before_start = 0;
    char32_t before = previous_char(text, position, &before_start);
    int lb = line_class(before);
    bool mandatory = is_mandatory_class(lb);
    // Keep-all never removes a mandatory break or the break at the text's end, which the last
    // segment needs as its end.
    if (s.keep_all && !mandatory && position < text.size()) {
      // A combining mark or joiner takes the class of the character it is attached to.
      while ((lb == U_LB_COMBINING_MARK || lb == U_LB_ZWJ) && before_start > 0) {
        before = previous_char(text, before_start, &before_start);
        lb = line_class(before);
      }
      std::size_t after_pos = position;
      int after = line_class(utf8::decode(text, after_pos));
      if (is_keep_all_class(lb) && is_keep_all_class(after)) continue;
    }
    return BreakOpportunity{position, mandatory};
  }
  return std::nullopt;
}

std::vector<BreakOpportunity> collect_break_opportunities(LineSegmenter& segmenter) {
  std::vector<BreakOpportunity> out;
  while (auto b = next_line_break(segmenter)) out.push_back(*b);
  return out;
}

// Builds the thread's Chinese word iterator once; if ICU cannot, the result is empty and
// line_breaks keeps every opportunity.
std::vector<std::pair<std::size_t, std::size_t>> han_word_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  ThreadIterators& tls = thread_iterators();
  if (!tls.word) {
    UErrorCode err = U_ZERO_ERROR;
    tls.word.reset(icu::BreakIterator::createWordInstance(icu::Locale("zh"), err));
    if (U_FAILURE(err)) tls.word.reset();
  }
  if (!tls.word) return out;
  Utf16Text utf16(text);
  UErrorCode err = U_ZERO_ERROR;
  tls.word->setText(&utf16.utext, err);
  if (U_SUCCESS(err)) {
    // a is the previous boundary; [a, b) is kept when any character in it is Han or Bopomofo, and
    // the scan stops at the first one.
    std::size_t a = 0;
    tls.word->first();
    for (int32_t unit = tls.word->next(); unit != icu::BreakIterator::DONE; unit = tls.word->next()) {
      std::size_t b = utf16.offset(unit);
      bool han = false;
      for (std::size_t pos = a; pos < b && !han;) {
        UScriptCode sc = script_of(utf8::decode(text, pos));
        han = sc == USCRIPT_HAN || sc == USCRIPT_BOPOMOFO;
      }
      if (han) out.emplace_back(a, b);
      a = b;
    }
  }
  // Runs even when setText failed, since utf16 dies on return while tls.word lives on.
  detach(*tls.word);
  return out;
}

// For "ab\r\n" with end 4 it drops LF, then CR, and returns 2; a form feed or tab stops the walk,
// and the result is clamped to start.
std::size_t trim_break_end(std::string_view text, std::size_t start, std::size_t end) {
  while (end > start) {
    std::size_t s = 0;
    char32_t cp = previous_char(text, end, &s);
    if (cp != 0x0A && cp != 0x0D && cp != 0x85 && cp != 0x2028 && cp != 0x2029) break;
    end = s < start ? start : s;
  }
  return end;
}

// Segment i spans opportunities i and i + 1 and takes the later one's mandatory flag, so a single
// opportunity gives no segment. For "one\r\ntwo", opportunities 0, 5 (mandatory) and 8 give {0, 3,
// 5} and {5, 8, 8}.
std::vector<BreakSegment> collect_segments(const LineBreaker& breaker, std::string_view text,
                                           const std::vector<BreakOpportunity>& opportunities) {
  std::vector<BreakSegment> out;
  for (std::size_t i = 0; i + 1 < opportunities.size(); ++i) {
    BreakSegment seg;
    seg.start = opportunities[i].position;
    seg.end = opportunities[i + 1].position;
    seg.mandatory = opportunities[i + 1].mandatory;
    seg.content_end = seg.mandatory ? trim_break_end(text, seg.start, seg.end) : seg.end;
    if (!breaker.hyphenation_language || seg.mandatory) {
      out.push_back(seg);  // what hyphenate_word would give back, without its list
      continue;
    }
    for (const BreakSegment& piece : hyphenate_word(breaker, text, seg)) out.push_back(piece);
  }
  return out;
}

std::vector<BreakSegment> line_breaks(const LineBreaker& breaker, std::string_view text) {
  if (text.empty()) return {};
  bool hangul = false;
  bool kana = false;
  bool han = false;
  // Records which of Hangul, kana and Han/Bopomofo occur; any Hangul makes the whole text
  // keep-all.
  for (std::size_t pos = 0; pos < text.size();) {
    UScriptCode sc = script_of(utf8::decode(text, pos));
    hangul = hangul || sc == USCRIPT_HANGUL;
    kana = kana || sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA;
    han = han || sc == USCRIPT_HAN || sc == USCRIPT_BOPOMOFO;
  }
  std::vector<BreakOpportunity> opportunities;
  {
    LineSegmenter segmenter(text, hangul);
    opportunities = collect_break_opportunities(segmenter);
  }
  // Applies only without kana and Hangul: a non-mandatory opportunity strictly inside a Han word
  // is removed. For "我们是学生" (words [0,6), [6,9), [9,15)), opportunities 3 and 12 are removed while
  // 6 and 9 stay. Both lists are sorted, so w only moves forward.
  if (han && !hangul && !kana) {
    auto words = han_word_ranges(text);
    std::vector<BreakOpportunity> kept;
    kept.reserve(opportunities.size());
    std::size_t w = 0;
    for (const BreakOpportunity& b : opportunities) {
      while (w < words.size() && words[w].second <= b.position) ++w;
      bool inside = w < words.size() && words[w].first < b.position && b.position < words[w].second;
      if (b.mandatory || !inside) kept.push_back(b);
    }
    opportunities = std::move(kept);
  }
  return collect_segments(breaker, text, opportunities);
}

namespace {

// Code points below U+00AA other than ASCII letters are never letters here; the rest are checked
// against ICU's Alphabetic property.
bool is_letter(char32_t cp) noexcept {
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return true;
  return cp >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

}  // namespace

// Any condition that rules hyphenation out returns the segment unchanged in a one-element vector;
// mandatory segments and empty content are among them.
std::vector<BreakSegment> hyphenate_word(const LineBreaker& breaker, std::string_view text,
                                         const BreakSegment& segment) {
  std::vector<BreakSegment> whole{segment};
  if (!breaker.hyphenation_language || segment.mandatory || segment.start >= segment.content_end ||
      segment.content_end > text.size()) {
    return whole;
  }
  // The core runs from the first letter to the end of the last one; every character in it must be a letter.
  std::vector<std::size_t> offsets;  // byte offset of each core character, then the core's end
  std::u32string core;
  std::optional<std::size_t> core_start;
  std::size_t core_end = 0;
  bool non_letter_inside = false;
  std::size_t chars_after_last_letter = 0;
  // Non-letters before the first letter are skipped, and those after a letter are only counted,
  // becoming fatal when another letter follows: "hyphenation," keeps its comma, while "don't"
  // stays whole.
  for (std::size_t pos = segment.start; pos < segment.content_end;) {
    std::size_t at = pos;
    char32_t cp = utf8::decode(text, pos);
    bool letter = is_letter(cp);
    if (!core_start) {
      if (!letter) continue;
      core_start = at;
    }
    if (letter) {
      if (chars_after_last_letter > 0) non_letter_inside = true;
      offsets.push_back(at);
      // u_tolower maps one code point to one, which keeps core and offsets aligned.
      core.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
      core_end = pos;
    } else {
      ++chars_after_last_letter;
      continue;
    }
    chars_after_last_letter = 0;
  }
  // min_word_length counts core characters: "(word)" has a 4-character core and stays whole at 5.
  if (!core_start || non_letter_inside || core.size() < breaker.min_word_length) return whole;
  offsets.push_back(core_end);
  std::vector<std::size_t> syllables =
      collect_hyphenation_points(*breaker.hyphenation_language, core, breaker.left_min, breaker.right_min);
  if (syllables.size() < 2) return whole;
  std::vector<BreakSegment> pieces;
  std::size_t char_index = 0;
  std::size_t piece_start = segment.start;
  // Every syllable but the last ends a hyphen piece, and the first piece starts at segment.start
  // with any leading punctuation. For "hyphenation," with syllables 2, 4, 5, the cuts fall at
  // offsets[2] = 2 and offsets[6] = 6.
  for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
    char_index += syllables[i];
    std::size_t piece_end = offsets[char_index];
    pieces.push_back(BreakSegment{piece_start, piece_end, piece_end, false, true});
    piece_start = piece_end;
  }
  // The last piece keeps content_end and end, so trailing punctuation, spaces and the break at end
  // are unchanged.
  pieces.push_back(BreakSegment{piece_start, segment.content_end, segment.end, false, false});
  return pieces;
}

namespace {

// once allows a single load attempt; a failed fmemopen or parse leaves dict null for the rest of
// the process.
struct LoadedPatterns {
  std::once_flag once;
  HyphenDict* dict = nullptr;
};

HyphenDict* patterns_for(HyphenationLanguage language) {
  static LoadedPatterns loaded[64];
  std::span<const std::uint8_t> bytes = embedded_hyphen_patterns(language);
  if (bytes.empty()) return nullptr;
  LoadedPatterns& slot = loaded[static_cast<std::size_t>(language)];
  std::call_once(slot.once, [&] {
    // fmemopen gives libhyphen's file loader a FILE that reads the embedded bytes in place.
    FILE* f = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "r");
    if (!f) return;
    {
#if defined(LURAFE_LEAK_CHECKED)
      // libhyphen drops some of the strings it allocates while parsing the German and French patterns
      // (tools/repro/hyphen_load_leak.c shows it with hnj_hyphen_free); only this one load is exempted.
      __lsan::ScopedDisabler library_loses_memory_while_loading;
#endif
      slot.dict = hnj_hyphen_load_file(f);
    }
    std::fclose(f);
    // The minimums are the caller's; the files' own headers must not raise them.
    for (HyphenDict* d = slot.dict; d; d = d->nextlevel) {
      d->lhmin = 0;
      d->rhmin = 0;
    }
  });
  return slot.dict;
}

}  // namespace

// The syllable lengths always sum to word.size(); a missing dictionary, an empty word, an
// oversized word or a library failure gives the whole word as one syllable.
std::vector<std::size_t> collect_hyphenation_points(HyphenationLanguage language, std::u32string_view word,
                                                    std::size_t left_min, std::size_t right_min) {
  std::vector<std::size_t> whole{word.size()};
  HyphenDict* dict = patterns_for(language);
  if (!dict || word.empty()) return whole;
  std::string bytes;
  for (char32_t cp : word) utf8::append(bytes, cp);
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4)) return whole;
  int size = static_cast<int>(bytes.size());
  std::vector<char> hyphens(bytes.size() + 5, 0);
  char** rep = nullptr;
  int* pos = nullptr;
  int* cut = nullptr;
  // Clamped to 1..1000, so a caller's 0 acts as 1 and the int conversion cannot overflow.
  auto clamp_min = [](std::size_t v) { return static_cast<int>(v < 1 ? 1 : v > 1000 ? 1000 : v); };
  int lmin = clamp_min(left_min);
  int rmin = clamp_min(right_min);
  int failed = hnj_hyphen_hyphenate3(dict, bytes.data(), size, hyphens.data(), nullptr, &rep, &pos, &cut, lmin,
                                     rmin, lmin, rmin);
  std::vector<std::size_t> syllables;
  if (failed == 0) {
    // The points are per character here (the patterns are UTF-8); odd means a break after it.
    std::size_t last = 0;
    // i stops before the last character, so no empty final syllable arises, and marks tied to a
    // replacement are skipped. Odd marks at 1 and 5 of an 11-character word give syllables 2, 4,
    // 5.
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
      bool replacement = rep && rep[i];
      if ((hyphens[i] & 1) && !replacement) {
        syllables.push_back(i + 1 - last);
        last = i + 1;
      }
    }
    syllables.push_back(word.size() - last);
  }
  // Freed on success and failure alike; free of a null pos or cut does nothing.
  if (rep) {
    for (std::size_t i = 0; i < bytes.size(); ++i) std::free(rep[i]);
    std::free(rep);
  }
  std::free(pos);
  std::free(cut);
  return failed == 0 ? syllables : whole;
}

// Takes the subtag before the first '-' or '_', requires exactly two characters and lower-cases
// ASCII: " EN " gives En, while "eng", "-en" and "" give none. Table codes without embedded
// patterns still map, and their words stay whole.
std::optional<HyphenationLanguage> hyphenation_language(std::string_view tag) {
  std::string_view t = utf8::trim_white_space(tag);
  std::size_t cut = t.find_first_of("-_");
  std::string_view primary = cut == std::string_view::npos ? t : t.substr(0, cut);
  if (primary.size() != 2) return std::nullopt;
  char code[3] = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    char c = primary[static_cast<std::size_t>(i)];
    code[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  struct Entry {
    const char* code;
    HyphenationLanguage language;
  };
  using L = HyphenationLanguage;
  static constexpr Entry kCodes[] = {
      {"af", L::Af}, {"as", L::As}, {"be", L::Be}, {"bg", L::Bg}, {"bn", L::Bn}, {"ca", L::Ca},
      {"cs", L::Cs}, {"da", L::Da}, {"de", L::De}, {"el", L::El}, {"en", L::En}, {"es", L::Es},
      {"et", L::Et}, {"fi", L::Fi}, {"fr", L::Fr}, {"gl", L::Gl}, {"gu", L::Gu}, {"hi", L::Hi},
      {"hr", L::Hr}, {"hu", L::Hu}, {"is", L::Is}, {"it", L::It}, {"ka", L::Ka}, {"kn", L::Kn},
      {"ku", L::Ku}, {"la", L::La}, {"lt", L::Lt}, {"ml", L::Ml}, {"mn", L::Mn}, {"mr", L::Mr},
      {"nb", L::Norwegian}, {"nl", L::Nl}, {"nn", L::Norwegian}, {"no", L::Norwegian}, {"or", L::Or},
      {"pa", L::Pa}, {"pl", L::Pl}, {"pt", L::Pt}, {"ru", L::Ru}, {"sa", L::Sa}, {"sk", L::Sk},
      {"sl", L::Sl}, {"sq", L::Sq}, {"sr", L::Sr}, {"sv", L::Sv}, {"ta", L::Ta}, {"te", L::Te},
      {"tk", L::Tk}, {"tr", L::Tr}, {"uk", L::Uk},
  };
  for (const Entry& e : kCodes) {
    if (std::strcmp(e.code, code) == 0) return e.language;
  }
  return std::nullopt;
}

}  // namespace lurafe::text::segment
