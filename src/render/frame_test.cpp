/*
 * Tests of frame assembly. They check the text and image transforms against reference numbers, the
 * element frame chosen for lettering, the prepared frame's tiling, resource sharing and opacity
 * clamp, the element index and restamping, visual-layer crops with their limits and errors, and
 * the decoding of a frame's rasters keyed by resource. Each frame is built by filling a
 * PageSurface with image page layers and passing it to RenderedFrame::assemble with nodes made
 * from fixture PNGs; assemble pairs layers and nodes by position.
 */
#include "render/frame.h"

#include <gtest/gtest.h>

#include "render/render_test_support.h"

namespace lurafe::render {
namespace {

using namespace testing;  // NOLINT
using record::EntityId;
using scene::testing::eid;

// Compares the six coefficients in the order a to f with a 1e-4 tolerance, and streams the index
// so a failure names the coefficient that is off.
void expect_affine(const raster::Affine& got, std::array<double, 6> want) {
  const double v[6] = {got.a, got.b, got.c, got.d, got.e, got.f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 1e-4) << i;
}

// Each case is x, y, width, height and angle in degrees. For the 90° case the centre is (120, 200)
// and content (0, 0) sits at offset (-20, -100) from it; turning that gives (100, -20), and adding
// the centre gives the translation (220, 180).
TEST(FrameAssembly, TransformsAndBoundsAgainstNumPy) {
  // Reference values from NumPy: the rotation about the rectangle's centre as a 2 × 3 matrix, and the
  // axis-aligned box of the four mapped corners of the content rectangle.
  struct Case {
    LayerRect rect;
    std::array<double, 6> affine;  // a, b, c, d, e, f
    RectF bounds;
  };
  const Case cases[] = {
      {{100, 100, 40, 200, 90}, {0, 1, -1, 0, 220, 180}, {20, 180, 200, 40}},
      {{10, 20, 300, 100, 30}, {0.866025, 0.5, -0.5, 0.866025, 55.096189, -48.30127}, {5.0961894f, -48.30127f, 309.80762f, 236.60254f}},
      {{0, 0, 50, 20, -45}, {0.707107, -0.707107, 0.707107, 0.707107, 0.251263, 20.606602}, {0.25126266f, -14.748737f, 49.497475f, 49.497475f}},
  };
  for (const Case& c : cases) {
    const raster::Affine m = text_transform(c.rect);
    expect_affine(m, c.affine);
    // The box of the mapped 40 × 200 rectangle under 90° is 200 wide and 40 tall about the same
    // centre (120, 200), which gives x 20 and y 180.
    const RectF b = transformed_bounds(m, RectF{0, 0, c.rect.width, c.rect.height});
    EXPECT_NEAR(b.x, c.bounds.x, 1e-3);
    EXPECT_NEAR(b.y, c.bounds.y, 1e-3);
    EXPECT_NEAR(b.width, c.bounds.width, 1e-3);
    EXPECT_NEAR(b.height, c.bounds.height, 1e-3);
  }
  // The content point (0, 0) of the 90° layer lands on (220, 180).
  const raster::Affine m = text_transform({100, 100, 40, 200, 90});
  EXPECT_NEAR(m.e, 220, 1e-9);
  EXPECT_NEAR(m.f, 180, 1e-9);
  // An image of 400 × 200 on the rectangle (10, 20, 200, 100): halved, then moved; the angle unused.
  expect_affine(image_transform({10, 20, 200, 100, 45}, 400, 200), {0.5, 0, 0, 0.5, 10, 20});
}

// A lettering layer whose element frame comes from the descriptor first and from the polygon only
// when both descriptor rectangles are unusable; the default polygon is a 10 × 10 square.
RenderedLayer text_layer_with(TextDescriptor d, std::vector<scene::Point> geometry = rect(0, 0, 10, 10)) {
  RenderedLayer l;
  l.content = std::move(d);
  l.geometry.polygon = std::move(geometry);
  return l;
}

TEST(FrameAssembly, ElementBounds) {
  TextDescriptor d;
  d.angle = 12;
  d.area_rect = {1, 2, 30, 40};
  d.text_rect = {5, 6, 7, 8};
  // A nonzero area rectangle wins over the text rectangle, and the descriptor's angle becomes the
  // frame's rotation.
  EXPECT_EQ(element_bounds(text_layer_with(d)), (raster::ElementFrame{1, 2, 30, 40, 12}));
  d.area_rect.height = 0;  // the text's own box then
  EXPECT_EQ(element_bounds(text_layer_with(d)), (raster::ElementFrame{5, 6, 7, 8, 12}));
  d.text_rect.width = 0;  // the geometry: a turned rectangle
  // The first edge runs from (10, 0) to (10, 20), along +y, so the rotation is 90° and the width
  // is 20; the next edge gives the height 10. The centre (5, 10) minus half the unturned size (10,
  // 5) gives x -5 and y 5.
  const auto turned = element_bounds(text_layer_with(d, {{10, 0}, {10, 20}, {0, 20}, {0, 0}}));
  ASSERT_TRUE(turned);
  EXPECT_NEAR(turned->rotation, 90, 1e-4);
  EXPECT_NEAR(turned->width, 20, 1e-4);
  EXPECT_NEAR(turned->height, 10, 1e-4);
  EXPECT_NEAR(turned->x, -5, 1e-4);
  EXPECT_NEAR(turned->y, 5, 1e-4);
  // First two points coincide: the bounding box.
  EXPECT_EQ(element_bounds(text_layer_with(d, {{0, 0}, {0, 0}, {4, 3}, {0, 3}})), (raster::ElementFrame{0, 0, 4, 3, 0}));
  EXPECT_FALSE(element_bounds(text_layer_with(d, {{0, 0}, {1, 0}, {2, 0}})));  // no height
  RenderedLayer image;
  image.content = ImageSource{};
  image.geometry.polygon = rect(0, 0, 5, 5);
  // Image layers get no element frame even with a usable polygon, because only lettering takes
  // part in the canvas gestures.
  EXPECT_FALSE(element_bounds(image));
}

// An image node of a w × h PNG.
SharedNode image_node(std::uint32_t w, std::uint32_t h) {
  // The node's resource and its source's blob both come from these same PNG bytes, so the prepared
  // frame can key the raster by them.
  const Bytes bytes = png(w, h);
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  auto node = std::make_shared<RetainedNode>();
  node->output = ImageNode{*raster::encoded_raster_resource("image/png", w, h, shared)};
  node->content = ImageSource{"image/png", record::BlobId::digest_of(bytes.span()), std::nullopt, std::nullopt};
  return node;
}

PageLayer image_page_layer(const EntityId& id, LayerRect r, float opacity = 1, bool visible = true) {
  PageLayer l;
  l.geometry.polygon = rect(r.x, r.y, r.width, r.height);
  // The page layer's source has an empty blob; the image pixels come from the paired node, not
  // from this source.
  l.content = ImageSource{"image/png", {}, std::nullopt, std::nullopt};
  l.opacity = opacity;
  l.visible = visible;
  l.path = std::make_shared<const std::vector<EntityId>>();
  l.deps = finish_keys({dep::Entity{id}});
  l.entity = id;
  l.rect = r;
  return l;
}

// A page 2500 wide exercises a partial third tile, and an image 1025 tall exercises a one-pixel
// second tile row.
TEST(FrameAssembly, PreparedFrameTilesResourcesAndOpacity) {
  PageSurface s;
  s.page = eid(1);
  s.revision = 9;
  s.width = 2500;
  s.height = 1100;
  s.deps = finish_keys({});
  const SharedNode wide = image_node(2500, 1024);
  const SharedNode tall = image_node(1024, 1025);
  // An opacity of 1.5 and one of -0.2 check the clamp to the range 0 to 1 in the prepared layers.
  s.layers.push_back(image_page_layer(eid(2), {0, 0, 2500, 1024}, 1.5f));
  s.layers.push_back(image_page_layer(eid(3), {0, 0, 1024, 1025}, -0.2f, false));
  s.layers.push_back(image_page_layer(eid(4), {0, 0, 2500, 1024}));  // the same image again
  auto frame = RenderedFrame::assemble(s, {wide, tall, wide}, RenderCounts{3, 0, 3});
  ASSERT_TRUE(frame);
  const raster::PreparedFrame& p = *(*frame)->prepared;
  ASSERT_TRUE(raster::validate_prepared_frame(p)) << raster::validate_prepared_frame(p).error().to_string();
  EXPECT_EQ(p.serial, 9u);
  // Layers 0 and 2 share one node and therefore one encoded raster, so only two resources are
  // listed for three layers.
  EXPECT_EQ(p.resources.size(), 2u);  // each image once
  ASSERT_EQ(p.layers.size(), 3u);
  EXPECT_EQ(p.layers[0].opacity, 1.0f);
  EXPECT_EQ(p.layers[1].opacity, 0.0f);
  EXPECT_FALSE(p.layers[1].visible);
  const auto& wide_tiles = std::get<raster::RasterContent>(p.layers[0].content).tiles;
  ASSERT_EQ(wide_tiles.size(), 3u);
  // Two full tiles of 1024 plus 452 make up the width 2500.
  EXPECT_EQ(wide_tiles[2].width, 452u);
  // Each of these four edge values lies on the outer border of the image, which is a single tile
  // row since it is 1024 tall, and each must be 0.
  EXPECT_EQ((std::array{wide_tiles[0].left, wide_tiles[2].right, wide_tiles[1].top, wide_tiles[1].bottom}),
            (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
  const auto& tall_tiles = std::get<raster::RasterContent>(p.layers[1].content).tiles;
  ASSERT_EQ(tall_tiles.size(), 2u);
  // 1025 rows give one full tile of 1024 and a second tile one row high.
  EXPECT_EQ(tall_tiles[1].height, 1u);
  EXPECT_EQ(p.layers[0].local_bounds, (raster::RectF{0, 0, 2500, 1024}));
  // The index finds every layer; an entity without one is not there.
  EXPECT_EQ((*frame)->layer_of(eid(3))->entity, eid(3));
  // The hidden layer of eid(3) is still indexed; eid(5) never had a page layer.
  EXPECT_FALSE((*frame)->layer_of(eid(5)));
  EXPECT_EQ((*frame)->counts, (RenderCounts{3, 0, 3}));
  // Pairs beyond the shorter list are dropped.
  auto shorter = RenderedFrame::assemble(s, {wide}, {});
  // Three page layers but one node: the extra layers are dropped instead of failing.
  EXPECT_EQ((*shorter)->layers->size(), 1u);

  // A re-stamp shares the layers and changes the serial.
  SharedFrame again = (*frame)->restamp(10, RenderCounts{0, 3, 0});
  // Pointer equality: restamp reuses the layer list itself rather than rebuilding it.
  EXPECT_EQ(again->layers, (*frame)->layers);
  EXPECT_EQ(again->prepared->serial, 10u);
  EXPECT_EQ(again->revision, 10u);
  EXPECT_TRUE(raster::validate_prepared_frame(*again->prepared));
}

// Each case overwrites one layer's bounds and crops to that layer. The crop origin is the floor of
// the bounds' origin and the far edge is the ceiling, with at least one pixel on each axis;
// non-finite or negative sizes, oversized crops and origins beyond i32 are errors.
TEST(FrameAssembly, VisualLayerCrops) {
  struct Case {
    RectF bounds;
    std::optional<std::array<std::int64_t, 4>> crop;  // x0, y0, width, height
    const char* error;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{10, 20, 0, 0}, std::array<std::int64_t, 4>{10, 20, 1, 1}, nullptr},
      {{-0.5f, 0, 3, 3}, std::array<std::int64_t, 4>{-1, 0, 4, 3}, nullptr},
      {{0, 0, 40000, 10}, std::nullopt, "invalid renderer input: cropped surface 40000x10 exceeds renderer limits"},
      {{nan, 0, 1, 1}, std::nullopt, "invalid renderer input: visual layer bounds are not finite for entity "},
      {{0, 0, -1, 1}, std::nullopt, "invalid renderer input: visual layer bounds are not finite for entity "},
      {{3e9f, 0, 1, 1}, std::nullopt, "invalid renderer input: visual layer crop origin exceeds i32"},
  };
  for (const Case& c : cases) {
    PageSurface s;
    s.page = eid(1);
    s.width = s.height = 100;
    s.deps = finish_keys({});
    // The layer starts hidden at half opacity so the crop can be seen forcing it visible at full
    // opacity.
    s.layers.push_back(image_page_layer(eid(2), {0, 0, 10, 10}, 0.5f, false));
    auto frame = RenderedFrame::assemble(s, {image_node(10, 10)}, {});
    ASSERT_TRUE(frame);
    // The bounds as the case wants them.
    auto layer = std::make_shared<RenderedLayer>(*(*frame)->layer_of(eid(2)));
    layer->bounds = c.bounds;
    // The copied frame keeps its element index, which maps eid(2) to slot 0, so the replacement
    // layer placed in slot 0 is what the crop finds.
    auto edited = std::make_shared<RenderedFrame>(**frame);
    edited->layers = std::make_shared<const std::vector<SharedLayer>>(1, layer);
    auto crop = edited->visual_layer_frame(eid(2));
    if (!c.crop) {
      ASSERT_FALSE(crop);
      std::string want = c.error;
      // The messages for non-finite bounds end with the entity, which is only known at run time.
      if (want.ends_with("entity ")) want += eid(2).to_string();
      EXPECT_EQ(crop.error().message(), want);
      continue;
    }
    ASSERT_TRUE(crop) << crop.error().message();
    const RenderedFrame& f = **crop;
    EXPECT_EQ((std::array<std::int64_t, 4>{f.origin.x, f.origin.y, f.width, f.height}), *c.crop);
    // The crop frame maps page space to crop space by subtracting the crop origin.
    EXPECT_EQ(f.transform, raster::Affine::translation(-static_cast<double>((*c.crop)[0]), -static_cast<double>((*c.crop)[1])));
    ASSERT_EQ(f.layers->size(), 1u);
    EXPECT_EQ((*f.layers)[0]->opacity, 1.0f);
    EXPECT_TRUE((*f.layers)[0]->visible);
    EXPECT_TRUE(raster::validate_prepared_frame(*f.prepared));
    EXPECT_EQ(f.layer_of(eid(2)), (*f.layers)[0]);
  }
  PageSurface s;
  s.page = eid(1);
  s.width = s.height = 10;
  s.deps = finish_keys({});
  // A page without layers has no layer for eid(2): the crop call succeeds but holds a null frame
  // rather than an error.
  auto empty = RenderedFrame::assemble(s, {}, {});
  auto none = (*empty)->visual_layer_frame(eid(2));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(FrameAssembly, DecodedRastersKeyedByResource) {
  // Builds a frame whose layers all share one node made from the given bytes, each declaring the
  // size w × h, so a mismatch between declared and decoded size can be provoked.
  auto frame_of = [](const Bytes& bytes, std::uint32_t w, std::uint32_t h, int layers) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    auto node = std::make_shared<RetainedNode>();
    node->output = ImageNode{*raster::encoded_raster_resource("image/png", w, h, shared)};
    PageSurface s;
    s.page = eid(1);
    s.width = s.height = 10;
    s.deps = finish_keys({});
    std::vector<SharedNode> nodes;
    for (int i = 0; i < layers; ++i) {
      s.layers.push_back(image_page_layer(eid(2 + i), {0, 0, 10, 10}));
      std::get<ImageSource>(s.layers.back().content).blob = record::BlobId::digest_of(bytes.span());
      nodes.push_back(node);
    }
    return *RenderedFrame::assemble(s, nodes, {});
  };
  const Bytes three = png(3, 2, 77);
  SharedFrame frame = frame_of(three, 3, 2, 2);
  auto decoded = decode_frame_rasters(*frame);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Both layers show the same resource, so the map holds one entry.
  ASSERT_EQ(decoded->size(), 1u);  // two layers, one image
  const auto& [id, pixels] = *decoded->begin();
  EXPECT_EQ(id, std::get<raster::RasterContent>(frame->prepared->layers[0].content).source);
  // RGBA8 with no row padding: 3 × 2 pixels × 4 bytes; pixel (2, 1) starts at byte (1 × 3 + 2) × 4
  // = 20.
  ASSERT_EQ(pixels->size(), 3u * 2 * 4);
  // The pixel (2, 1) as the fixture painted it.
  EXPECT_EQ((std::array{(*pixels)[20], (*pixels)[21], (*pixels)[22], (*pixels)[23]}),
            (std::array<std::uint8_t, 4>{77, 2, 1, 255}));

  // The PNG is 3 × 2 but the node declares 4 × 2, so decoding succeeds and the size check fails.
  auto wrong = decode_frame_rasters(*frame_of(three, 4, 2, 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid renderer input: blob " + record::BlobId::digest_of(three.span()).to_string() +
                                         " decoded as 3x2, expected (4, 2)");
  const Bytes junk = Bytes::copy_of(std::string_view("not a picture"));
  auto broken = decode_frame_rasters(*frame_of(junk, 3, 2, 1));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "failed to decode image blob " + record::BlobId::digest_of(junk.span()).to_string());
}

}  // namespace
}  // namespace lurafe::render
