/*
 * Measures the lettering of a text block by comparing the page with a text-free copy, then plans
 * how a translation is typeset in its place. split_columns runs analyse_lettering, which masks the
 * removed ink, finds vertical ink columns, decides orientation and picks fill and stroke colours.
 * It then hands that analysis, with the layout inputs, to plan_layout. plan_layout takes one of
 * three paths: Chinese vertical text across the measured columns, English vertical columns
 * replaced by a box grown sideways within the panel, or the block's own box sized from the
 * measured ink. Float comparisons use an IEEE total order, so NaNs sort deterministically.
 */
#include "pipeline/columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/saturate.h"
#include "base/utf8.h"
#include "cloud/context.h"
#include "page/blur.h"
#include "page/morphology.h"
#include "page/typeset.h"

namespace lurafe::columns {

// Default typography for the box at weight 700, with the settings chosen by key and the given
// origin stamped in.
scene::Typography analyse_block(const page::Gray8& page, page::PageRect box, bool in_bubble, std::string_view key,
                                scene::Origin stamp) {
  constexpr std::uint16_t kBlockWeight = 700;
  scene::Typography t = page::typeset::default_typography(page, box, in_bubble,
                                                          cloud::LurafeContext::with_settings(key), kBlockWeight);
  t.origin = std::move(stamp);
  return t;
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kPad = 8;

// IEEE total order on floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_key(float v) {
  std::int32_t i;
  std::memcpy(&i, &v, sizeof i);
  // Negative floats have the sign bit set, so their patterns as signed ints run backwards;
  // flipping the low 31 bits reverses them while keeping them below every non-negative pattern.
  // E.g. -0.0 is INT32_MIN and becomes -1, just under +0's 0.
  return i < 0 ? static_cast<std::int32_t>(i ^ 0x7FFFFFFF) : i;
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// A coordinate made an unsigned pixel index: NaN and negatives 0, truncated, saturating.
std::uint32_t to_index(float v) { return saturating_cast<std::uint32_t>(std::isnan(v) || v < 0 ? 0.0f : v); }

// rnd: halves away from zero.
float rnd(float v) { return std::round(v); }

// Reads a mask placed on the page at (ox, oy). Page coordinates outside the mask count as unset,
// so callers scan page ranges without clipping to the mask.
struct Grid {
  const page::Mask& mask;
  std::uint32_t ox = 0, oy = 0;
  bool set(std::uint32_t x, std::uint32_t y) const {
    if (x < ox || y < oy) return false;
    const std::uint32_t mx = x - ox, my = y - oy;
    return mx < mask.width() && my < mask.height() && mask.at(mx, my) != 0;
  }
};

bool column_has_ink(const Grid& g, std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y)
    if (g.set(x, y)) return true;
  return false;
}
bool row_has_ink(const Grid& g, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  for (std::uint32_t x = x0; x < x1; ++x)
    if (g.set(x, y)) return true;
  return false;
}

// Converts the half-open rectangle [x0,x1) × [y0,y1) to luma with no bounds check, so callers pass
// ranges already clipped to the raster.
page::GrayF32 grey_crop(const page::Rgb8& raster, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                        std::uint32_t y1) {
  page::GrayF32 out(x1 - x0, y1 - y0);
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) out.at(x - x0, y - y0) = grey_of(raster.pixel(x, y));
  return out;
}

// Half the 99th percentile of the differences, capped at 60, and the cap itself when there are
// none. E.g. a 99th percentile of 80 gives 40; one of 150 gives 60.
float threshold_of(std::vector<float> diffs) {
  if (diffs.empty()) return 60.0f;
  return std::min(0.5f * percentile(std::move(diffs), 99.0), 60.0f);
}

// Median width of columns: the element at n / 2 of the widths sorted by the total order.
float median_width(std::span<const Rect> columns) {
  std::vector<float> w;
  for (const Rect& c : columns) w.push_back(c[2] - c[0]);
  std::stable_sort(w.begin(), w.end(), total_less);
  // For an even count this is the upper median: four widths give the third smallest. Callers pass
  // a non-empty span.
  return w[w.size() / 2];
}

// Splits on "\n" (a "\r" before it dropped, no final empty piece) and keeps the lines that are not
// blank; the kept lines are not trimmed.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a "\r" before a found "\n" is stripped; a "\r" ending the last line stays.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::trim_white_space(line).empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Splits at each Unicode white-space code point, so runs of spaces yield no empty words. decode
// advances pos past one code point.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = utf8::decode(text, pos);
    if (utf8::is_white_space(cp)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::size_t non_space_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();)
    if (!utf8::is_white_space(utf8::decode(text, pos))) ++n;
  return n;
}

// Counts code points, not bytes: each loop step is one decode.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) utf8::decode(text, pos);
  return n;
}

bool is_chinese(std::string_view tag) { return tag == "zh-Hans" || tag == "zh-Hant"; }
bool is_english(std::string_view tag) { return tag.size() >= 2 && tag.substr(0, 2) == "en"; }

scene::Color colour(Colour c) { return scene::Color{c.r, c.g, c.b, c.a}; }

}  // namespace

std::uint8_t grey_of(const std::uint8_t* p) noexcept {
  // Rec. 601 luma weights, rounded and clamped. E.g. pure red 255 gives round(76.245) = 76.
  const double v = std::round(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Interpolates linearly between the two ranks around p% of the way through the sorted values, and
// expects a non-empty vector. E.g. p = 90 over 11 values gives rank 9.0, the tenth smallest. Over
// 10 values it gives rank 8.1: the ninth plus a tenth of the gap to the tenth.
float percentile(std::vector<float> v, double p) {
  std::sort(v.begin(), v.end(), total_less);
  const double r = (p / 100.0) * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(r)), hi = static_cast<std::size_t>(std::ceil(r));
  return v[lo] + static_cast<float>(r - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// Returns runs of entries above 35% of the 90th percentile as half-open [start, end) pairs. A run
// starting fewer than 6 entries after the previous run's end is merged into it, e.g. [2,10) and
// [14,20) become [2,20).
std::vector<std::pair<std::size_t, std::size_t>> ink_runs(std::span<const float> profile) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  if (profile.empty()) return runs;
  const float t = 0.35f * percentile(std::vector<float>(profile.begin(), profile.end()), 90.0);
  for (std::size_t i = 0; i < profile.size();) {
    // Written as a negation, so a NaN entry, never above t, counts as a gap.
    if (!(profile[i] > t)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < profile.size() && profile[end] > t) ++end;
    if (!runs.empty() && i - runs.back().second < 6)
      runs.back().second = end;
    else
      runs.emplace_back(i, end);
    i = end;
  }
  return runs;
}

LetteringAnalysis analyse_lettering(const page::Rgb8& page, const page::Rgb8& text_free, Rect block) {
  LetteringAnalysis a;
  const std::uint32_t W = page.width(), H = page.height();
  // Block edges become pixel indices clipped to the page. A block with a zero or inverted extent
  // skips steps 2 to 6, leaving no mask and no columns.
  std::uint32_t x0 = std::min(to_index(block[0]), W), y0 = std::min(to_index(block[1]), H);
  std::uint32_t x1 = std::min(to_index(block[2]), W), y1 = std::min(to_index(block[3]), H);
  a.box = {x0, y0, x1, y1};
  const bool empty = x0 >= x1 || y0 >= y1;

  if (!empty) {
    // 2-4: the removed lettering as a mask over the block padded by 8 pixels.
    const std::uint32_t px0 = x0 < kPad ? 0 : x0 - kPad, py0 = y0 < kPad ? 0 : y0 - kPad;
    const std::uint32_t px1 = std::min(W, x1 + kPad), py1 = std::min(H, y1 + kPad);
    // Both crops are blurred alike before differencing. The threshold uses only differences inside
    // the unpadded block, while the mask covers the padded area.
    const page::GrayF32 A = page::gaussian_blur(grey_crop(page, px0, py0, px1, py1), 2.0f);
    const page::GrayF32 B = page::gaussian_blur(grey_crop(text_free, px0, py0, px1, py1), 2.0f);
    std::vector<float> diffs;
    diffs.reserve(std::size_t{x1 - x0} * (y1 - y0));
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x)
        diffs.push_back(std::fabs(A.at(x - px0, y - py0) - B.at(x - px0, y - py0)));
    const float t1 = threshold_of(std::move(diffs));
    page::Mask raw(px1 - px0, py1 - py0);
    for (std::uint32_t y = 0; y < raw.height(); ++y)
      for (std::uint32_t x = 0; x < raw.width(); ++x) raw.at(x, y) = std::fabs(A.at(x, y) - B.at(x, y)) > t1 ? 255 : 0;
    a.mask = page::close(raw, 2);
    // The mask keeps its page offset, so this step and plan_layout read it through a Grid in page
    // coordinates.
    a.mask_x = px0;
    a.mask_y = py0;
    const Grid grid{*a.mask, px0, py0};

    // 5: columns from the column profile.
    std::vector<float> profile;
    profile.reserve(x1 - x0);
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint32_t n = 0;
      for (std::uint32_t y = y0; y < y1; ++y) n += grid.set(x, y) ? 1 : 0;
      profile.push_back(static_cast<float>(n));
    }
    auto runs = ink_runs(profile);
    std::size_t widest = 0;
    for (auto [s, e] : runs) widest = std::max(widest, e - s);
    for (auto [s, e] : runs) {
      // A run narrower than 45% of the widest is dropped, e.g. with a widest run of 20 pixels,
      // runs under 9 pixels go.
      if (static_cast<float>(e - s) < 0.45f * static_cast<float>(widest)) continue;
      std::optional<std::uint32_t> first, last;
      // Each kept run is bounded vertically by its first and last inked rows, giving a half-open
      // rect in page coordinates.
      for (std::uint32_t y = y0; y < y1; ++y)
        if (row_has_ink(grid, y, x0 + static_cast<std::uint32_t>(s), x0 + static_cast<std::uint32_t>(e))) {
          if (!first) first = y;
          last = y;
        }
      if (!first) continue;
      a.columns.push_back(Rect{static_cast<float>(x0 + s), static_cast<float>(*first), static_cast<float>(x0 + e),
                               static_cast<float>(*last + 1)});
    }
    // Sorts by right edge, descending; the stable sort keeps ties in their left-to-right run
    // order.
    std::stable_sort(a.columns.begin(), a.columns.end(),
                     [](const Rect& l, const Rect& r) { return total_less(r[2], l[2]); });

    // 6: the orientation.
    if (!a.columns.empty()) {
      const Rect* wide = &a.columns.front();
      for (const Rect& c : a.columns)
        if (!total_less(c[2] - c[0], (*wide)[2] - (*wide)[0])) wide = &c;
      const float cw = (*wide)[2] - (*wide)[0], ch = (*wide)[3] - (*wide)[1];
      std::vector<float> rows;
      rows.reserve(y1 - y0);
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint32_t n = 0;
        for (std::uint32_t x = x0; x < x1; ++x) n += grid.set(x, y) ? 1 : 0;
        rows.push_back(static_cast<float>(n));
      }
      // The row profile covers the whole block, not only the widest column; with no row run at all
      // the text counts as vertical.
      const auto row_runs = ink_runs(rows);
      if (row_runs.empty()) {
        a.vertical = true;
      } else {
        std::pair<std::size_t, std::size_t> tall = row_runs.front();
        for (const auto& r : row_runs)
          if (r.second - r.first >= tall.second - tall.first) tall = r;
        std::optional<std::uint32_t> first, last;
        for (std::uint32_t x = x0; x < x1; ++x)
          if (column_has_ink(grid, x, y0 + static_cast<std::uint32_t>(tall.first),
                             y0 + static_cast<std::uint32_t>(tall.second))) {
            if (!first) first = x;
            last = x;
          }
        // band is the width-to-height ratio of the ink in the tallest row run, and the block is
        // vertical when the widest column's height over width reaches it. E.g. a 30×300 column
        // gives 10, so it is vertical unless that band is more than 10 times wider than tall.
        const float band =
            first ? static_cast<float>(*last - *first + 1) / static_cast<float>(tall.second - tall.first) : 0.0f;
        a.vertical = ch / std::max(cw, 1.0f) >= band;
      }
    }
  }
  // Vertical text keeps one rect per column; otherwise the whole unclipped block is the only rect.
  if (a.vertical)
    a.rects = a.columns;
  else
    a.rects = {block};

  // 7: the colour threshold on the unblurred rasters.
  std::vector<float> diffs;
  // An empty block leaves diffs empty, so t2 falls back to 60.
  if (!empty) {
    diffs.reserve(std::size_t{x1 - x0} * (y1 - y0));
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x)
        diffs.push_back(std::fabs(static_cast<float>(grey_of(page.pixel(x, y))) -
                                  static_cast<float>(grey_of(text_free.pixel(x, y)))));
  }
  const float t2 = threshold_of(std::move(diffs));

  // 8: the ink of the union of the rects.
  float lx = kInf, ly = kInf, hx = 0.0f, hy = 0.0f;
  // Starting at infinity and 0, fmin and fmax skip a NaN edge rather than spreading it.
  for (const Rect& r : a.rects) {
    lx = std::fmin(lx, r[0]);
    ly = std::fmin(ly, r[1]);
    hx = std::fmax(hx, r[2]);
    hy = std::fmax(hy, r[3]);
  }
  const std::uint32_t ux0 = to_index(lx), uy0 = to_index(ly);
  const std::uint32_t ux1 = std::min(W, saturating_cast<std::uint32_t>(std::ceil(hx)));
  const std::uint32_t uy1 = std::min(H, saturating_cast<std::uint32_t>(std::ceil(hy)));
  // With no area to scan, the analysis returns with its colours at their defaults.
  if (ux1 <= ux0 || uy1 <= uy0) return a;
  page::Mask ink(ux1 - ux0, uy1 - uy0);
  std::size_t n = 0;
  for (std::uint32_t y = uy0; y < uy1; ++y)
    for (std::uint32_t x = ux0; x < ux1; ++x) {
      const std::uint8_t g = grey_of(page.pixel(x, y));
      // Only very dark (below 60) or very light (above 200) pixels can be ink, and only where they
      // differ from the text-free page by more than t2.
      if (!(g < 60 || g > 200)) continue;
      if (!(std::fabs(static_cast<float>(g) - static_cast<float>(grey_of(text_free.pixel(x, y)))) > t2)) continue;
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      bool inside = false;
      // Rect edges are floored, so membership follows the same half-open rule as the integer
      // column bounds.
      for (const Rect& r : a.rects)
        if (std::floor(r[0]) <= fx && fx < std::floor(r[2]) && std::floor(r[1]) <= fy && fy < std::floor(r[3])) {
          inside = true;
          break;
        }
      if (!inside) continue;
      ink.at(x - ux0, y - uy0) = 255;
      ++n;
    }
  // Fewer than 50 ink pixels leave the default colours in place.
  if (n < 50) return a;

  // 9: the colours.
  std::size_t light = 0, edges = 0, edge_light = 0;
  for (std::uint32_t my = 0; my < ink.height(); ++my)
    for (std::uint32_t mx = 0; mx < ink.width(); ++mx) {
      if (ink.at(mx, my) == 0) continue;
      const bool is_light = grey_of(page.pixel(ux0 + mx, uy0 + my)) >= 128;
      bool edge = false;
      // A pixel is an edge when any of its eight neighbours inside the ink mask is unset;
      // neighbours outside the mask do not count.
      for (std::int64_t dy = -1; dy <= 1 && !edge; ++dy)
        for (std::int64_t dx = -1; dx <= 1 && !edge; ++dx) {
          const std::int64_t nx = std::int64_t{mx} + dx, ny = std::int64_t{my} + dy;
          if (nx < 0 || ny < 0 || nx >= ink.width() || ny >= ink.height()) continue;
          if (ink.at(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny)) == 0) edge = true;
        }
      light += is_light ? 1 : 0;
      edges += edge ? 1 : 0;
      edge_light += (edge && is_light) ? 1 : 0;
    }
  // L is the light share of all ink, and E the light share of edge ink.
  const double L = static_cast<double>(light) / static_cast<double>(n);
  const double E = edges == 0 ? 0.0 : static_cast<double>(edge_light) / static_cast<double>(edges);
  constexpr Colour kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};
  // Over 20% dark ink with over 70% light edges gives black fill with a white stroke; e.g. L =
  // 0.1, E = 0.8 lands here. Over 20% light ink with under 30% light edges gives white with a
  // black stroke. Otherwise the majority tone fills and no stroke is set.
  if (1.0 - L > 0.2 && E > 0.7) {
    a.fill = kBlack;
    a.stroke = true;
    a.stroke_colour = kWhite;
  } else if (L > 0.2 && E < 0.3) {
    a.fill = kWhite;
    a.stroke = true;
    a.stroke_colour = kBlack;
  } else {
    a.fill = L > 0.5 ? kWhite : kBlack;
  }
  return a;
}

page::typeset::LineLayout plan_layout(const LetteringAnalysis& a, const LayoutInputs& in) {
  page::typeset::LineLayout out;
  const Rect& b = in.block;
  const std::optional<scene::Color> stroke_colour =
      a.stroke ? std::optional<scene::Color>(colour(a.stroke_colour)) : std::nullopt;

  // Chinese vertical path: the text is set vertically across the measured columns.
  if (a.vertical && is_chinese(in.language) && !a.columns.empty()) {
    const std::vector<std::string_view> lines = text_lines(in.translation);
    const std::vector<std::string_view> words = words_of(in.translation);
    std::vector<std::string_view> segments = lines;
    // With more words than lines but no more words than columns, each word becomes a segment and
    // the replacement puts one word per line. E.g. one line of three words over four columns gives
    // three segments.
    if (words.size() > lines.size() && words.size() <= a.columns.size()) {
      segments = words;
      std::string joined;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += words[i];
      }
      out.replacement = std::move(joined);
    }
    // The size is 92% of the median column width, floored, at least 8; a median of 30 gives
    // floor(27.6) = 27.
    const float s0 = std::max(std::floor(0.92f * median_width(a.columns)), 8.0f);
    std::vector<float> centres;
    for (const Rect& c : a.columns) centres.push_back((c[0] + c[2]) * 0.5f);
    float pitch;
    if (centres.size() >= 2) {
      std::vector<float> d;
      // Gaps between neighbouring centres are positive because columns are sorted right to left.
      // Their median, averaging the middle two for an even count, is the pitch; a single column
      // assumes 1.45 times the size.
      for (std::size_t i = 0; i + 1 < centres.size(); ++i) d.push_back(centres[i] - centres[i + 1]);
      std::stable_sort(d.begin(), d.end(), total_less);
      pitch = d.size() % 2 == 1 ? d[d.size() / 2] : (d[d.size() / 2 - 1] + d[d.size() / 2]) / 2.0f;
    } else {
      pitch = 1.45f * s0;
    }
    // The pitch is kept at least the size, so ratio is at least 1.
    const float pitch2 = std::fmax(pitch, s0);
    const float ratio = pitch2 / s0;
    float top = kInf, bottom = 0.0f;
    for (const Rect& c : a.columns) {
      top = std::fmin(top, c[1]);
      bottom = std::fmax(bottom, c[3]);
    }
    const float length = bottom - top;
    const float wb = b[2] - b[0];
    // needed(s) is the column count at size s. Each column holds floor(length / s) non-space
    // characters, at least one, and each segment takes at least one column. E.g. length 270 and s
    // 27 give 10 per column, so segments of 12 and 5 characters need 2 + 1 = 3.
    auto needed = [&](float s) -> std::uint64_t {
      if (segments.empty()) return 1;
      const float q = std::floor(length / s);
      const std::uint64_t per = std::max<std::uint64_t>(saturating_cast<std::uint64_t>(q > 0 ? q : 0.0f), 1);
      std::uint64_t sum = 0;
      for (std::string_view seg : segments) sum += std::max<std::uint64_t>((non_space_count(seg) + per - 1) / per, 1);
      return std::max<std::uint64_t>(sum, 1);
    };
    float s = s0;
    // Shrinks the size one pixel at a time until the needed columns, each at most 1.15 sizes
    // apart, fit the block width, stopping at 8.
    if (s0 > 8.0f) {
      const float r = std::fmin(ratio, 1.15f);
      for (;;) {
        if (static_cast<float>(needed(s)) * s * r <= wb) break;
        s -= 1.0f;
        if (!(s > 8.0f)) break;
      }
    }
    const float n = static_cast<float>(needed(s));
    // The measured pitch stands only if the size did not shrink; otherwise it scales with the
    // size. P is then capped at the block width per column, but never below the spacing the
    // fitting loop assumed.
    const float p0 = s == s0 ? pitch2 : ratio * s;
    const float P = std::fmax(std::fmin(p0, wb / n), s * std::fmin(ratio, 1.15f));
    // Columns run leftward from half a pitch right of the first, rightmost column's centre,
    // clipped to the block. The box spans n pitches from its left edge, which is clipped to the
    // block's left.
    const float right = std::fmin(centres.front() + P / 2.0f, b[2]);
    const float left = std::fmax(right - n * P, b[0]);
    out.box = {left - 1.0f, top, left + n * P, bottom};

    scene::Typography& t = out.typography;
    t.origin = in.stamp;
    t.preferred_font = cloud::LurafeContext::with_settings(in.language);
    t.size = s;
    t.stroke_width = a.stroke ? std::nullopt : std::optional<float>(0.0f);
    // line_height is the pitch over the size, rounded to thousandths: P 31 and s 27 give 1.148.
    t.line_height = rnd(1000.0f * P / s) / 1000.0f;
    t.letter_spacing = std::nullopt;
    t.font_weight = 700;
    t.auto_fit = true;
    t.color = colour(a.fill);
    t.stroke_color = stroke_colour;
    t.writing_mode = scene::WritingMode::Vertical;
    t.font_style = std::nullopt;
    t.alignment = scene::TextAlignment::Start;
    return out;
  }

  // English vertical path: the columns are replaced by a box grown sideways from their union,
  // inside the panel holding the union's centre, or the whole page if none does.
  if (a.vertical && is_english(in.language) && !a.columns.empty()) {
    float ux0 = kInf, uy0 = kInf, ux1 = 0.0f, uy1 = 0.0f;
    for (const Rect& c : a.columns) {
      ux0 = std::fmin(ux0, c[0]);
      uy0 = std::fmin(uy0, c[1]);
      ux1 = std::fmax(ux1, c[2]);
      uy1 = std::fmax(uy1, c[3]);
    }
    const float s = std::max(std::floor(0.92f * median_width(a.columns)), 8.0f);
    const float cx = (ux0 + ux1) / 2.0f, cy = (uy0 + uy1) / 2.0f;
    page::PageRect panel{0.0f, 0.0f, static_cast<float>(in.width), static_cast<float>(in.height)};
    for (const page::PageRect& p : in.panels)
      if (p.x0 <= cx && cx <= p.x1 && p.y0 <= cy && cy <= p.y1) {
        panel = p;
        break;
      }
    const float half = s / 2.0f;
    const float want = std::fmax(12.0f * s, ux1 - ux0);
    float left, right;
    // A centre right of the panel's middle grows the box leftward from the union's right edge,
    // otherwise rightward from its left. Growth is by at least 12 sizes, stopping half a size
    // short of the panel edge.
    if (cx > (panel.x0 + panel.x1) / 2.0f) {
      left = std::fmax(ux1 - want, panel.x0 + half);
      right = ux1;
    } else {
      left = ux0;
      right = std::fmin(ux0 + want, panel.x1 - half);
    }
    // Other blocks that overlap the union vertically and do not contain its centre cap the growth
    // a quarter size short of the midpoint between them and the union.
    for (const page::PageRect& o : in.others) {
      if (o.x0 <= cx && cx <= o.x1 && o.y0 <= cy && cy <= o.y1) continue;
      if (!(o.y0 < uy1 && o.y1 > uy0)) continue;
      if (o.x1 <= ux0 + 1.0f)
        left = std::fmax(left, (o.x1 + ux0) / 2.0f + s / 4.0f);
      else if (o.x0 >= ux1 - 1.0f)
        right = std::fmin(right, (o.x0 + ux1) / 2.0f - s / 4.0f);
    }
    // The bottom allows one line more than the text needs, at 0.55 size per character and 1.25
    // sizes per line. It is capped half a size above the panel bottom but is at least 1.5 sizes.
    // E.g. 40 characters, s 20 and width 220 give 20 per line, 2 lines, 75 pixels below uy0.
    const float chars = static_cast<float>(char_count(in.translation));
    const float per_line = std::fmax((right - left) / (0.55f * s), 1.0f);
    const float lines = std::ceil(chars / per_line);
    const float bottom = std::fmax(std::fmin(uy0 + (lines + 1.0f) * s * 1.25f, panel.y1 - half), uy0 + 1.5f * s);
    out.box = {left, uy0, right, bottom};
    scene::Typography t = analyse_block(in.cleaned, out.box, false, in.language, in.stamp);
    t.size = s;
    // The stroke is 12% of the size, at least 2, rounded; s 20 gives 2.4, rounded to 2.
    t.stroke_width = a.stroke ? rnd(std::fmax(0.12f * s, 2.0f)) : 0.0f;
    t.letter_spacing = std::nullopt;
    t.font_weight = 700;
    t.color = colour(a.fill);
    t.stroke_color = stroke_colour;
    out.typography = std::move(t);
    return out;
  }

  // The block's own layout, with what was measured.
  out.box = {b[0], b[1], b[2], b[3]};
  scene::Typography t = analyse_block(in.cleaned, out.box, false, in.language, in.stamp);
  std::optional<float> spare;
  // The ink extent within the clipped block sets the size at 92% of the ink height, floored, at
  // least 14. spare is how much wider than tall the ink is.
  if (a.mask) {
    const Grid grid{*a.mask, a.mask_x, a.mask_y};
    const auto [x0, y0, x1, y1] = a.box;
    std::optional<std::uint32_t> r0, r1, c0, c1;
    for (std::uint32_t y = y0; y < y1; ++y)
      if (row_has_ink(grid, y, x0, x1)) {
        if (!r0) r0 = y;
        r1 = y;
      }
    for (std::uint32_t x = x0; x < x1; ++x)
      if (column_has_ink(grid, x, y0, y1)) {
        if (!c0) c0 = x;
        c1 = x;
      }
    if (r0 && c0) {
      const float ink_w = static_cast<float>(*c1 - *c0 + 1), ink_h = static_cast<float>(*r1 - *r0 + 1);
      t.size = std::max(std::floor(0.92f * ink_h), 14.0f);
      spare = std::max(ink_w - ink_h, 0.0f);
    }
  }
  t.color = colour(a.fill);
  t.stroke_color = stroke_colour;
  t.stroke_width = a.stroke ? std::nullopt : std::optional<float>(0.0f);
  if (is_english(in.language)) {
    t.font_weight = 700;
    if (a.stroke) t.stroke_width = rnd(std::fmax(0.12f * *t.size, 2.0f));
  }
  if (is_chinese(in.language)) {
    t.font_weight = 700;
    const std::vector<std::string_view> source_lines = text_lines(in.source);
    // For a single-line source, spare width is spread over the gaps between its k non-space
    // characters as spacing in sizes, clamped to 0..3 and rounded to hundredths. E.g. spare 100, k
    // 5 and size 20 give 25/20 - 1 = 0.25.
    if (source_lines.size() == 1 && spare) {
      const std::size_t k = non_space_count(source_lines.front());
      if (k >= 2) {
        const float v = (*spare / static_cast<float>(k - 1)) / *t.size - 1.0f;
        t.letter_spacing = rnd(100.0f * std::clamp(v, 0.0f, 3.0f)) / 100.0f;
      }
    }
  }
  out.typography = std::move(t);
  return out;
}

page::typeset::LineLayout split_columns(const page::Rgb8& page, const page::Rgb8& text_free,
                                        const page::Gray8& cleaned, Rect block, std::string_view translation,
                                        std::string_view source, std::string_view language, scene::Origin stamp,
                                        std::span<const page::PageRect> panels, std::span<const page::PageRect> others) {
  // Analysis comes first, then layout; the page size passed to layout is the page raster's.
  const LetteringAnalysis analysis = analyse_lettering(page, text_free, block);
  const LayoutInputs inputs{page.width(), page.height(), cleaned, block, translation, source, language,
                            std::move(stamp), panels, others};
  return plan_layout(analysis, inputs);
}

}  // namespace lurafe::columns
