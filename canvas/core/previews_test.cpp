/*
 * Tests CanvasCore's gesture previews: the checks that start strokes and transforms and the order
 * they run in, stroke extension and commit, transform updates ordered by sequence, opacity
 * overrides, which previews survive a newly installed frame, and the preview matrix. Before each
 * test the Previews fixture shows page 1 at revision 3, 100 × 80, with raster layer 1, vector
 * layer 2 and raster layer 3. Its helpers return the error text, or an empty string on success, so
 * each check compares strings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "canvas/core/previews.h"
#include "canvas/core/test_pages.h"

namespace lurafe::canvas {
namespace {

using namespace testing;

// Its alpha of 9 lets the tests see begin_stroke replace the given alpha with 255.
const std::vector<std::uint8_t> kRed{255, 0, 0, 9};

class Previews : public ::testing::Test {
 protected:
  void SetUp() override { show(core, make_page(1, 3)); }

  std::string begin(std::string_view kind, std::optional<std::string> layer, double x, double y, double d,
                    std::vector<std::uint8_t> color = kRed) {
    auto r = core.begin_stroke(kind, layer ? std::optional<std::string_view>(*layer) : std::nullopt, x, y, d, color);
    return r ? "" : r.error();
  }
  // The default frame matches the control frame that make_page gives layer 2.
  static ElementEdit element(std::uint8_t n, EditFrame f = {10, 20, 30, 40, 0}) { return {layer_text(n), f}; }
  std::string begin_transform(std::vector<ElementEdit> e) {
    auto r = core.begin_transform(e);
    return r ? "" : r.error();
  }
  std::string update(double seq, std::vector<ElementEdit> e) {
    auto r = core.update_transform(seq, e);
    return r ? "" : r.error();
  }

  CanvasCore core;
};

TEST_F(Previews, StrokeChecksInOrder) {
  const std::string raster = layer_text(1), vector = layer_text(2);
  struct Row {
    std::string expected;
    std::string kind;
    std::optional<std::string> layer;
    double x, y, d;
    std::vector<std::uint8_t> color = kRed;
  };
  // Each row passes every earlier check and fails a single later one, so the expected message
  // proves the order. For example, the bogus kind with diameter 0 gets the diameter error, showing
  // that the diameter is checked before the kind; "Paint" with a capital fails as an unknown kind
  // before its bogus layer is parsed.
  const std::vector<Row> rows = {
      {"stroke points must be finite", "paint", std::nullopt, NAN, 0, 0},
      {"brush diameter must be in (0, 128]", "bogus", std::nullopt, 0, 0, 0},
      {"brush diameter must be in (0, 128]", "paint", std::nullopt, 0, 0, 128.5},
      {"brush diameter must be in (0, 128]", "paint", std::nullopt, 0, 0, INFINITY},
      {"colors require exactly four RGBA bytes", "bogus", std::nullopt, -5, 0, 1, {1, 2, 3}},
      {"colors require exactly four RGBA bytes", "paint", std::nullopt, 0, 0, 1, {1, 2, 3, 4, 5}},
      {"stroke must begin inside the page", "bogus", std::nullopt, 101, 80, 1},
      {"stroke must begin inside the page", "paint", std::nullopt, -0.5, 0, 1},
      {"unknown canvas stroke kind", "Paint", "bogus", 0, 0, 1},
      {"layer id is not a UUID", "paint", "bogus", 0, 0, 1},
      {"paint target is not in the prepared frame", "paint", layer_text(9), 0, 0, 1},
      {"paint target is not a raster layer", "paint", vector, 0, 0, 1},
      {"erase requires a raster layer", "erase", std::nullopt, 0, 0, 1},
      {"erase target is not in the prepared frame", "erase", layer_text(9), 0, 0, 1},
      {"erase target is not a raster layer", "erase", vector, 0, 0, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(begin(row.kind, row.layer, row.x, row.y, row.d, row.color), row.expected) << row.expected;
    // A failed begin must leave no stroke behind.
    EXPECT_FALSE(core.stroke());
  }
  // The edges that pass: diameter 128, the far corner, paint without a layer.
  EXPECT_EQ(begin("paint", std::nullopt, 100, 80, 128), "");
  // kRed's alpha of 9 has become 255.
  EXPECT_EQ(core.stroke()->color, (Color{255, 0, 0, 255}));
  EXPECT_EQ(begin("paint", std::nullopt, 0, 0, 1), "another canvas edit is already active");
  EXPECT_EQ(begin_transform({element(2)}), "another canvas edit is already active");
  core.cancel_stroke();
  // Erase on raster layer 1 succeeds, and its colour is opaque black whatever kRed holds.
  EXPECT_EQ(begin("erase", raster, 0, 0, 1), "");
  EXPECT_EQ(core.stroke()->color, (Color{0, 0, 0, 255}));

  // A core with no frame passes every argument check and fails only at the frame check.
  CanvasCore empty;
  auto r = empty.begin_stroke("paint", std::nullopt, 0, 0, 1, kRed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no prepared frame is installed");
}

TEST_F(Previews, ExtendClampsSkipsNearPointsAndKeepsThoseBeforeABadOne) {
  // Zoom 4 makes the skip distance 0.25 / 4 = 0.0625 page pixels.
  ASSERT_TRUE(core.set_view(4, 0, 0));
  ASSERT_EQ(begin("paint", std::nullopt, 10, 10, 5), "");
  // At zoom 4 a quarter device pixel is 0.0625 page pixels.
  ASSERT_TRUE(core.extend_stroke(std::vector<FramePoint>{{10.05, 10}}));
  // 10.05 lies 0.05 from the start point (10, 10), under 0.0625, so it is dropped and only the
  // start point remains.
  EXPECT_EQ(core.stroke()->points.size(), 1u);
  // (500, −3) is clamped to the page corner (100, 0).
  ASSERT_TRUE(core.extend_stroke(std::vector<FramePoint>{{500, -3}}));
  EXPECT_EQ(core.stroke()->points.back().x, 100);
  EXPECT_EQ(core.stroke()->points.back().y, 0);
  // (20, 20) is appended, then NaN stops the batch with an error and (30, 30) is never read. This
  // leaves (10,10), (100,0) and (20,20).
  auto bad = core.extend_stroke(std::vector<FramePoint>{{20, 20}, {NAN, 1}, {30, 30}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stroke points must be finite");
  ASSERT_EQ(core.stroke()->points.size(), 3u);
  EXPECT_EQ(core.stroke()->points.back().x, 20);

  // The commit carries the fixture's page 1 and revision 3, and no layer because the stroke was
  // begun without one.
  auto commit = core.finish_stroke().value();
  EXPECT_EQ(commit.points.size(), 3u);
  EXPECT_EQ(commit.page, page_id(1));
  EXPECT_EQ(commit.revision, 3u);
  EXPECT_FALSE(commit.layer);
  auto again = core.finish_stroke();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "stroke is already waiting for replacement");
  // A waiting stroke refuses more points; only cancel_stroke clears it here.
  auto more = core.extend_stroke(std::vector<FramePoint>{{1, 1}});
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "stroke is waiting for its replacement frame");
  core.cancel_stroke();
  EXPECT_EQ(core.extend_stroke(std::vector<FramePoint>{{1, 1}}).error(), "no stroke is active");
  EXPECT_EQ(core.finish_stroke().error(), "no stroke is active");
}

TEST_F(Previews, TransformChecksInOrder) {
  struct Row {
    std::string expected;
    std::vector<ElementEdit> elements;
  };
  // As for strokes, each row fails at a single check. The bogus id with a NaN angle reports the
  // frame error, so frames are checked before ids are parsed. element(1) is a raster layer.
  const std::vector<Row> rows = {
      {"a transform requires at least one element", {}},
      {"transform control frame must be finite and non-empty", {element(2, {0, 0, 0, 1, 0})}},
      {"transform control frame must be finite and non-empty", {{"bogus", {0, 0, 1, 1, NAN}}}},
      {"layer id is not a UUID", {{"bogus", {0, 0, 1, 1, 0}}}},
      {"transform selection repeats an element", {element(2), element(2)}},
      {"transform element is not in the prepared frame", {element(9)}},
      {"transform element is not selectable and visible", {element(1)}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(begin_transform(row.elements), row.expected) << row.expected;
    EXPECT_FALSE(core.transform());
  }
  // A vector layer without a control frame, and one hidden.
  FrameManifest m = make_page(1, 4).manifest;
  m.layers[1].element_frame.reset();
  TestPage bare = make_page(1, 4);
  bare.manifest = m;
  bare.bytes = encode_frame_manifest(m).value();
  show(core, bare);
  EXPECT_EQ(begin_transform({element(2)}), "transform element has no control frame");
  // Revision 5 has layer 2 hidden, which fails the same check as a raster layer.
  m = make_page(1, 5).manifest;
  m.layers[1].visible = false;
  bare.manifest = m;
  bare.bytes = encode_frame_manifest(m).value();
  show(core, bare);
  EXPECT_EQ(begin_transform({element(2)}), "transform element is not selectable and visible");

  CanvasCore empty;
  // The frame check comes before the element checks, so a valid element still fails on an empty
  // core.
  EXPECT_EQ(empty.begin_transform(std::vector<ElementEdit>{element(2)}).error(), "no prepared frame is installed");
}

TEST_F(Previews, TransformUpdatesBySequenceAndWaitsForItsReplacement) {
  // The given frame is only checked: the start is the prepared frame's.
  ASSERT_EQ(begin_transform({element(2, {1, 1, 5, 5, 0})}), "");
  // latest.x is 10, the prepared control frame's x, not the 1 that was passed in.
  EXPECT_EQ(core.transform()->elements[0].latest.x, 10);
  // −1, 1.5 and 2^53 (9007199254740992, one past the largest safe integer) are all rejected.
  EXPECT_EQ(update(-1, {element(2)}), "transform sequence must be a non-negative safe integer");
  EXPECT_EQ(update(1.5, {element(2)}), "transform sequence must be a non-negative safe integer");
  EXPECT_EQ(update(9007199254740992.0, {element(2)}), "transform sequence must be a non-negative safe integer");
  // element(9) is unknown, element(2) twice is repeated, and an empty list names nothing, so it is
  // incomplete.
  EXPECT_EQ(update(1, {element(9)}), "transform update has unknown or repeated elements");
  EXPECT_EQ(update(1, {element(2), element(2)}), "transform update has unknown or repeated elements");
  EXPECT_EQ(update(1, {}), "transform update is incomplete");
  // Width −1 passes the id checks and fails only at the frame check.
  EXPECT_EQ(update(1, {element(2, {0, 0, -1, 1, 0})}), "transform frame must be finite and non-empty");
  // Sequence 5 is accepted and moves latest.x to 50.
  EXPECT_EQ(update(5, {element(2, {50, 20, 30, 40, 0})}), "");
  // Older sequences change nothing, even with a bad list.
  EXPECT_EQ(update(3, {element(2, {70, 20, 30, 40, 0})}), "");
  EXPECT_EQ(update(3, {}), "");
  // latest.x stays 50 because both sequence 3 calls were below 5 and ignored.
  EXPECT_EQ(core.transform()->elements[0].latest.x, 50);

  // The commit pairs layer 2's id with its latest frame.
  auto commit = core.finish_transform().value();
  ASSERT_EQ(commit.elements.size(), 1u);
  EXPECT_EQ(commit.elements[0].first, layer_id(2));
  EXPECT_EQ(commit.elements[0].second.x, 50);
  EXPECT_EQ(core.finish_transform().error(), "transform is already waiting for replacement");
  EXPECT_EQ(update(9, {element(2)}), "transform is waiting for its replacement frame");
  // A waiting transform still blocks any new edit.
  EXPECT_EQ(begin_transform({element(2)}), "another canvas edit is already active");
  // The same revision again keeps the waiting preview; a newer one replaces it.
  show(core, make_page(1, 3, 100, 80, "-again"));
  EXPECT_TRUE(core.transform());
  show(core, make_page(1, 4));
  EXPECT_FALSE(core.transform());
  // Once the newer revision has dropped the waiting transform, a new one can start.
  EXPECT_EQ(begin_transform({element(2)}), "");
  core.cancel_transform();
  EXPECT_FALSE(core.transform());
  EXPECT_EQ(core.finish_transform().error(), "no transform is active");
  EXPECT_EQ(update(1, {element(2)}), "no transform is active");
}

// The tags change the names given to the encoded images, so each frame differs from the fixture's
// while keeping revision 3.
TEST_F(Previews, ReplacementRulesOfFrameActivation) {
  // In progress on the same page: cancelled even by the same revision.
  ASSERT_EQ(begin("paint", std::nullopt, 1, 1, 2), "");
  show(core, make_page(1, 3, 100, 80, "-b"));
  EXPECT_FALSE(core.stroke());
  // Waiting: kept through an equal revision, dropped by a greater one.
  ASSERT_EQ(begin("paint", std::nullopt, 1, 1, 2), "");
  ASSERT_TRUE(core.finish_stroke());
  show(core, make_page(1, 3, 100, 80, "-c"));
  EXPECT_TRUE(core.stroke());
  show(core, make_page(1, 4));
  EXPECT_FALSE(core.stroke());
  // Opacity previews: kept for layers the new frame has, dropped for the rest, all dropped on another page.
  ASSERT_TRUE(core.preview_opacity(layer_text(2), 0.0));
  ASSERT_TRUE(core.preview_opacity(layer_text(3), 0.5));
  show(core, make_page(1, 5, 100, 80, "", true));  // only layer 1
  EXPECT_TRUE(core.opacity_previews().empty());
  // Revision 6 brings back layers 2 and 3, so an override and a waiting stroke can be set before
  // the switch to page 2 drops both.
  show(core, make_page(1, 6));
  ASSERT_TRUE(core.preview_opacity(layer_text(2), 0.0));
  ASSERT_EQ(begin("paint", std::nullopt, 1, 1, 2), "");
  ASSERT_TRUE(core.finish_stroke());
  show(core, make_page(2, 1));
  EXPECT_TRUE(core.opacity_previews().empty());
  EXPECT_FALSE(core.stroke());
}

TEST_F(Previews, OpacityPreviews) {
  EXPECT_EQ(core.preview_opacity("bogus", 0.5).error(), "layer id is not a UUID");
  EXPECT_EQ(core.preview_opacity(layer_text(9), 0.5).error(), "opacity target is not in the prepared frame");
  EXPECT_EQ(core.preview_opacity(layer_text(2), 1.5).error(), "opacity must be between zero and one");
  EXPECT_EQ(core.preview_opacity(layer_text(2), NAN).error(), "opacity must be between zero and one");
  // composite_done clears the changed flag, so the following changed() checks see only what each
  // preview_opacity call did.
  core.composite_done();
  // Removing a preview that does not exist changes nothing.
  ASSERT_TRUE(core.preview_opacity(layer_text(2), std::nullopt));
  EXPECT_FALSE(core.changed());
  // A new override sets changed and is stored as the float 0.25.
  ASSERT_TRUE(core.preview_opacity(layer_text(2), 0.25));
  EXPECT_TRUE(core.changed());
  EXPECT_EQ(core.opacity_previews().at(layer_id(2)), 0.25f);
  core.composite_done();
  // Sending the same value again leaves changed false.
  ASSERT_TRUE(core.preview_opacity(layer_text(2), 0.25));
  EXPECT_FALSE(core.changed());
  // The layer's own value removes it.
  ASSERT_TRUE(core.preview_opacity(layer_text(2), 1.0));
  EXPECT_TRUE(core.opacity_previews().empty());
  EXPECT_TRUE(core.changed());
  CanvasCore empty;
  // The id parses, so the missing frame is the first failure on an empty core.
  EXPECT_EQ(empty.preview_opacity(layer_text(2), 0.5).error(), "no prepared frame is installed");
}

// The start frame's centre is (25, 40); each case checks where known points land.
TEST(PreviewMatrix, CarriesTheStartFrameOntoTheLatest) {
  const EditFrame start{10, 20, 30, 40, 0};
  // A pure move.
  Affine m = preview_matrix(start, {15, 25, 30, 40, 0});
  EXPECT_DOUBLE_EQ(m.e, 5);
  EXPECT_DOUBLE_EQ(m.f, 5);
  EXPECT_DOUBLE_EQ(m.a, 1);
  // Doubled in place: the centre (25, 40) stays, a corner moves away from it.
  m = preview_matrix(start, {-5, 0, 60, 80, 0});
  EXPECT_DOUBLE_EQ(m.a * 25 + m.c * 40 + m.e, 25);
  EXPECT_DOUBLE_EQ(m.b * 25 + m.d * 40 + m.f, 40);
  EXPECT_DOUBLE_EQ(m.a * 10 + m.c * 20 + m.e, -5);
  // A clockwise quarter turn about the centre: (right of centre) goes below it.
  m = preview_matrix(start, {10, 20, 30, 40, 90});
  EXPECT_NEAR(m.a * 35 + m.c * 40 + m.e, 25, 1e-9);
  EXPECT_NEAR(m.b * 35 + m.d * 40 + m.f, 50, 1e-9);
}

}  // namespace
}  // namespace lurafe::canvas
