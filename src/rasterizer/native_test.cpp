/*
 * Checks the native rasterizer against outside references and its own limits. VectorCase builds
 * each vector layer twice: once as a PreparedFrame and once as JSON for a Python script that draws
 * it with Cairo. compare() then counts the pixels that differ between the two RGBA outputs. Other
 * tests cover the supersampling factor, straight-alpha output, surface limits and overflow errors,
 * the render target pool's counters, and each downsampling filter against Pillow or NumPy. Fonts
 * must be registered through VectorCase::font() before a layer uses them, because layer() looks up
 * each glyph run's font path.
 */
#include "rasterizer/native.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_support.h"
#include "raster/test_support.h"

namespace lurafe::rasterizer {
namespace {

using namespace raster::testing;
using raster::Affine;
using raster::PreparedFrame;
using raster::PreparedGlyphRun;
using raster::PreparedLayer;
using raster::VectorItem;

std::string source_dir() { return LURAFE_SOURCE_DIR; }

// Runs a script under the source tree with python3 and returns its output. The script path is
// single-quoted for the shell, but args go through as given, so callers quote their own paths.
std::string python(const std::string& script, const std::string& args) {
  int status = 0;
  std::string out = lurafe::test::run("/usr/bin/python3 '" + source_dir() + "/" + script + "' " + args, &status);
  // EXPECT rather than ASSERT, so the output is still returned and the caller carries on after a
  // failing script.
  EXPECT_EQ(status, 0) << script << " " << args << "\n" << out;
  return out;
}

// A fresh rasterizer for each call, so the pool counters in TargetPool start from a new instance.
std::shared_ptr<NativeRasterizer> rasterizer() { return NativeRasterizer::create().value(); }

std::string affine_json(const Affine& m) {
  // 17 significant digits round-trip a double exactly, so the reference script gets the very
  // matrix the rasterizer uses.
  return fmt::format("[{:.17g},{:.17g},{:.17g},{:.17g},{:.17g},{:.17g}]", m.a, m.b, m.c, m.d, m.e, m.f);
}

// A frame of vector layers and the same layers described for the Cairo reference.
struct VectorCase {
  PreparedFrame frame;
  // One JSON object per layer, in the same order as frame.layers.
  std::vector<std::string> layer_json;
  // Maps a font resource id to the file it came from, so the reference script can load the same
  // font by path.
  std::map<raster::ResourceId, std::string> font_paths;

  VectorCase(std::uint32_t w, std::uint32_t h) {
    frame.width = w;
    frame.height = h;
  }

  // Adds a font resource the first time its id is seen. Loading the same file again returns the
  // same id and adds nothing, which keeps the frame free of duplicate resources.
  raster::ResourceId font(const std::string& path) {
    auto bytes = lurafe::test::read_all(path);
    auto f = raster::font_resource_from_slice(bytes);
    if (!font_paths.contains(f.id)) {
      frame.resources.push_back(f);
      font_paths[f.id] = path;
    }
    return f.id;
  }

  // Appends one vector layer to the frame and its JSON twin with the same items, placement,
  // opacity and local bounds. Layer ids count up from 1 and are stored as uint8.
  void layer(std::vector<VectorItem> items, Affine placement, float opacity, raster::RectF local) {
    std::string json;
    for (const VectorItem& item : items) {
      if (!json.empty()) json += ",";
      if (const auto* p = std::get_if<raster::PreparedPath>(&item)) {
        std::string elements;
        for (const auto& e : p->elements) {
          elements += elements.empty() ? "[" : ",[";
          elements += std::to_string(static_cast<int>(e.kind));
          // Each element is written as its kind number followed by coordinate_count() coordinates,
          // for example [kind,x,y] for an element with two coordinates.
          for (unsigned k = 0; k < e.coordinate_count(); ++k) elements += fmt::format(",{:.17g}", e.p[k]);
          elements += "]";
        }
        json += fmt::format("{{\"path\":{{\"fill\":{},\"transform\":{},\"color\":[{},{},{},{}],\"elements\":[{}]}}}}",
                            static_cast<int>(p->fill), affine_json(p->transform), p->color[0], p->color[1],
                            p->color[2], p->color[3], elements);
        continue;
      }
      // Any item that is not a path is taken to be a glyph run; std::get throws if it is neither.
      const auto& r = std::get<PreparedGlyphRun>(item);
      std::string coords, glyphs;
      for (auto c : r.normalized_coords) coords += (coords.empty() ? "" : ",") + std::to_string(c);
      // Each glyph becomes [id,x,y]. Nine significant digits are enough to round-trip a float
      // position.
      for (const auto& g : r.glyphs) glyphs += fmt::format("{}[{},{:.9g},{:.9g}]", glyphs.empty() ? "" : ",", g.id, g.x, g.y);
      // font_paths.at throws if the run's font was not registered through font(). A missing
      // glyph_transform is written as JSON null.
      json += fmt::format(
          "{{\"run\":{{\"font\":\"{}\",\"index\":{},\"size\":{:.9g},\"coords\":[{}],\"transform\":{},"
          "\"glyph_transform\":{},\"embolden\":[{:.9g},{:.9g}],\"color\":[{},{},{},{}],\"glyphs\":[{}]}}}}",
          font_paths.at(r.font), r.font_index, r.font_size, coords, affine_json(r.transform),
          r.glyph_transform ? affine_json(*r.glyph_transform) : "null", r.embolden[0], r.embolden[1], r.color[0],
          r.color[1], r.color[2], r.color[3], glyphs);
    }
    // The layer id is the layer's 1-based position in the frame.
    PreparedLayer l = vector_layer(static_cast<std::uint8_t>(frame.layers.size() + 1), std::move(items));
    l.placement = placement;
    l.opacity = opacity;
    l.local_bounds = local;
    frame.layers.push_back(l);
    layer_json.push_back(fmt::format("{{\"placement\":{},\"opacity\":{:.9g},\"local_bounds\":[{:.9g},{:.9g},{:.9g},{:.9g}],\"items\":[{}]}}",
                                     affine_json(placement), opacity, local.x, local.y, local.width, local.height, json));
  }

  // Writes the case to a temporary JSON file at factor-scaled size and returns the script's raw
  // output bytes. Compare it with a render made at the same factor.
  std::vector<std::uint8_t> reference(std::uint32_t factor = 1) const {
    lurafe::test::TempDir dir;
    std::string layers;
    for (const auto& l : layer_json) layers += (layers.empty() ? "" : ",") + l;
    const std::string json = fmt::format("{{\"width\":{},\"height\":{},\"normalization\":{},\"factor\":{},\"layers\":[{}]}}",
                                         frame.width * factor, frame.height * factor, affine_json(frame.normalization),
                                         factor, layers);
    lurafe::test::write_all(dir.path() / "case.json", std::vector<std::uint8_t>(json.begin(), json.end()));
    python("testdata/rasterizer/cairo_reference.py",
           "'" + (dir.path() / "case.json").string() + "' '" + (dir.path() / "out").string() + "'");
    return lurafe::test::read_all(dir.path() / "out");
  }
};

struct Comparison {
  // The largest channel difference seen in any compared pixel.
  int worst = 0;
  std::size_t beyond = 0;  // pixels with a channel more than 2 levels off
  std::size_t inked = 0;   // pixels with any alpha in the reference
};

// Walks both buffers 4 bytes at a time. A size mismatch is reported, and only the common whole
// pixels are compared.
Comparison compare(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& ref) {
  Comparison c;
  EXPECT_EQ(ours.size(), ref.size());
  for (std::size_t i = 0; i + 3 < std::min(ours.size(), ref.size()); i += 4) {
    int d = 0;
    // Colour only counts where there is coverage: a straight colour under alpha 1 is a poor estimate.
    const int alpha = std::max(ours[i + 3], ref[i + 3]);
    for (int ch = 0; ch < 4; ++ch) {
      // Where both alphas are below 16, only alpha counts. For example, ours alpha 10 and
      // reference alpha 12 give d = 2, whatever the colours.
      if (ch < 3 && alpha < 16) continue;
      // The bytes promote to int, so the difference is signed before abs.
      d = std::max(d, std::abs(ours[i + ch] - ref[i + ch]));
    }
    c.worst = std::max(c.worst, d);
    // A pixel counts once, however many of its channels are off.
    c.beyond += d > 2;
    c.inked += ref[i + 3] > 0;
  }
  return c;
}

// Builds a glyph run from its font, size, glyphs, transform and colour. Every other field keeps
// its default, so there is no embolden and no glyph transform.
PreparedGlyphRun glyphs(raster::ResourceId font, float size, std::vector<raster::PreparedGlyph> g, Affine transform,
                        std::array<std::uint8_t, 4> color) {
  PreparedGlyphRun r;
  r.font = font;
  r.font_size = size;
  r.glyphs = std::move(g);
  r.transform = transform;
  r.color = color;
  return r;
}

// Builds the scene without native rasters, then renders it at the given factor and filter.
std::vector<std::uint8_t> render(const PreparedFrame& frame, std::uint32_t factor = 1,
                                 DownsampleFilter filter = DownsampleFilter::Lanczos3) {
  auto scene = scene_for_prepared_frame(frame, nullptr);
  EXPECT_TRUE(scene) << scene.error().to_string();
  auto image = rasterizer()->render_frame_rgba(*scene, factor, filter);
  EXPECT_TRUE(image) << image.error().to_string();
  return image->image.pixels;
}

TEST(NativeVector, LayersMatchCairoWithFontToolsOutlines) {
  VectorCase c(160, 90);
  // The normalization is a pure shift by (0.5, -0.25), applied on both sides through the frame and
  // the JSON.
  c.frame.normalization = Affine{1, 0, 0, 1, 0.5, -0.25};
  const auto ttf = c.font(source_dir() + "/third_party/fonts/catalogue/Bangers-Regular.ttf");
  const auto otf = c.font(source_dir() + "/third_party/fonts/carried/ComicNeue-Regular.otf");
  // Glyphs are {id, x, y}. The three baselines differ slightly, so the glyphs sit off a shared
  // row.
  PreparedGlyphRun skewed = glyphs(otf, 22, {{20, 2, 30}, {30, 16, 31}, {40, 30, 30.5f}}, Affine::translation(4, 6),
                                   {200, 30, 60, 255});
  // A shear of -0.2 in c slants each glyph along x in proportion to its y.
  skewed.glyph_transform = Affine{1, 0, -0.2, 1, 0, 0};
  // First layer: four glyphs plus a rectangle with fractional size, shifted to (5,10) and fully
  // opaque, so no group is needed.
  c.layer({glyphs(ttf, 30, {{36, 0, 30}, {37, 18, 30}, {38, 36, 30}, {39, 54, 30}}, Affine::translation(2, 0), {0, 0, 0, 255}),
           rect_path(70, 5, 30.5, 20.25, {20, 120, 220, 255})},
          Affine::translation(5, 10), 1, {0, 0, 160, 90});
  // Even-odd path: the outer rectangle, an inner rectangle that becomes a hole, then a quadratic
  // and a cubic segment. Only the inner rectangle's elements are used, not its colour.
  raster::PreparedPath even = rect_path(0, 0, 40, 30, {250, 200, 0, 200});
  even.fill = raster::FillRule::EvenOdd;
  for (auto e : rect_path(10, 10, 20, 10, {0, 0, 0, 0}).elements) even.elements.push_back(e);
  even.elements.push_back(raster::PathElement::quad_to(45, 40, 20, 35));
  even.elements.push_back(raster::PathElement::curve_to(10, 50, 5, 30, 0, 30));
  // Rotated, scaled layer at opacity 0.55, so it goes through a group clipped to its local bounds.
  c.layer({skewed, even}, Affine{0.9, 0.3, -0.3, 0.9, 90, 20}, 0.55f, {0, 0, 60, 45});
  auto cmp = compare(render(c.frame), c.reference());
  EXPECT_GT(cmp.inked, 1500u);
  // At most 0.5% of inked pixels may be off by more than 2 levels; for example, 2000 inked pixels
  // allow 10.
  EXPECT_LE(cmp.beyond, cmp.inked / 200) << "worst " << cmp.worst;
}

TEST(NativeVector, EmboldenAndVariationCoordinates) {
  lurafe::test::TempDir dir;
  const std::string var = (dir.path() / "var.ttf").string();
  // Builds a variable font into the temporary directory, for the two runs that set normalized
  // coordinates.
  python("testdata/rasterizer/make_variable_font.py", "'" + var + "'");
  std::vector<std::uint8_t> plain_pixels, bold_pixels;
  // The same case is rendered without and with emboldening. Each render is checked against Cairo,
  // and the two are kept for the alpha comparison below.
  for (float strength : {0.0f, 0.5f}) {
    VectorCase c(120, 60);
    const auto font = c.font(source_dir() + "/third_party/fonts/catalogue/Bangers-Regular.ttf");
    const auto varied = c.font(var);
    PreparedGlyphRun run = glyphs(font, 28, {{40, 2, 30}, {41, 20, 30}}, Affine::identity(), {0, 0, 0, 255});
    run.embolden = {strength, 0};
    PreparedGlyphRun heavy = glyphs(varied, 40, {{1, 50, 45}, {2, 75, 45}}, Affine::identity(), {10, 90, 10, 160});
    heavy.normalized_coords = {16384};
    // Emboldens along both axes, where the first run emboldens only along the first.
    heavy.embolden = {strength, strength};
    PreparedGlyphRun light = glyphs(varied, 20, {{1, 5, 55}, {2, 20, 55}}, Affine::identity(), {90, 10, 10, 255});
    light.normalized_coords = {-8192};
    c.layer({run, heavy, light}, Affine::identity(), 1, {0, 0, 120, 60});
    auto ours = render(c.frame);
    auto cmp = compare(ours, c.reference());
    EXPECT_GT(cmp.inked, 500u);
    EXPECT_LE(cmp.beyond, cmp.inked / 200) << "embolden " << strength << ", worst " << cmp.worst;
    (strength == 0 ? plain_pixels : bold_pixels) = std::move(ours);
  }
  // (0.5, 0) widens the ink; (0, 0) draws the outline alone.
  std::size_t plain = 0, bold = 0;
  // Sums the alpha channel, which is byte 3 of each pixel.
  for (std::size_t i = 3; i < plain_pixels.size(); i += 4) {
    plain += plain_pixels[i];
    bold += bold_pixels[i];
  }
  // The bold render must carry more than 5% extra alpha; for example, plain 10000 requires bold
  // above 10500.
  EXPECT_GT(bold, plain + plain / 20);
}

TEST(NativeRender, FactorsLimitsAndStraightAlpha) {
  auto r = rasterizer();
  raster::VectorScene scene;
  raster::Path p;
  p.move_to(0.25, 0.5);
  p.line_to(7.75, 1);
  p.line_to(5, 5.5);
  p.close();
  scene.fill(raster::FillRule::NonZero, Affine::identity(), raster::ColorF{1, 0, 0, 0.5f}, p);
  auto one = r->render_scene_rgba(scene, 8, 6, 0, 1, DownsampleFilter::Lanczos3).value();
  // Factor 0 is treated as 1, so the two buffers are identical.
  auto zero = r->render_scene_rgba(scene, 8, 6, 0, 0, DownsampleFilter::Lanczos3).value();
  EXPECT_EQ(one.pixels, zero.pixels);
  // Straight alpha: a half-covered red pixel reads red at its coverage; a clear pixel is all 0.
  const std::uint8_t* inside = &one.pixels[(2 * 8 + 4) * 4];
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  // Colour alpha 0.5 at full coverage gives 127.5, hence 128 give or take one.
  EXPECT_NEAR(inside[3], 128, 1);
  const std::uint8_t* outside = &one.pixels[(5 * 8 + 0) * 4];
  EXPECT_EQ((std::array{outside[0], outside[1], outside[2], outside[3]}), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // An opaque base stays as drawn.
  auto based = r->render_scene_rgba(raster::VectorScene{}, 2, 2, 0xFF102030u, 1, DownsampleFilter::Lanczos3).value();
  EXPECT_EQ(based.pixels, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF, 0x30, 0x20, 0x10, 0xFF, 0x30, 0x20,
                                                     0x10, 0xFF, 0x30, 0x20, 0x10, 0xFF}));

  // Factor 9 draws like 4 and still resamples.
  auto nine = r->render_scene_rgba(scene, 8, 6, 0, 9, DownsampleFilter::Bilinear).value();
  auto four = r->render_scene_rgba(scene, 8, 6, 0, 4, DownsampleFilter::Bilinear).value();
  EXPECT_EQ(nine.width, 8u);
  // Identical pixels show that factor 9 is clamped to 4, and the output stays 8 wide.
  EXPECT_EQ(nine.pixels, four.pixels);

  auto frame_of = [](std::uint32_t w) {
    // Scenes are built directly: a frame of width 0 would not pass the checks.
    auto s = std::make_shared<PreparedScene>();
    s->layers = std::make_shared<std::vector<std::shared_ptr<const SceneLayer>>>();
    s->width = w;
    s->height = 1;
    return std::shared_ptr<const PreparedScene>(s);
  };
  struct Limit {
    std::uint32_t width, factor;
    std::string error;
  };
  // The limit is on the supersampled surface: 4096·2 = 8192 passes and 4097·2 = 8194 fails, while
  // 2049·4 = 8196 fails too. The height of 1 becomes 2 or 4 likewise.
  for (const Limit& l : {Limit{4096, 2, ""}, Limit{4097, 2, "render surface 8194x2 exceeds the device limit 8192"},
                         Limit{2048, 4, ""}, Limit{2049, 4, "render surface 8196x4 exceeds the device limit 8192"},
                         Limit{0, 1, "invalid render surface 0x1"}}) {
    auto img = r->render_frame_rgba(frame_of(l.width), l.factor, DownsampleFilter::Lanczos3);
    if (l.error.empty()) {
      ASSERT_TRUE(img) << img.error().to_string();
      EXPECT_EQ(img->image.width, l.width);
    } else {
      ASSERT_FALSE(img);
      // Surface errors come back as Backend errors, with the backend prefix added to the message.
      EXPECT_EQ(img.error().kind(), raster::PreparedFrameError::Kind::Backend);
      EXPECT_EQ(img.error().to_string(), "rasterizer backend failed: " + l.error);
    }
  }
  auto tiny = r->render_frame_rgba(frame_of(1), 1, DownsampleFilter::Lanczos3).value();
  EXPECT_EQ(tiny.image.pixels.size(), 4u);
  // 0xFFFFFFFF·2 does not fit in 32 bits, and neither does 0x80000000·2 = 2^32 for the height on
  // the next check.
  EXPECT_EQ(r->render_scene_rgba(scene, 0xFFFFFFFFu, 1, 0, 2, DownsampleFilter::Nearest).error().message(),
            "supersampled render surface width overflow");
  EXPECT_EQ(r->render_scene_rgba(scene, 1, 0x80000000u, 0, 2, DownsampleFilter::Nearest).error().message(),
            "supersampled render surface height overflow");
}

TEST(NativeRender, TargetPool) {
  auto r = rasterizer();
  auto frame_of = [](std::uint32_t w, std::uint32_t h) {
    PreparedFrame f;
    f.width = w;
    f.height = h;
    return scene_for_prepared_frame(f, nullptr).value();
  };
  // Five widths at height 3 each need a new target, so five are created.
  for (std::uint32_t w = 1; w <= 5; ++w) ASSERT_TRUE(r->render_frame_rgba(frame_of(w, 3), 1, DownsampleFilter::Lanczos3));
  EXPECT_EQ(r->pooled_targets(), 4u);
  EXPECT_EQ(r->targets_created(), 5u);
  // A pooled size creates nothing (the fifth size found the pool full).
  ASSERT_TRUE(r->render_frame_rgba(frame_of(4, 3), 1, DownsampleFilter::Lanczos3));
  EXPECT_EQ(r->targets_created(), 5u);
  EXPECT_EQ(r->pooled_targets(), 4u);

  // A render that fails in the compositor after taking a pooled target drops it.
  PreparedFrame failing;
  failing.width = 4;
  failing.height = 3;
  // A 2x2 encoded image. The scene is built without native rasters, so none of its tiles has
  // pixels to upload.
  auto image = encoded_raster(2, 2);
  failing.layers.push_back(raster_layer(1, image));
  failing.resources.push_back(image);
  auto scene = scene_for_prepared_frame(failing, nullptr).value();  // no pixels: the tile cannot be uploaded
  auto e = r->render_frame_rgba(scene, 1, DownsampleFilter::Lanczos3);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "rasterizer backend failed: invalid rasterizer input: raster tile " +
                                       raster::raster_tile_key(image.id, raster::canonical_tiles(2, 2)[0]).to_string() +
                                       " is not resident on the GPU");
  // The failing render had taken the pooled 4x3 target, so the pool drops from four targets to
  // three.
  EXPECT_EQ(r->pooled_targets(), 3u);
  // One that creates its target and fails leaves the pool as it was.
  failing.width = 6;
  scene = scene_for_prepared_frame(failing, nullptr).value();
  ASSERT_FALSE(r->render_frame_rgba(scene, 1, DownsampleFilter::Lanczos3));
  EXPECT_EQ(r->pooled_targets(), 3u);
}

// A premultiplied image drawn at three times the size: hard-edged shapes over `base`.
std::vector<std::uint8_t> supersampled(const raster::VectorScene& scene, std::uint32_t w, std::uint32_t h,
                                       std::uint32_t f, std::array<std::uint8_t, 4> base) {
  raster::VectorScene big;
  // The scene is appended under a uniform scale by f, so every shape lands in supersampled
  // coordinates.
  big.append(scene, Affine::scale(f));
  // w·f·h·f·4 bytes, computed in size_t; the row stride on the next line is w·f·4 bytes.
  std::vector<std::uint8_t> out(std::size_t{w} * f * h * f * 4);
  EXPECT_TRUE(raster::draw_vector_scene_into(big, out.data(), w * f, h * f, std::size_t{w} * f * 4, base));
  return out;
}

TEST(NativeRender, DownsamplingMatchesPillowAndNumPy) {
  raster::VectorScene scene;
  raster::Path p;
  p.move_to(1, 1);
  p.line_to(40, 8);
  p.cubic_to(30, 30, 20, 40, 3, 44);
  p.close();
  raster::Path q;
  q.move_to(20, 2);
  q.line_to(46, 30);
  q.line_to(12, 46);
  q.close();
  // 48x48 output from a 144x144 supersampled source.
  const std::uint32_t w = 48, h = 48, f = 3;
  struct Row {
    DownsampleFilter filter;
    const char* reference;
    int tolerance;
    bool mid_tones;  // Pillow clips its intermediate rows to 8 bits, which only agrees where nothing rings out of range
  };
  // Each row pairs a filter with a reference name and a tolerance. Nearest must match exactly. The
  // np- rows compare the same filters against NumPy with a tolerance of 1.
  const Row rows[] = {
      {DownsampleFilter::Nearest, "nearest", 0, false},      {DownsampleFilter::Bilinear, "bilinear", 2, false},
      {DownsampleFilter::CatmullRom, "catmullrom", 2, true}, {DownsampleFilter::Lanczos3, "lanczos3", 2, true},
      {DownsampleFilter::CatmullRom, "np-catmullrom", 1, false}, {DownsampleFilter::Lanczos3, "np-lanczos3", 1, false},
      {DownsampleFilter::Gaussian, "gaussian", 1, false},
  };
  lurafe::test::TempDir dir;
  for (const Row& row : rows) {
    raster::VectorScene s;
    // Mid-tone rows use softer colours and an opaque base. That keeps the ringing inside 0..255,
    // where Pillow's 8-bit rows still agree.
    const float alpha = row.mid_tones ? 0.6f : 0.7f;
    s.fill(raster::FillRule::NonZero, Affine::identity(), raster::ColorF{0.7f, 0.4f, 0.3f, alpha}, p);
    s.fill(raster::FillRule::NonZero, Affine::identity(),
           row.mid_tones ? raster::ColorF{0.3f, 0.5f, 0.6f, 1.0f} : raster::ColorF{0.1f, 0.3f, 1.0f, 1.0f}, q);
    const std::array<std::uint8_t, 4> base =
        row.mid_tones ? std::array<std::uint8_t, 4>{110, 120, 100, 255} : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    const auto premultiplied = supersampled(s, w, h, f, base);
    // Our downsample of the premultiplied buffer, compared byte for byte with the reference
    // script.
    auto ours = downsample_rgba(premultiplied, w * f, h * f, w, h, f, row.filter).value();
    lurafe::test::write_all(dir.path() / "big", premultiplied);
    // Script arguments: input path, source width and height, target width and height, filter name,
    // output path.
    python("testdata/rasterizer/downsample_reference.py",
           fmt::format("'{}' {} {} {} {} {} '{}'", (dir.path() / "big").string(), w * f, h * f, w, h, row.reference,
                       (dir.path() / "small").string()));
    auto reference = lurafe::test::read_all(dir.path() / "small");
    ASSERT_EQ(reference.size(), ours.size()) << row.reference;
    int worst = 0;
    // Both bytes promote to int before the subtraction.
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - reference[i]));
    EXPECT_LE(worst, row.tolerance) << row.reference;
    // The scene render at this factor is that downsampling, turned to straight alpha once.
    auto rendered =
        rasterizer()
            ->render_scene_rgba(s, w, h, base[0] | base[1] << 8 | base[2] << 16 | std::uint32_t{base[3]} << 24, f,
                                row.filter)
            .value();
    // After unpremultiplying, our own downsample must equal the full render exactly.
    raster::unpremultiply_rgba(ours.data(), std::size_t{w} * h);
    EXPECT_EQ(rendered.pixels, ours) << row.reference;
  }
}

}  // namespace
}  // namespace lurafe::rasterizer
