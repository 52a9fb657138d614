// Line-break opportunities and the segments between them: UAX #14 with strict line breaking, Korean words
// kept whole, Chinese broken only between dictionary words (when no kana or Hangul occurs), and, on
// request, words split at the hyphenation points of their language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lurafe::text::segment {

// The languages that have hyphenation patterns, by ISO 639-1 code; nb, nn and no share Norwegian.
enum class HyphenationLanguage : std::uint8_t {
  Af, As, Be, Bg, Bn, Ca, Cs, Da, De, El, En, Es, Et, Fi, Fr, Gl, Gu, Hi, Hr, Hu, Is, It, Ka, Kn, Ku, La,
  Lt, Ml, Mn, Mr, Norwegian, Nl, Or, Pa, Pl, Pt, Ru, Sa, Sk, Sl, Sq, Sr, Sv, Ta, Te, Tk, Tr, Uk,
};

// The settings of one layout pass. The line segmenters themselves are kept per thread.
struct LineBreaker {
  std::optional<HyphenationLanguage> hyphenation_language;
  std::size_t min_word_length = 5;  // characters a word core needs to be hyphenated
  std::size_t left_min = 2;         // characters kept before the first hyphenation point
  std::size_t right_min = 2;        // characters kept after the last one
};

struct BreakOpportunity {
  std::size_t position = 0;  // byte offset, on a character boundary
  bool mandatory = false;
  bool operator==(const BreakOpportunity&) const = default;
};

// [start, content_end) is drawn; [content_end, end) is the line terminator; the next segment starts at end.
struct BreakSegment {
  std::size_t start = 0;
  std::size_t content_end = 0;
  std::size_t end = 0;
  bool mandatory = false;  // the break at `end` is mandatory
  bool hyphen = false;     // a line ending at `end` shows a hyphen
  bool operator==(const BreakSegment&) const = default;
};

// A line segmenter running over one text (the calling thread's, reset to the text).
class LineSegmenter {
 public:
  LineSegmenter(std::string_view text, bool keep_all);
  ~LineSegmenter();
  LineSegmenter(const LineSegmenter&) = delete;
  LineSegmenter& operator=(const LineSegmenter&) = delete;

 private:
  friend std::optional<BreakOpportunity> next_line_break(LineSegmenter& segmenter);
  struct State;
  State* state_;
};

// The segments of the text in order, covering it from 0 to its length; none for the empty text.
std::vector<BreakSegment> line_breaks(const LineBreaker& breaker, std::string_view text);

// The next opportunity (0 first, the text's length last); mandatory when the character before it has
// the line-break class BK, CR, LF or NL.
std::optional<BreakOpportunity> next_line_break(LineSegmenter& segmenter);
std::vector<BreakOpportunity> collect_break_opportunities(LineSegmenter& segmenter);

// The byte ranges of the dictionary words of the text that hold a Han or Bopomofo character.
std::vector<std::pair<std::size_t, std::size_t>> han_word_ranges(std::string_view text);

// Moves end back over trailing LF, CR, NEL, LS and PS (never below start).
std::size_t trim_break_end(std::string_view text, std::size_t start, std::size_t end);

// One segment per pair of consecutive opportunities, each passed through hyphenate_word.
std::vector<BreakSegment> collect_segments(const LineBreaker& breaker, std::string_view text,
                                           const std::vector<BreakOpportunity>& opportunities);

// The segment split at the hyphenation points of its word, or the segment alone.
std::vector<BreakSegment> hyphenate_word(const LineBreaker& breaker, std::string_view text,
                                         const BreakSegment& segment);

// The syllables of a lower-cased word (character counts) by the language's patterns; the whole word
// as one syllable when the language has no embedded patterns.
std::vector<std::size_t> collect_hyphenation_points(HyphenationLanguage language, std::u32string_view word,
                                                    std::size_t left_min, std::size_t right_min);

// The primary subtag of a language tag as a pattern language, or none.
std::optional<HyphenationLanguage> hyphenation_language(std::string_view tag);

}  // namespace lurafe::text::segment
