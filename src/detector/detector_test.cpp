/*
 * Tests the detector library at two levels. The pure pieces (the merge of comic rows against main
 * text rows, the row filter, the label maps, the poisoning lock and the thread count) run without
 * any model. The fixture suite loads the model pair once and checks whole pages end to end, where
 * a red page and a blue page give known row sets whose boxes are fractions of the page size. The
 * load tests use variant model files to check each refusal message and the lenient paths: symbolic
 * sides, unequal output lengths, and a runtime error that leaves the model usable.
 */
#include "detector/detector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/test_support.h"
#include "detector/model_lock.h"

namespace lurafe::detector {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kModels = fs::path(LURAFE_BINARY_DIR) / "models";
// Model files with a changed interface or behaviour, one for each refusal or edge case in the load
// tests.
const fs::path kVariants = fs::path(LURAFE_BINARY_DIR) / "testdata" / "detector";
// Quiet NaN, to show that the score filter and the overlap test treat a non-number as failing
// their comparisons.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The default score of 0.9 is above both thresholds, so in the merge cases only the box and the
// kind decide.
Detection text(float x1, float y1, float x2, float y2, float score = 0.9f) {
  return {score, {x1, y1, x2, y2}, DetectionKind::Text};
}
Detection panel(float x1, float y1, float x2, float y2, float score = 0.9f) {
  return {score, {x1, y1, x2, y2}, DetectionKind::Panel};
}

// A page of one colour.
codec::Rgb8 page_of(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Pixels are interleaved RGB, so every third byte starts a pixel, and the loop writes the one
  // colour into its three channels.
  codec::Rgb8 image(w, h);
  for (std::size_t i = 0; i < image.vector().size(); i += 3) {
    image.vector()[i] = r;
    image.vector()[i + 1] = g;
    image.vector()[i + 2] = b;
  }
  return image;
}

// What the stand-in models give for a page of w × h: the box fractions of testdata/detector/make_models.py
// times the page size, multiplied in float as the model does.
Box box_of(float fx1, float fy1, float fx2, float fy2, float w, float h) {
  // Multiplied in float, not double, so EXPECT_EQ against the model's output can compare exactly;
  // for example 0.10f × 3000 must equal the x1 of the red page's first row.
  return {fx1 * w, fy1 * h, fx2 * w, fy2 * h};
}

TEST(DetectorMerge, KeepsComicRowsNoMainTextRowOverlaps) {
  struct Case {
    const char* what;
    std::vector<Detection> main;
    Detection comic;
    bool kept;
  };
  // Each case pairs one comic row with a set of main rows. Overlap is strict, so boxes that only
  // share an edge (x2 of 10 against x1 of 10) are kept. A main panel never blocks a comic row;
  // only main text does.
  const std::vector<Case> cases = {
      {"no main rows", {}, text(0, 0, 10, 10), true},
      {"overlap in both directions", {text(0, 0, 10, 10)}, text(9, 9, 20, 20), false},
      {"the same box", {text(0, 0, 10, 10)}, text(0, 0, 10, 10), false},
      {"touching along the right edge", {text(0, 0, 10, 10)}, text(10, 0, 20, 10), true},
      {"touching along the bottom edge", {text(0, 0, 10, 10)}, text(0, 10, 10, 20), true},
      {"overlap in x only", {text(0, 0, 10, 10)}, text(5, 11, 15, 20), true},
      {"inside a main panel", {panel(0, 0, 100, 100)}, text(10, 10, 20, 20), true},
      {"panel then text", {panel(0, 0, 100, 100), text(15, 15, 30, 30)}, text(10, 10, 20, 20), false},
      {"tiny positive overlap", {text(0, 0, 10, 10)}, text(9.999f, 9.999f, 20, 20), false},
      // A number that is not one gives way to the other value of min and max.
      {"NaN left edge of the main box", {text(kNaN, 0, 10, 10)}, text(5, 5, 20, 20), false},
      {"NaN comic box", {text(0, 0, 10, 10)}, text(kNaN, kNaN, kNaN, kNaN), false},
      {"NaN main box in x", {text(kNaN, 0, kNaN, 10)}, text(5, 5, 20, 20), false},
      {"NaN main box everywhere", {text(kNaN, kNaN, kNaN, kNaN)}, text(5, 5, 20, 20), false},
      // Boxes are taken as the model gives them: a reversed box overlaps nothing.
      {"reversed main box", {text(10, 10, 0, 0)}, text(2, 2, 8, 8), true},
  };
  // Each case runs alone with a single comic row, so the result holds either that row or nothing.
  for (const Case& c : cases) {
    std::vector<Detection> comic{c.comic};
    std::vector<Detection> kept = keep_boxes_off_text(c.main, comic);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.what;
  }
  // Comic rows are not compared with each other, and keep their order.
  std::vector<Detection> comic{text(0, 0, 10, 10, 0.6f), text(5, 5, 15, 15, 0.7f), text(50, 50, 60, 60, 0.8f)};
  // The main text box 55..70 overlaps only the third comic row. The first two comic rows overlap
  // each other, yet both stay, because only main rows can remove comic rows.
  std::vector<Detection> main{text(55, 55, 70, 70)};
  EXPECT_EQ(keep_boxes_off_text(main, comic), (std::vector<Detection>{comic[0], comic[1]}));
}

TEST(DetectorRows, PairsTheShortestOutputAndFiltersScoresAndLabels) {
  // Seven rows. Labels 3 and 0 map to no kind, row 4 scores the float just below 0.3 and row 5
  // scores NaN, so with the main map only rows 0, 1 and 6 survive.
  const std::vector<std::int64_t> labels{1, 2, 3, 0, 1, 1, 2};
  const std::vector<float> scores{0.3f, 0.9f, 0.9f, 0.9f, std::nextafter(0.3f, 0.0f), kNaN, 1.0f};
  std::vector<float> boxes;
  // Row r gets the box 10r, 10r+1, 10r+2, 10r+3, so a kept box shows which input row it came from;
  // for example {60..63} is row 6.
  for (int r = 0; r < 7; ++r)
    for (int k = 0; k < 4; ++k) boxes.push_back(static_cast<float>(10 * r + k));
  // Threshold equal kept; unknown labels, a score just below and NaN dropped.
  EXPECT_EQ(collect_detections(labels, boxes, scores, kMainThreshold, &main_labels),
            (std::vector<Detection>{{0.3f, {0, 1, 2, 3}, DetectionKind::Text},
                                    {0.9f, {10, 11, 12, 13}, DetectionKind::Panel},
                                    {1.0f, {60, 61, 62, 63}, DetectionKind::Panel}}));
  // Under the comic map label 2 becomes Text, so the last kept row (label 2, score 1.0) changes
  // its kind but stays in the list.
  EXPECT_EQ(collect_detections(labels, boxes, scores, kMainThreshold, &comic_labels).back().kind,
            DetectionKind::Text);
  // Unequal lengths: the shortest wins, a partial group of box values is left over.
  const std::vector<float> short_boxes(boxes.begin(), boxes.begin() + 7);  // one whole row and three values
  // Rows are min(7 labels, 7 scores, 7 / 4 = 1 box) = 1; only row 0 is examined, and it passes.
  EXPECT_EQ(collect_detections(labels, short_boxes, scores, kMainThreshold, &main_labels).size(), 1u);
  // Two labels cap the rows at two; rows 0 and 1 both pass, as Text and Panel.
  EXPECT_EQ(collect_detections(std::span(labels).first(2), boxes, scores, kMainThreshold, &main_labels).size(), 2u);
  // With no scores there are zero rows, whatever the other lengths are.
  EXPECT_TRUE(collect_detections(labels, boxes, std::span<const float>(), kMainThreshold, &main_labels).empty());
}

TEST(DetectorRows, LabelMapsOfBothModels) {
  // Zero, negatives, labels past 2 and the int64 maximum all map to nothing in both maps.
  for (std::int64_t label : std::vector<std::int64_t>{0, 3, -1, 4, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_FALSE(main_labels(label)) << label;
    EXPECT_FALSE(comic_labels(label)) << label;
  }
  EXPECT_EQ(main_labels(1), DetectionKind::Text);
  EXPECT_EQ(main_labels(2), DetectionKind::Panel);
  EXPECT_EQ(comic_labels(1), DetectionKind::Text);
  EXPECT_EQ(comic_labels(2), DetectionKind::Text);
  // The end-to-end tests expect rows scoring exactly 0.3 (panel B) and 0.5 (comic D) to be kept,
  // so these values are pinned here.
  EXPECT_EQ(0.3f, kMainThreshold);
  EXPECT_EQ(0.5f, kComicThreshold);
}

TEST(DetectorLock, OnlyAnExceptionInsideTheRunPoisonsIt) {
  ModelLock lock;
  // An error value passes through unchanged and does not poison the lock; the next run returns its
  // own value.
  auto failing = lock.run([]() -> Result<int, Error> { return unexpected(Error("runtime status")); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().to_string(), "runtime status");
  EXPECT_FALSE(lock.poisoned());
  EXPECT_EQ(*lock.run([]() -> Result<int, Error> { return 7; }), 7);

  // The exception reaches the caller and sets the flag. Every later run is refused before its body
  // is called, which `ran` confirms.
  EXPECT_THROW(lock.run([]() -> Result<int, Error> { throw std::runtime_error("broken"); }), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  bool ran = false;
  auto after = lock.run([&]() -> Result<int, Error> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "detector lock is poisoned");
  EXPECT_FALSE(ran);
}

TEST(DetectorThreads, AtMostEight) {
  // Only the range is checked, because the processor count differs from machine to machine.
  const int n = intra_op_threads();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 8);
}

// The move-only pair is loaded once per suite and held through a static pointer. Each test checks
// that the pointer is non-null, because a failed load leaves it null.
struct DetectorModels : ::testing::Test {
  static void SetUpTestSuite() {
    auto loaded = load_detector_pair(kModels / "detector.onnx");
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    pair = new DetectorPair(std::move(loaded).value());
  }
  static void TearDownTestSuite() {
    delete pair;
    pair = nullptr;
  }
  static DetectorPair* pair;
};
DetectorPair* DetectorModels::pair = nullptr;

TEST_F(DetectorModels, WidePageGivesBoxesInItsOwnPixels) {
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->main.side(), 1280u);
  EXPECT_EQ(pair->comic.side(), 640u);
  EXPECT_EQ(pair->comic.path(), kModels / "detector-comic.onnx");
  const float w = 3000, h = 1000;
  // A red page: the red-steered rows score 1. Rows: main text A, main panel B at 0.3 exactly; comic C
  // (free), D (label 2, at 0.5 exactly, inside panel B), F (touching A's edge); E overlaps A and goes.
  auto red = detect_text_boxes(*pair, page_of(3000, 1000, 255, 0, 0));
  ASSERT_TRUE(red) << red.error().to_string();
  // All main rows come first (A, then B), followed by the kept comic rows in the comic model's
  // order (C, D, F).
  const std::vector<Detection> want_red{
      {1.0f, box_of(0.10f, 0.10f, 0.30f, 0.20f, w, h), DetectionKind::Text},
      {0.3f, box_of(0.50f, 0.50f, 0.90f, 0.90f, w, h), DetectionKind::Panel},
      {1.0f, box_of(0.05f, 0.60f, 0.15f, 0.70f, w, h), DetectionKind::Text},
      {0.5f, box_of(0.60f, 0.60f, 0.70f, 0.70f, w, h), DetectionKind::Text},
      {0.9f, box_of(0.30f, 0.10f, 0.40f, 0.20f, w, h), DetectionKind::Text},
  };
  EXPECT_EQ(*red, want_red);
  // The 3:1 page is squeezed into a square, yet the boxes come back in page pixels: 0.1 × 3000 =
  // 300 and 0.1 × 1000 = 100 show that x and y are scaled separately.
  const Box a = red->front().box;  // 0.1, 0.1, 0.3, 0.2 of 3000 × 1000
  EXPECT_NEAR(a.x1, 300, 1e-3);
  EXPECT_NEAR(a.y1, 100, 1e-3);
  EXPECT_NEAR(a.x2, 900, 1e-3);
  EXPECT_NEAR(a.y2, 200, 1e-3);

  // A blue page (with alpha, which is dropped): the red-steered rows score 0; without A, E stays.
  codec::Rgba8 blue(3000, 1000);
  // Four bytes per pixel; only blue (offset 2) and alpha (offset 3) are written.
  for (std::size_t i = 0; i < blue.vector().size(); i += 4) {
    blue.vector()[i + 2] = 255;
    blue.vector()[i + 3] = 255;
  }
  auto found = detect_text_boxes(*pair, codec::DecodedImage(std::move(blue)));
  ASSERT_TRUE(found) << found.error().to_string();
  // On blue, A falls below the threshold, so E, which overlapped A, is kept. E comes before F
  // because kept comic rows keep the model's order.
  const std::vector<Detection> want_blue{
      {0.3f, box_of(0.50f, 0.50f, 0.90f, 0.90f, w, h), DetectionKind::Panel},
      {0.5f, box_of(0.60f, 0.60f, 0.70f, 0.70f, w, h), DetectionKind::Text},
      {0.9f, box_of(0.20f, 0.15f, 0.40f, 0.25f, w, h), DetectionKind::Text},
      {0.9f, box_of(0.30f, 0.10f, 0.40f, 0.20f, w, h), DetectionKind::Text},
  };
  EXPECT_EQ(*found, want_blue);
}

TEST_F(DetectorModels, InputsAreTheSqueezedPage) {
  ASSERT_NE(pair, nullptr);
  // Grey is spread to three channels; the page size is the one before the squeeze.
  codec::Gray8 grey(300, 100, 200);
  // The single grey value 200 appears in R, G and B of the first pixel. Width and height report
  // the 300 × 100 page, not the squares.
  ModelInputs inputs = prepare_inputs(codec::DecodedImage(std::move(grey)));
  EXPECT_EQ(inputs.width, 300u);
  EXPECT_EQ(inputs.height, 100u);
  EXPECT_EQ(inputs.main.width, 1280u);
  EXPECT_EQ(inputs.main.height, 1280u);
  EXPECT_EQ(inputs.comic.width, 640u);
  EXPECT_EQ(inputs.comic.pixels.size(), 640u * 640u * 3u);
  EXPECT_EQ(inputs.comic.pixels[0], 200);
  EXPECT_EQ(inputs.comic.pixels[2], 200);

  // A square of the other side is refused before anything runs.
  auto wrong = run_model(pair->main, inputs.comic, 300, 100);
  ASSERT_FALSE(wrong);
  // The message gives the model's side first, then the size of the square it was handed.
  EXPECT_EQ(wrong.error().to_string(), "the model takes 1280x1280, not 640x640");
}

// The squares are made without the resizer's intermediate image; their pixels are the plain resizer's.
TEST(DetectorInputs, SquaresMatchThePlainResizer) {
  // A fixed seed makes failures repeatable. The sizes cover a tall page, a width equal to the main
  // side and a height equal to the comic side.
  std::mt19937 rng(9);
  for (const auto& [w, h] : {std::pair{700u, 990u}, std::pair{1280u, 300u}, std::pair{200u, 640u}}) {
    codec::Rgb8 page(w, h);
    for (auto& b : page.vector()) b = static_cast<std::uint8_t>(rng());
    // The copy is taken before prepare_inputs, so the reference resize starts from identical
    // pixels in the resizer's own image type.
    const resize::RgbImage copy{w, h, page.vector()};
    const ModelInputs inputs = prepare_inputs(page);
    EXPECT_EQ(inputs.main, resize::resize_rgb8(copy, 1280, 1280)) << w << "x" << h;
    EXPECT_EQ(inputs.comic, resize::resize_rgb8(copy, 640, 640)) << w << "x" << h;
  }
}

// Four threads share one pair. Red pages must give 5 rows and blue pages 4, as in the
// single-thread test, so rows from one page never mix into another's while runs take turns on each
// model.
TEST_F(DetectorModels, TwoPagesAtOnceGiveTheirOwnRows) {
  ASSERT_NE(pair, nullptr);
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&, t] {
      // Even t gets a red page, odd t a blue one.
      auto found = detect_text_boxes(*pair, page_of(400, 600, t % 2 ? 0 : 255, 0, t % 2 ? 255 : 0));
      // A failed run is counted as 0, which none of the expected counts is, so a failure shows up
      // as a mismatch.
      counts[t] = found ? found->size() : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts, (std::vector<std::size_t>{5, 4, 5, 4}));
}

TEST(DetectorLoad, RefusesAModelWithAnotherInterface) {
  struct Case {
    fs::path file;
    std::uint32_t side;
    std::string what;
  };
  // Each case fails a different check: an output element type, a missing output, and each real
  // model loaded with the other's side, where the message gives the found shape first.
  const std::vector<Case> cases = {
      {kVariants / "int32-labels.onnx", 1280, "output \"labels\" has element type int32, not int64"},
      {kVariants / "no-scores.onnx", 1280, "output \"scores\" is missing"},
      {kModels / "detector-comic.onnx", 1280, "input \"images\" has shape [1,3,640,640], not [1,3,1280,1280]"},
      {kModels / "detector.onnx", 640, "input \"images\" has shape [1,3,1280,1280], not [1,3,640,640]"},
      {kVariants / "absent.onnx", 1280, "File at `" + (kVariants / "absent.onnx").string() + "` does not exist"},
  };
  // Every message has the same prefix with the path, followed by the specific reason.
  for (const Case& c : cases) {
    auto loaded = load_model(c.file, c.side, kMainThreshold, &main_labels);
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_EQ(loaded.error().to_string(), "failed to load detector " + c.file.string() + ": " + c.what);
  }
  // Bytes that are no model: the runtime's own text.
  test::TempDir dir;
  // Text bytes that no model parser accepts. Only the prefix is fixed; the size check makes sure
  // some runtime text follows it.
  const fs::path junk = dir.path() / "junk.onnx";
  std::ofstream(junk) << "not a model";
  auto loaded = load_model(junk, 1280, kMainThreshold, &main_labels);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().to_string(), StartsWith("failed to load detector " + junk.string() + ": "));
  EXPECT_GT(loaded.error().to_string().size(), ("failed to load detector " + junk.string() + ": ").size());
}

TEST(DetectorLoad, SymbolicSidesPassAndUnequalOutputsGiveTheShortest) {
  auto symbolic = load_model(kVariants / "symbolic-side.onnx", 1280, kMainThreshold, &main_labels);
  ASSERT_TRUE(symbolic) << symbolic.error().to_string();
  // A 100 × 50 red page; with these 1280-side models only the main square is used.
  ModelInputs red = prepare_inputs(page_of(100, 50, 255, 0, 0));
  auto rows = run_model(*symbolic, red.main, red.width, red.height);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(rows->size(), 2u);  // text A and panel B

  // Labels 5, scores 4, boxes 3 whole rows and two values: rows 0-2 are seen, of which A and B stay.
  auto unequal = load_model(kVariants / "unequal-lengths.onnx", 1280, kMainThreshold, &main_labels);
  ASSERT_TRUE(unequal) << unequal.error().to_string();
  auto cut = run_model(*unequal, red.main, red.width, red.height);
  ASSERT_TRUE(cut) << cut.error().to_string();
  // Rows examined are min(5, 4, 3) = 3. Of those, A and B pass, with the panel B second.
  ASSERT_EQ(cut->size(), 2u);
  EXPECT_EQ((*cut)[1].kind, DetectionKind::Panel);
}

TEST(DetectorLoad, ARuntimeErrorEndsTheRunNotTheModel) {
  auto model = load_model(kVariants / "fails-at-run.onnx", 1280, kMainThreshold, &main_labels);
  ASSERT_TRUE(model) << model.error().to_string();
  // The width 3000 is passed to the model as the page size, and this variant fails at run time for
  // it; the error text contains 3000.
  ModelInputs inputs = prepare_inputs(page_of(3000, 2, 0, 0, 0));
  auto failed = run_model(*model, inputs.main, 3000, 2);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().to_string(), HasSubstr("3000"));
  // The runtime error comes back as an error value, not an exception, so the lock is not poisoned.
  EXPECT_THAT(failed.error().to_string(), ::testing::Not(HasSubstr("poisoned")));
  // The page width 2 is a valid index of the model's table: the same model runs again.
  auto again = run_model(*model, inputs.main, 2, 2);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->size(), 1u);
}

TEST(DetectorLoad, APairNeedsBothModels) {
  test::TempDir dir;
  const fs::path main = dir.path() / "any-name.onnx";
  // The main file gets a name other than detector.onnx, to show that the comic model is found by
  // its fixed file name in the same folder.
  fs::copy_file(kModels / "detector.onnx", main);
  auto alone = load_detector_pair(main);
  ASSERT_FALSE(alone);
  const fs::path comic = dir.path() / "detector-comic.onnx";
  // The main model loads and the comic load fails, so the error names the comic path.
  EXPECT_EQ(alone.error().to_string(),
            "failed to load detector " + comic.string() + ": File at `" + comic.string() + "` does not exist");
  fs::copy_file(kModels / "detector-comic.onnx", comic);
  auto both = load_detector_pair(main);
  ASSERT_TRUE(both) << both.error().to_string();
  EXPECT_EQ(both->main.path(), main);
  EXPECT_EQ(both->comic.path(), comic);
}

}  // namespace
}  // namespace lurafe::detector
