#include "page/distance.h"

#include <algorithm>

namespace lurafe::page {

namespace {

// Floor division for a positive divisor.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

std::vector<std::uint32_t> squared_distance_transform(const Gray8& mask, bool to_set) {
  const std::size_t w = mask.width(), h = mask.height();
  std::vector<std::uint32_t> out(raster_sample_count(mask.width(), mask.height(), 1), kNoFeature);
  if (w == 0 || h == 0) return out;
  // Distances stay exact below this stand-in for "no feature in the column"; a raster within the decode
  // budget keeps every square far inside 64 bits.
  const std::int64_t far = static_cast<std::int64_t>(w) + static_cast<std::int64_t>(h);
  const std::int64_t far2 = far * far;
  auto feature = [&](std::size_t x, std::size_t y) { return (mask.at(x, y) != 0) == to_set; };

  // Pass 1, per column: the distance along the column to the nearest feature.
  std::vector<std::int64_t> g(w * h);
  for (std::size_t x = 0; x < w; ++x) {
    std::int64_t d = feature(x, 0) ? 0 : far;
    g[x] = d;
    for (std::size_t y = 1; y < h; ++y) {
      d = feature(x, y) ? 0 : std::min(far, d + 1);
      g[y * w + x] = d;
    }
    for (std::size_t y = h - 1; y-- > 0;) {
      const std::int64_t below = g[(y + 1) * w + x] + 1;
      if (below < g[y * w + x]) g[y * w + x] = below;
    }
  }

  // Pass 2, per row: the lower envelope of the parabolas (x - i)² + g(i)².
  std::vector<std::int64_t> s(w), t(w);
  for (std::size_t y = 0; y < h; ++y) {
    const std::int64_t* gr = g.data() + y * w;
    auto f = [&](std::int64_t x, std::int64_t i) { return (x - i) * (x - i) + gr[i] * gr[i]; };
    auto sep = [&](std::int64_t i, std::int64_t u) {
      return floor_div(u * u - i * i + gr[u] * gr[u] - gr[i] * gr[i], 2 * (u - i));
    };
    std::int64_t q = 0;
    s[0] = 0;
    t[0] = 0;
    const std::int64_t m = static_cast<std::int64_t>(w);
    for (std::int64_t u = 1; u < m; ++u) {
      while (q >= 0 && f(t[q], s[q]) > f(t[q], u)) --q;
      if (q < 0) {
        q = 0;
        s[0] = u;
      } else {
        const std::int64_t wpos = 1 + sep(s[q], u);
        if (wpos < m) {
          ++q;
          s[q] = u;
          t[q] = wpos;
        }
      }
    }
    std::uint32_t* row = out.data() + y * w;
    for (std::int64_t u = m - 1; u >= 0; --u) {
      const std::int64_t d = f(u, s[q]);
      row[u] = d >= far2 ? kNoFeature
                         : static_cast<std::uint32_t>(std::min<std::int64_t>(d, std::int64_t{kNoFeature} - 1));
      if (u == t[q]) --q;
    }
  }
  return out;
}

Gray8 dilate_euclidean(const Gray8& mask, std::uint32_t radius) {
  const std::uint64_t r2 = std::uint64_t{radius} * radius;
  const std::vector<std::uint32_t> d = squared_distance_transform(mask, true);
  Gray8 out(mask.width(), mask.height());
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < d.size(); ++i) o[i] = (d[i] != kNoFeature && d[i] <= r2) ? 255 : 0;
  return out;
}

Gray8 erode_euclidean(const Gray8& mask, std::uint32_t radius) {
  const std::uint64_t r2 = std::uint64_t{radius} * radius;
  const std::vector<std::uint32_t> d = squared_distance_transform(mask, false);
  Gray8 out = mask;
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < d.size(); ++i)
    if (d[i] != kNoFeature && d[i] <= r2) o[i] = 0;
  return out;
}

Gray8 close_euclidean(const Gray8& mask, std::uint32_t radius) {
  return erode_euclidean(dilate_euclidean(mask, radius), radius);
}

}  // namespace lurafe::page
