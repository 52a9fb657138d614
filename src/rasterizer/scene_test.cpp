/*
 * Tests scene building and flattening on frames built from letter strings. The tests check how
 * runs of vector layers merge into overlays, that every transform scales exactly with the factor,
 * and that fonts share one blob while raster layers share their native pixels. They also check the
 * error text for each failure, both through validation and from the build alone.
 */
#include "rasterizer/scene.h"

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "raster/test_support.h"

namespace lurafe::rasterizer {
namespace {

using namespace raster::testing;
using raster::Affine;
using raster::LayerKind;
using raster::PreparedFrame;
using raster::PreparedGlyphRun;
using raster::PreparedLayer;
using raster::VectorItem;

raster::PreparedFont test_font() {
  // Loads a font file from the source tree as a frame resource.
  auto bytes = lurafe::test::read_all(std::string(LURAFE_SOURCE_DIR) + "/third_party/fonts/catalogue/Bangers-Regular.ttf");
  return raster::font_resource_from_slice(bytes);
}

// A two-glyph run at size 20 on the given font, with defaults elsewhere.
PreparedGlyphRun run_of(const raster::PreparedFont& font) {
  PreparedGlyphRun run;
  run.font = font.id;
  run.font_size = 20;
  run.glyphs = {{5, 1, 20}, {6, 12, 20}};
  return run;
}

// Frames of vector (V) and raster (R) layers in the order the letters give; lower case is hidden.
struct Built {
  PreparedFrame frame;
  NativeRasters native;
};

// Layers are numbered from 1. Vector layers hold a glyph run and a rectangle and sit at (n, 2n).
// Each raster layer has its own 3x2 image, scaled by 2 and offset by n, with 24 bytes of native
// pixels.
Built frame_of(std::string_view kinds) {
  Built b;
  b.frame.width = 100;
  b.frame.height = 50;
  b.frame.normalization = Affine{0.5, 0.25, -0.125, 1.5, 3, -7};
  auto font = test_font();
  // The font only when a layer draws with it: an unreferenced resource fails the frame.
  if (kinds.find_first_of("Vv") != std::string_view::npos) b.frame.resources.push_back(font);
  std::uint8_t n = 1;
  for (char k : kinds) {
    if (k == 'V' || k == 'v') {
      PreparedLayer l = vector_layer(n, {run_of(font), rect_path(1, 2, 3, 4, {9, 8, 7, 255})});
      l.visible = k == 'V';
      l.placement = Affine::translation(n, 2.0 * n);
      b.frame.layers.push_back(l);
    } else {
      // The one-letter payload differs per layer number.
      auto image = encoded_raster(3, 2, std::string(1, static_cast<char>('a' + n)));
      PreparedLayer l = raster_layer(n, image);
      l.visible = k == 'R';
      l.placement = Affine{2, 0, 0, 2, static_cast<double>(n), 0};
      b.frame.layers.push_back(l);
      b.frame.resources.push_back(image);
      b.native[image.id] = shared_bytes(std::vector<std::uint8_t>(3 * 2 * 4, 200));
    }
    ++n;
  }
  return b;
}

std::string shape(const std::vector<CompositeLayer>& layers) {
  std::string s;
  // Reduces composite layers to a string such as "VRV", for comparison with the table rows.
  for (const auto& l : layers) s += std::holds_alternative<CompositeRaster>(l) ? 'R' : 'V';
  return s;
}

TEST(SceneBuilding, OverlaysMergeRunsOfVectorLayers) {
  struct Row {
    const char* layers;
    const char* composite;
  };
  // Any raster layer splits the vector runs, even a hidden one: "VrV" gives "VV", while "vr" gives
  // nothing.
  for (const Row& row : {Row{"", ""}, Row{"VVRV", "VRV"}, Row{"VrV", "VV"}, Row{"vVv", "V"}, Row{"RR", "RR"},
                         Row{"vr", ""}, Row{"V", "V"}}) {
    Built b = frame_of(row.layers);
    auto scene = scene_for_prepared_frame(b.frame, &b.native);
    ASSERT_TRUE(scene) << row.layers << ": " << scene.error().to_string();
    // The scene keeps every layer, hidden ones included; only flattening drops them.
    EXPECT_EQ((*scene)->layers->size(), std::string_view(row.layers).size());
    EXPECT_EQ(shape(composite_layers_for_scene(**scene, 1)), row.composite) << row.layers;
  }
  // The merged overlay of A and B holds both layers' items: a glyph run and a path each.
  Built b = frame_of("VVRV");
  auto scene = scene_for_prepared_frame(b.frame, &b.native).value();
  auto layers = composite_layers_for_scene(*scene, 1);
  // The first overlay merges two vector layers of two items each; the third composite layer is the
  // single trailing vector layer.
  EXPECT_EQ(std::get<CompositeVector>(layers[0]).scene->items().size(), 4u);
  EXPECT_EQ(std::get<CompositeVector>(layers[2]).scene->items().size(), 2u);
}

TEST(SceneBuilding, FactorScalesEveryTransformExactly) {
  Built b = frame_of("VRV");
  // Gives the first glyph run a transform with fractions, so any rounding under scaling would
  // show.
  std::get<raster::PreparedGlyphRun>(std::get<std::vector<VectorItem>>(b.frame.layers[0].content)[0]).transform =
      Affine{0.3, 0.1, -0.7, 1.9, 0.123, 4.56};
  auto scene = scene_for_prepared_frame(b.frame, &b.native).value();
  auto one = composite_layers_for_scene(*scene, 1);
  auto zero = composite_layers_for_scene(*scene, 0);
  auto two = composite_layers_for_scene(*scene, 2);
  ASSERT_EQ(one.size(), 3u);
  auto transforms = [](const std::vector<CompositeLayer>& layers) {
    std::vector<Affine> out;
    for (const auto& l : layers) {
      if (const auto* r = std::get_if<CompositeRaster>(&l)) {
        out.push_back(r->transform);
        continue;
      }
      for (const auto& item : std::get<CompositeVector>(l).scene->items()) {
        if (const auto* f = std::get_if<raster::FillPath>(&item)) out.push_back(f->transform);
        if (const auto* g = std::get_if<raster::GlyphDraw>(&item)) out.push_back(g->transform);
      }
    }
    return out;
  };
  auto t1 = transforms(one), t0 = transforms(zero), t2 = transforms(two);
  // Two transforms per vector layer plus one for the raster layer.
  ASSERT_EQ(t1.size(), 5u);
  EXPECT_EQ(t0, t1);
  // Exact equality, not nearness: each factor-2 transform must be the factor-1 one scaled by 2.
  for (std::size_t i = 0; i < t1.size(); ++i) EXPECT_EQ(t2[i], t1[i].scaled(2)) << i;
  // Raster: T × placement, placement applied first.
  EXPECT_EQ(std::get<CompositeRaster>(one[1]).transform, raster::compose(b.frame.normalization, b.frame.layers[1].placement));
}

TEST(SceneBuilding, FontsPixelsAndOptions) {
  Built b = frame_of("VV");
  auto& items = std::get<std::vector<VectorItem>>(b.frame.layers[1].content);
  auto& run = std::get<PreparedGlyphRun>(items[0]);
  // Options are set only on the second layer's run, so the first keeps the defaults.
  run.embolden = {0.5f, 0};
  run.normalized_coords = {100};
  auto scene = scene_for_prepared_frame(b.frame, nullptr).value();
  const auto& a = std::get<raster::GlyphDraw>((*scene->layers)[0]->scene->items()[0]);
  const auto& c = std::get<raster::GlyphDraw>((*scene->layers)[1]->scene->items()[0]);
  // One blob for the font across layers.
  EXPECT_EQ(a.font.get(), c.font.get());
  // The blob's bytes are the very buffer held by the frame's font resource.
  EXPECT_EQ(a.font->bytes().get(), std::get<raster::PreparedFont>(b.frame.resources[0]).bytes.get());
  EXPECT_EQ(a.embolden, (std::array<double, 2>{0, 0}));
  EXPECT_TRUE(a.normalized_coords.empty());
  EXPECT_EQ(c.embolden, (std::array<double, 2>{0.5, 0}));
  EXPECT_EQ(c.normalized_coords, (std::vector<std::int16_t>{100}));
  EXPECT_EQ((*scene->layers)[1]->vector_source->fonts.size(), 1u);
  // The second layer, with id 2, sits at index 1.
  EXPECT_EQ(scene->layer_index.at(raster::testing::layer_id(2)), 1u);

  // Raster layers share the native pixels; without the map they carry none and build anyway.
  Built r = frame_of("R");
  auto with = scene_for_prepared_frame(r.frame, &r.native).value();
  EXPECT_EQ((*with->layers)[0]->pixels.get(), r.native.begin()->second.get());
  EXPECT_EQ((*with->layers)[0]->tiles->size(), 1u);
  auto without = scene_for_prepared_frame(r.frame, nullptr).value();
  EXPECT_EQ((*without->layers)[0]->pixels, nullptr);
}

TEST(SceneBuilding, Failures) {
  Built r = frame_of("R");
  const ResourceId id = r.native.begin()->first;
  // One byte short of the 3·2·4 = 24 the raster needs.
  NativeRasters short_buffer = {{id, shared_bytes(std::vector<std::uint8_t>(3 * 2 * 4 - 1))}};
  auto e = scene_for_prepared_frame(r.frame, &short_buffer);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "invalid rasterizer input: native raster byte length does not match its dimensions");
  NativeRasters empty;
  e = scene_for_prepared_frame(r.frame, &empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "native raster source " + id.to_string() + " is not installed");

  // Validation comes first and its error is returned unchanged.
  Built bad = frame_of("V");
  // An extra font that no layer references makes validation fail.
  bad.frame.resources.push_back(raster::font_resource_from_slice(std::vector<std::uint8_t>{1}));
  e = scene_for_prepared_frame(bad.frame, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "prepared frame manifest contains unreferenced resources");

  // The build's own checks, for frames that skipped validation.
  Built v = frame_of("VR");
  ResourcesById none;
  // With no resources, the first layer (a vector layer) fails on its font before the raster layer
  // is reached.
  e = build_prepared_scene(v.frame, none, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "glyph run references a missing font resource");
  ResourcesById only_font = {{raster::resource_id(v.frame.resources[0]), &v.frame.resources[0]}};
  Built rv = frame_of("R");
  e = build_prepared_scene(rv.frame, only_font, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "raster references a missing encoded source resource");
  auto& content = std::get<raster::RasterContent>(rv.frame.layers[0].content);
  // The layer now claims width 4 while its encoded source is 3 wide.
  content.width = 4;
  ResourcesById all;
  for (const auto& res : rv.frame.resources) all.emplace(raster::resource_id(res), &res);
  e = build_prepared_scene(rv.frame, all, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "encoded source dimensions do not match the raster");
}

}  // namespace
}  // namespace lurafe::rasterizer
