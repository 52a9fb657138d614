/*
 * Tests the detector-pair cell and strip detection against the model files in the models folder
 * under the binary directory. Each context is built over a gateway that is never contacted, and
 * only its detector path changes. The tests check that a missing comic model file fails the same
 * way on every call until it appears. They also check that concurrent first calls share one pair,
 * and that strip detection returns only text boxes in the expected order.
 */
#include "cloud/strip_detection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/test_support.h"
#include "cloud/context.h"

namespace lurafe::cloud {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = fs::path(LURAFE_BINARY_DIR) / "models";

// Gives a context whose gateway is never contacted, so only the detector path differs between
// tests.
std::shared_ptr<LurafeContext> context_with(fs::path detector_path) {
  GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";  // nothing is sent in these tests
  auto gateway = Gateway::create("0.0.0-test", options);
  if (!gateway) ADD_FAILURE() << gateway.error().to_string();
  return std::make_shared<LurafeContext>(std::move(gateway).value(), std::move(detector_path));
}

// Sets each third byte to 255, starting at the first byte, and leaves every other byte as the
// image was built.
codec::Rgb8 red_page(std::uint32_t w, std::uint32_t h) {
  codec::Rgb8 image(w, h);
  for (std::size_t i = 0; i < image.vector().size(); i += 3) image.vector()[i] = 255;
  return image;
}

TEST(DetectorPairCell, AFailedLoadIsReportedAndTriedAgainNextCall) {
  test::TempDir dir;
  const fs::path main = dir.path() / "detector.onnx";
  const fs::path comic = dir.path() / "detector-comic.onnx";
  fs::copy_file(kModels / "detector.onnx", main);
  auto context = context_with(main);
  EXPECT_EQ(context->detector_path(), main);

  // The context's message, the model's load message and the file check, joined by ": ".
  const std::string want = "failed to load the detector at " + main.string() + ": failed to load detector " +
                           comic.string() + ": File at `" + comic.string() + "` does not exist";
  // Two rounds show that a failed load is not cached: the direct call and strip detection report
  // the same joined message each time, and the error keeps two messages.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto missing = context->detector_pair();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), want) << attempt;
    EXPECT_EQ(missing.error().messages().size(), 2u);
    auto strip = detect_strip_text_boxes(*context, red_page(40, 40));
    ASSERT_FALSE(strip);
    EXPECT_EQ(strip.error().to_string(), want);
  }

  // Once the file is there the next call loads, and every later call keeps that pair.
  fs::copy_file(kModels / "detector-comic.onnx", comic);
  auto first = context->detector_pair();
  ASSERT_TRUE(first) << first.error().to_string();
  // Removing the comic file after the first success changes nothing: the second call returns the
  // stored pair, the same object.
  fs::remove(comic);
  auto second = context->detector_pair();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(first->get(), second->get());
}

// Three threads race on the first call, and each records the pair pointer it got; all must equal
// the first thread's non-null pointer.
TEST(DetectorPairCell, FirstUsesAtOnceAllKeepOnePair) {
  auto context = context_with(kModels / "detector.onnx");
  std::vector<const detector::DetectorPair*> seen(3, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      auto pair = context->detector_pair();
      if (pair) seen[i] = pair->get();
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

TEST(StripDetection, TextBoxesOnlyMainFirst) {
  // A red 3000 × 1000 strip window: main text A, then the comic rows C, D, F the merge keeps; main panel
  // B is left out.
  auto context = context_with(kModels / "detector.onnx");
  auto boxes = detect_strip_text_boxes(*context, red_page(3000, 1000));
  ASSERT_TRUE(boxes) << boxes.error().to_string();
  // Each expected coordinate is a fraction scaled by the window size, so the first box's first
  // coordinate is 0.10 × 3000 = 300.
  const float w = 3000, h = 1000;
  const std::vector<detector::Box> want{
      {0.10f * w, 0.10f * h, 0.30f * w, 0.20f * h},
      {0.05f * w, 0.60f * h, 0.15f * w, 0.70f * h},
      {0.60f * w, 0.60f * h, 0.70f * w, 0.70f * h},
      {0.30f * w, 0.10f * h, 0.40f * w, 0.20f * h},
  };
  EXPECT_EQ(*boxes, want);
}

}  // namespace
}  // namespace lurafe::cloud
