/*
 * Checks the compositor against an external Python reference. Each `Case` is turned into
 * `CompositeRaster` layers, and `ours` draws them onto a target prefilled with 0x5A, so any pixel
 * left unwritten would show in a comparison. `reference` writes the images, canonical tiles,
 * transforms and an optional erase overlay into a temporary directory as JSON, runs the script and
 * reads back its output. Whole-number translations must match exactly and fractional affines
 * within one level. Further tests cover premultiplied uploads, upload errors and eviction by last
 * use.
 */
#include "rasterizer/compositor.h"

#include <cmath>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_support.h"
#include "raster/test_support.h"

namespace lurafe::rasterizer {
namespace {

using raster::Affine;
using raster::RasterTile;

std::string reference_script() {
  return std::string(LURAFE_SOURCE_DIR) + "/testdata/rasterizer/compositor_reference.py";
}

// A straight RGBA image with every kind of alpha: opaque, clear (with colour left in it) and between.
raster::SharedBytes noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool opaque = false) {
  // Seeded, so each seed gives the same image in `ours` and `reference` and across runs.
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = static_cast<std::uint8_t>(rng());
    // r picks the alpha kind: 0 gives opaque, 1 gives clear (colour still random), and 2 or 3 give
    // a random byte, so about half the pixels are partly transparent; `opaque` forces 255
    // everywhere.
    const unsigned r = rng() % 4;
    px[i + 3] = opaque || r == 0 ? 255 : r == 1 ? 0 : static_cast<std::uint8_t>(rng());
  }
  return raster::testing::shared_bytes(std::move(px));
}

struct Layer {
  raster::SharedBytes pixels;
  std::uint32_t width = 0, height = 0;
  Affine transform;
  float opacity = 1;
  bool erasable = false;
  ResourceId source;
};

// Keys each canonical tile with `raster_tile_key` of the layer's source, so layers with the same
// source and size share cache entries.
CompositeRaster composite(const Layer& l) {
  CompositeRaster r;
  auto tiles = std::make_shared<std::vector<KeyedTile>>();
  for (const RasterTile& t : raster::canonical_tiles(l.width, l.height))
    tiles->push_back({raster::raster_tile_key(l.source, t), t});
  r.tiles = tiles;
  r.source = l.source;
  r.pixels = l.pixels;
  r.width = l.width;
  r.height = l.height;
  r.transform = l.transform;
  r.opacity = l.opacity;
  r.erasable = l.erasable;
  return r;
}

struct Case {
  std::uint32_t width = 64, height = 40;
  std::array<std::uint8_t, 4> background{0, 0, 0, 0};
  ClipRect clip{0, 0, 64, 40};
  std::vector<Layer> layers;
  const raster::VectorScene* erase = nullptr;
};

// A private compositor with a budget of kDeviceLimit × 1024 bytes is used unless `shared` is
// given, so each call starts with an empty cache.
std::vector<std::uint8_t> ours(const Case& c, RasterCompositor* shared = nullptr) {
  RasterCompositor own(kDeviceLimit * 1024ull);
  RasterCompositor& compositor = shared ? *shared : own;
  std::vector<std::uint8_t> target(std::size_t{c.width} * c.height * 4, 0x5A);
  std::vector<CompositeLayer> layers;
  for (const Layer& l : c.layers) layers.push_back(composite(l));
  // Packs the background bytes from the least significant, e.g. {10, 20, 30, 40} gives 0x281E140A;
  // the top byte is widened first because the uint8_t would otherwise promote to int and a value
  // of 128 or more shifted by 24 would not fit.
  const std::uint32_t bg = c.background[0] | c.background[1] << 8 | c.background[2] << 16 |
                           static_cast<std::uint32_t>(c.background[3]) << 24;
  auto r = compositor.compose_layers(Target{target.data(), c.width, c.height, std::size_t{c.width} * 4}, layers,
                                     c.erase, bg, c.clip);
  EXPECT_TRUE(r) << r.error().to_string();
  return target;
}

std::vector<std::uint8_t> reference(const Case& c) {
  lurafe::test::TempDir dir;
  std::string layers;
  for (std::size_t i = 0; i < c.layers.size(); ++i) {
    const Layer& l = c.layers[i];
    auto path = dir.path() / fmt::format("image{}", i);
    lurafe::test::write_all(path, *l.pixels);
    std::string tiles;
    for (const RasterTile& t : raster::canonical_tiles(l.width, l.height))
      tiles += fmt::format("{}[{},{},{},{},{},{},{},{}]", tiles.empty() ? "" : ",", t.x, t.y, t.width, t.height, t.left,
                           t.top, t.right, t.bottom);
    // Transform entries are printed with 17 significant digits and opacity with 9 so the doubles
    // and the float reach the script unchanged.
    const Affine& m = l.transform;
    layers += fmt::format(
        "{}{{\"image\":\"{}\",\"image_width\":{},\"image_height\":{},\"tiles\":[{}],"
        "\"transform\":[{:.17g},{:.17g},{:.17g},{:.17g},{:.17g},{:.17g}],\"opacity\":{:.9g},\"erasable\":{}}}",
        i ? "," : "", path.string(), l.width, l.height, tiles, m.a, m.b, m.c, m.d, m.e, m.f, l.opacity,
        l.erasable ? "true" : "false");
  }
  std::string erase = "null";
  if (c.erase) {
    // The erase scene is drawn here with the same vector drawer into a zeroed overlay, so the
    // reference works from the same coverage the compositor sees.
    std::vector<std::uint8_t> overlay(std::size_t{c.width} * c.height * 4, 0);
    EXPECT_TRUE(raster::draw_vector_scene_into(*c.erase, overlay.data(), c.width, c.height, std::size_t{c.width} * 4));
    lurafe::test::write_all(dir.path() / "erase", overlay);
    erase = "\"" + (dir.path() / "erase").string() + "\"";
  }
  const std::string json = fmt::format(
      "{{\"width\":{},\"height\":{},\"background\":[{},{},{},{}],\"clip\":[{},{},{},{}],\"erase\":{},\"layers\":[{}]}}",
      c.width, c.height, c.background[0], c.background[1], c.background[2], c.background[3], c.clip.x, c.clip.y,
      c.clip.width, c.clip.height, erase, layers);
  lurafe::test::write_all(dir.path() / "case.json", std::vector<std::uint8_t>(json.begin(), json.end()));
  int status = 0;
  lurafe::test::run("/usr/bin/python3 '" + reference_script() + "' '" + (dir.path() / "case.json").string() + "' '" +
                        (dir.path() / "out").string() + "'",
                    &status);
  EXPECT_EQ(status, 0);
  return lurafe::test::read_all(dir.path() / "out");
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  // Bytes promote to int before subtracting, so std::abs sees the signed difference; the loop
  // stops at the shorter length while the size mismatch is still reported above.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

ResourceId source_id(int n) { return raster::font_resource_key(std::vector<std::uint8_t>{static_cast<std::uint8_t>(n)}); }

// A transform that puts the seam between the two tiles of a 1030-pixel-wide image (source x = 1024)
// near the middle of the target, turned by `angle` and scaled by `scale`.
Affine around_seam(double angle, double scale, double dx, double dy) {
  // The seam of a 1030 × 12 image sits at source (1024, 6); translating by (−1024, −6) moves it to
  // the origin, the turn rotates and scales about it, and the last translation puts it at (32 +
  // dx, 20 + dy), the centre of the 64 × 40 target plus an offset.
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  const Affine turn{c, s, -s, c, 0, 0};
  return raster::compose(Affine::translation(32 + dx, 20 + dy), raster::compose(turn, Affine::translation(-1024, -6)));
}

TEST(Compositor, WholeOffsetsMatchTheReferenceExactly) {
  Case c;
  c.background = {10, 20, 30, 40};
  // Translating by −1000 puts source x 1000…1029 at target x 0…29, so the seam at source x 1024
  // lands at target x 24 and both tiles are drawn by texel copies.
  c.layers.push_back({noise_image(1030, 12, 1), 1030, 12, Affine::translation(-1000, 5), 1, false, source_id(1)});
  // Placed at y = −3, so its top three rows fall outside the target.
  c.layers.push_back({noise_image(20, 30, 2), 20, 30, Affine::translation(40, -3), 0.6f, false, source_id(2)});
  auto got = ours(c);
  EXPECT_EQ(max_difference(got, reference(c)), 0);
  // Identity draws copy texels: an opaque pixel of the first layer lands unchanged.
  Case plain;
  plain.layers.push_back({noise_image(64, 40, 3, true), 64, 40, Affine::identity(), 1, false, source_id(3)});
  EXPECT_EQ(ours(plain), *plain.layers[0].pixels);
}

TEST(Compositor, FractionalAffinesAndSeamsWithinOneLevel) {
  // Each tuple is (angle, scale, dx); fractional offsets and turns force bilinear sampling across
  // the seam, where the tiles' aprons must supply the neighbouring texels.
  for (auto [angle, scale, dx] : {std::tuple{0.0, 1.0, 0.5}, std::tuple{0.3, 1.7, 0.37}, std::tuple{-1.1, 0.6, 0.2}}) {
    Case c;
    c.layers.push_back({noise_image(1030, 12, 4), 1030, 12, around_seam(angle, scale, dx, 0.21), 1, false, source_id(4)});
    c.layers.push_back({noise_image(9, 7, 5), 9, 7, Affine{2.5, 0.5, -0.25, 1.5, 7.3, 9.9}, 0.8f, false, source_id(5)});
    EXPECT_LE(max_difference(ours(c), reference(c)), 1) << angle;
  }
}

TEST(Compositor, OpacityIsClampedAndClipIsAScissor) {
  auto image = noise_image(30, 30, 6);
  Case over;
  // Opacity 1.5 must give the same bytes as 1, so it is clamped to at most 1.
  over.layers.push_back({image, 30, 30, Affine::translation(5, 5), 1.5f, false, source_id(6)});
  Case full = over;
  full.layers[0].opacity = 1;
  EXPECT_EQ(ours(over), ours(full));
  EXPECT_EQ(max_difference(ours(over), reference(over)), 0);

  Case under = over;
  under.background = {1, 2, 3, 4};
  // Negative opacity clamps to 0: the layer adds nothing and every pixel holds the background.
  under.layers[0].opacity = -0.5f;
  std::vector<std::uint8_t> cleared(std::size_t{under.width} * under.height * 4);
  for (std::size_t i = 0; i < cleared.size(); ++i) cleared[i] = under.background[i % 4];
  EXPECT_EQ(ours(under), cleared);

  Case clipped = full;
  // The clip is 100 rows tall on a 40-row target, so it must be cut at the bottom edge rather than
  // fail.
  clipped.clip = {10, 12, 9, 100};
  EXPECT_EQ(max_difference(ours(clipped), reference(clipped)), 0);
  // A clip that starts at the right edge leaves only the background.
  Case outside = full;
  outside.background = {1, 2, 3, 4};
  // x = 64 equals the target width, so the clip covers no pixel while the background still fills
  // the whole target.
  outside.clip = {64, 0, 10, 10};
  EXPECT_EQ(ours(outside), cleared);
}

TEST(Compositor, EraseFadesOnlyErasableLayers) {
  raster::VectorScene erase;
  raster::Path half;
  half.move_to(0, 0);
  // The right edge at x = 40.5 half-covers column 40, and the 0.5 alpha makes the erase strength
  // fractional there too.
  half.line_to(40.5, 0);
  half.line_to(40.5, 40);
  half.line_to(0, 40);
  half.close();
  erase.fill(raster::FillRule::NonZero, Affine::identity(), raster::ColorF{0, 0, 0, 0.5f}, half);
  Case c;
  c.erase = &erase;
  // The bottom layer is opaque and not erasable; only the second layer, marked erasable, may fade,
  // and the exact match with the reference checks that.
  c.layers.push_back({noise_image(64, 40, 7, true), 64, 40, Affine::identity(), 1, false, source_id(7)});
  c.layers.push_back({noise_image(50, 30, 8), 50, 30, Affine::translation(3, 4), 0.9f, true, source_id(8)});
  auto got = ours(c);
  EXPECT_EQ(max_difference(got, reference(c)), 0);
  Case none = c;
  none.erase = nullptr;
  // Dropping the erase scene must change the result, so the erase actually reached the erasable
  // layer.
  EXPECT_NE(ours(none), got);
}

TEST(Compositor, PremultipliesTransparentCropsAndSharesOpaqueOnes) {
  // Four pixels: clear white, half-transparent (200, 100, 50, 128), opaque (9, 8, 7) and alpha 1
  // with (1, 2, 3).
  std::vector<std::uint8_t> px = {255, 255, 255, 0, 200, 100, 50, 128, 9, 8, 7, 255, 1, 2, 3, 1};
  Layer l{raster::testing::shared_bytes(px), 2, 2, Affine::identity(), 1, false, source_id(9)};
  CompositeRaster r = composite(l);
  auto tex = upload_tile((*r.tiles)[0], r).value();
  ASSERT_EQ(tex->width, 2u);
  std::vector<std::uint8_t> got(tex->data, tex->data + 16);
  // Each channel is (c · a + 127) / 255: 200 · 128 gives 25727 / 255 = 100; clear white becomes
  // all zero, and (1, 2, 3) at alpha 1 rounds to 0 with alpha kept at 1.
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 0, 0, (200 * 128 + 127) / 255, (100 * 128 + 127) / 255,
                                            (50 * 128 + 127) / 255, 128, 9, 8, 7, 255, 0, 0, 0, 1}));
  Layer opaque{noise_image(4, 4, 10, true), 4, 4, Affine::identity(), 1, false, source_id(10)};
  CompositeRaster o = composite(opaque);
  auto shared = upload_tile((*o.tiles)[0], o).value();
  // A fully opaque crop borrows the source's rows, so the texture points into the image's own
  // bytes.
  EXPECT_EQ(shared->data, opaque.pixels->data());
}

TEST(Compositor, UploadChecks) {
  Layer l{noise_image(4, 4, 11), 4, 4, Affine::identity(), 1, false, source_id(11)};
  CompositeRaster r = composite(l);
  RasterCompositor compositor(1 << 20);
  std::vector<std::uint8_t> target(16 * 16 * 4);
  const Target view{target.data(), 16, 16, 64};
  std::vector<CompositeLayer> layers{r};
  ASSERT_TRUE(compositor.compose_layers(view, layers, nullptr, 0, {0, 0, 16, 16}));
  // Resident tiles draw without pixels.
  std::vector<std::uint8_t> first = target;
  CompositeRaster without = r;
  // With the tile already resident, a layer without pixels must draw the same bytes.
  without.pixels = nullptr;
  layers = {without};
  ASSERT_TRUE(compositor.compose_layers(view, layers, nullptr, 0, {0, 0, 16, 16}));
  EXPECT_EQ(target, first);

  Layer other{noise_image(4, 4, 12), 4, 4, Affine::identity(), 1, false, source_id(12)};
  CompositeRaster missing = composite(other);
  missing.pixels = nullptr;
  layers = {missing};
  auto e = compositor.compose_layers(view, layers, nullptr, 0, {0, 0, 16, 16});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(),
            "invalid rasterizer input: raster tile " + (*missing.tiles)[0].key.to_string() + " is not resident on the GPU");

  CompositeRaster short_pixels = composite(other);
  // A 4 × 4 image needs 64 bytes; 63 fails the length check before any tile is cut.
  short_pixels.pixels = raster::testing::shared_bytes(std::vector<std::uint8_t>(63));
  layers = {short_pixels};
  e = compositor.compose_layers(view, layers, nullptr, 0, {0, 0, 16, 16});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "raster image " + other.source.to_string() + " has invalid dimensions or byte length");

  CompositeRaster bad_crop = composite(other);
  auto tiles = std::make_shared<std::vector<KeyedTile>>(*bad_crop.tiles);
  (*tiles)[0].tile.left = 1;  // would start at x = −1
  (*tiles)[0].key = source_id(99);
  bad_crop.tiles = tiles;
  layers = {bad_crop};
  e = compositor.compose_layers(view, layers, nullptr, 0, {0, 0, 16, 16});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "native raster tile crop is invalid");

  // A zero-sized target does nothing, even with layers that cannot draw.
  EXPECT_TRUE(compositor.compose_layers(Target{target.data(), 0, 16, 64}, layers, nullptr, 0, {0, 0, 16, 16}));
}

TEST(Compositor, EvictsLeastRecentlyUsedTilesNotNeededByTheCall) {
  // Each 10 × 10 tile charges 400 bytes; the budget holds two.
  RasterCompositor compositor(800);
  // Each 10 × 10 tile charges 400 bytes (10 · 10 · 4), so the budget of 800 holds two.
  std::vector<std::uint8_t> target(10 * 10 * 4);
  const Target view{target.data(), 10, 10, 40};
  std::vector<CompositeRaster> r;
  for (int i = 0; i < 4; ++i) r.push_back(composite({noise_image(10, 10, 20 + i), 10, 10, Affine::identity(), 1, false, source_id(20 + i)}));
  auto key = [&](int i) { return (*r[i].tiles)[0].key; };
  auto compose = [&](std::vector<int> which) {
    std::vector<CompositeLayer> layers;
    for (int i : which) layers.push_back(r[i]);
    ASSERT_TRUE(compositor.compose_layers(view, layers, nullptr, 0, {0, 0, 10, 10}));
  };
  compose({0});
  compose({1});
  compose({0});  // 0 is now the more recent
  // Adding 2 brings the total to 1200; 1 has the oldest last use and is not needed by this call,
  // so it alone is evicted, leaving 0 and 2 at 800 bytes.
  compose({2});  // over budget: 1 goes
  EXPECT_TRUE(compositor.is_resident(key(0)));
  EXPECT_FALSE(compositor.is_resident(key(1)));
  EXPECT_TRUE(compositor.is_resident(key(2)));
  EXPECT_EQ(compositor.used(), 800u);
  // A call needing more than the budget keeps all it needs and stays above it.
  compose({0, 1, 2, 3});
  EXPECT_EQ(compositor.resident_count(), 4u);
  EXPECT_EQ(compositor.used(), 1600u);
  // The next call evicts the oldest of those it does not need: 0, then 1.
  compose({3});
  EXPECT_EQ(compositor.used(), 800u);
  EXPECT_TRUE(compositor.is_resident(key(3)));
  EXPECT_EQ(compositor.resident_count(), 2u);
  // The tick adds one per tile marked: one for each single-layer call and four for the four-layer
  // call.
  EXPECT_EQ(compositor.tick(), 1u + 1 + 1 + 1 + 4 + 1);
}

}  // namespace
}  // namespace lurafe::rasterizer
