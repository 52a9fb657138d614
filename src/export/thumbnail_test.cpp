/*
 * Checks the fit_within arithmetic, then the WebP that spawn_thumbnail_job makes from PNG, JPEG
 * and WebP sources, read back with webpinfo. It also checks that eight large pages thumbnailed at
 * once wait their turn in the decode budget, measured in a child process, and the messages given
 * for an unrecognised format and an empty image.
 */
#include "export/thumbnail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/test_support.h"
#include "codec/codec.h"
#include "runtime/decode_budget.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::output {
namespace {

using ::testing::HasSubstr;

TEST(Thumbnail, FitsTheBoxWithTheAspectKept) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  // ratio = min(360/100, 360/150) = 2.4, so 100 × 150 is enlarged to 240 × 360.
  EXPECT_EQ(fit_within(100, 150, 360), (P{240, 360}));
  EXPECT_EQ(fit_within(2000, 1000, 360), (P{360, 180}));
  EXPECT_EQ(fit_within(360, 360, 360), (P{360, 360}));
  // ratio = 0.036; the height rounds to 0 and is raised to 1.
  EXPECT_EQ(fit_within(10000, 1, 360), (P{360, 1}));  // never below one pixel
  // ratio = 0.36; the width is 3 × 0.36 = 1.08, which rounds to 1.
  EXPECT_EQ(fit_within(3, 1000, 360), (P{1, 360}));
}

TEST(Thumbnail, WebpOfTheFittedSizeForEveryFormat) {
  test::TempDir dir("lurafe-thumb");
  runtime::Runtime rt;
  struct Case {
    std::uint32_t w, h, tw, th;
    codec::Format format;
  };
  for (const Case& c : {Case{100, 150, 240, 360, codec::Format::Png},
                        Case{2000, 1000, 360, 180, codec::Format::Jpeg},
                        Case{2000, 1000, 360, 180, codec::Format::WebP}}) {
    // The source is always drawn as a PNG first; the other formats are made from it with the
    // convert command.
    const std::string src = (dir.path() / "src.png").string();
    codec::Rgb8 img(c.w, c.h, 120);
    test::write_all(src, *codec::encode_png(img, {}));
    const std::string ext = c.format == codec::Format::Jpeg ? "jpg" : c.format == codec::Format::WebP ? "webp" : "png";
    const std::string file = (dir.path() / ("src." + ext)).string();
    if (ext != "png") test::run("convert '" + src + "' '" + file + "'");
    const auto bytes = test::read_all(file);
    // Confirms each case really feeds the format it names to the sniffer.
    ASSERT_EQ(codec::sniff(bytes), c.format);
    auto thumb = runtime::testing::run(rt, spawn_thumbnail_job(Bytes::copy_of(bytes), 360));
    ASSERT_TRUE(thumb) << thumb.error().to_string();
    const auto out = dir.path() / "thumb.webp";
    test::write_all(out, *thumb);
    const std::string info = test::run("webpinfo '" + out.string() + "'");
    EXPECT_THAT(info, HasSubstr("Width: " + std::to_string(c.tw)));
    EXPECT_THAT(info, HasSubstr("Height: " + std::to_string(c.th)));
    // Lossy because the thumbnail is encoded as WebP at quality 80.
    EXPECT_THAT(info, HasSubstr("Format: Lossy"));
  }
}

// Eight thumbnails of 6000 × 6000 pages asked for at once would hold 864 MB of decoded pixels together;
// under a 256 MiB decode budget they take turns. Measured in a child process of its own.
TEST(Thumbnail, ManyLargePagesAtOnceTakeTurnsInTheDecodeBudget) {
  using namespace std::chrono_literals;
  // Runs the EightLargePages test in a separate child process, so the peak memory measured belongs
  // to that test alone.
  const test::ChildRun run = test::run_child_test("ThumbnailChild.EightLargePages", 0, 180s);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  std::printf("eight thumbnails: %.2f s, peak %ld KiB\n", run.seconds, run.peak_kib);
  if (test::kAddressSpaceCaps) {
    // 480 MiB lies well below the 864 MB that the eight decodes would need together.
    EXPECT_LE(run.peak_kib, 480l * 1024);
  }
}

TEST(ThumbnailChild, EightLargePages) {
  // In a normal run this test only skips; the parent test above is what starts it.
  if (!test::in_child_test("ThumbnailChild.EightLargePages")) GTEST_SKIP() << "runs in a child";
  // At 108 MB a page, two decodes fit in 256 MiB at once and the rest must wait.
  ASSERT_TRUE(runtime::DecodeBudget::global().set_total(256ull << 20));
  Bytes png;
  {
    codec::Rgb8 page(6000, 6000, 120);
    png = Bytes::from_vector(*codec::encode_png(page, {codec::PngCompression::Fast, codec::PngRowFilter::None}));
  }
  std::vector<std::thread> askers;
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    // Each thread has its own Runtime, but all of them reserve from the one global budget.
    askers.emplace_back([&, i] {
      runtime::Runtime rt;
      auto thumb = runtime::testing::run(rt, spawn_thumbnail_job(png, 360), std::chrono::seconds(120));
      // ok holds int rather than bool, so each thread writes its own element: the elements of
      // std::vector<bool> share storage.
      ok[i] = thumb && !thumb->empty();
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
  // Once every job is done, every permit has gone back to the budget.
  EXPECT_EQ(runtime::DecodeBudget::global().available(), 256ull << 20);
}

TEST(Thumbnail, Failures) {
  // The text fails sniffing, so the outer message is the one that names a decode failure.
  auto junk = make_thumbnail(Bytes::copy_of(std::string_view("not an image")), 360);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "failed to decode source image");
  // A PNG header with a zero width.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0, 0, 0, 0, 0, 5, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  // A zero dimension is refused as empty rather than as a decode failure.
  auto empty = make_thumbnail(Bytes::copy_of(png), 360);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "source image is empty");
}

}  // namespace
}  // namespace lurafe::output
