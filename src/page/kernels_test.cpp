#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "page/blur.h"
#include "page/convert.h"
#include "page/labels.h"
#include "page/morphology.h"
#include "page/polygon.h"
#include "page/test_support.h"

namespace lurafe::page {
namespace {

using testing::read_raw;
using testing::Rng;
using testing::temp_dir;
using testing::write_raw;

// A blob-rich mask: random seeds grown a little, so components of many shapes (U shapes that merge late,
// diagonal contacts) appear.
Gray8 random_mask(std::uint32_t w, std::uint32_t h, std::uint64_t seed, int density) {
  Rng rng(seed);
  Gray8 m(w, h, 0);
  for (auto& v : m.vector()) v = (rng.byte() % 100) < density ? 255 : 0;
  return m;
}

std::string dims(const Gray8& m) { return std::to_string(m.width()) + " " + std::to_string(m.height()); }

TEST(Labels, MatchScipyInScanOrder) {
  if (!testing::have_python_scipy()) GTEST_SKIP() << "no NumPy/SciPy";
  struct Case {
    std::uint32_t w, h;
    int density;
    Connectivity conn;
  };
  const Case cases[] = {{37, 23, 45, Connectivity::Four}, {37, 23, 45, Connectivity::Eight},
                        {64, 50, 60, Connectivity::Four}, {64, 50, 30, Connectivity::Eight},
                        {1, 40, 50, Connectivity::Four},  {40, 1, 50, Connectivity::Eight}};
  testing::ReferenceBatch batch;
  std::vector<Gray8> masks;
  for (int n = 0; n < 6; ++n) {
    const Case& c = cases[n];
    masks.push_back(random_mask(c.w, c.h, 7 + n, c.density));
    auto in = temp_dir() / ("label_in" + std::to_string(n)), out = temp_dir() / ("label_out" + std::to_string(n));
    write_raw(in, masks.back().vector());
    batch.add("label " + in.string() + " " + out.string() + " " + dims(masks.back()) + " " +
              (c.conn == Connectivity::Four ? "4" : "8"));
  }
  ASSERT_TRUE(batch.run());
  for (int n = 0; n < 6; ++n) {
    auto expect = read_raw<std::uint32_t>(temp_dir() / ("label_out" + std::to_string(n)));
    Labelling got = label_components(masks[n], cases[n].conn);
    EXPECT_EQ(got.labels.vector(), expect) << "case " << n;
    std::uint32_t max = 0;
    for (auto v : expect) max = std::max(max, v);
    EXPECT_EQ(got.count, max);
  }
}

TEST(Labels, NumbersComponentsByFirstPixelMet) {
  // The U shape's right arm is met first on row 0 but joins the left arm's component later; the lone pixel
  // at (5, 0) comes between them in scan order.
  const char* rows[] = {
      "#.#..#",
      "#.#...",
      "###...",
  };
  Gray8 m(6, 3, 0);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) m.at(x, y) = rows[y][x] == '#' ? 255 : 0;
  Labelling l = label_components(m, Connectivity::Four);
  EXPECT_EQ(l.count, 2u);
  EXPECT_EQ(l.labels.at(0, 0), 1u);
  EXPECT_EQ(l.labels.at(2, 0), 1u);
  EXPECT_EQ(l.labels.at(5, 0), 2u);
  // Diagonal contact joins only with 8-connectivity.
  Gray8 d(2, 2, 0);
  d.at(0, 0) = d.at(1, 1) = 255;
  EXPECT_EQ(label_components(d, Connectivity::Four).count, 2u);
  EXPECT_EQ(label_components(d, Connectivity::Eight).count, 1u);
  EXPECT_EQ(label_components(Gray8(), Connectivity::Four).count, 0u);
}

TEST(Morphology, MatchesScipyWithNeutralBorders) {
  if (!testing::have_python_scipy()) GTEST_SKIP() << "no NumPy/SciPy";
  struct Job {
    Gray8 in;
    std::uint32_t r;
    bool erosion;
    std::filesystem::path out;
  };
  std::vector<Job> jobs;
  testing::ReferenceBatch batch;
  int n = 0;
  for (std::uint32_t r : {1u, 2u, 4u, 7u, 17u}) {
    for (int density : {50, 85}) {
      Gray8 m = random_mask(41, 29 + 20 * (r > 16), 100 + n, density);
      // Grey values too, not only masks: min and max are what the filters compute.
      if (n % 3 == 2) {
        Rng rng(n);
        for (auto& v : m.vector()) v = rng.byte();
      }
      auto in = temp_dir() / ("morph_in" + std::to_string(n));
      write_raw(in, m.vector());
      for (bool erosion : {true, false}) {
        auto out = temp_dir() / ("morph_out" + std::to_string(n) + (erosion ? "e" : "d"));
        batch.add(std::string(erosion ? "erode " : "dilate ") + in.string() + " " + out.string() + " " + dims(m) +
                  " " + std::to_string(r));
        jobs.push_back({m, r, erosion, out});
      }
      ++n;
    }
  }
  ASSERT_TRUE(batch.run());
  for (const Job& j : jobs) {
    Gray8 got = j.erosion ? erode(j.in, j.r) : dilate(j.in, j.r);
    EXPECT_EQ(got.vector(), read_raw<std::uint8_t>(j.out)) << (j.erosion ? "erode" : "dilate") << " r=" << j.r;
  }
}

TEST(Morphology, BorderCountsNeitherWay) {
  // A fully set mask survives erosion (the outside is not clear); a clear one stays clear under dilation.
  Gray8 full(5, 5, 255), none(5, 5, 0);
  EXPECT_EQ(erode(full, 3), full);
  EXPECT_EQ(dilate(none, 3), none);
  // A radius wider than the raster spans it.
  Gray8 one(4, 3, 0);
  one.at(0, 0) = 255;
  EXPECT_EQ(dilate(one, 100), Gray8(4, 3, 255));
  // Opening removes a 4-wide bridge between two 10 × 16 blocks; a 5-wide bridge stays. (Along the raster's
  // edge a thinner strip survives, since the part of a square beyond the edge does not count.)
  for (std::uint32_t bridge : {4u, 5u}) {
    Gray8 m(30, 16, 0);
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 30; ++x)
        if (x < 10 || x >= 20 || (y >= 5 && y < 5 + bridge)) m.at(x, y) = 255;
    Gray8 o = open(m, 2);
    EXPECT_EQ(label_components(o, Connectivity::Four).count, bridge == 4 ? 2u : 1u);
  }
}

TEST(Blur, MatchesScipyGaussian) {
  if (!testing::have_python_scipy()) GTEST_SKIP() << "no NumPy/SciPy";
  Rng rng(3);
  Gray8 g(53, 31);
  for (auto& v : g.vector()) v = rng.byte();
  GrayF32 f(g.width(), g.height());
  for (std::size_t i = 0; i < f.vector().size(); ++i) f.vector()[i] = g.vector()[i] * 0.5f;
  auto in = temp_dir() / "blur_in", fin = temp_dir() / "blurf_in";
  write_raw(in, g.vector());
  write_raw(fin, f.vector());
  const float sigmas[] = {1.1f, 3.0f, 6.0f};
  testing::ReferenceBatch batch;
  for (int n = 0; n < 3; ++n) {
    std::ostringstream s;
    s << sigmas[n];
    batch.add("blur8 " + in.string() + " " + (temp_dir() / ("blur_out" + std::to_string(n))).string() + " " + dims(g) +
              " " + s.str());
    batch.add("blurf " + fin.string() + " " + (temp_dir() / ("blurf_out" + std::to_string(n))).string() + " " +
              dims(g) + " " + s.str());
  }
  ASSERT_TRUE(batch.run());
  for (int n = 0; n < 3; ++n) {
    const float sigma = sigmas[n];
    auto expect = read_raw<std::uint8_t>(temp_dir() / ("blur_out" + std::to_string(n)));
    Gray8 got = gaussian_blur(g, sigma);
    ASSERT_EQ(expect.size(), got.vector().size());
    for (std::size_t i = 0; i < expect.size(); ++i)
      ASSERT_LE(std::abs(int(expect[i]) - int(got.vector()[i])), 1) << "sigma " << sigma << " at " << i;
    auto fexpect = read_raw<float>(temp_dir() / ("blurf_out" + std::to_string(n)));
    GrayF32 fgot = gaussian_blur(f, sigma);
    ASSERT_EQ(fexpect.size(), fgot.vector().size());
    for (std::size_t i = 0; i < fexpect.size(); ++i) ASSERT_NEAR(fexpect[i], fgot.vector()[i], 5e-3f);
  }
  // Degenerate inputs.
  EXPECT_TRUE(gaussian_blur(Gray8(), 2.0f).empty());
  Gray8 flat(3, 2, 77);
  EXPECT_EQ(gaussian_blur(flat, 50.0f), flat);
  EXPECT_EQ(gaussian_blur(flat, std::nanf("")), flat);
}

TEST(Polygon, FillsSquareAndTriangleWithEdges) {
  Gray8 m(30, 30, 0);
  std::vector<IntPoint> sq{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  fill_polygon(m, sq);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 30; ++x)
      ASSERT_EQ(m.at(x, y), (x >= 10 && x <= 20 && y >= 10 && y <= 20) ? 255 : 0) << x << "," << y;

  // A triangle: pixels well inside are set, pixels well outside clear, the vertices themselves set.
  Gray8 t(40, 40, 0);
  std::vector<IntPoint> tri{{5, 5}, {35, 8}, {12, 33}};
  fill_polygon(t, tri);
  auto side = [](IntPoint a, IntPoint b, double x, double y) {
    return ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / std::hypot(double(b.x - a.x), double(b.y - a.y));
  };
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      double d0 = side(tri[0], tri[1], x, y), d1 = side(tri[1], tri[2], x, y), d2 = side(tri[2], tri[0], x, y);
      const double inside = std::min({d0, d1, d2});
      if (inside > 1.0) {
        ASSERT_EQ(t.at(x, y), 255) << x << "," << y;
      } else if (inside < -1.0) {
        ASSERT_EQ(t.at(x, y), 0) << x << "," << y;
      }
    }
  for (auto p : tri) EXPECT_EQ(t.at(p.x, p.y), 255);

  // Fewer than three vertices draw nothing; existing set pixels stay.
  Gray8 e(5, 5, 0);
  std::vector<IntPoint> two{{0, 0}, {4, 4}};
  fill_polygon(e, two);
  EXPECT_EQ(e, Gray8(5, 5, 0));
}

TEST(Polygon, EvenOddRuleAndManyVertices) {
  // A square drawn twice around (a ring of two loops sharing no edge) leaves its inside clear under the
  // even-odd rule where the loops overlap twice: here, an outer square and an inner square joined by a cut.
  Gray8 m(40, 40, 0);
  std::vector<IntPoint> ring{{5, 5}, {35, 5}, {35, 35}, {5, 35}, {5, 20}, {15, 20}, {15, 25}, {25, 25},
                             {25, 15}, {15, 15}, {15, 20}, {5, 20}};
  fill_polygon(m, ring);
  EXPECT_EQ(m.at(10, 10), 255);
  EXPECT_EQ(m.at(20, 18), 0);  // inside the hole
  EXPECT_EQ(m.at(30, 30), 255);
  // A polygon with many vertices, most of them far off the raster, still fills what lies on it.
  std::vector<IntPoint> star;
  for (int i = 0; i < 200000; ++i) {
    const double a = i * 2 * M_PI / 200000;
    const double r = (i % 2) ? 1e7 : 5e6;
    star.push_back({static_cast<std::int64_t>(20 + r * std::cos(a)), static_cast<std::int64_t>(20 + r * std::sin(a))});
  }
  Gray8 s(40, 40, 0);
  fill_polygon(s, star);
  EXPECT_EQ(s, Gray8(40, 40, 255));
}

TEST(Polygon, FarOffVerticesCostNothing) {
  const auto start = std::chrono::steady_clock::now();
  Gray8 m(64, 48, 0);
  // A huge square around the raster fills it completely.
  std::vector<IntPoint> big{{-1000000000, -1000000000}, {1000000000, -1000000000}, {1000000000, 1000000000},
                            {-1000000000, 1000000000}};
  fill_polygon(m, big);
  EXPECT_EQ(m, Gray8(64, 48, 255));
  // Saturated vertices and a sliver passing by the raster: no crash, no hang, nothing outside drawn.
  Gray8 s(64, 48, 0);
  std::vector<IntPoint> sat{{INT64_MIN, INT64_MIN}, {INT64_MAX, INT64_MIN}, {INT64_MAX, INT64_MAX}, {INT64_MIN, INT64_MAX}};
  fill_polygon(s, sat);
  std::vector<IntPoint> sliver{{-2000000000, -5}, {2000000000, -5}, {2000000000, -3}};
  Gray8 q(64, 48, 0);
  fill_polygon(q, sliver);
  EXPECT_EQ(q, Gray8(64, 48, 0));
  // A line through the raster from far away draws exactly the in-raster part of the diagonal.
  Gray8 d(10, 10, 0);
  draw_segment(d, {-1000000000, -1000000000}, {1000000000, 1000000000});
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(d.at(i, i), 255);
  std::size_t set = 0;
  for (auto v : d.vector()) set += v != 0;
  EXPECT_EQ(set, 10u);
  // Generous bound: the point is that the work does not scale with the coordinates.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Convert, LumaWeights) {
  Rgb8 p(5, 1);
  const std::uint8_t px[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {10, 200, 30}};
  for (std::uint32_t x = 0; x < 5; ++x)
    for (unsigned c = 0; c < 3; ++c) p.at(x, 0, c) = px[x][c];
  // 0.2126, 0.7152 and 0.0722 weights, to the nearest value: 54.2, 182.4, 18.4, 255, 147.3.
  EXPECT_EQ(to_gray(p).vector(), (std::vector<std::uint8_t>{54, 182, 18, 255, 147}));
}

}  // namespace
}  // namespace lurafe::page
