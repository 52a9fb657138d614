/*
 * Tests WebtoonOutput and write_page_files against real files in a temporary folder. PNGs are read
 * back through Python's PIL and pngcheck, and archive names through unzip. The tall-image cases
 * cover centring, white margins, transparency and publishing only at finish; the slice cases cover
 * cutting across pages, names and a failed export; the page-file cases cover numbered, single and
 * CBZ output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/test_support.h"
#include "export/page_files.h"
#include "export/webtoon_output.h"

namespace lurafe::output {
namespace {

namespace fs = std::filesystem;

codec::Rgba8 page(std::uint32_t w, std::uint32_t h, std::uint8_t tag) {
  // Channels are tag, row and column (each wrapping past 255), with alpha 0 in column 0 and 200
  // elsewhere, so every pixel shows where it came from.
  codec::Rgba8 p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = p.pixel(x, y);
      px[0] = tag;
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = static_cast<std::uint8_t>(x);
      px[3] = static_cast<std::uint8_t>(x == 0 ? 0 : 200);  // transparency kept
    }
  return p;
}

// Pixels of a PNG as decoded by PIL: "W H" then RGBA bytes.
std::pair<std::string, std::string> read_png(const fs::path& path) {
  const std::string out = test::run(fmt::format(
      "/usr/bin/python3 -c \"from PIL import Image; import sys; im=Image.open('{}'); "
      "print(im.mode, im.size[0], im.size[1]); sys.stdout.buffer.write(im.tobytes())\"",
      path.string()));
  // Splits only at the first newline, since the pixel bytes after it may contain newlines.
  const auto nl = out.find('\n');
  return {out.substr(0, nl), out.substr(nl + 1)};
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(WebtoonOutput, NarrowPagesAreCentredBetweenWhiteMarginsInTheTallImage) {
  test::TempDir dir;
  const fs::path path = dir.path() / "Vol.png";
  // An old file of that name must survive untouched until finish.
  test::write_all(path, {1, 2, 3});
  // Two pages of 3 and 2 rows give a strip 5 rows tall.
  const std::uint32_t heights[] = {3, 2};
  const auto h = strip_height(heights);
  ASSERT_TRUE(h);
  auto out = WebtoonOutput::long_image(path, 10, *h);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->write_page(page(7, 3, 1), 10));
  ASSERT_TRUE(out->write_page(page(10, 2, 2), 10));
  // Nothing is published before the stream is complete.
  EXPECT_EQ(test::read_all(path), (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(out->finish());
  // Only the published file is left, with no temporary file beside it.
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"Vol.png"});
  int status = 0;
  test::run("pngcheck -q " + path.string(), &status);
  EXPECT_EQ(status, 0);
  auto [head, px] = read_png(path);
  EXPECT_EQ(head, "RGBA 10 5");
  // 10 × 5 pixels × 4 bytes = 200.
  ASSERT_EQ(px.size(), 200u);
  auto at = [&](int x, int y) { return std::string(px.substr((y * 10 + x) * 4, 4)); };
  EXPECT_EQ(at(0, 0), "\xff\xff\xff\xff");                 // 1 pixel left margin
  EXPECT_EQ(at(1, 0), std::string("\x01\x00\x00\x00", 4));  // page column 0, transparent
  // Column 7 of the strip is page column 6 in row 1: tag 1, y 1, x 6 and alpha 200 (0xc8).
  EXPECT_EQ(at(7, 1), std::string("\x01\x01\x06\xc8", 4));
  EXPECT_EQ(at(8, 2), "\xff\xff\xff\xff");                 // 2 pixels right margin
  EXPECT_EQ(at(9, 2), "\xff\xff\xff\xff");
  // Row 3 is row 0 of the second, full-width page, so it has no margin and its column 0 is
  // transparent.
  EXPECT_EQ(at(0, 3), std::string("\x02\x00\x00\x00", 4));
}

TEST(WebtoonOutput, TooFewRowsOrATallStripAreRefusedAndLeaveNoFile) {
  test::TempDir dir;
  const fs::path path = dir.path() / "Vol.png";
  {
    auto out = WebtoonOutput::long_image(path, 4, 3);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write_page(page(4, 2, 1), 4));
    // One row of 4 pixels × 4 bytes is missing, which gives the 16 bytes.
    EXPECT_EQ(out->finish().error().to_string(), "there are still 16 bytes to be written");
  }
  // The writer, dropped after its failed finish, leaves nothing behind.
  EXPECT_TRUE(listing(dir.path()).empty());
  const std::uint32_t tall[] = {2000000000u, 2000000000u, 2000000000u};
  EXPECT_FALSE(strip_height(tall));
  const std::uint32_t limit[] = {2147483647u};
  EXPECT_TRUE(strip_height(limit));
  EXPECT_EQ(WebtoonOutput::long_image(path, 0, 5).error().to_string(), "Zero width not allowed");
  EXPECT_EQ(WebtoonOutput::long_image(path, 5, 0).error().to_string(), "Zero height not allowed");
  EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(WebtoonOutput, SlicesAreCutByRecordedHeightsAcrossPagesUnderDistinctNames) {
  test::TempDir dir;
  test::write_all(dir.path() / "ep1.png", {9});
  // Slices of 3, 4 and 1 rows, 2 pixels wide. The first page of 5 rows fills slice 1 and two rows
  // of slice 2; the second page of 3 rows completes slice 2 and fills slice 3.
  auto out = WebtoonOutput::slices(dir.path(), {{"ep1.jpg", 3}, {"ep1.webp", 4}, {"..", 1}}, 2);
  ASSERT_TRUE(out.write_page(page(2, 5, 1), 2));
  // The first slice is written once its rows are complete, unnamed until the end: the old file of its
  // name stays as it was, and nothing else is in the folder. The second spans two pages.
  EXPECT_EQ(out.written().size(), 1u);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"ep1.png"}));
  EXPECT_EQ(test::read_all(dir.path() / "ep1.png"), (std::vector<std::uint8_t>{9}));
  ASSERT_TRUE(out.write_page(page(2, 3, 2), 2));
  ASSERT_TRUE(out.finish());
  // The first slice takes "ep1.png" and replaces the old file. The second, with the same stem,
  // becomes "ep1 (2).png", and ".." is named "slice-3.png" by its position.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"ep1.png", "ep1 (2).png", "slice-3.png"}));
  auto [h1, p1] = read_png(dir.path() / "ep1.png");
  EXPECT_EQ(h1, "RGBA 2 3");
  auto [h2, p2] = read_png(dir.path() / "ep1 (2).png");
  EXPECT_EQ(h2, "RGBA 2 4");
  // Byte 0 of slice 2 is page 1, row 3: tag 1, with y = 3 at byte 1.
  EXPECT_EQ(p2[0], '\x01');       // rows 3, 4 of page 1
  EXPECT_EQ(p2[1], '\x03');
  // Byte 16 starts row 2 of the slice (2 pixels × 4 bytes × 2 rows), which is row 0 of page 2.
  EXPECT_EQ(p2[2 * 2 * 4], '\x02');  // then page 2
  auto [h3, p3] = read_png(dir.path() / "slice-3.png");
  EXPECT_EQ(h3, "RGBA 2 1");

  // Six rows are needed but only four arrive.
  auto short_out = WebtoonOutput::slices(dir.path(), {{"a.jpg", 3}, {"b.jpg", 3}}, 2);
  ASSERT_TRUE(short_out.write_page(page(2, 4, 1), 2));
  EXPECT_EQ(short_out.finish().error().to_string(), "the pages did not fill the slices");
  EXPECT_FALSE(fs::exists(dir.path() / "a.png")) << "a failed export names none of its slices";
  EXPECT_FALSE(fs::exists(dir.path() / "b.png"));
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"ep1.png", "ep1 (2).png", "slice-3.png"}));
}

TEST(PageFiles, OneFileNumberedFilesAndTheArchive) {
  test::TempDir dir;
  PageFilesInput in;
  // Each file is prefixed with its 4-digit position, so the repeated stem "a" cannot clash; the
  // old 0001_a.psd is replaced.
  in.files = {{1, 2, 3}, {4, 5}, {6}};
  in.stems = {"a", "b", "a"};
  in.extension = "psd";
  in.format = ExportFormat::Psd;
  in.path = dir.path();
  test::write_all(dir.path() / "0001_a.psd", {0});
  ASSERT_TRUE(write_page_files(in));
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"0001_a.psd", "0002_b.psd", "0003_a.psd"}));
  EXPECT_EQ(test::read_all(dir.path() / "0001_a.psd"), (std::vector<std::uint8_t>{1, 2, 3}));

  PageFilesInput one;
  one.path = dir.path() / "chosen.name";
  one.files = {{7, 7}};
  one.stems = {"x"};
  // With a single-page stem and one file, the bytes go to the path exactly as given.
  one.single_page_stem = "x";
  one.extension = "png";
  ASSERT_TRUE(write_page_files(one));
  EXPECT_EQ(test::read_all(one.path), (std::vector<std::uint8_t>{7, 7}));
  one.files.clear();
  EXPECT_EQ(write_page_files(one).error().to_string(), "the page was not rendered");

  PageFilesInput cbz;
  // A relative name with no parent folder is refused.
  cbz.path = "Vol.cbz";
  cbz.format = ExportFormat::Cbz;
  EXPECT_EQ(write_page_files(cbz).error().to_string(), "archive path has no parent");
  cbz.path = dir.path() / "Vol.cbz";
  cbz.files = {{1}, {2}};
  // Duplicate stems are kept apart inside the archive by the same numbering.
  cbz.stems = {"001", "001"};
  cbz.single_page_stem = std::nullopt;
  ASSERT_TRUE(write_page_files(cbz));
  const std::string names = test::run("unzip -Z1 '" + cbz.path.string() + "'");
  EXPECT_EQ(names, "0001_001.png\n0002_001.png\n");
}

}  // namespace
}  // namespace lurafe::output
