#include "page/distance.h"

#include <algorithm>
#include <cmath>

namespace lurafe::page {

namespace {

// Floor division for a positive divisor.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

void run_split(const SplitWork& split, std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) {
  if (split && count > 1) {
    split(count, body);
  } else {
    body(0, count);
  }
}

}  // namespace

std::vector<std::uint32_t> squared_distance_transform(const Gray8& mask, bool to_set, const SplitWork& split) {
  const std::size_t w = mask.width(), h = mask.height();
  std::vector<std::uint32_t> out(raster_sample_count(mask.width(), mask.height(), 1), kNoFeature);
  if (w == 0 || h == 0) return out;
  // Distances stay exact below this stand-in for "no feature in the column"; a raster within the decode
  // budget keeps every square far inside 64 bits.
  const std::int64_t far = static_cast<std::int64_t>(w) + static_cast<std::int64_t>(h);
  const std::int64_t far2 = far * far;
  const std::uint8_t want = to_set ? 1 : 0;

  // Pass 1, per column: the distance along the column to the nearest feature. Columns are independent;
  // each range of them is swept down, then up, row by row, so memory is read in order.
  std::vector<std::int64_t> g(w * h);
  run_split(split, w, [&](std::size_t x0, std::size_t x1) {
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* m = mask.row(static_cast<std::uint32_t>(y));
      std::int64_t* row = g.data() + y * w;
      const std::int64_t* above = y > 0 ? row - w : nullptr;
      for (std::size_t x = x0; x < x1; ++x) {
        const bool hit = static_cast<std::uint8_t>(m[x] != 0) == want;
        const std::int64_t from_above = above ? std::min(far, above[x] + 1) : far;
        row[x] = hit ? 0 : from_above;
      }
    }
    for (std::size_t y = h - 1; y-- > 0;) {
      std::int64_t* row = g.data() + y * w;
      const std::int64_t* below = row + w;
      for (std::size_t x = x0; x < x1; ++x) row[x] = std::min(row[x], below[x] + 1);
    }
  });

  // Pass 2, per row: the lower envelope of the parabolas (x - i)² + g(i)² (Meijster, Roerdink and
  // Hesselink), in integers.
  run_split(split, h, [&](std::size_t y0, std::size_t y1) {
    std::vector<std::int64_t> s(w), t(w), g2(w);
    const std::int64_t m = static_cast<std::int64_t>(w);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::int64_t* gr = g.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) g2[x] = gr[x] * gr[x];
      auto f = [&](std::int64_t x, std::int64_t i) { return (x - i) * (x - i) + g2[i]; };
      auto sep = [&](std::int64_t i, std::int64_t u) {
        return floor_div(u * u - i * i + g2[u] - g2[i], 2 * (u - i));
      };
      std::int64_t q = 0;
      s[0] = 0;
      t[0] = 0;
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
  });
  return out;
}

namespace {

// Radii up to this take the bounded form below; larger ones threshold the full transform.
constexpr std::uint32_t kBoundedRadius = 65534;

// Whole square root, rounded down.
std::uint32_t floor_sqrt(std::uint64_t v) noexcept {
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<std::uint32_t>(r);
}

// Marks in `near` (one byte a pixel, 1 or 0) every pixel within `radius` of a feature: a set pixel when
// `to_set`, else a clear one. This is the thresholded transform without its squares: the squared distance
// is the least (x - i)² + g(i)² over the columns i, g(i) being the distance along column i to its nearest
// feature, so a pixel is within the radius exactly when some column i with g(i) <= radius lies at most
// floor(sqrt(radius² - g(i)²)) to either side. Column distances are capped at radius + 1 (a farther one
// can never count), and two sweeps per row find whether any column's reach covers a pixel. Linear in
// the pixel count whatever the radius.
void mark_within(const Gray8& mask, bool to_set, std::uint32_t radius, const SplitWork& split,
                 std::vector<std::uint8_t>& near) {
  const std::size_t w = mask.width(), h = mask.height();
  near.assign(w * h, 0);
  if (w == 0 || h == 0) return;
  const auto cap = static_cast<std::uint16_t>(radius + 1);
  const std::uint8_t want = to_set ? 1 : 0;
  std::vector<std::uint16_t> g(w * h);
  run_split(split, w, [&](std::size_t x0, std::size_t x1) {
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* m = mask.row(static_cast<std::uint32_t>(y));
      std::uint16_t* row = g.data() + y * w;
      const std::uint16_t* above = y > 0 ? row - w : nullptr;
      for (std::size_t x = x0; x < x1; ++x) {
        const bool hit = static_cast<std::uint8_t>(m[x] != 0) == want;
        const std::uint16_t from_above = above ? static_cast<std::uint16_t>(std::min<int>(cap, above[x] + 1)) : cap;
        row[x] = hit ? 0 : from_above;
      }
    }
    for (std::size_t y = h - 1; y-- > 0;) {
      std::uint16_t* row = g.data() + y * w;
      const std::uint16_t* below = row + w;
      for (std::size_t x = x0; x < x1; ++x) row[x] = static_cast<std::uint16_t>(std::min<int>(row[x], below[x] + 1));
    }
  });
  // reach[d] = floor(sqrt(radius² - d²)) for d <= radius; a capped distance reaches nowhere.
  std::vector<std::int64_t> reach(std::size_t{cap} + 1, -1);
  const std::uint64_t r2 = std::uint64_t{radius} * radius;
  for (std::uint32_t d = 0; d <= radius; ++d) reach[d] = floor_sqrt(r2 - std::uint64_t{d} * d);
  run_split(split, h, [&](std::size_t y0, std::size_t y1) {
    const auto width = static_cast<std::int64_t>(w);
    const std::int64_t* far = reach.data();
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint16_t* gr = g.data() + y * w;
      std::uint8_t* out = near.data() + y * w;
      // From the left: the farthest right any column so far reaches. A column that reaches nowhere
      // (-1) offers x - 1, which never covers x, so no test is needed.
      std::int64_t right = -1;
      for (std::int64_t x = 0; x < width; ++x) {
        right = std::max(right, x + far[gr[x]]);
        out[x] = right >= x ? 1 : 0;
      }
      // From the right: the farthest left any column after reaches.
      std::int64_t left = width;
      for (std::int64_t x = width - 1; x >= 0; --x) {
        left = std::min(left, x - far[gr[x]]);
        out[x] |= left <= x ? 1 : 0;
      }
    }
  });
}

void mark_within_from_squares(const Gray8& mask, bool to_set, std::uint32_t radius, const SplitWork& split,
                              std::vector<std::uint8_t>& near) {
  const std::uint64_t r2 = std::uint64_t{radius} * radius;
  const std::vector<std::uint32_t> d = squared_distance_transform(mask, to_set, split);
  near.resize(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) near[i] = (d[i] != kNoFeature && d[i] <= r2) ? 1 : 0;
}

void within(const Gray8& mask, bool to_set, std::uint32_t radius, const SplitWork& split,
            std::vector<std::uint8_t>& near) {
  if (radius <= kBoundedRadius) {
    mark_within(mask, to_set, radius, split, near);
  } else {
    mark_within_from_squares(mask, to_set, radius, split, near);
  }
}

}  // namespace

Gray8 dilate_euclidean(const Gray8& mask, std::uint32_t radius, const SplitWork& split) {
  std::vector<std::uint8_t> near;
  within(mask, true, radius, split, near);
  Gray8 out(mask.width(), mask.height());
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < near.size(); ++i) o[i] = near[i] ? 255 : 0;
  return out;
}

Gray8 erode_euclidean(const Gray8& mask, std::uint32_t radius, const SplitWork& split) {
  std::vector<std::uint8_t> near;
  within(mask, false, radius, split, near);
  Gray8 out = mask;
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < near.size(); ++i)
    if (near[i]) o[i] = 0;
  return out;
}

Gray8 close_euclidean(const Gray8& mask, std::uint32_t radius, const SplitWork& split) {
  return erode_euclidean(dilate_euclidean(mask, radius, split), radius, split);
}

}  // namespace lurafe::page
