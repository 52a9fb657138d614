/*
 * Tests of the canvas core's view checks, colour sample, draw plan and lifecycle, and of the C API
 * that wraps the same core. Core tests size the target with `resize`, show a test page through the
 * `show` and `make_page` helpers, then read the `DrawPlan` the glue would execute: background,
 * scissor, op order and each tile's uniforms. The C API tests walk the install path in its
 * required order: stage the manifest, begin each install, plan and commit the upload with the
 * ticket, then activate the token. Each C call returns null on success and its message on failure;
 * a success's JSON is then read through `lurafe_canvas_result`.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "canvas/core/c_api.h"
#include "canvas/core/test_pages.h"

namespace lurafe::canvas {
namespace {

using namespace testing;

// The core's default background (`background_`), passed as the colour to `resize` so a resize
// leaves the background as it was.
const std::vector<std::uint8_t> kGrey{245, 245, 245, 255};

// Keeps only the raster draws of a plan, in op order, skipping vector flushes; the pointers point
// into `plan`, so the plan must outlive them.
std::vector<const RasterDraw*> raster_draws(const DrawPlan& plan) {
  std::vector<const RasterDraw*> out;
  for (const DrawOp& op : plan.ops)
    if (const auto* r = std::get_if<RasterDraw>(&op)) out.push_back(r);
  return out;
}

TEST(CanvasView, ResizeRoundsHalvesAwayAndKeepsATargetOfAtLeastOnePixel) {
  CanvasCore core;
  // 100.5 × 2 = 201 and 50 × 2 = 100 physical pixels; a changed size asks the glue to reconfigure
  // the surface.
  auto r = core.resize(100.5, 50, 2, kGrey);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(core.physical_size(), (std::array<std::uint32_t, 2>{201, 100}));
  EXPECT_TRUE(r->reconfigure_surface);
  // A 0 × 0 canvas keeps a physical size of zero but a target of 1 × 1, and asks for no surface
  // reconfigure.
  r = core.resize(0, 0, 1, kGrey);
  ASSERT_TRUE(r);
  EXPECT_EQ(core.physical_size(), (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(core.target_size(), (std::array<std::uint32_t, 2>{1, 1}));
  EXPECT_FALSE(r->reconfigure_surface);
  // Nothing is presented or counted at 0 × 0.
  core.composite_done();
  EXPECT_EQ(core.frame_count(), 0u);

  struct Row {
    double w, h, ratio;
    std::vector<std::uint8_t> color;
    const char* message;
  };
  // The rows also show the order of the checks: finite sizes and a positive ratio first, then u32
  // range and the device limit, and the colour last, so the one-byte colours never get reported.
  // 4096 × 2.001 rounds to 8196, which is over 8192.
  const Row rows[] = {
      {-1, 1, 1, kGrey, "canvas size or device-pixel ratio is invalid"},
      {1, NAN, 1, kGrey, "canvas size or device-pixel ratio is invalid"},
      {1, 1, 0, kGrey, "canvas size or device-pixel ratio is invalid"},
      {5e9, 1, 1, {1}, "canvas physical size exceeds u32"},
      {8193, 1, 1, {1}, "canvas physical size exceeds the device limit 8192"},
      {4096, 1, 2.001, kGrey, "canvas physical size exceeds the device limit 8192"},
      {1, 1, 1, {1, 2, 3}, "colors require exactly four RGBA bytes"},
  };
  for (const Row& row : rows) {
    auto bad = core.resize(row.w, row.h, row.ratio, row.color);
    ASSERT_FALSE(bad) << row.message;
    EXPECT_EQ(bad.error(), row.message);
  }
  // 4096 × 2 = 8192 is accepted: the device limit itself is allowed.
  EXPECT_TRUE(core.resize(4096, 1, 2, kGrey));
}

TEST(CanvasView, AnUnchangedViewMarksNothing) {
  CanvasCore core;
  // Clears the changed flag, so the calls below show whether `set_view` sets it again.
  core.composite_done();
  EXPECT_EQ(core.set_view(0, 0, 0).error(), "camera values must be finite and zoom must be positive");
  EXPECT_EQ(core.set_view(1, INFINITY, 0).error(), "camera values must be finite and zoom must be positive");
  // The default camera is zoom 1 at (0, 0), so this view changes nothing: the state is not marked
  // changed, though a draw is still requested.
  ASSERT_TRUE(core.set_view(1, 0, 0));
  EXPECT_FALSE(core.changed());
  EXPECT_TRUE(core.take_schedule());
  ASSERT_TRUE(core.set_view(2, 0, 0));
  EXPECT_TRUE(core.changed());
}

TEST(CanvasView, ColourSampleChecksAndCancellation) {
  CanvasCore core;
  ASSERT_TRUE(core.resize(10, 10, 1, kGrey));
  // The target here is 10 × 10, so x = 10 is already outside; coordinates run over [0, 10).
  EXPECT_EQ(core.begin_sample(-1, 0).error(), "sample point is outside the canvas");
  EXPECT_EQ(core.begin_sample(10, 0).error(), "sample point is outside the canvas");
  // The point is floored to its texel: (9.9, 9.9) reads texel (9, 9), and the sample is left
  // pending.
  EXPECT_EQ(core.begin_sample(9.9, 9.9).value(), (std::array<std::uint32_t, 2>{9, 9}));
  EXPECT_EQ(core.begin_sample(1, 1).error(), "a color sample is already pending");
  // A resize to the same physical size leaves the pending sample alone; the 20 × 10 resize below
  // cancels it.
  ASSERT_TRUE(core.resize(10, 10, 1, kGrey));
  EXPECT_FALSE(core.take_cancelled_sample());  // the same size cancels nothing
  ASSERT_TRUE(core.resize(20, 10, 1, kGrey));
  EXPECT_EQ(core.take_cancelled_sample(), "color sample was cancelled by resize");
  // A cancelled sample is no longer pending, so a new one can begin.
  ASSERT_TRUE(core.begin_sample(1, 1));
  core.clear();
  EXPECT_EQ(core.take_cancelled_sample(), "color sample was cancelled by clear");
  ASSERT_TRUE(core.begin_sample(1, 1));
  core.dispose();
  EXPECT_EQ(core.take_cancelled_sample(), "color sample was cancelled by dispose");
}

TEST(CanvasDraw, WithoutAFrameOnlyTheBackground) {
  CanvasCore core;
  ASSERT_TRUE(core.resize(30, 20, 1, std::vector<std::uint8_t>{1, 2, 3, 4}));
  DrawPlan plan = core.draw_plan().value();
  EXPECT_FALSE(plan.has_frame);
  EXPECT_TRUE(plan.ops.empty());
  EXPECT_EQ(plan.background, (Color{1, 2, 3, 4}));
  // `clear` drops the shown frame, so the plan goes back to the background with no ops.
  show(core, make_page(1, 1));
  core.clear();
  plan = core.draw_plan().value();
  EXPECT_FALSE(plan.has_frame);
  EXPECT_TRUE(plan.ops.empty());
}

TEST(CanvasDraw, TilesAreExactAtZoomOneWithWholeOffsetsAndFilteredOtherwise) {
  CanvasCore core;
  ASSERT_TRUE(core.resize(1280, 800, 1, kGrey));
  // 1500 × 900: two tiles side by side, the right one padded on its left.
  show(core, make_page(1, 1, 1500, 900, "", true));
  ASSERT_TRUE(core.set_view(1, 12, -7));
  DrawPlan plan = core.draw_plan().value();
  auto draws = raster_draws(plan);
  ASSERT_EQ(draws.size(), 2u);
  const DrawUniforms& right = draws[1]->uniforms;
  EXPECT_EQ(right.linear, (std::array<float, 4>{1, 0, 0, 1}));
  // e is the tile's page offset plus the camera offset: 1024 + 12; the source size is the unpadded
  // 476 × 900.
  EXPECT_EQ(right.translation_source, (std::array<float, 4>{1024 + 12, -7, 476, 900}));
  EXPECT_EQ(right.target_options, (std::array<float, 4>{1280, 800, 1, 0}));
  // Zoom 1 with whole offsets (12, −7) maps texels one to one, so the exact-texel flag is 1.
  EXPECT_EQ(right.format_options, (std::array<float, 4>{0, 1, 0, 0}));
  // The right texture is 477 wide with one padding texel on its left, so sampling starts at source
  // x 1; the left texture is 1025 wide with its padding on the right, starting at 0.
  EXPECT_EQ(right.sampling_options, (std::array<float, 4>{1, 0, 477, 900}));
  EXPECT_EQ(draws[0]->uniforms.sampling_options, (std::array<float, 4>{0, 0, 1025, 900}));
  // The page spans x 12 to 1512 and y −7 to 893 in target pixels, clamped to the 1280 × 800
  // target.
  EXPECT_EQ(plan.scissor, (ScissorRect{12, 0, 1280, 800}));

  // Half-pixel offset 12.5 is no longer whole, so the exact flag drops to 0 and the tiles are
  // filtered.
  ASSERT_TRUE(core.set_view(1, 12.5, 0));
  EXPECT_EQ(raster_draws(core.draw_plan().value())[0]->uniforms.format_options[1], 0);
  ASSERT_TRUE(core.set_view(1.5, 10, 20));
  plan = core.draw_plan().value();
  draws = raster_draws(plan);
  EXPECT_EQ(draws[1]->uniforms.format_options[1], 0);
  EXPECT_EQ(draws[1]->uniforms.linear, (std::array<float, 4>{1.5, 0, 0, 1.5}));
  // At zoom 1.5 the right tile's origin is 10 + 1.5 × 1024 = 1546.
  EXPECT_EQ(draws[1]->uniforms.translation_source[0], 10 + 1.5f * 1024);
  // floor(10) … ceil(10 + 1.5 × 1500) clamped to the target.
  EXPECT_EQ(plan.scissor, (ScissorRect{10, 20, 1280, 800}));
  // x runs from floor(−3.5) = −4, clamped to 0, up to ceil(−3.5 + 0.25 × 1500) = ceil(371.5) =
  // 372; y from floor(2.2) = 2 to ceil(2.2 + 225) = 228.
  ASSERT_TRUE(core.set_view(0.25, -3.5, 2.2));
  EXPECT_EQ(core.draw_plan().value().scissor, (ScissorRect{0, 2, 372, 228}));
}

TEST(CanvasDraw, LayerOrderOpacityAndTheEraseTarget) {
  CanvasCore core;
  ASSERT_TRUE(core.resize(200, 100, 1, kGrey));
  // Layer indices in the plan are 0-based, so raster 1, vector 2 and raster 3 appear as layers 0,
  // 1 and 2.
  show(core, make_page(1, 1));  // raster 1, vector 2, raster 3
  DrawPlan plan = core.draw_plan().value();
  ASSERT_EQ(plan.ops.size(), 3u);
  EXPECT_EQ(std::get<RasterDraw>(plan.ops[0]).layer, 0u);
  EXPECT_EQ(std::get<VectorFlush>(plan.ops[1]).layers.at(0).layer, 1u);
  EXPECT_EQ(std::get<RasterDraw>(plan.ops[2]).layer, 2u);

  // Hidden through the preview: the vector layer goes, the raster one draws at the preview's opacity.
  ASSERT_TRUE(core.preview_opacity(layer_text(2), 0.0));
  ASSERT_TRUE(core.preview_opacity(layer_text(3), 0.5));
  plan = core.draw_plan().value();
  // With the vector layer at opacity 0 only the two raster ops remain, so ops[1] is layer index 2,
  // drawn with 0.5 in the opacity slot of `target_options`.
  ASSERT_EQ(plan.ops.size(), 2u);
  EXPECT_EQ(std::get<RasterDraw>(plan.ops[1]).uniforms.target_options[2], 0.5f);

  // An erase stroke on layer 1 flags only that layer's tiles; a paint stroke goes on top.
  ASSERT_TRUE(core.begin_stroke("erase", layer_text(1), 5, 5, 3, kGrey));
  plan = core.draw_plan().value();
  EXPECT_TRUE(plan.erase_overlay);
  EXPECT_TRUE(std::get<RasterDraw>(plan.ops[0]).erase);
  // The last slot of `target_options` is the erase flag, set only for tiles of the stroked layer.
  EXPECT_EQ(std::get<RasterDraw>(plan.ops[0]).uniforms.target_options[3], 1);
  EXPECT_FALSE(std::get<RasterDraw>(plan.ops[1]).erase);
  core.cancel_stroke();
  ASSERT_TRUE(core.begin_stroke("paint", std::nullopt, 5, 5, 3, kGrey));
  plan = core.draw_plan().value();
  // The hidden vector layer leaves no flush of its own, so the paint preview gets an empty
  // `VectorFlush` appended after both raster draws.
  ASSERT_EQ(plan.ops.size(), 3u);
  EXPECT_TRUE(std::get<VectorFlush>(plan.ops[2]).paint_stroke);
  EXPECT_TRUE(std::get<VectorFlush>(plan.ops[2]).layers.empty());
}

TEST(CanvasDraw, TransformPreviewMovesOnlyItsElement) {
  CanvasCore core;
  ASSERT_TRUE(core.resize(200, 100, 1, kGrey));
  show(core, make_page(1, 1));
  // Camera zoom 2 and offset (1, 1): target = 2 × page + 1.
  ASSERT_TRUE(core.set_view(2, 1, 1));
  ASSERT_TRUE(core.begin_transform(std::vector<ElementEdit>{{layer_text(2), {10, 20, 30, 40, 0}}}));
  ASSERT_TRUE(core.update_transform(1, std::vector<ElementEdit>{{layer_text(2), {15, 20, 30, 40, 0}}}));
  const DrawPlan plan = core.draw_plan().value();
  const VectorLayerDraw& v = std::get<VectorFlush>(plan.ops[1]).layers.at(0);
  // Camera × move by (5, 0): the layer origin lands at (2·5 + 1, 1).
  EXPECT_DOUBLE_EQ(v.transform.e, 11);
  EXPECT_DOUBLE_EQ(v.transform.f, 1);
  // The raster tile ignores the transform preview and keeps the camera's plain offset of 1.
  EXPECT_EQ(std::get<RasterDraw>(plan.ops[0]).uniforms.translation_source[0], 1);
}

TEST(CanvasLifecycle, TheLostReasonIsStoredOnce) {
  CanvasCore core;
  EXPECT_TRUE(core.device_lost("Destroyed"));
  EXPECT_FALSE(core.device_lost("Unknown: later"));
  // `usable` reports the first reason, prefixed; the second call changed nothing.
  EXPECT_EQ(core.usable().error(), "WebGPU device is lost: Destroyed");
  core.dispose();
  // Disposal takes precedence over a lost device in `usable`'s message.
  EXPECT_EQ(core.usable().error(), "browser canvas is disposed");
}

// Reads the result buffer by its length rather than as a C string.
std::string result_of(LurafeCanvas* c) {
  std::size_t n = 0;
  const char* p = lurafe_canvas_result(c, &n);
  return std::string(p, n);
}

TEST(CanvasCApi, FailuresReturnTheirMessageAndResultsAreJson) {
  LurafeCanvas* c = lurafe_canvas_new();
  const TestPage page = make_page(1, 3, 100, 80, "", true);
  // Three bytes are too short to decode as a manifest; the staging fails and nothing is staged.
  EXPECT_STREQ(lurafe_canvas_stage_manifest(c, page.bytes.data(), 3), "failed to decode prepared frame packet");
  ASSERT_EQ(lurafe_canvas_stage_manifest(c, page.bytes.data(), page.bytes.size()), nullptr);
  const std::string id = page.rasters[0].to_string();
  // The first token handed out is 1, since `next_token` starts from 0; `missing` lists the one
  // raster not yet installed.
  EXPECT_EQ(result_of(c), "{\"token\":1,\"missing\":[\"" + id + "\"]}");
  const auto& packet = page.packets.at(page.rasters[0]);
  ASSERT_EQ(lurafe_canvas_begin_install(c, id.data(), id.size(), packet.data(), packet.size()), nullptr);
  EXPECT_EQ(result_of(c), "{\"decode\":true,\"ticket\":1,\"mediaType\":\"image/png\",\"width\":100,\"height\":80}");
  std::size_t n = 0;
  const std::uint8_t* encoded = lurafe_canvas_pending_bytes(c, 1, &n);
  ASSERT_NE(encoded, nullptr);
  // The test page's encoded raster bytes are the text "page-1", returned unchanged while the
  // ticket is pending.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded), n), "page-1");
  ASSERT_EQ(lurafe_canvas_plan_raster_upload(c, 1, 100, 80), nullptr);
  const std::string tile =
      raster_tile_key(page.rasters[0], std::get<RasterContent>(page.manifest.layers[0].content).tiles[0]).to_string();
  // A 100 × 80 raster fits in one tile, uploaded whole from (0, 0).
  EXPECT_EQ(result_of(c),
            "{\"dropped\":false,\"uploads\":[{\"tile\":\"" + tile + "\",\"x\":0,\"y\":0,\"width\":100,\"height\":80}]}");
  ASSERT_EQ(lurafe_canvas_commit_raster_upload(c, 1), nullptr);
  ASSERT_EQ(lurafe_canvas_activate_frame(c, 1), nullptr);
  EXPECT_EQ(result_of(c), "true");
  const std::uint8_t color[4] = {1, 2, 3, 4};
  EXPECT_STREQ(lurafe_canvas_resize(c, 1, 1, 1, color, 3), "colors require exactly four RGBA bytes");
  ASSERT_EQ(lurafe_canvas_resize(c, 100, 80, 1, color, 4), nullptr);
  ASSERT_EQ(lurafe_canvas_draw_plan(c), nullptr);
  // The uniforms are the five four-float vectors of `DrawUniforms` flattened in declaration order:
  // linear, translation and source size, target options, format options, then sampling options.
  EXPECT_EQ(result_of(c),
            "{\"background\":[1,2,3,4],\"target\":[100,80],\"hasFrame\":true,\"frame\":1,\"scissor\":[0,0,100,80],"
            "\"camera\":[1,0,0,1,0,0],\"eraseOverlay\":false,\"ops\":[{\"raster\":0,\"tile\":\"" +
                tile + "\",\"uniforms\":[1,0,0,1,0,0,100,80,100,80,1,0,0,1,0,0,0,0,100,80],\"erase\":false}]}");

  // Arguments: kind text and its length, no layer (null, length 0), start point (3, 4), diameter 2
  // and a four-byte colour.
  ASSERT_EQ(lurafe_canvas_begin_stroke(c, "paint", 5, nullptr, 0, 3, 4, 2, color, 4), nullptr);
  const double xy[] = {10, 4, 20.5, 4};
  ASSERT_EQ(lurafe_canvas_extend_stroke(c, xy, 2), nullptr);
  ASSERT_EQ(lurafe_canvas_finish_stroke(c), nullptr);
  // The start point is the first of the committed points, and the committed colour carries alpha
  // 255 although 4 was passed.
  EXPECT_EQ(result_of(c), "{\"kind\":\"paint\",\"page\":\"" + uuid_to_string(page_id(1)) +
                              "\",\"revision\":3,\"layer\":null,\"diameter\":2,\"color\":[1,2,3,255],"
                              "\"points\":[{\"x\":3,\"y\":4},{\"x\":10,\"y\":4},{\"x\":20.5,\"y\":4}]}");
  ASSERT_EQ(lurafe_canvas_textures(c), nullptr);
  // `mib` rounds down, so the few bytes of this raster and target show as 0MB.
  EXPECT_EQ(result_of(c), "pages=1 rasters=1/0MB encoded=0MB target=100x80/0MB overlays=[] surface=100x80");

  const char* reason = "Destroyed";
  EXPECT_EQ(lurafe_canvas_device_lost(c, reason, 9), 1);
  EXPECT_EQ(lurafe_canvas_device_lost(c, reason, 9), 0);
  // After a loss, state-using calls fail with the stored reason.
  EXPECT_STREQ(lurafe_canvas_set_view(c, 1, 0, 0), "WebGPU device is lost: Destroyed");
  EXPECT_STREQ(lurafe_canvas_lost_reason(c), "Destroyed");
  lurafe_canvas_dispose(c);
  // A second dispose is accepted without error.
  lurafe_canvas_dispose(c);
  EXPECT_STREQ(lurafe_canvas_clear(c), "browser canvas is disposed");
  ASSERT_EQ(lurafe_canvas_take_released_tiles(c), nullptr);
  // Disposal drops the resident tiles and hands their ids back for texture destruction.
  EXPECT_EQ(result_of(c), "[\"" + tile + "\"]");
  lurafe_canvas_free(c);
}

TEST(CanvasCApi, ARevisionBeyondSafeIntegersIsRefused) {
  LurafeCanvas* c = lurafe_canvas_new();
  // 2^53 is one past JavaScript's largest safe integer.
  const TestPage page = make_page(1, 9007199254740992ull, 100, 80, "", true);
  ASSERT_EQ(lurafe_canvas_stage_manifest(c, page.bytes.data(), page.bytes.size()), nullptr);
  const std::string id = page.rasters[0].to_string();
  const auto& packet = page.packets.at(page.rasters[0]);
  ASSERT_EQ(lurafe_canvas_begin_install(c, id.data(), id.size(), packet.data(), packet.size()), nullptr);
  ASSERT_EQ(lurafe_canvas_plan_raster_upload(c, 1, 100, 80), nullptr);
  ASSERT_EQ(lurafe_canvas_commit_raster_upload(c, 1), nullptr);
  ASSERT_EQ(lurafe_canvas_activate_frame(c, 1), nullptr);
  const std::uint8_t color[4] = {1, 2, 3, 4};
  ASSERT_EQ(lurafe_canvas_begin_stroke(c, "paint", 5, nullptr, 0, 3, 4, 2, color, 4), nullptr);
  // Staging, installing, activating and beginning the stroke all accept the revision; only the
  // commit, which carries it back to the page, refuses it.
  EXPECT_STREQ(lurafe_canvas_finish_stroke(c), "prepared frame revision is beyond the page's safe integers");
  lurafe_canvas_free(c);
}

}  // namespace
}  // namespace lurafe::canvas

namespace lurafe::canvas {
namespace {

using namespace testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the result buffer by its length, as `result_of` does above.
std::string result_text(LurafeCanvas* c) {
  std::size_t n = 0;
  const char* p = lurafe_canvas_result(c, &n);
  return std::string(p, n);
}

TEST(CanvasCApi, VectorLayerItemsFontBytesAndTheStrokeScene) {
  const std::vector<std::uint8_t> font_bytes{'f', 'o', 'n', 't', 0, 1, 2};
  PreparedFont font = font_resource_from_slice(font_bytes);
  PreparedGlyphRun run;
  run.font = font.id;
  run.font_index = 1;
  run.font_size = 12.5f;
  run.normalized_coords = {-8192, 16384};
  run.transform = Affine{2, 0, 0, 2, 3, 4};
  run.glyph_transform = Affine{1, 0, -0.25, 1, 0, 0};
  run.embolden = {0.5f, 0.25f};
  run.color = {10, 20, 30, 128};
  // Each glyph is an id with its x and y, flattened into triples in the JSON below.
  run.glyphs = {{7, 0, 10}, {8, 6.5f, 10}};
  PreparedPath path = rect_path(1, 1, 4, 4, {255, 0, 0, 255});
  path.fill = FillRule::EvenOdd;
  // The quad and the cubic go in right after the path's first element, the move to (1, 1).
  path.elements.insert(path.elements.begin() + 1, PathElement::quad_to(2, 0, 3, 1));
  path.elements.insert(path.elements.begin() + 2, PathElement::curve_to(3, 2, 4, 2, 5, 1));

  PreparedFrame frame;
  frame.serial = 2;
  frame.page = page_id(4);
  frame.width = 50;
  frame.height = 40;
  PreparedEncodedRaster image = encoded_raster(50, 40, "under");
  frame.resources = {image, font};
  frame.layers = {raster_layer(1, image), vector_layer(2, {run, path})};
  const FrameManifest manifest = manifest_of_frame(frame).value();
  const std::vector<std::uint8_t> bytes = encode_frame_manifest(manifest).value();

  LurafeCanvas* c = lurafe_canvas_new();
  // Before any frame is shown, every layer query fails.
  EXPECT_STREQ(lurafe_canvas_layer_items(c, 0), "canvas shows no frame");
  ASSERT_EQ(lurafe_canvas_stage_manifest(c, bytes.data(), bytes.size()), nullptr);
  for (const PreparedResource& r : frame.resources) {
    const std::string id = resource_id(r).to_string();
    const auto packet = encode_resource_packet(r).value();
    ASSERT_EQ(lurafe_canvas_begin_install(c, id.data(), id.size(), packet.data(), packet.size()), nullptr);
    if (std::holds_alternative<PreparedEncodedRaster>(r)) {
      // The raster is the only resource that needs a decode, so its ticket is 1; the font installs
      // at once.
      ASSERT_EQ(lurafe_canvas_plan_raster_upload(c, 1, 50, 40), nullptr);
      ASSERT_EQ(lurafe_canvas_commit_raster_upload(c, 1), nullptr);
    }
  }
  ASSERT_EQ(lurafe_canvas_activate_frame(c, 1), nullptr);

  ASSERT_EQ(lurafe_canvas_layer_items(c, 1), nullptr);
  // Path elements are a verb code followed by its points: the inserted quad appears as 2 with two
  // points and the cubic as 3 with three, after the 0 at (1, 1).
  EXPECT_EQ(result_text(c),
            "{\"localBounds\":[0,0,100,50],\"items\":[{\"run\":{\"font\":\"" + font.id.to_string() +
                "\",\"fontIndex\":1,\"fontSize\":12.5,\"coords\":[-8192,16384],\"transform\":[2,0,0,2,3,4],"
                "\"glyphTransform\":[1,0,-0.25,1,0,0],\"embolden\":[0.5,0.25],\"color\":[10,20,30,128],"
                "\"glyphs\":[7,0,10,8,6.5,10]}},"
                "{\"path\":{\"fill\":\"evenodd\",\"transform\":[1,0,0,1,0,0],\"color\":[255,0,0,255],"
                "\"elements\":[0,1,1,2,2,0,3,1,3,3,2,4,2,5,1,1,5,1,1,5,5,1,1,5,4]}}]}");
  EXPECT_STREQ(lurafe_canvas_layer_items(c, 0), "canvas frame layer 0 is not a vector layer");
  EXPECT_STREQ(lurafe_canvas_layer_items(c, 2), "canvas frame has no layer 2");

  const std::string font_id = font.id.to_string();
  std::size_t n = 0;
  const std::uint8_t* p = lurafe_canvas_resource_bytes(c, font_id.data(), font_id.size(), &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + n), font_bytes);

  ASSERT_EQ(lurafe_canvas_stroke_scene(c), nullptr);
  EXPECT_EQ(result_text(c), "null");
  const std::uint8_t color[4] = {9, 8, 7, 6};
  const std::string under = layer_text(1);
  // On failure the streamed argument repeats the call to show its message.
  ASSERT_EQ(lurafe_canvas_begin_stroke(c, "erase", 5, under.data(), under.size(), 3, 4, 6, color, 4), nullptr)
      << lurafe_canvas_begin_stroke(c, "erase", 5, under.data(), under.size(), 3, 4, 6, color, 4);
  const double xy[] = {10, 4.5};
  ASSERT_EQ(lurafe_canvas_extend_stroke(c, xy, 1), nullptr);
  ASSERT_EQ(lurafe_canvas_stroke_scene(c), nullptr);
  EXPECT_THAT(result_text(c), StartsWith("{\"kind\":\"erase\",\"diameter\":6,\"color\":"));
  // Stroke points are flattened into x, y pairs, starting with the begin point (3, 4).
  EXPECT_THAT(result_text(c), EndsWith("\"points\":[3,4,10,4.5]}"));

  // Another frame shown is another plan frame number.
  ASSERT_EQ(lurafe_canvas_draw_plan(c), nullptr);
  const std::string before = result_text(c);
  ASSERT_EQ(lurafe_canvas_clear(c), nullptr);
  // After `clear` the plan's frame number must differ, so the glue drops its vector layer cache.
  ASSERT_EQ(lurafe_canvas_draw_plan(c), nullptr);
  EXPECT_THAT(before, HasSubstr("\"frame\":1,"));
  EXPECT_THAT(result_text(c), Not(HasSubstr("\"frame\":1,")));
  lurafe_canvas_free(c);
}

}  // namespace
}  // namespace lurafe::canvas
