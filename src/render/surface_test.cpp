// g++ 12 takes the optional members of the designated Lettering temporaries below for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "render/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/render_test_support.h"

namespace lurafe::render {
namespace {

using namespace testing;  // NOLINT
using record::EntityId;
namespace rk = scene::relation_kinds;

// The typesetting families every render in these tests receives; the defaults case expects a
// composed element to carry exactly this list and its layer keys to include the family's name.
const std::vector<std::string> kFamilies = {"Playpen Sans"};

// On a failed render this records a non-fatal failure with the error message and returns an empty
// surface, so the test goes on and its later checks fail instead of dereferencing an error.
PageSurface surface_of(const scene::SceneSnapshot& snap, const EntityId& page, const std::string& language = "en") {
  auto s = render_page_surface(kFamilies, snap, page, language);
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return s ? std::move(s).value() : PageSurface{};
}

// Returns the first layer drawn for the entity, or null when it drew none; the tests compare
// against null to prove that an entity was left out.
const PageLayer* layer_of(const PageSurface& s, const EntityId& id) {
  for (const PageLayer& l : s.layers)
    if (l.entity == id) return &l;
  return nullptr;
}

// Uses a binary search, so it only works on sorted keys. A null key list counts as holding no key.
bool has_key(const DepKeys& keys, const DepKey& key) {
  return keys && std::binary_search(keys->begin(), keys->end(), key);
}

// The cases imply this order of checks: finite and positive first, then the u32 range, then the
// renderer limit. A width of 0.4 gives 1 pixel. 32768x8192 passes but 32768x8193 fails, and
// 32769x1 fails even with a height of 1, so the limit is not only on area. 5e9 is reported as
// beyond u32 before any limit check is made.
TEST(PageSurface, SizeChecksInOrder) {
  struct Case {
    double w, h;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    const char* error;
  };
  // Infinity and NaN fail the same finite-and-positive check as zero and negative sizes.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {32768, 8192, std::pair{32768u, 8192u}, nullptr},
      {32768, 8193, std::nullopt, "invalid renderer input: page surface 32768x8193 exceeds renderer limits"},
      {0.4, 10, std::pair{1u, 10u}, nullptr},
      {0, 10, std::nullopt, "invalid renderer input: page dimensions must be finite and positive"},
      {-3, 10, std::nullopt, "invalid renderer input: page dimensions must be finite and positive"},
      {10, inf, std::nullopt, "invalid renderer input: page dimensions must be finite and positive"},
      {10, std::nan(""), std::nullopt, "invalid renderer input: page dimensions must be finite and positive"},
      {5e9, 10, std::nullopt, "invalid renderer input: page dimensions exceed u32"},
      {32769, 1, std::nullopt, "invalid renderer input: page surface 32769x1 exceeds renderer limits"},
  };
  // The error text is compared whole, so any change to a message's wording breaks this test.
  for (const Case& c : cases) {
    auto r = page_pixel_size(c.w, c.h);
    if (c.size) {
      ASSERT_TRUE(r) << c.w << "x" << c.h;
      EXPECT_EQ(*r, *c.size);
    } else {
      ASSERT_FALSE(r) << c.w << "x" << c.h;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// One page holding a picture, a hidden raster two groups deep, a raster without a source, an image
// element with and without geometry, and a French text group, rendered in English and then in
// French.
TEST(PageSurface, PictureMissingAssetAndLayerWalk) {
  SceneBuilder b;
  const EntityId page = b.page(300, 200, png(300, 200));
  // This visible group at opacity 0.5 and the hidden group at 0.5 inside it give the deep raster
  // 0.5 × 0.5 = 0.25, and hidden.
  const EntityId outer = b.group(page, scene::Visibility{scene::Origin::user(), true, 0.5f});
  const EntityId inner = b.group(outer, scene::Visibility{scene::Origin::user(), false, 0.5f});
  const EntityId deep = b.raster(inner, png(300, 200, 10));
  // A raster layer with no source asset, expected to produce a MissingAsset notice instead of a
  // layer.
  const EntityId bare = b.raster(page, std::nullopt);  // no "source" asset
  // A plain child of the page with geometry and a PNG asset; it is drawn as an image element whose
  // rect is its geometry.
  const EntityId element = *b.edit().create_entity(page, scene::SiblingPosition::end());
  ASSERT_TRUE(b.edit().write_stamped<scene::kinds::Geometry>(element, scene::Geometry{scene::Origin::user(), rect(5, 6, 20, 10)}));
  b.asset(element, png(4, 2, 90), "image/png", std::pair{4u, 2u});
  const EntityId no_geometry = *b.edit().create_entity(page, scene::SiblingPosition::end());
  b.asset(no_geometry, png(4, 2, 91));
  const EntityId other = b.text_group(page, "fr");
  const EntityId hidden_line = b.line(page);
  const EntityId hidden = b.text_layer(other, hidden_line, {.text = "Bonjour", .language = "fr", .geometry = rect(0, 0, 50, 50)});
  auto snap = b.finish();

  PageSurface s = surface_of(*snap, page);
  EXPECT_EQ(s.width, 300u);
  EXPECT_EQ(s.revision, snap->revision().value());
  // Three layers: the picture, the deep raster and the element. The bare raster, the element
  // without geometry and the French text add none.
  ASSERT_EQ(s.layers.size(), 3u);
  // The picture first, on the page with the page's size to decode to.
  EXPECT_EQ(s.layers[0].entity, page);
  const auto& picture = std::get<ImageSource>(s.layers[0].content);
  EXPECT_EQ(picture.display_size, (std::array<std::uint32_t, 2>{300, 200}));
  EXPECT_TRUE(has_key(s.layers[0].deps, dep::Blob{picture.blob}));
  // Two groups deep: opacity multiplied, hidden but listed, path outermost first.
  EXPECT_EQ(s.layers[1].entity, deep);
  EXPECT_FLOAT_EQ(s.layers[1].opacity, 0.25f);
  EXPECT_FALSE(s.layers[1].visible);
  EXPECT_EQ(*s.layers[1].path, (std::vector<EntityId>{outer, inner}));
  // A raster layer takes the page's full size at the origin, not a size of its own.
  EXPECT_EQ((LayerRect{0, 0, 300, 200, 0}), s.layers[1].rect);
  // The image element on its own geometry, with the sizes of its metadata.
  EXPECT_EQ(s.layers[2].entity, element);
  EXPECT_EQ((LayerRect{5, 6, 20, 10, 0}), s.layers[2].rect);
  EXPECT_EQ(std::get<ImageSource>(s.layers[2].content).stored_size, (std::array<std::uint32_t, 2>{4, 2}));
  EXPECT_TRUE(s.layers[2].path->empty());
  // One notice for the raster layer without a picture; the element without geometry is left out silently.
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0], (FrameNotice{bare, FrameNotice::MissingAsset{"source"}}));
  EXPECT_EQ(layer_of(s, no_geometry), nullptr);
  // The French group draws nothing in English but its keys are the page's.
  EXPECT_EQ(layer_of(s, hidden), nullptr);
  // Even in English, the French group's entity, children, visibility and group keys are part of
  // the page's keys, so a change to the group reaches this page.
  for (const DepKey& k : {DepKey{dep::Entity{other}}, DepKey{dep::Children{other}},
                          DepKey{dep::Component{other, "dev.lurafe.visibility"}}, DepKey{dep::Component{other, "dev.lurafe.group"}}})
    EXPECT_TRUE(has_key(s.deps, k));
  // The text layer inside the French group adds no key of its own to the page.
  EXPECT_FALSE(has_key(s.deps, dep::Entity{hidden}));
  // In French it is drawn.
  PageSurface fr = surface_of(*snap, page, "fr");
  EXPECT_NE(layer_of(fr, hidden), nullptr);
}

// A page with no picture gives no layers and a MissingAsset notice for the page itself. A page id
// the snapshot lacks gives an error of kind Scene, not an empty surface.
TEST(PageSurface, PageWithoutPictureAndSceneErrors) {
  SceneBuilder b;
  const EntityId page = b.page(100, 100);
  auto snap = b.finish();
  PageSurface s = surface_of(*snap, page);
  EXPECT_TRUE(s.layers.empty());
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0], (FrameNotice{page, FrameNotice::MissingAsset{"source"}}));
  auto missing = render_page_surface(kFamilies, *snap, scene::testing::eid(77), "en");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), RendererError::Kind::Scene);
}

// A page with a bubble two text layers flow into and one text region.
struct FlowScene {
  SceneBuilder b;
  EntityId page, group, bubble, lone_bubble, text_region, a, b_layer, lone, blank, elsewhere, fitted;
  std::shared_ptr<const scene::SceneSnapshot> snap;
  FlowScene() {
    page = b.page(1000, 1000, png(10, 10));
    group = b.text_group(page, "en");
    bubble = b.bubble(page, rect(100, 100, 400, 200));
    lone_bubble = b.bubble(page, rect(600, 600, 200, 100));
    text_region = b.region(page, scene::region_kinds::kText, rect(50, 700, 100, 50));
    // The two source regions anchor the bubble's partition: a's source lies at x=110 and b's at
    // x=400, so a is expected to get the left share.
    const EntityId src_a = b.region(page, scene::region_kinds::kText, rect(110, 110, 80, 40));
    const EntityId src_b = b.region(page, scene::region_kinds::kText, rect(400, 200, 80, 40));
    a = b.text_layer(group, b.line(page, src_a), {.text = "Left words here"});
    b_layer = b.text_layer(group, b.line(page, src_b), {.text = "Right words here"});
    lone = b.text_layer(group, b.line(page), {.text = "Alone"});
    // Whitespace-only text flows into the bubble but is expected to draw nothing.
    blank = b.text_layer(group, b.line(page), {.text = " \n\t "});
    fitted = b.text_layer(group, b.line(page), {.text = "Fits"});
    b.relate(rk::kFlowsIn, a, bubble);
    b.relate(rk::kFlowsIn, b_layer, bubble);
    b.relate(rk::kFlowsIn, lone, lone_bubble);
    b.relate(rk::kFlowsIn, blank, bubble);
    b.relate(rk::kFitsTo, fitted, text_region);
    // A bubble on another page.
    const EntityId other_page = b.page(100, 100);
    const EntityId far = b.bubble(other_page, rect(0, 0, 50, 50));
    elsewhere = b.text_layer(group, b.line(page), {.text = "Far away"});
    b.relate(rk::kFlowsIn, elsewhere, far);
    snap = b.finish();
  }
};

TEST(PageSurface, FlowedTextIsPlacedInItsShareOfTheBubble) {
  FlowScene f;
  PageSurface s = surface_of(*f.snap, f.page);
  const PageLayer* a = layer_of(s, f.a);
  const PageLayer* b = layer_of(s, f.b_layer);
  const PageLayer* lone = layer_of(s, f.lone);
  ASSERT_TRUE(a && b && lone);
  // The bubble is divided: each text gets a part of it, left and right of each other.
  EXPECT_GE(a->geometry.polygon.size(), 3u);
  EXPECT_GE(b->geometry.polygon.size(), 3u);
  // Both shares stay inside the bubble's span from x=100 to x=500, with a tolerance of 0.01.
  EXPECT_LT(a->rect.x, b->rect.x);
  EXPECT_GE(a->rect.x, 100 - 0.01f);
  EXPECT_LE(b->rect.x + b->rect.width, 500 + 0.01f);
  // A single text takes the whole bubble.
  EXPECT_EQ((LayerRect{600, 600, 200, 100, 0}), lone->rect);
  ASSERT_TRUE(std::get<SharedTextElement>(lone->content)->outline);
  EXPECT_EQ(std::get<SharedTextElement>(lone->content)->outline->size(), 4u);
  // Only spaces, or a bubble on another page: nothing drawn.
  EXPECT_EQ(layer_of(s, f.blank), nullptr);
  EXPECT_EQ(layer_of(s, f.elsewhere), nullptr);
  // A fits-to region gives its box without an outline, so paragraph text is not point text.
  const PageLayer* fitted = layer_of(s, f.fitted);
  ASSERT_TRUE(fitted);
  // A fits-to region gives the layer exactly the region's box.
  EXPECT_EQ((LayerRect{50, 700, 100, 50, 0}), fitted->rect);
  EXPECT_FALSE(std::get<SharedTextElement>(fitted->content)->outline);

  // Both members of the bubble carry its keys, so a change of either translation touches both.
  for (const PageLayer* l : {a, b}) {
    EXPECT_TRUE(has_key(l->deps, dep::Component{f.a, "dev.lurafe.text.translation"}));
    EXPECT_TRUE(has_key(l->deps, dep::Component{f.b_layer, "dev.lurafe.text.translation"}));
    EXPECT_TRUE(has_key(l->deps, dep::Incoming{f.bubble, "dev.lurafe.relation.flows-in"}));
  }
  EXPECT_FALSE(has_key(lone->deps, dep::Component{f.a, "dev.lurafe.text.translation"}));
  // The bubble's region component is read during the walk, so it appears among the page's keys.
  EXPECT_TRUE(has_key(s.deps, dep::Component{f.bubble, "dev.lurafe.analysis.region"}));
}

// Two circles of radius 200 centred at (500, 500): 1025 points leaves the outline present but
// empty, while 1024 keeps all its points, so 1024 is the largest outline kept.
TEST(PageSurface, LargeOutlinesAreDropped) {
  SceneBuilder b;
  const EntityId page = b.page(1000, 1000, png(10, 10));
  const EntityId group = b.text_group(page, "en");
  auto circle = [](std::size_t n) {
    std::vector<scene::Point> pts;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
      pts.push_back({500 + 200 * std::cos(t), 500 + 200 * std::sin(t)});
    }
    return pts;
  };
  const EntityId big = b.text_layer(group, b.line(page), {.text = "Big"});
  const EntityId fits = b.text_layer(group, b.line(page), {.text = "Fits"});
  b.relate(rk::kFlowsIn, big, b.bubble(page, circle(1025)));
  b.relate(rk::kFlowsIn, fits, b.bubble(page, circle(1024)));
  auto snap = b.finish();
  PageSurface s = surface_of(*snap, page);
  ASSERT_TRUE(layer_of(s, big) && layer_of(s, fits));
  EXPECT_TRUE(std::get<SharedTextElement>(layer_of(s, big)->content)->outline->empty());
  EXPECT_EQ(std::get<SharedTextElement>(layer_of(s, fits)->content)->outline->size(), 1024u);
}

// resolve_alignment(alignment, vertical, right-to-left). Vertical text ignores direction.
// Right-to-left swaps start (2) and end (0). With no alignment, horizontal text is centred and
// vertical text starts at the top.
TEST(TextComposition, AlignmentTable) {
  using A = scene::TextAlignment;
  struct Case {
    std::optional<A> a;
    std::uint8_t vertical, ltr, rtl;
  };
  const Case cases[] = {{A::Start, 0, 0, 2}, {A::Center, 1, 1, 1}, {A::End, 2, 2, 0}, {A::Justify, 3, 3, 3}, {std::nullopt, 0, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_alignment(c.a, true, false), c.vertical);
    EXPECT_EQ(resolve_alignment(c.a, true, true), c.vertical);
    EXPECT_EQ(resolve_alignment(c.a, false, false), c.ltr);
    EXPECT_EQ(resolve_alignment(c.a, false, true), c.rtl);
  }
}

// One text layer with its own geometry, as composed.
struct Composed {
  // The layer moved out of its surface, and a pointer into the shared element it draws.
  std::optional<PageLayer> layer;
  const TextElement* element = nullptr;
};
// Builds a page with one text layer from the given lettering. With `ocr`, the line gets a source
// region whose OCR analysis carries that direction, which the writing-mode choice reads.
Composed compose(SceneBuilder::Lettering l, std::optional<scene::TextDirection> ocr = std::nullopt) {
  SceneBuilder b;
  const EntityId page = b.page(1000, 1000, png(10, 10));
  const EntityId group = b.text_group(page, "en");
  std::optional<EntityId> source;
  if (ocr) {
    source = b.region(page, scene::region_kinds::kText, rect(0, 0, 10, 10));
    scene::OcrAnalysis analysis;
    analysis.direction = *ocr;
    EXPECT_TRUE(b.edit().write_stamped<scene::kinds::OcrAnalysis>(*source, analysis));
  }
  const EntityId layer = b.text_layer(group, b.line(page, source), std::move(l));
  auto snap = b.finish();
  PageSurface s = surface_of(*snap, page);
  Composed out;
  for (PageLayer& p : s.layers)
    if (p.entity == layer) out.layer = std::move(p);
  // The pointers taken with `get()` point at the shared elements themselves, not at vector slots,
  // so they stay valid while `keep` grows.
  static std::vector<SharedTextElement> keep;  // the elements outlive the call
  if (out.layer) {
    keep.push_back(std::get<SharedTextElement>(out.layer->content));
    out.element = keep.back().get();
  }
  return out;
}

// Japanese in a tall box goes vertical, and in a wide box horizontal. A horizontal OCR direction
// overrides the tall box. Korean and Latin stay horizontal in a tall box, while typography's
// vertical mode wins even in a wide box.
TEST(TextComposition, WritingModeStrokeAndDefaults) {
  struct Case {
    const char* text;
    double w, h;
    std::optional<scene::TextDirection> ocr;
    std::optional<scene::WritingMode> mode;
    bool vertical;
  };
  const Case cases[] = {
      {"こんにちは", 100, 300, std::nullopt, std::nullopt, true},
      {"こんにちは", 300, 100, std::nullopt, std::nullopt, false},
      {"こんにちは", 100, 300, scene::TextDirection::Horizontal, std::nullopt, false},
      {"안녕하세요", 100, 300, std::nullopt, std::nullopt, false},
      {"Hello", 100, 300, std::nullopt, std::nullopt, false},
      {"Hello", 300, 100, std::nullopt, scene::WritingMode::Vertical, true},
  };
  for (const Case& c : cases) {
    // Typography is left absent unless a writing mode is given, so the defaults are what decide
    // the other cases.
    std::optional<scene::Typography> t;
    if (c.mode) {
      t.emplace();
      t->writing_mode = c.mode;
    }
    Composed got = compose({.text = c.text, .geometry = rect(10, 10, c.w, c.h), .typography = t}, c.ocr);
    ASSERT_TRUE(got.element) << c.text;
    EXPECT_EQ(got.element->vertical, c.vertical) << c.text << " " << c.w << "x" << c.h;
    EXPECT_EQ(got.layer->text->vertical, c.vertical);
  }

  {  // Defaults without typography; Arabic with no alignment is centred.
    Composed got = compose({.text = "مرحبا", .geometry = rect(10, 20, 200, 100)});
    ASSERT_TRUE(got.element);
    const TextElement& e = *got.element;
    // Centre, as the alignment table gives for right-to-left text with no alignment.
    EXPECT_EQ(e.alignment, 1);
    EXPECT_EQ(e.color, (Color{0, 0, 0, 255}));
    EXPECT_FLOAT_EQ(e.line_height, 1.2f);
    EXPECT_FLOAT_EQ(e.min_size, 4);
    EXPECT_TRUE(e.auto_fit);
    EXPECT_TRUE(e.has_geometry);
    EXPECT_FALSE(e.stroke.enabled);
    EXPECT_FALSE(e.point_text);
    EXPECT_EQ(e.families, kFamilies);
    // The box size is the geometry's width and height, not the page's.
    EXPECT_EQ(e.box_size, (layout::PointF{200, 100}));
    EXPECT_TRUE(has_key(got.layer->deps, dep::FamilyName{"Playpen Sans"}));
  }
  {  // Arabic, Start: the right edge.
    scene::Typography t;
    t.alignment = scene::TextAlignment::Start;
    Composed got = compose({.text = "مرحبا", .geometry = rect(0, 0, 200, 100), .typography = t});
    // Start in right-to-left text resolves to 2, the end value.
    EXPECT_EQ(got.element->alignment, 2);
  }
  {  // A stroke colour without width: the width follows the size.
    scene::Typography t;
    t.stroke_color = Color{1, 2, 3, 255};
    Composed got = compose({.geometry = rect(0, 0, 200, 100), .typography = t});
    // A colour without a width turns on the automatic stroke and leaves the fixed stroke off.
    EXPECT_TRUE(got.element->auto_stroke);
    EXPECT_FALSE(got.element->stroke.enabled);
    EXPECT_EQ(got.element->auto_stroke_color, (Color{1, 2, 3, 255}));
  }
  {  // A width without colour: white.
    scene::Typography t;
    t.stroke_width = 2.0f;
    t.preferred_font = "Comic Neue";
    Composed got = compose({.geometry = rect(0, 0, 200, 100), .typography = t});
    EXPECT_TRUE(got.element->stroke.enabled);
    EXPECT_EQ(got.element->stroke.color, (Color{255, 255, 255, 255}));
    EXPECT_FLOAT_EQ(got.element->stroke.width, 2.0f);
    EXPECT_FALSE(got.element->auto_stroke);
    // A preferred font adds its family name to the layer's keys, like the render's families.
    EXPECT_TRUE(has_key(got.layer->deps, dep::FamilyName{"Comic Neue"}));
  }
  {  // Point text without an outline; a layer without geometry or box draws nothing.
    Composed got = compose({.geometry = rect(0, 0, 200, 100),
                            .layout = {scene::Origin::user(), scene::TextLayoutKind::Point, std::nullopt}});
    EXPECT_TRUE(got.element->point_text);
    // Empty lettering has no geometry and no bubble, so no layer is drawn.
    EXPECT_FALSE(compose({}).layer);
  }
  {  // The layout's angle turns the layer's box.
    Composed got = compose({.geometry = rect(0, 0, 200, 100),
                            .layout = {scene::Origin::user(), scene::TextLayoutKind::Paragraph, 30.0f}});
    // The angle reaches both the layer's rect and its text placement.
    EXPECT_FLOAT_EQ(got.layer->rect.angle, 30.0f);
    EXPECT_FLOAT_EQ(got.layer->text->angle, 30.0f);
  }
}

TEST(TextComposition, OwnGeometryKeepsItsBoxAndTakesTheBubbleOutline) {
  SceneBuilder b;
  const EntityId page = b.page(1000, 1000, png(10, 10));
  const EntityId group = b.text_group(page, "en");
  const EntityId bubble = b.bubble(page, rect(100, 100, 400, 200));
  const EntityId layer = b.text_layer(group, b.line(page), {.geometry = rect(150, 120, 100, 50)});
  b.relate(rk::kFlowsIn, layer, bubble);
  auto snap = b.finish();
  PageSurface s = surface_of(*snap, page);
  const PageLayer* l = layer_of(s, layer);
  ASSERT_TRUE(l);
  // Own geometry wins over the bubble: the rect stays the layer's 150,120 box.
  EXPECT_EQ((LayerRect{150, 120, 100, 50, 0}), l->rect);
  // The outline is in the layer's box space: the corner (100, 100) minus the box origin (150, 120)
  // gives (-50, -20), and the opposite corner (500, 300) gives (350, 180).
  const auto& outline = *std::get<SharedTextElement>(l->content)->outline;
  ASSERT_EQ(outline.size(), 4u);
  // The bubble's corner (100, 100) lies at (-50, -20) of the layer's box.
  EXPECT_NEAR(outline[0].x, -50, 1e-4);
  EXPECT_NEAR(outline[0].y, -20, 1e-4);
  EXPECT_NEAR(outline[2].x, 350, 1e-4);
  EXPECT_NEAR(outline[2].y, 180, 1e-4);
}

TEST(PageSurface, EveryMemberOfATinyBubbleGetsAPolygon) {
  // Anchors that coincide on a bubble corner make the partition's strips; whatever it gives, every
  // member's geometry is a polygon a prepared layer accepts.
  SceneBuilder b;
  const EntityId page = b.page(1000, 1000, png(10, 10));
  const EntityId group = b.text_group(page, "en");
  // A 1×1 bubble with five sources of size 1e-9 all at its corner.
  const EntityId bubble = b.bubble(page, {{100, 100}, {101, 100}, {101, 101}, {100, 101}});
  std::vector<EntityId> layers;
  for (int i = 0; i < 5; ++i) {
    const EntityId src = b.region(page, scene::region_kinds::kText, rect(100, 100, 1e-9, 1e-9));
    layers.push_back(b.text_layer(group, b.line(page, src), {.text = "x"}));
    b.relate(rk::kFlowsIn, layers.back(), bubble);
  }
  auto snap = b.finish();
  PageSurface s = surface_of(*snap, page);
  for (const PageLayer& l : s.layers) EXPECT_GE(l.geometry.polygon.size(), 3u);
}

}  // namespace
}  // namespace lurafe::render
