/*
 * Tests the export JPEG encoder and the streaming PNG writer against outside tools, which must be
 * installed: python3 with PIL, cjpeg and pngcheck. The JPEG tests check the header layout with a
 * Python script, compare the entropy-coded scan with cjpeg run at matching settings, check that
 * alpha is dropped, and check the wording when a size is refused. The PNG tests feed samples in
 * growing chunks to a collecting sink, then validate the file with pngcheck and decode it with
 * PIL. They also check the size and byte-count errors and how a sink failure is passed on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/test_support.h"
#include "codec/export_jpeg.h"
#include "codec/png.h"

namespace lurafe::codec {
namespace {

// Every sample gets a random byte, alpha included. The top h/2 rows then get an RGB gradient over
// it, with alpha left random. For 17x9 rows 0..3 are smooth; for 1x1 no row is.
Rgba8 noise_rgba(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Rgba8 image(w, h);
  std::mt19937 rng(seed);
  for (auto& s : image.samples()) s = static_cast<std::uint8_t>(rng());
  // Some smooth areas as well, so the coder meets long zero runs.
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = 200;
    }
  return image;
}

// Writes only the first three channels of each pixel, so cjpeg sees the same RGB that the encoder
// keeps once alpha is dropped.
void write_ppm(const std::filesystem::path& path, const Rgba8& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width() << " " << image.height() << "\n255\n";
  for (std::uint32_t y = 0; y < image.height(); ++y)
    for (std::uint32_t x = 0; x < image.width(); ++x) out.write(reinterpret_cast<const char*>(image.pixel(x, y)), 3);
}

// Bytes from the start of scan to the end: the entropy-coded data the header order must not change.
std::vector<std::uint8_t> scan_data(const std::vector<std::uint8_t>& jpeg) {
  // The search starts at 2 to step past SOI, and returns the first FF DA pair with everything
  // after it.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return {jpeg.begin() + static_cast<long>(i), jpeg.end()};
  return {};
}

TEST(ExportJpeg, LayoutTablesAndScanMatchTheReferenceEncoder) {
  test::TempDir dir;
  const std::string script = std::string(LURAFE_SOURCE_DIR) + "/testdata/export/check_jpeg.py";
  // 1x1 is the smallest size. 17x9 and 333x101 are not multiples of 8, so their edge blocks are
  // partial. The seed w*31+h gives each size its own noise, e.g. 17x9 uses 536.
  for (auto [w, h] : {std::pair{1u, 1u}, {17u, 9u}, {64u, 48u}, {333u, 101u}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    const Rgba8 image = noise_rgba(w, h, w * 31 + h);
    auto jpeg = encode_export_jpeg(image);
    ASSERT_TRUE(jpeg) << jpeg.error().to_string();
    // 11 bytes cover SOI, the APP0 marker, its two length bytes and the five-byte identifier, so
    // both memcmp reads stay in bounds.
    ASSERT_GE(jpeg->size(), 11u);
    EXPECT_EQ(0, std::memcmp(jpeg->data(), "\xFF\xD8\xFF\xE0", 4));
    // Offset 6 skips SOI, the APP0 marker and its length field.
    EXPECT_EQ(0, std::memcmp(jpeg->data() + 6, "JFIF", 4));
    const auto path = dir.path() / "page.jpg";
    test::write_all(path, *jpeg);
    EXPECT_EQ(test::run(fmt::format("/usr/bin/python3 {} {} {} {}", script, path.string(), w, h)), "ok\n");

    write_ppm(dir.path() / "page.ppm", image);
    int status = 0;
    // The flags match the encoder's quality and 1x1 sampling. Only the scans are compared, because
    // the encoder moves SOF0 ahead of DQT and its headers differ from cjpeg's.
    test::run(fmt::format("cjpeg -quality 90 -sample 1x1 -baseline -outfile {} {}", (dir.path() / "ref.jpg").string(),
                          (dir.path() / "page.ppm").string()),
              &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(scan_data(*jpeg), scan_data(test::read_all(dir.path() / "ref.jpg")));
  }
}

TEST(ExportJpeg, AlphaIsDroppedNotComposited) {
  Rgba8 rgba = noise_rgba(20, 12, 7);
  Rgb8 rgb(20, 12);
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      std::memcpy(rgb.pixel(x, y), rgba.pixel(x, y), 3);
      // rgb was copied before alpha is overwritten. Alpha alternates 0 and 255 by column, so
      // compositing would change every other column.
      rgba.pixel(x, y)[3] = static_cast<std::uint8_t>(x % 2 ? 0 : 255);
    }
  EXPECT_EQ(*encode_export_jpeg(rgba), *encode_export_jpeg(rgb));
}

TEST(ExportJpeg, SizesOutsideTheFormatAreRefusedWithBothSides) {
  const std::string tail = "to encode as JPEG: width and height must be >= 1 and <= 65535";
  // Zero on either side, one past 65535, and a height well past it.
  for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {65536u, 1u}, {1u, 70000u}}) {
    auto r = encode_export_jpeg(Rgb8(w, h));
    ASSERT_FALSE(r);
    const std::string m = r.error().to_string();
    EXPECT_NE(m.find(fmt::format("{} x {}", w, h)), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with(tail)) << m;
  }
}

// The sink captures this, so a Collected must outlive any writer built on its sink and must not be
// moved while that writer is in use.
struct Collected {
  std::vector<std::uint8_t> bytes;
  PngSink sink() {
    return [this](std::span<const std::uint8_t> b) -> Result<void, Error> {
      bytes.insert(bytes.end(), b.begin(), b.end());
      return {};
    };
  }
};

TEST(PngStream, RowsInAnySplitGiveAPlainPngOfThePixels) {
  test::TempDir dir;
  const Rgba8 image = noise_rgba(37, 23, 3);
  for (int level : {1, 6}) {
    Collected out;
    auto writer = PngStreamWriter::create(37, 23, level, out.sink());
    ASSERT_TRUE(writer) << writer.error().to_string();
    // The header is out before any row exists.
    EXPECT_GE(out.bytes.size(), 33u);
    auto s = image.samples();
    std::size_t pos = 0, step = 1;
    while (pos < s.size()) {
      const std::size_t n = std::min(step, s.size() - pos);
      ASSERT_TRUE((*writer)->write(s.subspan(pos, n)));
      pos += n;
      // Chunk sizes run 1, 4, 13, 40, 121, 364, 1093 and then the remaining 1768 of 3404 bytes, so
      // writes start and end inside rows of 148 bytes.
      step = step * 3 + 1;
    }
    ASSERT_TRUE((*writer)->finish());
    const auto path = dir.path() / "tall.png";
    test::write_all(path, out.bytes);
    int status = 0;
    const std::string check = test::run("pngcheck -v " + path.string(), &status);
    EXPECT_EQ(status, 0) << check;
    // None of these ancillary chunks may appear in the pngcheck listing.
    for (const char* chunk : {"gAMA", "sRGB", "tEXt", "pHYs", "iCCP", "tIME"})
      EXPECT_EQ(check.find(chunk), std::string::npos) << check;
    EXPECT_NE(check.find("IHDR"), std::string::npos);
    // The pixels read back by an independent decoder.
    const std::string py = fmt::format(
        "/usr/bin/python3 -c \"from PIL import Image; import sys; im=Image.open('{}'); "
        "print(im.mode, im.size); sys.stdout.buffer.write(im.tobytes())\"",
        path.string());
    const std::string got = test::run(py);
    const std::string head = "RGBA (37, 23)\n";
    ASSERT_TRUE(got.starts_with(head)) << got.substr(0, 40);
    // The bytes after the mode line are compared with the source samples, alpha included.
    EXPECT_EQ(0, std::memcmp(got.data() + head.size(), image.data(), s.size()));
  }
}

TEST(PngStream, SizesAndByteCountsAreChecked) {
  Collected out;
  EXPECT_EQ(PngStreamWriter::create(0, 5, 1, out.sink()).error().to_string(), "Zero width not allowed");
  EXPECT_EQ(PngStreamWriter::create(5, 0, 1, out.sink()).error().to_string(), "Zero height not allowed");

  auto writer = PngStreamWriter::create(10, 3, 1, out.sink());
  ASSERT_TRUE(writer);
  // A width of 10 at four bytes per pixel makes 40 bytes per row.
  std::vector<std::uint8_t> row(40, 9);
  ASSERT_TRUE((*writer)->write(row));
  ASSERT_TRUE((*writer)->write(row));
  // After two of three rows, finish fails and reports the one row still owed, and the writer stays
  // usable.
  EXPECT_EQ((*writer)->finish().error().to_string(), "there are still 40 bytes to be written");
  std::vector<std::uint8_t> two_rows(80, 1);
  // 80 bytes exceed the 40 still expected, so the write is refused; the following single row is
  // then accepted.
  EXPECT_FALSE((*writer)->write(two_rows));
  ASSERT_TRUE((*writer)->write(row));
  EXPECT_TRUE((*writer)->finish());
}

TEST(PngStream, ASinkFailureEndsTheStreamWithItsError) {
  std::size_t taken = 0;
  PngSink failing = [&](std::span<const std::uint8_t> b) -> Result<void, Error> {
    taken += b.size();
    if (taken > 1000) return unexpected(Error("disk full"));
    return {};
  };
  // Level 0 passes the data uncompressed. 160000 bytes of random rows then reach the sink, far
  // past its limit of 1000.
  auto writer = PngStreamWriter::create(200, 200, 0, failing);
  ASSERT_TRUE(writer);
  std::mt19937 rng(1);
  std::vector<std::uint8_t> row(800);
  Result<void, Error> r;
  for (int y = 0; y < 200 && r; ++y) {
    for (auto& b : row) b = static_cast<std::uint8_t>(rng());
    r = (*writer)->write(row);
  }
  // If every write succeeded, the failure has to come out of finish.
  if (r) r = (*writer)->finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "disk full");
  // Once the stream has failed, a later finish keeps failing.
  EXPECT_FALSE((*writer)->finish());
}

}  // namespace
}  // namespace lurafe::codec
