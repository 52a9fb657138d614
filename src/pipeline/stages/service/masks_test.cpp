/*
 * Checks paint_masks pixel by pixel against a Python reference over random boxes, including NaN,
 * infinite and far-off coordinates. It then checks page_masks through a scene: none when nothing
 * hides, mask boxes grown to whole pixels and clipped, and on a blocked page only reader-drawn
 * text regions kept, with masks still painted inside them.
 */
#include "pipeline/stages/service/masks.h"

#include <random>

#include "pipeline/stages/service/service_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using testing::add_region;
using testing::block_page;

// A JSON number as Python reads it (NaN and infinities included).
std::string number(double v) {
  // Python's json module accepts the NaN, Infinity and -Infinity tokens, so these odd values reach
  // the reference as they are.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  // fmt's plain "{}" prints the shortest form that reads back to the same double, so the reference
  // sees exactly the coordinates paint_masks got.
  return fmt::format("{}", v);
}

std::string boxes_json(const std::vector<scene::MaskBox>& boxes) {
  std::string s = "[";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto& b = boxes[i];
    // Each box is written as [left, top, right, bottom], in MaskBox field order.
    s += fmt::format("{}[{},{},{},{}]", i ? "," : "", number(b.min_x), number(b.min_y), number(b.max_x),
                     number(b.max_y));
  }
  return s + "]";
}

// "1" where paint_masks painted white, "0" where it kept the pixel.
std::string painted(std::uint32_t w, std::uint32_t h, const std::vector<scene::MaskBox>& masks, bool blocked,
                    const std::vector<scene::MaskBox>& open) {
  page::Rgba8 image(w, h);
  // The bytes cycle through 10 to 13, so no pixel starts with all four channels at 255. Any pixel
  // that ends fully 255 was painted.
  for (std::size_t i = 0; i < image.vector().size(); ++i) image.vector()[i] = static_cast<std::uint8_t>(10 + i % 4);
  paint_masks(image, masks, blocked, open);
  std::string out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      // The output is row-major with one character per pixel, so it is w * h characters long.
      out += p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255 ? '1' : '0';
    }
  return out;
}

// Against the pixel-by-pixel reference, over random boxes with fractions, far edges, NaN and infinities.
TEST(Masks, PaintingMatchesTheReference) {
  // A fixed seed makes every run draw the same boxes, so a failure can be reproduced.
  std::mt19937 rng(7);
  const double odd[] = {std::nan(""), INFINITY, -INFINITY, -5.5, 1e12, 0.0, 47.0};
  auto coordinate = [&](double limit) {
    const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    // About one coordinate in ten comes from the odd list. The rest are uniform from -10 to limit
    // + 10, so boxes reach past both image edges.
    if (pick == 0) return odd[std::uniform_int_distribution<int>(0, 6)(rng)];
    return std::uniform_real_distribution<double>(-10, limit + 10)(rng);
  };
  const std::uint32_t w = 47, h = 31;
  for (int round = 0; round < 12; ++round) {
    std::vector<scene::MaskBox> masks, open;
    // Both counts may be zero, which covers an empty masks span and a blocked page with no open
    // box.
    const int nm = std::uniform_int_distribution<int>(0, 4)(rng), no = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < nm; ++i) masks.push_back({coordinate(w), coordinate(h), coordinate(w), coordinate(h)});
    for (int i = 0; i < no; ++i) open.push_back({coordinate(w), coordinate(h), coordinate(w), coordinate(h)});
    // Rounds 0, 3, 6 and 9 are unblocked, so 4 of the 12 rounds test masks alone.
    const bool blocked = round % 3 != 0;
    const std::string input = fmt::format(R"({{"width":{},"height":{},"blocked":{},"open":{},"masks":{}}})", w, h,
                                          blocked ? "true" : "false", boxes_json(open), boxes_json(masks));
    const std::string expected =
        testing::run_python(testing::source_dir() / "testdata/service/masks_reference.py", input);
    // The JSON input is printed on mismatch so the failing case can be rerun through the
    // reference.
    EXPECT_EQ(painted(w, h, masks, blocked, open), expected) << input;
  }
}

struct MasksOnScene : ::testing::Test {
  stages::testing::SceneFixture scene;
  // A 40 × 30 grey page of value 100, so any painted pixel stands out as 255.
  page::DecodedImage image = page::Gray8(40, 30, 100);

  // Whether there is anything to hide.
  bool hides() {
    auto r = page_masks(*scene.snapshot(), scene.page, image);
    // A scene read error fails the test here. The return value only tells whether there is a
    // masking.
    EXPECT_TRUE(r) << r.error().to_string();
    return r && r->has_value();
  }
  page::Rgba8 masked() {
    auto r = page_masks(*scene.snapshot(), scene.page, image);
    EXPECT_TRUE(r && r->has_value());
    // An empty image is returned on failure so that the caller's own checks fail instead of
    // reading from none.
    if (!r || !r->has_value()) return page::Rgba8();
    return std::move(**r);
  }
  static bool white(const page::Rgba8& m, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = m.pixel(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
  }
  static std::size_t whites(const page::Rgba8& m) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < m.height(); ++y)
      for (std::uint32_t x = 0; x < m.width(); ++x) n += white(m, x, y);
    return n;
  }
};

TEST_F(MasksOnScene, NothingToHideGivesNone) {
  // A reader text region on a page that is not blocked and has no mask hides nothing, so the
  // result is none.
  add_region(scene, scene::region_kinds::kText, 1, 1, 5, 5);
  EXPECT_FALSE(hides());
}

TEST_F(MasksOnScene, MaskBoxesGrowOutwardToWholePixels) {
  add_region(scene, scene::region_kinds::kMask, 10.2, 10.2, 10.5, 10.5);  // 10.2 .. 20.7
  add_region(scene, scene::region_kinds::kMask, 35, 25, 100, 100);       // past the far edges: clipped
  // It spans -50 to -40, so both edges become 0 and the box is skipped.
  add_region(scene, scene::region_kinds::kMask, -50, -50, 10, 10);       // wholly before the image
  const page::Rgba8 m = masked();
  ASSERT_EQ(m.width(), 40u);
  EXPECT_EQ(m.height(), 30u);
  EXPECT_TRUE(white(m, 10, 10));
  EXPECT_TRUE(white(m, 20, 20));
  EXPECT_FALSE(white(m, 21, 20));
  EXPECT_FALSE(white(m, 9, 10));
  // 11 × 11 from the first box plus 5 × 5 from the clipped second (columns 35 to 39, rows 25 to
  // 29), which is 146.
  EXPECT_EQ(whites(m), 11u * 11 + 5u * 5);
  // A grey input comes out with its value in every colour channel and alpha 255.
  EXPECT_EQ(m.at(0, 0, 0), 100);  // grey spread, opaque
  EXPECT_EQ(m.at(0, 0, 3), 255);
}

TEST_F(MasksOnScene, BlockedPagesShowOnlyTheReadersTextRegions) {
  block_page(scene);
  EXPECT_EQ(whites(masked()), 40u * 30);  // no reader-made text region: all white

  auto stamp = ProducerStamp::create(scene::producers::kDetection, "lurafe");
  ASSERT_TRUE(stamp);
  const EntityId detected = add_region(scene, scene::region_kinds::kText, 0, 0, 40, 30, *stamp);
  EXPECT_FALSE(*is_user_text_region(*scene.snapshot(), detected));
  // The region covers the whole page, but it carries a producer stamp, so it opens nothing.
  EXPECT_EQ(whites(masked()), 40u * 30);  // a producer's region opens nothing

  const EntityId drawn = add_region(scene, scene::region_kinds::kText, 5, 5, 10, 10);  // 5 .. 15
  EXPECT_TRUE(*is_user_text_region(*scene.snapshot(), drawn));
  add_region(scene, scene::region_kinds::kMask, 7, 7, 1, 1);
  const page::Rgba8 m = masked();
  ASSERT_EQ(m.width(), 40u);
  EXPECT_FALSE(white(m, 5, 5));   // x = left keeps its colour
  EXPECT_TRUE(white(m, 15, 5));   // x = right is painted
  EXPECT_TRUE(white(m, 7, 7));    // a mask inside the reader's region still hides
  // The open region keeps 10 × 10 = 100 pixels, and the 1 × 1 mask at 7, 7 whitens one of them
  // again, so 1200 - 100 + 1 are white.
  EXPECT_EQ(whites(m), 40u * 30 - 100 + 1);
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
