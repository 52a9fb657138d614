#include "page/morphology.h"

#include <algorithm>
#include <vector>

namespace lurafe::page {
namespace {

// Sliding minimum (or maximum) over a window of 2r + 1 samples, clipped to the line: van Herk / Gil-Werman
// on a line padded with the neutral value, so the cost does not depend on r.
template <bool kMin>
void sliding_line(const std::uint8_t* in, std::size_t in_step, std::uint8_t* out, std::size_t out_step,
                  std::uint32_t n, std::uint32_t r, std::vector<std::uint8_t>& pad, std::vector<std::uint8_t>& g,
                  std::vector<std::uint8_t>& hbuf) {
  const std::uint8_t neutral = kMin ? 255 : 0;
  auto op = [](std::uint8_t a, std::uint8_t b) { return kMin ? std::min(a, b) : std::max(a, b); };
  const std::size_t k = 2 * static_cast<std::size_t>(r) + 1;
  const std::size_t len = n + 2 * static_cast<std::size_t>(r);
  const std::size_t blocks = (len + k - 1) / k;
  const std::size_t total = blocks * k;
  pad.assign(total, neutral);
  for (std::uint32_t i = 0; i < n; ++i) pad[r + i] = in[i * in_step];
  g.resize(total);
  hbuf.resize(total);
  for (std::size_t b = 0; b < total; b += k) {
    g[b] = pad[b];
    for (std::size_t i = 1; i < k; ++i) g[b + i] = op(g[b + i - 1], pad[b + i]);
    hbuf[b + k - 1] = pad[b + k - 1];
    for (std::size_t i = k - 1; i-- > 0;) hbuf[b + i] = op(hbuf[b + i + 1], pad[b + i]);
  }
  // Output i covers padded samples i .. i + 2r.
  for (std::uint32_t i = 0; i < n; ++i) out[i * out_step] = op(hbuf[i], g[i + k - 1]);
}

template <bool kMin>
Gray8 filter_square(const Gray8& image, std::uint32_t radius) {
  const std::uint32_t w = image.width(), h = image.height();
  if (radius == 0 || image.empty()) return image;
  // Radii beyond the raster behave like a radius that spans it.
  const std::uint32_t rx = std::min<std::uint32_t>(radius, w);
  const std::uint32_t ry = std::min<std::uint32_t>(radius, h);
  Gray8 tmp(w, h), out(w, h);
  std::vector<std::uint8_t> pad, g, hb;
  for (std::uint32_t y = 0; y < h; ++y) sliding_line<kMin>(image.row(y), 1, tmp.row(y), 1, w, rx, pad, g, hb);
  if (ry <= 16) {
    // Small radii: each output row is the min (max) of the 2r + 1 rows around it, row by row, which the
    // compiler vectorises across the width.
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t lo = y > ry ? y - ry : 0, hi = std::min<std::uint32_t>(y + ry, h - 1);
      std::uint8_t* dst = out.row(y);
      std::copy(tmp.row(lo), tmp.row(lo) + w, dst);
      for (std::uint32_t k = lo + 1; k <= hi; ++k) {
        const std::uint8_t* src = tmp.row(k);
        for (std::uint32_t x = 0; x < w; ++x) dst[x] = kMin ? std::min(dst[x], src[x]) : std::max(dst[x], src[x]);
      }
    }
    return out;
  }
  std::vector<std::uint8_t> col(h), res(h);
  for (std::uint32_t x = 0; x < w; ++x) {
    for (std::uint32_t y = 0; y < h; ++y) col[y] = tmp.row(y)[x];
    sliding_line<kMin>(col.data(), 1, res.data(), 1, h, ry, pad, g, hb);
    for (std::uint32_t y = 0; y < h; ++y) out.row(y)[x] = res[y];
  }
  return out;
}

}  // namespace

Gray8 erode(const Gray8& image, std::uint32_t radius) { return filter_square<true>(image, radius); }
Gray8 dilate(const Gray8& image, std::uint32_t radius) { return filter_square<false>(image, radius); }
Gray8 open(const Gray8& image, std::uint32_t radius) { return dilate(erode(image, radius), radius); }
Gray8 close(const Gray8& image, std::uint32_t radius) { return erode(dilate(image, radius), radius); }

}  // namespace lurafe::page
