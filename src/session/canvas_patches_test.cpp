// The canvas edits' builders and rules on small snapshots: a text box's outline against NumPy, page
// sides in whole pixels, paint layer counts, what goes with a deleted line, what a fresh start of a
// page drops (nested regions included), and the swap, place, raster and text box patches.
#include "session/canvas_patches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "base/test_support.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "scene/test_support.h"

namespace lurafe::session {
namespace {
using scene::EntityId;
using scene::SceneEdit;
using scene::SceneSnapshot;
using scene::SiblingPosition;

// Wraps the argument in parentheses so a call whose arguments hold commas still works. Being an
// ASSERT, a failure returns from the enclosing function, so it is only usable in functions
// returning void, such as the test bodies here.
#define OK(...) ASSERT_TRUE((__VA_ARGS__).has_value())

// Each call makes a new document id, so every snapshot built from it belongs to its own fresh
// document.
SceneSnapshot empty() { return scene::testing::snapshot_of(scene::SceneState::empty(record::DocumentId::generate())); }

// EXPECT_TRUE rather than ASSERT_TRUE lets this helper return a value, while the failing edit's
// message still shows in the test output.
SceneSnapshot finished(SceneEdit edit) {
  auto patch = SceneEdit::finish(std::move(edit));
  EXPECT_TRUE(patch) << patch.error().message();
  return scene::testing::snapshot_of(*patch->result());
}

// Same as finished, but for a patch built by the code under test rather than an edit finished
// here.
SceneSnapshot applied(const scene::SceneResult<scene::ScenePatch>& patch) {
  EXPECT_TRUE(patch) << patch.error().message();
  return scene::testing::snapshot_of(*patch->result());
}

// Edits opened with this stamp through edit_generated are attributed to the detection producer;
// the test data uses it to make pipeline entities.
scene::Generation detection() { return scene::Generation{scene::producers::detection(), std::nullopt, std::nullopt}; }
scene::Geometry box(double x, double y, double w, double h) { return scene::Geometry::rectangle(x, y, w, h); }

// The frames cover a zero angle, a right angle, fractional values, a large coordinate with a
// negative angle, and a tiny width turned by 720 degrees.
TEST(FrameToPolygon, MatchesNumPyAndRefusesBadFrames) {
  const wire::Frame frames[] = {
      {10, 20, 30, 40, 0}, {10, 20, 30, 40, 90}, {0.1f, 0.2f, 7.3f, 2.9f, 33.3f}, {-5, 1e6f, 3, 1, -170}, {1, 1, 1e-3f, 5, 720},
  };
  // The reference: the centre in float32, the rest in float64.
  std::ostringstream script;
  // std::hexfloat makes each float print as a hexadecimal literal, so Python receives the exact
  // float bits rather than a rounded decimal form.
  script << "import numpy as np\nfor x,y,w,h,a in [";
  for (const wire::Frame& f : frames)
    script << "(" << std::hexfloat << f.x << "," << f.y << "," << f.width << "," << f.height << "," << f.angle_degrees << "),";
  // Corners come out in the order (-w,-h), (+w,-h), (+w,+h), (-w,+h) around the centre, each
  // rotated by the angle, matching the order frame::to_polygon must produce.
  script << R"(]:
  x,y,w,h,a=[np.float32(float.fromhex(v) if isinstance(v,str) else v) for v in (x,y,w,h,a)]
  cx=np.float64(x+w*np.float32(0.5)); cy=np.float64(y+h*np.float32(0.5))
  hw=np.float64(w)*0.5; hh=np.float64(h)*0.5; t=np.float64(a)*0.017453292519943295; c=np.cos(t); s=np.sin(t)
  for px,py in [(cx-hw*c+hh*s,cy-hw*s-hh*c),(cx+hw*c+hh*s,cy+hw*s-hh*c),(cx+hw*c-hh*s,cy+hw*s+hh*c),(cx-hw*c-hh*s,cy-hw*s+hh*c)]:
    print(repr(float(px)), repr(float(py)))
)";
  const std::string text = script.str();
  // Python reads C's hexadecimal floats as strings.
  std::string fixed;
  // Each literal starts at "0x" or "-0x" and runs to the next comma or closing parenthesis.
  // Setting i to end - 1 lets the loop's ++i land on that delimiter, which is then copied as
  // usual. The Python body holds no "0x", so only the frame values get quoted.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 3, "-0x") == 0) {
      const std::size_t end = text.find_first_of(",)", i);
      fixed += "'" + text.substr(i, end - i) + "'";
      i = end - 1;
    } else {
      fixed += text[i];
    }
  }
  // The test depends on /usr/bin/python3 with NumPy installed. The text the run returns is read
  // below as one "x y" pair per printed corner.
  const std::string path = ::testing::TempDir() + "frame_to_polygon.py";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(fixed.c_str(), f);
    std::fclose(f);
  }
  std::istringstream out(lurafe::test::run("/usr/bin/python3 " + path));
  // The script prints four lines per frame in the same order, so each polygon point is matched
  // against the next pair read. The tolerance is 1e-9, scaled by the magnitude when that exceeds
  // 1. For the y near 1e6 this allows about 1e-3.
  for (const wire::Frame& f : frames) {
    auto g = frame::to_polygon(f);
    ASSERT_TRUE(g) << g.error().to_string();
    ASSERT_EQ(g->polygon.size(), 4u);
    EXPECT_TRUE(g->origin.is_user());
    for (const scene::Point& p : g->polygon) {
      double x = 0, y = 0;
      ASSERT_TRUE(out >> x >> y);
      EXPECT_NEAR(p.x, x, 1e-9 * std::max(1.0, std::abs(x)));
      EXPECT_NEAR(p.y, y, 1e-9 * std::max(1.0, std::abs(y)));
    }
  }
  // 0 degrees: the corners exactly; 90: the first point at (cx + hh, cy - hw).
  const auto straight = *frame::to_polygon({10, 20, 30, 40, 0});
  EXPECT_EQ(straight.polygon, (std::vector<scene::Point>{{10, 20}, {40, 20}, {40, 60}, {10, 60}}));
  const auto turned = *frame::to_polygon({10, 20, 30, 40, 90});
  EXPECT_NEAR(turned.polygon[0].x, 25 + 20, 1e-12);
  EXPECT_NEAR(turned.polygon[0].y, 40 - 15, 1e-12);

  // Each frame below fails on its own: zero width, negative height, or a NaN or infinity in
  // position, size or angle. Width 1e-3 was accepted above, so only values at or below zero are
  // refused.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const wire::Frame refused[] = {{0, 0, 0, 5, 0}, {0, 0, 5, -1, 0}, {nan, 0, 5, 5, 0}, {0, inf, 5, 5, 0},
                                 {0, 0, nan, 5, 0}, {0, 0, 5, 5, nan}, {0, 0, 5, 5, inf}};
  for (const wire::Frame& f : refused) {
    auto g = frame::to_polygon(f);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().to_string(), "frame must contain finite coordinates and positive dimensions");
  }
}

TEST(PageRules, PixelSidesAndPaintLayerCounts) {
  const struct {
    double side;
    std::uint32_t pixels;
  } sides[] = {{0.4, 0}, {0.5, 1}, {2480.5, 2481}, {-3, 0}, {std::nan(""), 0}, {1e12, 4294967295u}, {99.49, 99}};
  // Sides round half up: 0.5 gives 1, 2480.5 gives 2481 and 99.49 gives 99. Negative and NaN sides
  // give 0, and 1e12 clamps to the largest uint32.
  for (const auto& c : sides) EXPECT_EQ(page::pixel_side(c.side), c.pixels) << c.side;

  // The page holds two Paint layers, one Cleanup layer and a text content. Only the Paint children
  // are counted, and the second argument is added to that count: 0+2=2 and 5+2=7.
  SceneEdit e = empty().edit();
  const EntityId p = *e.create_page(scene::Page{"p", 10, 10}, SiblingPosition::end());
  for (auto kind : {scene::RasterLayerKind::Paint, scene::RasterLayerKind::Cleanup, scene::RasterLayerKind::Paint}) {
    const EntityId l = *e.create_entity(p, SiblingPosition::end());
    OK(scene::app::write_layer_raster(e, l, scene::RasterLayer{{}, "L", kind}));
  }
  OK(e.write_text_content(p, SiblingPosition::end()));
  const SceneSnapshot s = finished(std::move(e));
  EXPECT_EQ(page::count_paint_layers(*s.children(p), 0, s), 2u);
  EXPECT_EQ(page::count_paint_layers(*s.children(p), 5, s), 7u);
}

// A page with a pipeline bubble holding a reader's text box drawn inside it, a pipeline text region,
// two lines read from that region, and a typed line without region.
struct Lines {
  // Filled by emplace only once the last edit of lines_page is finished.
  std::optional<SceneSnapshot> s;
  // c* are text contents and l* the text layers written for them. c1 and c2 are recognised from
  // found, c_inner from inner, and typed_c from no region.
  EntityId page, bubble, inner, found, c1, c2, l1, l2, typed_c, typed_l, c_inner, l_inner;
};

// The page is built in three edits. A plain edit makes the page. A generated edit under detection
// makes bubble and found. A further plain edit adds the reader's box, the contents, their
// relations, the layers and the page's segmented mark. Setup results are discarded with (void), so
// a setup failure surfaces only in the later expectations.
Lines lines_page() {
  Lines t;
  SceneEdit e = empty().edit();
  t.page = *e.create_page(scene::Page{"p", 100, 100}, SiblingPosition::end());
  const SceneSnapshot base = finished(std::move(e));
  SceneEdit g = base.edit_generated(detection());
  t.bubble = *g.create_entity(t.page, SiblingPosition::end());
  (void)scene::app::write_geometry(g, t.bubble, box(0, 0, 50, 50));
  (void)scene::app::write_analysis_region(g, t.bubble, scene::Region{{}, scene::region_kinds::bubble(), std::nullopt});
  t.found = *g.create_entity(t.page, SiblingPosition::end());
  (void)scene::app::write_geometry(g, t.found, box(60, 60, 10, 10));
  (void)scene::app::write_analysis_region(g, t.found, scene::Region{{}, scene::region_kinds::text(), std::nullopt});
  const SceneSnapshot found = finished(std::move(g));
  SceneEdit r = found.edit();
  // The reader's box is a child of the bubble and lies inside it.
  t.inner = *scene::app::create_text_region(r, t.bubble, SiblingPosition::end(), box(5, 5, 10, 10), std::string("text"));
  (void)r.create_relation(scene::relation_kinds::kInside, t.inner, t.bubble);
  const scene::LanguageTag en{"en"};
  t.c1 = *r.write_text_content(t.page, SiblingPosition::end());
  t.c2 = *r.write_text_content(t.page, SiblingPosition::end());
  t.c_inner = *r.write_text_content(t.page, SiblingPosition::end());
  t.typed_c = *r.write_text_content(t.page, SiblingPosition::end());
  (void)r.create_relation(scene::relation_kinds::kRecognizedFrom, t.c1, t.found);
  (void)r.create_relation(scene::relation_kinds::kRecognizedFrom, t.c2, t.found);
  (void)r.create_relation(scene::relation_kinds::kRecognizedFrom, t.c_inner, t.inner);
  t.l1 = *r.write_text_layers(t.page, en, SiblingPosition::end(), t.c1, {});
  t.l2 = *r.write_text_layers(t.page, en, SiblingPosition::end(), t.c2, {});
  t.l_inner = *r.write_text_layers(t.page, en, SiblingPosition::end(), t.c_inner, {});
  t.typed_l = *r.write_text_layers(t.page, en, SiblingPosition::end(), t.typed_c, {});
  (void)scene::write_page_segmented(r, t.page, scene::Segmented{});
  t.s.emplace(finished(std::move(r)));
  return t;
}

// Takes the vector by value and sorts it, so results can be compared without depending on order.
std::vector<EntityId> sorted(std::vector<EntityId> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(LineDeletion, WhatGoesWithALine) {
  const Lines t = lines_page();
  // A region the pipeline found takes every line read from it; no region above it goes.
  auto found = line::linked_entities(*t.s, t.found);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(sorted(*found), sorted({t.found, t.c1, t.l1, t.c2, t.l2}));
  // The reader's box takes the bubble it was drawn inside.
  auto inner = line::linked_entities(*t.s, t.inner);
  ASSERT_TRUE(inner);
  EXPECT_EQ(sorted(*inner), sorted({t.inner, t.bubble, t.c_inner, t.l_inner}));

  // l1 is listed twice and yields one set of removals. Removing l1 takes its region found, and
  // with it c2 and l2, which were also read from found. typed_l brings only its content. The
  // result is compared sorted, so removal comes back in sorted order.
  const EntityId asked[] = {t.l1, t.typed_l, t.l1};
  auto d = line::collect_deletion(*t.s, asked);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->removal, sorted({t.l1, t.c1, t.found, t.l2, t.c2, t.typed_l, t.typed_c}));
  // The page is listed only when a line tied to a region goes; a typed line alone leaves pages
  // empty.
  EXPECT_EQ(d->pages, std::vector<EntityId>{t.page});
  const EntityId typed[] = {t.typed_l};
  EXPECT_TRUE(line::collect_deletion(*t.s, typed)->pages.empty());
  // Passing a region instead of a text layout is refused, and the message names the entity.
  const EntityId region[] = {t.found};
  auto refused = line::collect_deletion(*t.s, region);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid project: entity " + t.found.to_string() + " is not text layout");

  // The line of the box nested in the bubble: the bubble is listed before its child box, and removing
  // it takes the box along; the box is then passed over, not refused.
  const EntityId nested[] = {t.l_inner};
  auto n = line::collect_deletion(*t.s, nested);
  ASSERT_TRUE(n);
  // The scenario depends on the bubble sorting before its child box in the removal list.
  ASSERT_LT(t.bubble, t.inner);
  // After the patch, the deletion has also cleared the page's segmented mark written by
  // lines_page, while the unrelated line l1 survives.
  const SceneSnapshot after = applied(patch::delete_lines(*t.s, n->removal, n->pages));
  for (const EntityId& gone : {t.bubble, t.inner, t.c_inner, t.l_inner}) EXPECT_FALSE(after.state().contains_entity(gone));
  EXPECT_FALSE(*scene::read_page_segmented(after, t.page));
  EXPECT_TRUE(after.state().contains_entity(t.l1));
}

TEST(Retranslate, TheResetSetAndTheNestedRegionsItDrops) {
  Lines t = lines_page();
  // A text box the reader typed into, a reader's paint layer, a claimed cleanup layer, a paint layer
  // the pipeline made, a reader's mask, and a typed line without source.
  SceneEdit r = t.s->edit();
  // This content carries a text source, which keeps it and its layer box_l out of the reset set
  // below.
  const EntityId box_c = *r.write_text_content(t.page, SiblingPosition::end());
  OK(scene::app::write_text_source(r, box_c, scene::TextRecord{"", {}, std::nullopt}));
  const EntityId box_l = *r.write_text_layers(t.page, scene::LanguageTag{"en"}, SiblingPosition::end(), box_c, {});
  const EntityId paint = *r.create_entity(t.page, SiblingPosition::end());
  OK(scene::app::write_layer_raster(r, paint, scene::RasterLayer{{}, "Paint 1", scene::RasterLayerKind::Paint}));
  const EntityId cleanup = *r.create_entity(t.page, SiblingPosition::end());
  OK(scene::app::write_layer_raster(r, cleanup, scene::RasterLayer{{}, "Cleanup", scene::RasterLayerKind::Cleanup}));
  const EntityId mask = *scene::app::create_mask_region(r, t.page, SiblingPosition::end(), box(1, 1, 2, 2), std::nullopt);
  OK(scene::app::write_page_blocked(r, t.page, scene::ContentBlocked{}));
  const SceneSnapshot mid = finished(std::move(r));
  // The paint layer made under detection is the only generated raster here; the reader's own paint
  // layer stays out of the set.
  SceneEdit g = mid.edit_generated(detection());
  const EntityId made = *g.create_entity(t.page, SiblingPosition::end());
  OK(scene::app::write_layer_raster(g, made, scene::RasterLayer{{}, "Made", scene::RasterLayerKind::Paint}));
  const SceneSnapshot s = finished(std::move(g));

  // Only the typed line without source and without a region is returned, layer before content;
  // box_l is excluded because its content has a text source.
  auto lines = retranslate::read_lines(s, t.page);
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(*lines, (std::vector<EntityId>{t.typed_l, t.typed_c}));
  // The set holds the typed line, every region-linked entity including the nested box, the
  // reader's cleanup layer and the generated paint layer. It leaves out box_c, box_l, the reader's
  // paint layer and the mask, and it is compared in sorted order.
  auto set = retranslate::reset_set(s, t.page);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(*set, sorted({t.typed_l, t.typed_c, t.bubble, t.inner, t.c_inner, t.l_inner, t.found, t.c1, t.l1, t.c2, t.l2,
                          cleanup, made}));
  const EntityId missing = EntityId::generate();
  EXPECT_EQ(retranslate::read_lines(s, missing).error().message(),
            "entity " + missing.to_string() + " is not part of the project hierarchy");

  // The bubble (a pipeline region) holds the reader's box: removing the bubble takes it, and the box
  // is passed over afterwards.
  const SceneSnapshot after = applied(patch::reset_page(s, *set, t.page, true, true));
  for (const EntityId& kept : {box_c, box_l, paint, mask}) EXPECT_TRUE(after.state().contains_entity(kept));
  for (const EntityId& gone : *set) EXPECT_FALSE(after.state().contains_entity(gone));
  EXPECT_FALSE(*scene::read_page_segmented(after, t.page));
  EXPECT_FALSE(*scene::read_page_blocked(after, t.page));
  // A page without marks or masks resets to nothing more than its set.
  EXPECT_TRUE(patch::reset_page(after, {}, t.page, false, false)->operations().empty());
}

TEST(LinePatches, SwapPlaceAndClear) {
  SceneEdit e = empty().edit();
  const EntityId p = *e.create_page(scene::Page{"p", 10, 10}, SiblingPosition::end());
  const EntityId ca = *e.write_text_content(p, SiblingPosition::end());
  const EntityId cb = *e.write_text_content(p, SiblingPosition::end());
  const EntityId a = *e.write_text_layers(p, scene::LanguageTag{"en"}, SiblingPosition::end(), ca, {});
  const EntityId b = *e.write_text_layers(p, scene::LanguageTag{"en"}, SiblingPosition::end(), cb, {});
  // Only a gets a translation and a Visibility: hidden, opacity 0.5. The page also gets a
  // two-entry not-placed list and a check order.
  OK(scene::app::write_text_translation(e, a, scene::TextRecord{"A", {}, scene::LanguageTag{"en"}}));
  OK(scene::app::write_visibility(e, a, scene::Visibility{{}, false, 0.5f}));
  OK(scene::app::write_page_not_placed(e, p, scene::NotPlaced{{{"one", false}, {"two", true}}}));
  OK(scene::write_page_check_order(e, p, scene::CheckOrder{3, 2}));
  const SceneSnapshot s = finished(std::move(e));

  // Snapshots each line's current translation and visibility as the values the swap exchanges.
  const auto side = [&](const EntityId& layer, const EntityId& content) {
    return patch::SwapSide{layer, content, *scene::read_text_translation(s, layer), *scene::read_visibility(s, layer)};
  };
  // A line with a translation and a hidden flag swapped with one without either.
  const SceneSnapshot swapped = applied(patch::swap_translations(s, side(a, ca), side(b, cb)));
  EXPECT_FALSE(*scene::read_text_translation(swapped, a));
  const auto moved = *scene::read_text_translation(swapped, b);
  EXPECT_EQ(moved->text, "A");
  EXPECT_EQ(moved->language->text, "en");
  EXPECT_EQ(*scene::read_visibility(swapped, a), (scene::Visibility{{}, true, 0.5f}));
  EXPECT_EQ(*scene::read_visibility(swapped, b), (scene::Visibility{{}, false, 1.0f}));
  for (const EntityId& id : {a, b, ca, cb}) EXPECT_TRUE((*scene::read_entity_origin(swapped, id))->origin.is_user());
  // A line swapped with itself changes no translation and no flag.
  const auto self = patch::swap_translations(s, side(a, ca), side(a, ca));
  ASSERT_TRUE(self);
  EXPECT_EQ(*scene::read_text_translation(applied(self), a), *scene::read_text_translation(s, a));

  // Placing the last line removes the list; the box is shown with its opacity.
  patch::Placement last{p, a, ca, scene::LanguageTag{"en"}, *scene::read_visibility(s, a), "TWO", {}};
  const SceneSnapshot placed = applied(patch::place_line(s, last));
  EXPECT_FALSE(*scene::read_page_not_placed(placed, p));
  EXPECT_EQ((*scene::read_text_translation(placed, a))->text, "TWO");
  EXPECT_EQ(*scene::read_visibility(placed, a), (scene::Visibility{{}, true, 0.5f}));
  // The page's list is replaced by the given remaining lines, and with no language the stored
  // translation has none.
  patch::Placement more{p, b, cb, std::nullopt, std::nullopt, "ONE", {{"x", true}}};
  const SceneSnapshot kept = applied(patch::place_line(s, more));
  EXPECT_EQ((*scene::read_page_not_placed(kept, p))->lines, (std::vector<scene::NotPlacedLine>{{"x", true}}));
  EXPECT_FALSE((*scene::read_text_translation(kept, b))->language);

  const EntityId both[] = {a, b};
  const SceneSnapshot cleared = applied(patch::clear_translations(s, both));
  EXPECT_FALSE(*scene::read_text_translation(cleared, a));
  EXPECT_FALSE((*scene::read_entity_origin(cleared, a))->origin.is_generated());
  // One unknown id makes the whole clear fail rather than clearing the other line.
  const EntityId missing[] = {a, EntityId::generate()};
  EXPECT_FALSE(patch::clear_translations(s, missing));

  EXPECT_FALSE(*scene::read_page_check_order(applied(patch::clear_check_order(s, p)), p));
  // On an entity without a check order, the patch holds no operations; an unknown id is an error.
  EXPECT_TRUE(patch::clear_check_order(s, a)->operations().empty());
  EXPECT_FALSE(patch::clear_check_order(s, EntityId::generate()));
}

TEST(GesturePatches, RasterLayersTextBoxesAndTransforms) {
  SceneEdit e = empty().edit();
  const EntityId bare = *e.create_page(scene::Page{"bare", 10, 10}, SiblingPosition::end());
  const EntityId lettered = *e.create_page(scene::Page{"lettered", 10, 10}, SiblingPosition::end());
  const EntityId art = *e.create_entity(lettered, SiblingPosition::end());
  const EntityId c = *e.write_text_content(lettered, SiblingPosition::end());
  const EntityId line = *e.write_text_layers(lettered, scene::LanguageTag{"en"}, SiblingPosition::end(), c, {});
  // write_text_layers put the line under a language group; its id is kept to check where new
  // layers go.
  const EntityId group = *e.working().parent_of(line)->parent;
  const SceneSnapshot s = finished(std::move(e));

  // Every raster write uses the same name, size and bytes; only the target page changes.
  const auto paint = [&](const EntityId& page) {
    patch::RasterWrite w;
    w.name = "Paint 1";
    w.png = Bytes::copy_of(std::string_view("png"));
    w.page = page;
    w.width = 10;
    w.height = 10;
    return patch::write_raster_layer(s, std::move(w));
  };
  auto on_bare = paint(bare);
  ASSERT_TRUE(on_bare) << on_bare.error().message();
  // The asset itself is read back on a real project (the command tests); here the placement.
  const SceneSnapshot b = scene::testing::snapshot_of(*on_bare->patch.result());
  // On a page with no children, the new layer is its only child.
  EXPECT_EQ(*b.children(bare), std::vector<EntityId>{on_bare->layer});
  auto on_lettered = paint(lettered);
  ASSERT_TRUE(on_lettered);
  const SceneSnapshot l = scene::testing::snapshot_of(*on_lettered->patch.result());
  // After what was there, before the lettering.
  EXPECT_EQ(*l.children(lettered), (std::vector<EntityId>{art, c, on_lettered->layer, group}));

  // The box is placed on a page that already has an "en" group, so the new layer joins that group
  // right after the existing line.
  auto added = patch::add_text_box(s, patch::TextBox{lettered, scene::LanguageTag{"en"}, 12.5f, box(1, 1, 4, 4), "Comic"});
  ASSERT_TRUE(added) << added.error().message();
  const SceneSnapshot t = scene::testing::snapshot_of(*added->patch.result());
  EXPECT_EQ(*t.children(group), (std::vector<EntityId>{line, added->layer}));
  const EntityId content = *line::content_of(t, added->layer);
  // The content is the page's last child; the layer went into the existing group.
  EXPECT_EQ(t.children(lettered)->back(), content);
  // A new box starts with an empty text source, the typography derived from the font name, a
  // Paragraph layout carrying the angle, and no translation.
  EXPECT_EQ(**t.text_source(content), (scene::TextRecord{"", {}, std::nullopt}));
  EXPECT_EQ(**t.typography(added->layer), patch::text_box_typography("Comic"));
  const auto layout = **t.text_layout_component(added->layer);
  EXPECT_EQ(layout.kind, scene::TextLayoutKind::Paragraph);
  EXPECT_EQ(layout.angle, 12.5f);
  EXPECT_FALSE(*t.translation(added->layer));
  // On a page without a group for the language a group is made after the new content.
  auto ko = patch::add_text_box(s, patch::TextBox{bare, scene::LanguageTag{"ko"}, 0, box(1, 1, 4, 4), "F"});
  ASSERT_TRUE(ko);
  const SceneSnapshot k = scene::testing::snapshot_of(*ko->patch.result());
  // kids[0] is the new content and kids[1] the group made for "ko".
  const std::vector<EntityId> kids = *k.children(bare);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ((*k.text_group(kids[1]))->language.text, "ko");

  const scene::TextLayout turned{{}, scene::TextLayoutKind::Point, 45.0f};
  // One update moves the line to a new rectangle and turns its layout into a Point at 45 degrees;
  // the content is stamped too.
  const patch::ElementUpdate u{line, c, box(2, 2, 3, 3), turned};
  const SceneSnapshot moved = applied(patch::transform_elements(s, std::span(&u, 1)));
  EXPECT_EQ((*scene::read_geometry(moved, line))->polygon, box(2, 2, 3, 3).polygon);
  EXPECT_EQ((*scene::read_layer_text(moved, line))->angle, 45.0f);
  for (const EntityId& id : {line, c}) EXPECT_TRUE((*scene::read_entity_origin(moved, id))->origin.is_user());
}

}  // namespace
}  // namespace lurafe::session
