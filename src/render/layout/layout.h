// Text layout and size fitting. `layout_text` lays one text out at one font size: segments are shaped
// (once per text and segmentation, in font units), broken into lines or, in vertical writing, columns that
// follow the bubble outline when there is one, placed, justified and aligned; the result is every line's
// glyphs with the size of the ink block and whether the text overflowed its box. `fit_text_size` searches
// the largest size at which the text fits, laying it out once per trial size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "render/layout/breaking.h"
#include "render/layout/ink.h"
#include "render/layout/segments.h"
#include "render/layout/types.h"
#include "text/line_break.h"

namespace lurafe::render::layout {

// What the layouts of one text share within one fit: its bidi levels and script, the shaped segments of
// each segmentation (with and without hyphenation points), and the glyph ink of every face. Only for
// layouts of the same text and request.
class LayoutCache {
 public:
  InkCache ink;

  // Shaped segments for the segmentation; shaped on first use.
  LayoutResult<const std::vector<UnitSegment>*> segments(const LayoutRequest& request, std::string_view text,
                                                         const text::segment::LineBreaker& breaker);
  std::uint64_t shapings() const { return shapings_; }
  // The shape's outline in bands, made once for every trial of the fit.
  const OutlineBands& bands(const TextShape& shape, bool vertical);

 private:
  using Key = std::tuple<std::optional<text::segment::HyphenationLanguage>, std::size_t, std::size_t, std::size_t>;
  bool prepared_ = false;
  std::vector<std::uint8_t> levels_;
  std::optional<hb_script_t> script_;
  std::map<Key, std::vector<UnitSegment>> shaped_;
  std::uint64_t shapings_ = 0;
  std::optional<OutlineBands> bands_;
};

// The hyphenation settings a layout hands to the segmentation: a language only for horizontal text with a
// mode other than Never and a known language; the minimums before and after a hyphen by language.
text::segment::LineBreaker hyphenation_settings(const LayoutRequest& request, HyphenationMode mode);

// One layout at one size; `mode` stands in for the request's hyphenation mode.
LayoutResult<LaidOutText> layout_text(const LayoutRequest& request, std::string_view text, float font_size);
LayoutResult<LaidOutText> layout_text(const LayoutRequest& request, std::string_view text, float font_size,
                                      HyphenationMode mode, LayoutCache& cache);

struct FitStats {
  std::size_t layouts = 0;  // trial layouts made
};

// One trial: the layout at a size with a hyphenation mode.
using TrialLayout = std::function<LayoutResult<LaidOutText>(float size, HyphenationMode mode)>;

// The size search over any trial function (the request gives bounds, shape and mode).
LayoutResult<LaidOutText> fit_text_size_with(const LayoutRequest& request, const TrialLayout& trial);

// The layout at the fixed size, or at the largest size that fits (within the search's steps).
LayoutResult<LaidOutText> fit_text_size(const LayoutRequest& request, std::string_view text, FitStats* stats = nullptr);

// Whether a layout fits the request's box: no overflow and the block within max_width and max_height + ε.
bool layout_fits(const LayoutRequest& request, const LaidOutText& layout);

}  // namespace lurafe::render::layout
