/*
 * Checks the resampler against a NumPy reference and ImageMagick to within one level. It also
 * tests the size arithmetic of detect_size and fitted_size, the two scaling operations, and
 * crop_region's margins, edges and extreme inputs. random_rgb and numbered_page build inputs,
 * kSizes gives shapes shared by the reference tests, and max_diff scores agreement. The reference
 * tests write raw files to a temporary directory and skip when their tool is absent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "page/inputs.h"
#include "page/resample.h"
#include "page/test_support.h"

namespace lurafe::page {
namespace {

using testing::read_raw;
using testing::Rng;
using testing::temp_dir;
using testing::write_raw;

// Deterministic per seed: each 8×8 block gets a base colour and every sample adds noise clamped to
// 0..255.
Rgb8 random_rgb(std::uint32_t w, std::uint32_t h, std::uint64_t seed) {
  Rng rng(seed);
  Rgb8 r(w, h);
  // Blocks of random colour with noise: edges and flat areas, like a page.
  std::vector<std::uint8_t> base(((w + 7) / 8) * ((h + 7) / 8) * 3);
  for (auto& b : base) b = rng.byte();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        // The block index is (y / 8) times the (w + 7) / 8 blocks per row plus x / 8; rng.byte() %
        // 31 − 15 spans −15..15.
        int v = base[((y / 8) * ((w + 7) / 8) + x / 8) * 3 + c] + (rng.byte() % 31) - 15;
        r.at(x, y, c) = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
  return r;
}

int max_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // A size mismatch returns 1000, which fails every within-one check.
  if (a.size() != b.size()) return 1000;
  int m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

struct Sized {
  std::uint32_t w, h, nw, nh;
};
// Shrinking both sides, enlarging both, changing only the width, and a tiny tall source.
const Sized kSizes[] = {{97, 61, 40, 25}, {30, 20, 71, 45}, {64, 64, 17, 64}, {5, 40, 3, 13}};

TEST(Resample, MatchesNumpyReferenceWithinOne) {
  if (!testing::have_python_scipy()) GTEST_SKIP() << "no NumPy";
  struct Job {
    Rgb8 in;
    Sized size;
    Filter filter;
    std::string name;
    std::filesystem::path out;
  };
  std::vector<Job> jobs;
  // Resizes are queued and run together; the outputs exist only after run(), so comparison follows
  // the assert.
  testing::ReferenceBatch batch;
  int n = 0;
  for (auto [filter, name] : {std::pair{Filter::CatmullRom, "catrom"}, std::pair{Filter::Lanczos3, "lanczos3"},
                              std::pair{Filter::Triangle, "triangle"}}) {
    for (const Sized& s : kSizes) {
      Rgb8 img = random_rgb(s.w, s.h, 11 + n);
      auto in = temp_dir() / ("rs_in" + std::to_string(n)), out = temp_dir() / ("rs_out" + std::to_string(n));
      write_raw(in, img.vector());
      batch.add("resize " + in.string() + " " + out.string() + " " + std::to_string(s.w) + " " + std::to_string(s.h) +
                " 3 " + std::to_string(s.nw) + " " + std::to_string(s.nh) + " " + name);
      jobs.push_back({img, s, filter, name, out});
      ++n;
    }
  }
  ASSERT_TRUE(batch.run());
  for (const Job& j : jobs) {
    Rgb8 got = resample(j.in, j.size.nw, j.size.nh, j.filter);
    EXPECT_LE(max_diff(got.vector(), read_raw<std::uint8_t>(j.out)), 1) << j.name << " " << j.size.w << "x" << j.size.h;
  }
}

TEST(Resample, AgreesWithImageMagick) {
  if (testing::run("/usr/bin/convert -version") != 0) GTEST_SKIP() << "no ImageMagick";
  int n = 0;
  for (auto [filter, name] : {std::pair{Filter::CatmullRom, "Catrom"}, std::pair{Filter::Lanczos3, "Lanczos"},
                              std::pair{Filter::Triangle, "Triangle"}}) {
    for (const Sized& s : kSizes) {
      // Mid-range values: ImageMagick's 16-bit build clamps between its two passes, so overshoot past
      // black or white would differ for reasons that have nothing to do with the kernels.
      Rgb8 img = random_rgb(s.w, s.h, 40 + n);
      for (auto& v : img.vector()) v = static_cast<std::uint8_t>(64 + v / 2);
      auto in = temp_dir() / ("im_in" + std::to_string(n)), out = temp_dir() / ("im_out" + std::to_string(n));
      write_raw(in, img.vector());
      // The ! after the geometry makes ImageMagick use exactly that size, ignoring aspect ratio,
      // as resample does.
      ASSERT_EQ(testing::run("/usr/bin/convert -size " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                             " -depth 8 rgb:" + in.string() + " -filter " + name + " -resize " +
                             std::to_string(s.nw) + "x" + std::to_string(s.nh) + "! -depth 8 rgb:" + out.string()),
                0);
      Rgb8 got = resample(img, s.nw, s.nh, filter);
      EXPECT_LE(max_diff(got.vector(), read_raw<std::uint8_t>(out)), 1) << name << " " << s.w << "x" << s.h;
      ++n;
    }
  }
}

TEST(Resample, KeepsKindAndCopiesSameSize) {
  Rgb8 img = random_rgb(20, 10, 1);
  EXPECT_EQ(resample(img, 20, 10, Filter::CatmullRom), img);
  // 16-bit and float kinds come back as themselves, values in range.
  Gray16 g16(9, 9, 40000);
  Gray16 r16 = resample(g16, 4, 3, Filter::Lanczos3);
  for (auto v : r16.vector()) EXPECT_EQ(v, 40000);
  Rgba32F f(6, 6, 0.25f);
  Rgba32F rf = resample(f, 13, 2, Filter::CatmullRom);
  for (auto v : rf.vector()) EXPECT_NEAR(v, 0.25f, 1e-6f);
  // Nearest takes the source pixel under each output centre.
  Gray8 ramp(4, 1);
  for (std::uint32_t x = 0; x < 4; ++x) ramp.at(x, 0) = static_cast<std::uint8_t>(x * 10);
  // Halving 4 to 2 puts the output centres at source 1.0 and 3.0, inside pixels 1 and 3, so the
  // values are 10 and 30.
  Gray8 nn = resample(ramp, 2, 1, Filter::Nearest);
  EXPECT_EQ(nn.at(0, 0), 10);
  EXPECT_EQ(nn.at(1, 0), 30);
  EXPECT_TRUE(resample(ramp, 0, 5, Filter::Triangle).empty());
}

TEST(Scaling, DetectSizes) {
  struct Case {
    std::uint32_t w, h, nw, nh;
    float factor;
  };
  // For 3000×2000 the factor is 1600 / 3000 ≈ 0.5333, and 2000 × 0.5333 ≈ 1066.7 → 1067. Zero
  // sides keep factor 1.
  const Case cases[] = {
      {3000, 2000, 1600, 1067, 0.53333336f}, {2481, 3508, 1132, 1600, 1600.0f / 3508.0f},
      {800, 33000, 39, 1600, 1600.0f / 33000.0f}, {1600, 1200, 1600, 1200, 1.0f},
      {1601, 100, 1600, 100, 0.9993754f},    {0, 0, 0, 0, 1.0f},
      {100, 1600, 100, 1600, 1.0f},
      // Ties to even (500.5 -> 500); a side that rounds to nothing keeps one pixel.
      {1001, 3200, 500, 1600, 0.5f},         {3200, 1000, 1600, 500, 0.5f},
      {1, 4000, 1, 1600, 0.4f},              {4000, 1, 1600, 1, 0.4f},
  };
  for (const Case& c : cases) {
    auto [size, factor] = detect_size(c.w, c.h);
    EXPECT_EQ(size, (ImageSize{c.nw, c.nh})) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(factor, c.factor) << c.w << "x" << c.h;
  }
}

TEST(Scaling, FittedSizes) {
  struct Case {
    std::uint32_t w, h, n, nw, nh;
  };
  // At 768, 2481×3508 has ratio 768 / 3508 ≈ 0.2189, and 2481 × 0.2189 ≈ 543.2 → 543. For 1000×3
  // at 100, 3 × 0.1 rounds to 0 and is lifted to 1; 640×10 at 640 already fits.
  const Case cases[] = {{3000, 2000, 768, 768, 512}, {2481, 3508, 768, 543, 768}, {1200, 1700, 640, 452, 640},
                        {1000, 3, 100, 100, 1},      {0, 0, 100, 0, 0},           {640, 10, 640, 640, 10},
                        {50, 40, 640, 50, 40}};
  for (const Case& c : cases)
    EXPECT_EQ(fitted_size(c.w, c.h, c.n), (ImageSize{c.nw, c.nh})) << c.w << "x" << c.h << " n=" << c.n;
}

TEST(Scaling, OperationsKeepKindAndCopyWhenFitting) {
  // The factor 1600 / 1601 takes 20 to about 19.99, which rounds back to 20.
  Rgb8 img = random_rgb(1601, 20, 5);
  ScaledPage s = downscale_for_detect(img);
  ASSERT_TRUE(std::holds_alternative<Rgb8>(s.image));
  EXPECT_EQ(image_width(s.image), 1600u);
  EXPECT_EQ(image_height(s.image), 20u);

  Rgb8 small = random_rgb(100, 60, 6);
  ScaledPage same = downscale_for_detect(small);
  EXPECT_EQ(std::get<Rgb8>(same.image), small);
  EXPECT_EQ(same.factor, 1.0f);

  Gray8 exact(640, 300, 9);
  DecodedImage fitted = fit_longer_side(exact, 640);
  EXPECT_EQ(std::get<Gray8>(fitted), exact);
  DecodedImage empty = fit_longer_side(Rgba8(), 640);
  EXPECT_TRUE(std::get<Rgba8>(empty).empty());

  // 10 × 768 / 3000 = 2.56 rounds to 3.
  Rgba16 tall(10, 3000, 7);
  DecodedImage t = fit_longer_side(tall, 768);
  ASSERT_TRUE(std::holds_alternative<Rgba16>(t));
  EXPECT_EQ(image_width(t), 3u);
  EXPECT_EQ(image_height(t), 768u);
}

// Red x + 1 and green y + 1 keep page pixels apart from black fill; blue is always 200, so blue 0
// means off the page.
Rgb8 numbered_page(std::uint32_t w, std::uint32_t h) {
  Rgb8 p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      p.at(x, y, 0) = static_cast<std::uint8_t>(x + 1);
      p.at(x, y, 1) = static_cast<std::uint8_t>(y + 1);
      p.at(x, y, 2) = 200;
    }
  return p;
}

TEST(Crop, MarginsAndEdges) {
  const Rgb8 page = numbered_page(60, 40);
  struct Case {
    inputs::CropRect rect;
    std::uint32_t left, top, w, h;
  };
  // Edges are truncated, then moved out by 8. So 3.7..10.9 gives max(3 − 8, 0) = 0 .. 18, 20..30
  // gives 12..38 (26 wide), and 47..57 gives 39..65, of which 21 columns lie on the 60-wide page.
  // The 100..50 crop is a single column past the page, so it is black.
  const Case cases[] = {
      {{3.7, 2.2, 10.9, 5.5}, 0, 0, 18, 13},       // clamped at the top-left corner
      {{20, 10, 30, 20}, 12, 2, 26, 26},           // interior
      {{100, 10, 50, 20}, 60, 2, 1, 26},           // right edge left of the left edge: one column
      {{47, 10, 57, 12}, 39, 2, 26, 18},           // right edge 3 pixels inside the page: 5 black columns
      {{NAN, NAN, NAN, NAN}, 0, 0, 8, 8},          // NaN truncates to 0
  };
  for (const Case& c : cases) {
    Rgb8 crop = inputs::crop_region(page, c.rect);
    ASSERT_EQ(crop.width(), c.w) << c.rect.x0;
    ASSERT_EQ(crop.height(), c.h) << c.rect.x0;
    for (std::uint32_t j = 0; j < c.h; ++j)
      for (std::uint32_t i = 0; i < c.w; ++i) {
        const std::uint32_t x = c.left + i, y = c.top + j;
        const bool on = x < page.width() && y < page.height();
        for (unsigned ch = 0; ch < 3; ++ch)
          ASSERT_EQ(crop.at(i, j, ch), on ? page.at(x, y, ch) : 0) << i << "," << j;
      }
  }
  // The (100, 10, 50, 20) rect spans left 92 .. right 93 on a page wide enough.
  Rgb8 wide = numbered_page(200, 40);
  // On a 200-wide page the left edge 100 − 8 = 92 is not clamped, and right is max(50 + 8, 93) =
  // 93, leaving column 92, whose red is 93.
  Rgb8 one = inputs::crop_region(wide, {100, 10, 50, 20});
  EXPECT_EQ(one.width(), 1u);
  EXPECT_EQ(one.at(0, 0, 0), static_cast<std::uint8_t>(92 + 1));
  // 5 black columns when the right edge is 3 pixels inside the page.
  Rgb8 r = inputs::crop_region(page, {47, 10, 57, 12});
  // Crop columns 0..20 come from page columns 39..59 with blue 200; 21..25 are black.
  for (std::uint32_t i = 0; i < r.width(); ++i) EXPECT_EQ(r.at(i, 0, 2) == 0, i >= 21u) << i;
}

TEST(Crop, HostileRectsStayBounded) {
  const Rgb8 page = numbered_page(60, 40);
  // Far-off and saturated bounds never ask for more than the page plus its margin.
  for (inputs::CropRect r : {inputs::CropRect{-1e300, -1e300, 1e300, 1e300}, inputs::CropRect{0, 0, 9.3e18, 9.3e18},
                             inputs::CropRect{1e12, 1e12, 2e12, 2e12}, inputs::CropRect{-5e18, 0, -4e18, 10}}) {
    // Values past the 64-bit range saturate, and the clamps cap the edges at the page plus 8. The
    // largest crop here is 68 × 48, and a rect wholly off the page, like 1e12..2e12, gives one
    // black column and row.
    Rgb8 c = inputs::crop_region(page, r);
    EXPECT_GE(c.width(), 1u);
    EXPECT_GE(c.height(), 1u);
    EXPECT_LE(c.width(), 69u);
    EXPECT_LE(c.height(), 49u);
  }
  // Both edges saturate, so the crop runs from 0 to 60 + 8 = 68; column 60 is the first one off
  // the page.
  Rgb8 all = inputs::crop_region(page, {-1e300, -1e300, 1e300, 1e300});
  EXPECT_EQ(all.width(), 68u);
  EXPECT_EQ(all.at(0, 0, 2), 200);
  EXPECT_EQ(all.at(60, 0, 2), 0);
  // An empty page still gives the margin: left 0 and right min(5 + 8, 0 + 8) = 8.
  EXPECT_EQ(inputs::crop_region(Rgb8(), {0, 0, 5, 5}).width(), 8u);
}

}  // namespace
}  // namespace lurafe::page
