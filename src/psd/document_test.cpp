// The document builder on a real project's stored images, with the page's drawing stood in for by a
// scripted rendered page (what the export library's page interface gives the builder).
#include "psd/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "base/test_support.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "psd/export.h"
#include "runtime/runtime.h"
#include "session/open_project.h"

namespace lurafe::psd {
namespace {

namespace fs = std::filesystem;
using output::ImageVisual;
using output::RenderedLayer;
using output::RenderFailure;
using output::TextVisual;
using record::EntityId;
using ::testing::HasSubstr;

// One runtime with two worker threads lives for the whole test binary; every asynchronous builder
// call below is driven to completion on it with block_on.
runtime::Runtime& rt() {
  static runtime::Runtime r({.worker_threads = 2});
  return r;
}

// Red rises with x and green with y from the seed, both wrapping at 256, and alpha is always 255.
// Images with different seeds therefore differ, so an equality check shows which raster a layer
// received.
codec::Rgba8 pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  codec::Rgba8 r(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = r.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(seed + x), p[1] = static_cast<std::uint8_t>(seed * 3 + y), p[2] = seed, p[3] = 255;
    }
  return r;
}

// A page whose drawing is scripted: the whole page, and each layer's pixels and place by entity.
struct ScriptedPage final : output::RenderedPage {
  EntityId id;
  std::vector<RenderedLayer> frame;
  codec::Rgba8 whole;
  std::map<EntityId, output::LayerRaster> rasters;
  // When set, every per-layer rasterization fails with this failure, while the whole-page
  // rasterize still succeeds.
  std::optional<RenderFailure> fail_layers;

  const EntityId& page() const noexcept override { return id; }
  std::uint32_t width() const noexcept override { return whole.width(); }
  std::uint32_t height() const noexcept override { return whole.height(); }
  const std::vector<RenderedLayer>& layers() const noexcept override { return frame; }
  Result<codec::Rgba8, RenderFailure> rasterize() const override { return whole; }
  // An entity with no scripted raster yields an empty optional rather than an error; this is how
  // the builder's "did not produce pixels" case is reached.
  Result<std::optional<output::LayerRaster>, RenderFailure> rasterize_layer(const EntityId& entity) const override {
    if (fail_layers) return unexpected(*fail_layers);
    auto it = rasters.find(entity);
    if (it == rasters.end()) return std::optional<output::LayerRaster>();
    return std::optional<output::LayerRaster>(it->second);
  }

  // Appends the layer to the draw order and records its pixels at (left, top); the returned id
  // lets a test match the layer's expected name and raster.
  EntityId add(std::variant<ImageVisual, TextVisual> visual, codec::Rgba8 pixels, std::int32_t left = 0,
               std::int32_t top = 0, bool visible = true) {
    const EntityId e = EntityId::generate();
    frame.push_back(RenderedLayer{e, std::move(visual), visible});
    rasters.emplace(e, output::LayerRaster{std::move(pixels), left, top});
    return e;
  }
};

// The box starts at (10,20) and is 100x50, so the builder's bounds come out as {10, 20, 110, 70};
// the tests check that the size and color pass through unchanged.
TextVisual text(std::string t, std::vector<std::string> families = {"Playpen Sans"}) {
  TextVisual v;
  v.text = std::move(t);
  v.families = std::move(families);
  v.x = 10, v.y = 20, v.width = 100, v.height = 50, v.font_size = 24, v.color = 0xFF112233u;
  return v;
}

std::vector<std::uint8_t> png_of(const codec::Gray8& g) { return codec::encode_png(g).value(); }
std::vector<std::uint8_t> png_of(const codec::Rgba8& g) { return codec::encode_png(g).value(); }

// Each test gets a fresh project in its own temporary directory, holding a single 40x30 page named
// "1.png".
struct Builder : ::testing::Test {
  test::TempDir dir{"lurafe-psd-doc"};
  std::optional<session::OpenProject> project;
  EntityId page;

  Builder() {
    auto created = rt().block_on(project::create_session(dir.path(), "P"));
    EXPECT_TRUE(created) << created.error().to_string();
    project.emplace(std::move(created).value());
    scene::SceneEdit edit = project->session.current_snapshot()->edit();
    page = *edit.create_page(scene::Page{"1.png", 40, 30}, scene::SiblingPosition::end());
    commit(std::move(edit));
  }
  // An ASSERT inside a void helper only returns from the helper, so a failed commit is reported as
  // a test failure but the caller carries on.
  void commit(scene::SceneEdit edit) {
    auto patch = scene::SceneEdit::finish(std::move(edit));
    ASSERT_TRUE(patch) << patch.error().to_error().to_string();
    ASSERT_TRUE(rt().block_on(project->commit_patch(std::move(patch).value())));
  }
  // Each asset is committed on its own, making a new snapshot; build reads snapshot() at call
  // time, so assets added before a build are visible to it.
  void add_asset(std::string role, std::vector<std::uint8_t> bytes, std::uint32_t w, std::uint32_t h) {
    scene::SceneEdit edit = project->session.current_snapshot()->edit();
    ASSERT_TRUE(edit.add_asset(page, std::move(role), "image/png", scene::AssetMetadata{w, h, {}},
                               Bytes::from_vector(std::move(bytes))));
    commit(std::move(edit));
  }
  session::SnapshotPtr snapshot() { return project->session.current_snapshot(); }
  // The whole-page image uses seed 1, which no layer raster in these tests uses.
  std::shared_ptr<ScriptedPage> page_of(std::uint32_t w = 40, std::uint32_t h = 30) {
    auto p = std::make_shared<ScriptedPage>();
    p->id = page;
    p->whole = pattern(w, h, 1);
    return p;
  }
  Result<PsdDocument, PsdError> build(std::shared_ptr<ScriptedPage> p, PsdLayerOptions options = {}) {
    return rt().block_on(build_document(snapshot(), std::move(p), options));
  }
  // Hidden layers get a " (hidden)" suffix, so a single matcher checks both order and visibility.
  static std::vector<std::string> names(const PsdDocument& d) {
    std::vector<std::string> out;
    for (const PsdLayer& l : d.layers) out.push_back(l.name + (l.hidden ? " (hidden)" : ""));
    return out;
  }
};

TEST_F(Builder, LayersStackAsThePageDrawsThemWithTheirNamesAndVisibility) {
  add_asset("source", png_of(pattern(40, 30, 90)), 40, 30);
  // The two masks overlap at (1,1) with 200 and 100; the merged layer is expected to hold the
  // larger value at each pixel, giving 200 there and 50 at (2,1).
  codec::Gray8 text_mask(40, 30, 0), coo_mask(40, 30, 0);
  text_mask.at(1, 1) = 200;
  coo_mask.at(1, 1) = 100;
  coo_mask.at(2, 1) = 50;
  add_asset("text-mask", png_of(text_mask), 40, 30);
  add_asset("coo-mask", png_of(coo_mask), 40, 30);

  auto p = page_of();
  p->add(ImageVisual{std::nullopt, 0}, pattern(40, 30, 2));  // the picture the page draws: no layer of its own
  const EntityId cleanup = p->add(ImageVisual{"Retouch", 1}, pattern(40, 30, 3));
  const EntityId first = p->add(text("Hello"), pattern(12, 6, 4), 9, 19);
  p->add(text(" \t\u3000"), pattern(3, 3, 5));  // blank: no layer, no number
  TextVisual second_text = text("Wave", {"Noto Sans JP", "Playpen Sans"});
  second_text.rotation = 90;
  second_text.width = 0.25f;
  second_text.vertical = true;
  second_text.alignment = 2;
  const EntityId second = p->add(second_text, pattern(5, 7, 6), -2, 3);
  p->add(ImageVisual{std::nullopt, 3}, pattern(4, 4, 7), 30, 20);
  p->add(ImageVisual{std::nullopt, 2}, pattern(40, 30, 8), 0, 0, false);
  TextVisual third = text("Again", {"Playpen Sans"});
  const EntityId third_id = p->add(third, pattern(2, 2, 9));

  auto doc = build(p);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->width, 40u);
  EXPECT_EQ(doc->height, 30u);
  EXPECT_EQ(doc->merged, p->whole);
  // The stored picture and the merged mask come first, both hidden, followed by the page's layers
  // in draw order. Unnamed image layers take their name from their index (2 gives "Paint", 3 gives
  // "Image"), a named one keeps its own name, and text layers are numbered counting only non-blank
  // text.
  EXPECT_THAT(names(*doc), ::testing::ElementsAre("Original Image (hidden)", "Text Removal Mask (hidden)", "Retouch",
                                                  "TL 001 " + first.to_string(), "TL 002 " + second.to_string(),
                                                  "Image", "Paint (hidden)", "TL 003 " + third_id.to_string()));
  // Layer ids run 1, 2, 3 and so on in stack order.
  for (std::size_t i = 0; i < doc->layers.size(); ++i) EXPECT_EQ(doc->layers[i].id, i + 1);

  EXPECT_EQ(doc->layers[0].raster, pattern(40, 30, 90)) << "the stored picture, not the drawn one";
  const codec::Rgba8& mask = doc->layers[1].raster;
  EXPECT_EQ(mask.at(1, 1, 0), 200) << "the larger of the two masks";
  EXPECT_EQ(mask.at(2, 1, 1), 50);
  EXPECT_EQ(mask.at(2, 1, 3), 255);
  EXPECT_EQ(mask.at(5, 5, 0), 0);
  EXPECT_EQ(mask.at(5, 5, 3), 255) << "an opaque grey layer";
  EXPECT_EQ(doc->layers[2].raster, p->rasters.at(cleanup).image);

  const PsdLayer& a = doc->layers[3];
  EXPECT_EQ(a.left, 9);
  EXPECT_EQ(a.top, 19);
  ASSERT_TRUE(a.text);
  EXPECT_EQ(a.text->text_index, 1u);
  // The document's font list holds each family once, in order of first use, so the second text's
  // "Noto Sans JP" is appended after "Playpen Sans".
  EXPECT_EQ(a.text->fonts, (std::vector<std::string>{"Playpen Sans", "Noto Sans JP"}));
  EXPECT_EQ(a.text->font_index, 0);
  EXPECT_EQ(a.text->bounds, (std::array<double, 4>{10, 20, 110, 70}));
  EXPECT_EQ(a.text->font_size, 24);
  EXPECT_EQ(a.text->color, 0xFF112233u);
  const PsdLayer& b = doc->layers[4];
  ASSERT_TRUE(b.text);
  EXPECT_EQ(b.left, -2);
  EXPECT_EQ(b.text->font_index, 1) << "its first family's place in the document's list";
  // A 90-degree rotation gives cos, sin, -sin, cos = 0, 1, -1, 0, followed by the text's x and y
  // as the translation; cos 90° is only near zero in floating point.
  EXPECT_NEAR(b.text->transform[0], 0, 1e-15);
  EXPECT_EQ(b.text->transform[1], 1);
  EXPECT_EQ(b.text->transform[2], -1);
  EXPECT_NEAR(b.text->transform[3], 0, 1e-15);
  EXPECT_EQ(b.text->transform[4], 10);
  EXPECT_EQ(b.text->transform[5], 20);
  // The right bound is the float sum 10 + 0.25 widened to double, while the box width for this
  // 0.25-wide text is expected to be 1.0.
  EXPECT_EQ(b.text->bounds[2], static_cast<double>(10.0f + 0.25f));
  EXPECT_EQ(b.text->box_width, 1.0);
  EXPECT_TRUE(b.text->vertical);
  EXPECT_EQ(b.text->alignment, 2);
  // The third text's only family is already first in the list, so its index is 0.
  EXPECT_EQ(doc->layers[7].text->font_index, 0);
}

TEST_F(Builder, SwitchesLeaveOutWhatTheyTurnOff) {
  add_asset("source", png_of(pattern(40, 30, 90)), 40, 30);
  codec::Gray8 only(40, 30, 0);
  only.at(3, 3) = 77;
  add_asset("coo-mask", png_of(only), 40, 30);
  auto p = page_of();
  p->add(ImageVisual{std::nullopt, 1}, pattern(40, 30, 3));
  p->add(ImageVisual{"Sticker", 3}, pattern(2, 2, 3));
  p->add(text("Hi"), pattern(2, 2, 3));

  // With the second switch off, the unnamed index-1 layer is left out; with no cleanup layer over
  // it, the stored picture is no longer hidden. A single mask is copied as it is.
  auto no_raster = build(p, PsdLayerOptions{true, false, true, true});
  ASSERT_TRUE(no_raster);
  EXPECT_THAT(names(*no_raster), ::testing::ElementsAre("Original Image", "Text Removal Mask (hidden)", "Sticker",
                                                        ::testing::StartsWith("TL 001 ")));
  EXPECT_EQ(no_raster->layers[1].raster.at(3, 3, 2), 77) << "one mask alone";

  // With the first, third and fourth switches off, the stored picture and the mask are dropped,
  // and the text becomes a plain pixel layer with no text data.
  auto plain = build(p, PsdLayerOptions{false, true, false, false});
  ASSERT_TRUE(plain);
  EXPECT_THAT(names(*plain), ::testing::ElementsAre("Cleanup", "Sticker", ::testing::StartsWith("TL 001 ")));
  EXPECT_FALSE(plain->layers[2].text);

  // A cleanup layer the reader hid leaves the picture showing.
  auto q = page_of();
  q->add(ImageVisual{std::nullopt, 1}, pattern(40, 30, 3), 0, 0, false);
  auto hidden = build(q);
  ASSERT_TRUE(hidden);
  EXPECT_THAT(names(*hidden), ::testing::ElementsAre("Original Image", "Text Removal Mask (hidden)", "Cleanup (hidden)"));
}

TEST_F(Builder, FailuresCarryTheirOwnMessages) {
  // The size is checked before anything is read.
  auto huge = build(page_of(30001, 2));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "classic PSD only supports dimensions up to 30000x30000, got 30001x2");
  // No source asset has been added yet, so a default build fails and names the page.
  auto missing = build(page_of());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "page " + page.to_string() + " is missing the source scene asset");
  EXPECT_TRUE(build(page_of(), PsdLayerOptions{false, true, true, true})) << "not wanted, not missing";

  add_asset("source", png_of(pattern(40, 30, 90)), 40, 30);
  add_asset("text-mask", png_of(codec::Gray8(40, 30, 0)), 40, 30);
  // The coo mask is 20x10 while the text mask is 40x30, and the build reports both sizes.
  add_asset("coo-mask", png_of(codec::Gray8(20, 10, 0)), 20, 10);
  auto masks = build(page_of());
  ASSERT_FALSE(masks);
  EXPECT_EQ(masks.error().message(), "mask dimensions differ: 40x30 and 20x10");

  // Masks are off from here on, so the mismatched masks above no longer stop the build and each
  // later failure comes from the page's layers.
  PsdLayerOptions no_masks{true, true, false, true};
  auto p = page_of();
  const EntityId lost = EntityId::generate();
  // The layer is in the frame but has no raster, so rasterize_layer returns an empty optional and
  // the build fails naming the entity.
  p->frame.push_back(RenderedLayer{lost, ImageVisual{std::nullopt, 3}, true});
  auto unrendered = build(p, no_masks);
  ASSERT_FALSE(unrendered);
  EXPECT_EQ(unrendered.error().message(), "renderer did not produce pixels for scene entity " + lost.to_string());

  auto q = page_of();
  // A raster that is 0 wide and 5 high is rejected as invalid layer bounds.
  const EntityId empty = q->add(text("x"), codec::Rgba8(0, 5));
  auto bounds = build(q, no_masks);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "invalid layer bounds for " + empty.to_string() + ": 0x5");

  auto r = page_of();
  r->add(text("x"), pattern(1, 1, 1));
  // The failure's stage picks the error kind. message() gives only the outer error, while
  // to_error().to_string() appends its causes after ": ".
  r->fail_layers = RenderFailure{RenderFailure::Stage::Rasterizer, Error("rasterizer backend failed: lost", Error("device"))};
  auto raster = build(r, no_masks);
  ASSERT_FALSE(raster);
  EXPECT_EQ(raster.error().kind(), PsdError::Kind::Rasterizer);
  EXPECT_EQ(raster.error().message(), "rasterizer backend failed: lost");
  EXPECT_EQ(raster.error().to_error().to_string(), "rasterizer backend failed: lost: device") << "its causes follow";
  r->fail_layers = RenderFailure{RenderFailure::Stage::Renderer, Error("visual layer bounds are not finite for entity x")};
  auto renderer = build(r, no_masks);
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error().kind(), PsdError::Kind::Renderer);
}

TEST_F(Builder, StoredImagesAreReadInTheirOwnLayout) {
  // A 16-bit picture made by ImageMagick comes back 16-bit; the layer is its 8-bit conversion.
  const fs::path deep = dir.path() / "deep.png";
  // test::run calls ImageMagick's convert to make a 6x4 PNG with 16 bits per channel.
  test::run("convert -size 6x4 gradient:'#ff0000-#0000ff' -depth 16 PNG48:'" + deep.string() + "'");
  add_asset("source", test::read_all(deep), 6, 4);
  // collect_layer_task reads one stored asset by role and returns it, wrapped in an optional,
  // decoded in its own pixel layout, here Rgb16.
  auto picture = rt().block_on(collect_layer_task(snapshot(), page, "source"));
  ASSERT_TRUE(picture) << picture.error().message();
  ASSERT_TRUE(*picture);
  EXPECT_TRUE(std::holds_alternative<codec::Rgb16>(**picture));
  auto none = rt().block_on(collect_layer_task(snapshot(), page, "text-mask"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no such asset: nothing, not an error";
  // An empty role, a 128-character role and a role containing a space are all rejected as scene
  // errors rather than treated as missing.
  for (std::string role : {std::string(), std::string(128, 'r'), std::string("a b")}) {
    auto bad = rt().block_on(collect_layer_task(snapshot(), page, role));
    ASSERT_FALSE(bad) << role;
    EXPECT_EQ(bad.error().kind(), PsdError::Kind::Scene);
    EXPECT_THAT(bad.error().message(), HasSubstr("asset role is invalid"));
  }
  // These bytes do not decode as an image, so reading this role fails with an Image error instead
  // of returning nothing.
  add_asset("text-mask", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}, 6, 4);
  auto damaged = rt().block_on(collect_layer_task(snapshot(), page, "text-mask"));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), PsdError::Kind::Image);

  // The whole page export of such a page: a file whose merged image is the page drawn.
  auto p = page_of(6, 4);
  // Masks are off, so the damaged text mask is not read; the result is the encoded file, whose
  // first four bytes are the PSD signature "8BPS".
  auto exported = rt().block_on(export_page(snapshot(), p, PsdLayerOptions{true, true, false, true}));
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(std::string(exported->begin(), exported->begin() + 4), "8BPS");
}

}  // namespace
}  // namespace lurafe::psd
