// Line breaking, hyphenation, scripts and grapheme clusters over arbitrary text (recognised and translated
// text comes from outside): segments cover the text in order without gaps; clusters rise to its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/line_break.h"
#include "text/script.h"
#include "text/shape.h"

using namespace lurafe::text;


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  segment::LineBreaker breaker;
  if (size > 0 && (data[0] & 1)) breaker = {segment::HyphenationLanguage::En, 3, 1, 1};
  auto segments = segment::line_breaks(breaker, text);
  std::size_t at = 0;
  for (const auto& s : segments) {
    if (s.start != at || s.start > s.content_end || s.content_end > s.end || s.end > size) std::abort();
    if (s.hyphen && (s.mandatory || s.content_end != s.end)) std::abort();
    at = s.end;
  }
  if (at != size) std::abort();
  auto clusters = shape::collect_shaping_runs(text);
  if (!text.empty() && (clusters.empty() || clusters.front() != 0 || clusters.back() != size)) std::abort();
  for (std::size_t i = 1; i < clusters.size(); ++i) {
    if (clusters[i] <= clusters[i - 1]) std::abort();
  }
  (void)segment::text_scripts(text);
  (void)segment::first_strong_script(text, false);
  (void)segment::choose_writing_mode(text, 10, 20, std::nullopt, std::nullopt);
  return 0;
}
