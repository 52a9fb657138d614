/*
 * Tests the JPEG encoder by checking its output from the outside and by decoding it again. The
 * ImageMagick identify command reads the quality, size, colour space and chroma sampling from a
 * temporary file. A marker scan checks which segments come before the scan data. The RGB case is
 * decoded and compared with its source pixels. Greyscale, empty and oversized inputs are also
 * checked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codec/codec.h"

namespace lurafe::codec {
namespace {

// Writes the bytes to a temporary file named after the process id and runs identify with the given
// format. Standard error is merged into the output, so a failure shows up as a mismatching string.
// The result is empty when popen fails.
std::string identify(const std::vector<std::uint8_t>& bytes, const std::string& format) {
  const auto path = std::filesystem::temp_directory_path() / ("lurafe-jpeg-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  std::string out;
  if (FILE* p = ::popen(("identify -format '" + format + "' '" + path.string() + "' 2>&1").c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

// The markers between SOI and SOS: only the JFIF header, tables and the frame.
std::vector<int> markers(const std::vector<std::uint8_t>& b) {
  std::vector<int> out;
  // Starts after the two SOI bytes. Each segment's big-endian length includes its own two length
  // bytes. For example, FF E0 00 10 at offset 2 moves i to 2 + 2 + 16 = 20.
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const int m = b[i + 1];
    out.push_back(m);
    // SOS is recorded and then the walk stops, since entropy-coded data follows it.
    if (m == 0xDA) break;
    i += 2 + (std::size_t{b[i + 2]} << 8 | b[i + 3]);
  }
  return out;
}

Rgb8 gradient(std::uint32_t w, std::uint32_t h) {
  Rgb8 img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // For 64×48, x·4 reaches at most 252 and y·5 at most 235, so neither channel wraps within
      // the test image.
      img.at(x, y, 0) = static_cast<std::uint8_t>(x * 4);
      img.at(x, y, 1) = static_cast<std::uint8_t>(y * 5);
      img.at(x, y, 2) = 128;
    }
  return img;
}

TEST(JpegEncode, QualitySizeSubsamplingAndNoMetadata) {
  const Rgb8 img = gradient(64, 48);
  auto jpeg = encode_jpeg(img, 75);
  ASSERT_TRUE(jpeg) << jpeg.error().to_string();
  EXPECT_EQ(identify(*jpeg, "%Q %wx%h %[colorspace]"), "75 64x48 sRGB");
  // 2x2,1x1,1x1 is 4:2:0: the luma is sampled at twice the chroma resolution on both axes.
  EXPECT_EQ(identify(*jpeg, "%[jpeg:sampling-factor]"), "2x2,1x1,1x1");
  for (int m : markers(*jpeg)) EXPECT_TRUE(m == 0xE0 || m == 0xDB || m == 0xC0 || m == 0xC4 || m == 0xDA) << m;

  auto back = decode(*jpeg);
  ASSERT_TRUE(back);
  const Rgb8 rgb = to_rgb8(*back);
  ASSERT_EQ(rgb.width(), 64u);
  int worst = 0;
  for (std::size_t i = 0; i < rgb.vector().size(); ++i)
    worst = std::max(worst, std::abs(int(rgb.vector()[i]) - int(img.vector()[i])));
  // The tolerance covers quantisation at quality 75 and chroma subsampling across the whole
  // gradient.
  EXPECT_LT(worst, 24);

  auto grey = encode_jpeg(Gray8(9, 7, 77), 92);
  ASSERT_TRUE(grey);
  EXPECT_EQ(identify(*grey, "%Q %wx%h %[colorspace]"), "92 9x7 Gray");
  EXPECT_FALSE(encode_jpeg(Rgb8(), 75));
  // 70000 is above the encoder's 65535 limit on either side.
  EXPECT_FALSE(encode_jpeg(Gray8(70000, 1), 75));
}

}  // namespace
}  // namespace lurafe::codec
