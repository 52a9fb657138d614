/*
 * Registers a patched copy onto its page. prepare turns both images into quarter-size blurred grey
 * floats. estimate_affine builds a sample mask from the caller's mask, computes the copy's
 * gradients once, then repeatedly warps the template positions, solves a 6x6 system through invert
 * and updates the motion until the correlation stops changing. align_to_page scales the
 * quarter-size motion to full size and resamples the copy bilinearly; every failure gives nullopt
 * and so the copy unchanged.
 */
#include "page/align.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "page/blur.h"
#include "page/convert.h"
#include "page/morphology.h"
#include "page/resample.h"

namespace lurafe::page::align {
namespace {

using Vec6 = std::array<double, 6>;
using Mat6 = std::array<Vec6, 6>;

// Upper bound on update steps; the loop normally ends earlier when the correlation settles.
constexpr int kMaxIterations = 200;
// Fewer usable template pixels than this gives nullopt rather than a fit from too little data.
constexpr std::size_t kMinSamples = 64;

// Rounds a side to a quarter with a floor of 8: 400 gives 100, 34 gives 8.5 rounded to 9, 30 gives
// 7.5 rounded to 8, and 3 gives 1, raised to 8.
std::uint32_t quarter(std::uint32_t n) {
  const double q = std::round(0.25 * static_cast<double>(n));  // halves away from zero
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(q), 8);
}

// Gauss-Jordan with partial pivoting; nullopt for a pivot below 1e-12.
std::optional<Mat6> invert(Mat6 m) {
  Mat6 inv{};
  for (int i = 0; i < 6; ++i) inv[i][i] = 1;
  for (int k = 0; k < 6; ++k) {
    int piv = k;
    for (int r = k + 1; r < 6; ++r)
      if (std::fabs(m[r][k]) > std::fabs(m[piv][k])) piv = r;
    // The negated comparison also rejects a NaN pivot, which a plain less-than test would let
    // through.
    if (!(std::fabs(m[piv][k]) >= 1e-12)) return std::nullopt;
    std::swap(m[k], m[piv]);
    std::swap(inv[k], inv[piv]);
    const double p = m[k][k];
    for (int j = 0; j < 6; ++j) {
      m[k][j] /= p;
      inv[k][j] /= p;
    }
    for (int r = 0; r < 6; ++r) {
      if (r == k) continue;
      const double f = m[r][k];
      // Rows that already have zero in this column need no elimination.
      if (f == 0) continue;
      for (int j = 0; j < 6; ++j) {
        m[r][j] -= f * m[k][j];
        inv[r][j] -= f * inv[k][j];
      }
    }
  }
  return inv;
}

Vec6 mul(const Mat6& m, const Vec6& v) {
  Vec6 out{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) out[i] += m[i][j] * v[j];
  return out;
}

double dot(const Vec6& a, const Vec6& b) {
  double s = 0;
  for (int i = 0; i < 6; ++i) s += a[i] * b[i];
  return s;
}

struct Sample {
  float x, y;  // template position (exact integers)
  // t is the template value, i the copy's value at the warped position, gx and gy the copy's
  // gradient sampled there.
  double t, i, gx, gy;
};

}  // namespace

double pixel_clamped(const GrayF32& r, std::int64_t x, std::int64_t y) {
  if (r.empty()) return 0;
  x = std::clamp<std::int64_t>(x, 0, r.width() - 1);
  y = std::clamp<std::int64_t>(y, 0, r.height() - 1);
  return r.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

double sample_bilinear(const GrayF32& r, double x, double y) {
  if (r.empty() || std::isnan(x) || std::isnan(y)) return 0;
  // The floor is clamped to the last row or column, so a position on the far edge weights a
  // repeated edge pixel: x = 2 in width 3 gives x0 = x1 = 2 and fx = 0.
  const double fx0 = std::clamp(std::floor(x), 0.0, static_cast<double>(r.width() - 1));
  const double fy0 = std::clamp(std::floor(y), 0.0, static_cast<double>(r.height() - 1));
  const auto x0 = static_cast<std::uint32_t>(fx0), y0 = static_cast<std::uint32_t>(fy0);
  const std::uint32_t x1 = std::min(x0 + 1, r.width() - 1), y1 = std::min(y0 + 1, r.height() - 1);
  const double fx = x - fx0, fy = y - fy0;
  return (1 - fy) * ((1 - fx) * r.at(x0, y0) + fx * r.at(x1, y0)) + fy * ((1 - fx) * r.at(x0, y1) + fx * r.at(x1, y1));
}

GrayF32 prepare(const Rgb8& raster) {
  const Gray8 blurred = gaussian_blur(to_gray(raster), 3.0f);
  return to_float(resample(blurred, quarter(raster.width()), quarter(raster.height()), Filter::Triangle));
}

std::optional<Affine> estimate_affine(const Rgb8& patched, const Rgb8& page, const Mask& mask) {
  if (patched.empty() || page.empty() || mask.empty()) return std::nullopt;
  GrayF32 t = prepare(page), img = prepare(patched);
  const std::uint32_t tw = t.width(), th = t.height();

  Mask allowed(mask.width(), mask.height());
  // Flips the caller's polarity: mask 0 (usable) becomes 255 here, any other value becomes 0.
  for (std::size_t k = 0; k < allowed.vector().size(); ++k) allowed.data()[k] = mask.data()[k] == 0 ? 255 : 0;
  // Nearest keeps the values at 0 or 255 at quarter size; erode narrows the usable areas so
  // samples keep clear of their borders.
  const Mask s = erode(resample(allowed, tw, th, Filter::Nearest), 4);

  t = gaussian_blur(t, 1.1f);
  img = gaussian_blur(img, 1.1f);
  const std::uint32_t iw = img.width(), ih = img.height();
  GrayF32 gx(iw, ih), gy(iw, ih);
  for (std::uint32_t y = 0; y < ih; ++y)
    for (std::uint32_t x = 0; x < iw; ++x) {
      const std::int64_t xi = x, yi = y;
      // Central differences with clamped neighbours; at x = 0 this gives 0.5 times (img(1) minus
      // img(0)).
      gx.at(x, y) = static_cast<float>(0.5 * (pixel_clamped(img, xi + 1, yi) - pixel_clamped(img, xi - 1, yi)));
      gy.at(x, y) = static_cast<float>(0.5 * (pixel_clamped(img, xi, yi + 1) - pixel_clamped(img, xi, yi - 1)));
    }

  Affine m;
  // Starting at minus infinity means the first iteration can never meet the stopping test.
  double rho_prev = -std::numeric_limits<double>::infinity();
  std::vector<Sample> samples;
  const double xmax = static_cast<double>(iw) - 1, ymax = static_cast<double>(ih) - 1;
  for (int iter = 0; iter < kMaxIterations; ++iter) {
    samples.clear();
    double sum_t = 0, sum_i = 0;
    for (std::uint32_t y = 0; y < th; ++y) {
      const std::uint8_t* sr = s.row(y);
      const float* tr = t.row(y);
      for (std::uint32_t x = 0; x < tw; ++x) {
        if (!sr[x]) continue;
        const double X = m.a * x + m.b * y + m.tx, Y = m.c * x + m.d * y + m.ty;
        // Only warped positions inside the copy are used; a NaN position also fails this test.
        if (!(X >= 0 && X <= xmax && Y >= 0 && Y <= ymax)) continue;
        Sample smp{static_cast<float>(x), static_cast<float>(y), tr[x], sample_bilinear(img, X, Y),
                   sample_bilinear(gx, X, Y), sample_bilinear(gy, X, Y)};
        sum_t += smp.t;
        sum_i += smp.i;
        samples.push_back(smp);
      }
    }
    // With a mask that allows nothing, for example, there are no samples and the estimate fails
    // here.
    if (samples.size() < kMinSamples) return std::nullopt;
    const double n = static_cast<double>(samples.size());
    const double mt = sum_t / n, mi = sum_i / n;

    Mat6 h{};
    Vec6 pi{}, pt{};
    double corr = 0, nt = 0, ni = 0;
    for (const Sample& smp : samples) {
      const double tz = smp.t - mt, iz = smp.i - mi;
      // Derivatives of the warped intensity by the six parameters, in the order a, c, b, d, tx,
      // ty, since a and b move X (gradient gx) while c and d move Y (gradient gy).
      const Vec6 g{smp.x * smp.gx, smp.x * smp.gy, smp.y * smp.gx, smp.y * smp.gy, smp.gx, smp.gy};
      for (int r = 0; r < 6; ++r) {
        for (int c = r; c < 6; ++c) h[r][c] += g[r] * g[c];
        pi[r] += g[r] * iz;
        pt[r] += g[r] * tz;
      }
      corr += tz * iz;
      nt += tz * tz;
      ni += iz * iz;
    }
    // Only the upper triangle was summed; the lower one is mirrored from it.
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < r; ++c) h[r][c] = h[c][r];

    // Correlation coefficient of the zero-mean template and warped copy; a flat image makes nt and
    // ni zero, so 0/0 gives NaN and a nullopt below.
    const double rho = corr / (std::sqrt(nt) * std::sqrt(ni));
    if (!std::isfinite(rho)) return std::nullopt;
    // Stops once the correlation changes by less than 1e-5 between steps, keeping the motion from
    // the last update.
    if (std::fabs(rho - rho_prev) < 1e-5) break;

    const std::optional<Mat6> hi = invert(h);
    if (!hi) return std::nullopt;
    const Vec6 hpi = mul(*hi, pi);
    // The denominator of the step scale lambda; a non-positive value leaves no usable step, so the
    // estimate fails.
    const double lambda_d = corr - dot(pt, hpi);
    if (!(lambda_d > 0)) return std::nullopt;
    const double lambda = (ni - dot(pi, hpi)) / lambda_d;
    // Sum over the samples of G (lambda tz - iz), gathered from the sums above.
    Vec6 e{};
    for (int r = 0; r < 6; ++r) e[r] = lambda * pt[r] - pi[r];
    const Vec6 delta = mul(*hi, e);
    // delta follows the order of g above, hence c takes delta[1] and b takes delta[2].
    m.a += delta[0];
    m.c += delta[1];
    m.b += delta[2];
    m.d += delta[3];
    m.tx += delta[4];
    m.ty += delta[5];
    rho_prev = rho;
  }
  // A motion with any non-finite parameter is rejected as a whole.
  for (double v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
    if (!std::isfinite(v)) return std::nullopt;
  return m;
}

Rgb8 align_to_page(const Rgb8& patched, const Rgb8& page, const Mask& mask) {
  const std::optional<Affine> m = estimate_affine(patched, page, mask);
  if (!m) return patched;
  const std::uint32_t w = patched.width(), h = patched.height();
  Rgb8 out(w, h);
  const double xmax = static_cast<double>(w) - 1, ymax = static_cast<double>(h) - 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < w; ++x, o += 3) {
      // tx and ty are in quarter-size pixels and are multiplied by 4; a to d carry over unchanged
      // between scales.
      const double X = std::clamp(m->a * x + m->b * y + 4 * m->tx, 0.0, xmax);
      const double Y = std::clamp(m->c * x + m->d * y + 4 * m->ty, 0.0, ymax);
      // X and Y are clamped to at least 0, so truncation here equals the floor.
      const auto x0 = static_cast<std::uint32_t>(X), y0 = static_cast<std::uint32_t>(Y);
      const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double fx = X - x0, fy = Y - y0;
      const std::uint8_t *p00 = patched.pixel(x0, y0), *p10 = patched.pixel(x1, y0);
      const std::uint8_t *p01 = patched.pixel(x0, y1), *p11 = patched.pixel(x1, y1);
      for (unsigned c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * p00[c] + fx * p10[c]) + fy * ((1 - fx) * p01[c] + fx * p11[c]);
        // Rounded to the nearest byte and clamped to 0..255 before storing.
        o[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
      }
    }
  }
  return out;
}

}  // namespace lurafe::page::align
