/*
 * Maps each hyphenation language to the bytes of its pattern file linked into the program, bounded
 * by a start and an end symbol per language; only en, es, pt, fr, it and de have such symbols, and
 * every other language gets an empty span.
 */
#include "text/hyphen_patterns.h"

// Symbols of the pattern files assembled in (see CMakeLists.txt).
extern "C" {
// Declares the pair of symbols bounding one language's pattern bytes; span_of takes end minus
// start as the size, so end lies one past the last byte.
#define LURAFE_PATTERN(name) \
  extern const std::uint8_t lurafe_hyph_##name##_start[]; \
  extern const std::uint8_t lurafe_hyph_##name##_end[];
LURAFE_PATTERN(en)
LURAFE_PATTERN(es)
LURAFE_PATTERN(pt)
LURAFE_PATTERN(fr)
LURAFE_PATTERN(it)
LURAFE_PATTERN(de)
#undef LURAFE_PATTERN
}

namespace lurafe::text::segment {

namespace {
std::span<const std::uint8_t> span_of(const std::uint8_t* start, const std::uint8_t* end) noexcept {
  return {start, static_cast<std::size_t>(end - start)};
}
}  // namespace

std::span<const std::uint8_t> embedded_hyphen_patterns(HyphenationLanguage language) noexcept {
  switch (language) {
    case HyphenationLanguage::En: return span_of(lurafe_hyph_en_start, lurafe_hyph_en_end);
    case HyphenationLanguage::Es: return span_of(lurafe_hyph_es_start, lurafe_hyph_es_end);
    case HyphenationLanguage::Pt: return span_of(lurafe_hyph_pt_start, lurafe_hyph_pt_end);
    case HyphenationLanguage::Fr: return span_of(lurafe_hyph_fr_start, lurafe_hyph_fr_end);
    case HyphenationLanguage::It: return span_of(lurafe_hyph_it_start, lurafe_hyph_it_end);
    case HyphenationLanguage::De: return span_of(lurafe_hyph_de_start, lurafe_hyph_de_end);
    default: return {};
  }
}

}  // namespace lurafe::text::segment
