#include "page/morphology.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lurafe::page {
namespace {

template <bool kMin>
inline std::uint8_t pick(std::uint8_t a, std::uint8_t b) {
  return kMin ? std::min(a, b) : std::max(a, b);
}

// dst[i] = op(dst[i], src[i]): separate buffers, so the loop vectorises without an overlap check.
template <bool kMin>
void combine_into(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = pick<kMin>(dst[i], src[i]);
}

// Sliding minimum (or maximum) over a window of 2r + 1 samples, clipped to the line: van Herk / Gil-Werman
// on a line padded with the neutral value, so the cost does not depend on r.
template <bool kMin>
void sliding_line(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n, std::uint32_t r,
                  std::vector<std::uint8_t>& pad, std::vector<std::uint8_t>& g, std::vector<std::uint8_t>& hbuf) {
  const std::uint8_t neutral = kMin ? 255 : 0;
  const std::size_t k = 2 * static_cast<std::size_t>(r) + 1;
  const std::size_t len = n + 2 * static_cast<std::size_t>(r);
  const std::size_t blocks = (len + k - 1) / k;
  const std::size_t total = blocks * k;
  pad.assign(total, neutral);
  std::copy_n(in, n, pad.begin() + r);
  g.resize(total);
  hbuf.resize(total);
  for (std::size_t b = 0; b < total; b += k) {
    g[b] = pad[b];
    for (std::size_t i = 1; i < k; ++i) g[b + i] = pick<kMin>(g[b + i - 1], pad[b + i]);
    hbuf[b + k - 1] = pad[b + k - 1];
    for (std::size_t i = k - 1; i-- > 0;) hbuf[b + i] = pick<kMin>(hbuf[b + i + 1], pad[b + i]);
  }
  // Output i covers padded samples i .. i + 2r.
  for (std::uint32_t i = 0; i < n; ++i) out[i] = pick<kMin>(hbuf[i], g[i + k - 1]);
}

// Below this radius a window is combined sample by sample (2r vectorised passes over a line that stays in
// the cache); beyond it the van Herk form, whose cost does not grow with r, wins.
constexpr std::uint32_t kDirectRadius = 16;

// The same sliding window for small r: the line padded with the neutral value, then each of the 2r shifted
// copies combined into the output.
template <bool kMin>
void direct_line(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n, std::uint32_t r,
                 std::vector<std::uint8_t>& pad) {
  const std::uint8_t neutral = kMin ? 255 : 0;
  pad.assign(n + 2 * static_cast<std::size_t>(r), neutral);
  std::copy_n(in, n, pad.begin() + r);
  std::copy_n(pad.begin(), n, out);
  for (std::uint32_t k = 1; k <= 2 * r; ++k) combine_into<kMin>(out, pad.data() + k, n);
}

template <bool kMin>
Gray8 filter_grey(const Gray8& image, std::uint32_t rx, std::uint32_t ry) {
  const std::uint32_t w = image.width(), h = image.height();
  Gray8 tmp(w, h), out(w, h);
  std::vector<std::uint8_t> pad, g, hb;
  for (std::uint32_t y = 0; y < h; ++y) {
    if (rx <= kDirectRadius)
      direct_line<kMin>(image.row(y), tmp.row(y), w, rx, pad);
    else
      sliding_line<kMin>(image.row(y), tmp.row(y), w, rx, pad, g, hb);
  }
  if (ry <= kDirectRadius) {
    // Each output row is the min (max) of the 2r + 1 rows around it, row by row, vectorised across the width.
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t lo = y > ry ? y - ry : 0, hi = std::min<std::uint32_t>(y + ry, h - 1);
      std::uint8_t* dst = out.row(y);
      std::copy_n(tmp.row(lo), w, dst);
      for (std::uint32_t k = lo + 1; k <= hi; ++k) combine_into<kMin>(dst, tmp.row(k), w);
    }
    return out;
  }
  std::vector<std::uint8_t> col(h), res(h);
  for (std::uint32_t x = 0; x < w; ++x) {
    for (std::uint32_t y = 0; y < h; ++y) col[y] = tmp.row(y)[x];
    sliding_line<kMin>(col.data(), res.data(), h, ry, pad, g, hb);
    for (std::uint32_t y = 0; y < h; ++y) out.row(y)[x] = res[y];
  }
  return out;
}

// Masks (only 0 and 255) are filtered as runs: erosion shrinks each run of set samples by r on both sides
// within a row (not at the raster's edge, which counts neither way), then keeps what r rows above and below
// all hold, an intersection of run lists. A filled polygon has a run or two per row, so the cost follows
// the rows rather than the pixels. Dilation is the same on the runs of clear samples.
struct Run {
  std::uint32_t a, b;  // samples a .. b - 1
};

// The runs of `keep` of every row (row y's are runs[start[y] .. start[y + 1])); false as soon as a sample
// is neither 0 nor 255, or when the runs are so short that filtering sample by sample is cheaper.
bool mask_runs(const Gray8& image, std::uint8_t keep, std::vector<Run>& runs, std::vector<std::size_t>& start) {
  const std::uint32_t w = image.width(), h = image.height();
  const std::size_t limit = static_cast<std::size_t>(w) * h / 48 + h;
  constexpr std::uint64_t kOnes = ~std::uint64_t{0};
  start.assign(1, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* p = image.row(y);
    bool in = false;
    std::uint32_t from = 0;
    std::uint32_t x = 0;
    while (x < w) {
      // Whole words that continue the current state are skipped eight samples at a time.
      if (w - x >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p + x, 8);
        if (v == ((in == (keep != 0)) ? kOnes : 0)) {
          x += 8;
          continue;
        }
      }
      const std::uint8_t s = p[x];
      if (s != 0 && s != 255) return false;
      const bool k = s == keep;
      if (k != in) {
        if (in) runs.push_back({from, x});
        from = x;
        in = k;
      }
      ++x;
    }
    if (in) runs.push_back({from, w});
    if (runs.size() > limit) return false;
    start.push_back(runs.size());
  }
  return true;
}

// a ∩ b, both sorted and disjoint, into out.
void intersect(const std::vector<Run>& a, const Run* b, const Run* b_end, std::vector<Run>& out) {
  out.clear();
  auto i = a.begin();
  while (i != a.end() && b != b_end) {
    const std::uint32_t lo = std::max(i->a, b->a), hi = std::min(i->b, b->b);
    if (lo < hi) out.push_back({lo, hi});
    if (i->b < b->b)
      ++i;
    else
      ++b;
  }
}

// Erosion of the `keep` runs by rx along rows and ry down columns; the rest of the output is `other`.
Gray8 filter_runs(std::uint32_t w, std::uint32_t h, std::uint8_t keep, std::uint32_t rx, std::uint32_t ry,
                  std::vector<Run>& runs, const std::vector<std::size_t>& start) {
  // Along rows, in place: a run shrinks by rx at each end that is not the raster's edge.
  std::vector<std::size_t> kept(h + 1, 0);
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = start[y]; i < start[y + 1]; ++i) {
      const Run r = runs[i];
      const std::uint64_t a = r.a == 0 ? 0 : std::uint64_t{r.a} + rx;
      const std::uint64_t b = r.b == w ? w : (r.b > rx ? r.b - rx : 0);
      if (a < b) runs[n++] = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
    }
    kept[y + 1] = n;
  }
  Gray8 out(w, h, static_cast<std::uint8_t>(255 - keep));
  std::vector<Run> cur, next;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t lo = y > ry ? y - ry : 0, hi = std::min<std::uint32_t>(y + ry, h - 1);
    cur.assign(runs.begin() + static_cast<std::ptrdiff_t>(kept[lo]), runs.begin() + static_cast<std::ptrdiff_t>(kept[lo + 1]));
    for (std::uint32_t k = lo + 1; k <= hi && !cur.empty(); ++k) {
      intersect(cur, runs.data() + kept[k], runs.data() + kept[k + 1], next);
      cur.swap(next);
    }
    std::uint8_t* dst = out.row(y);
    for (const Run& r : cur) std::memset(dst + r.a, keep, r.b - r.a);
  }
  return out;
}

template <bool kMin>
Gray8 filter_square(const Gray8& image, std::uint32_t radius) {
  const std::uint32_t w = image.width(), h = image.height();
  if (radius == 0 || image.empty()) return image;
  // Radii beyond the raster behave like a radius that spans it.
  const std::uint32_t rx = std::min<std::uint32_t>(radius, w);
  const std::uint32_t ry = std::min<std::uint32_t>(radius, h);
  if (ry <= kDirectRadius) {
    std::vector<Run> runs;
    std::vector<std::size_t> start;
    // Erosion keeps the set runs, dilation the clear ones.
    const std::uint8_t keep = kMin ? 255 : 0;
    if (mask_runs(image, keep, runs, start)) return filter_runs(w, h, keep, rx, ry, runs, start);
  }
  return filter_grey<kMin>(image, rx, ry);
}

}  // namespace

Gray8 erode(const Gray8& image, std::uint32_t radius) { return filter_square<true>(image, radius); }
Gray8 dilate(const Gray8& image, std::uint32_t radius) { return filter_square<false>(image, radius); }
Gray8 open(const Gray8& image, std::uint32_t radius) { return dilate(erode(image, radius), radius); }
Gray8 close(const Gray8& image, std::uint32_t radius) { return erode(dilate(image, radius), radius); }

}  // namespace lurafe::page
