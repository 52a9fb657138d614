/*
 * Checks the codec against outside tools. A Python script writes sample images along with Pillow's
 * RGBA decodings of them, and ImageMagick's identify gives the sizes that probe must match.
 * webpinfo, pngcheck and a small zlib script read the encoder output. Hand-built PNG and JPEG
 * headers drive the budget and damaged-header cases, and baseline.jpg tests reduced JPEG decoding.
 * Tests that need samples go through samples(), which makes them once per process.
 */
#include "page/codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/test_support.h"

namespace lurafe::page::codec {
namespace {

namespace fs = std::filesystem;

// Samples written by Pillow (and one by ImageMagick), each with Pillow's RGBA decoding beside it.
const fs::path& samples() {
  // Both statics are set up once per process, so the script runs only on the first call and every
  // later test reuses its directory.
  static test::TempDir dir("lurafe-codec");
  static bool made = [] {
    int status = 0;
    test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/testdata/page/codec/samples.py '" +
                  dir.path().string() + "'",
              &status);
    return status == 0;
  }();
  // This check runs on every call, so each test that uses the samples fails if the script did.
  EXPECT_TRUE(made);
  return dir.path();
}

// Only these five extensions give a format. The .rgba references and any other file give none, and
// the loop below skips them.
std::optional<Format> format_of(const fs::path& p) {
  static const std::map<std::string, Format> by_ext = {
      {".png", Format::Png}, {".jpg", Format::Jpeg}, {".gif", Format::Gif}, {".webp", Format::WebP},
      {".tif", Format::Tiff}};
  auto it = by_ext.find(p.extension().string());
  if (it == by_ext.end()) return std::nullopt;
  return it->second;
}

TEST(Codec, ProbedSizesEqualIdentifyAndDecodingMatchesPillow) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(samples())) {
    const fs::path path = entry.path();
    const auto expected = format_of(path);
    if (!expected) continue;
    SCOPED_TRACE(path.filename().string());
    const auto bytes = test::read_all(path);
    ASSERT_EQ(sniff(bytes), expected);

    // The [0] suffix asks identify for the first frame only, which matches decode reading only a
    // GIF's first frame.
    const std::string identify = test::run("identify -format '%w %h' '" + path.string() + "[0]'");
    auto info = probe(bytes, *expected);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(identify, std::to_string(info->width) + " " + std::to_string(info->height));

    auto image = decode(bytes);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image_width(*image), info->width);
    EXPECT_EQ(image_height(*image), info->height);
    // Each raster type carries its channel count as kChannels, so visiting the variant reads it
    // whichever alternative decode chose.
    const std::uint32_t channels = std::visit([](const auto& r) { return r.kChannels; }, *image);
    EXPECT_EQ(channels, info->channels);
    ++checked;

    const fs::path reference = path.string() + ".rgba";
    // gray16.png keeps its size and channel checks but is not compared byte for byte with its
    // reference.
    if (!fs::exists(reference) || path.filename() == "gray16.png") continue;
    const auto want = test::read_all(reference);
    const Rgba8 got = to_rgba8(*image);
    ASSERT_EQ(got.vector().size(), want.size());
    // JPEG files and files named lossy may differ from Pillow by at most 2 per sample; everything
    // else must match exactly.
    const bool lossy = *expected == Format::Jpeg || path.filename().string().find("lossy") != std::string::npos;
    int worst = 0;
    // i | 3 sets the low two bits, giving the alpha byte of the four-byte RGBA pixel that holds
    // sample i; for example i = 9 gives 11.
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Fully transparent pixels may carry any colour.
      if (want[i | 3] == 0 && got.vector()[i | 3] == 0) continue;
      // libtiff premultiplies, so colour under partial alpha comes back within rounding only.
      if (*expected == Format::Tiff && (i & 3) != 3 && want[i | 3] != 255) continue;
      worst = std::max(worst, std::abs(int{got.vector()[i]} - int{want[i]}));
    }
    EXPECT_LE(worst, lossy ? 2 : 0);
  }
  // Guards against a sample set so small, or so misnamed, that the loop above proves little.
  EXPECT_GE(checked, 20);
}

// A PNG signature and header chunk (the checksum is not looked at before the pixels).
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Width and height each go in as four bytes, most significant first. The rest of the header and
  // its checksum are left zero.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  b.insert(b.end(), {depth, type, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

TEST(Codec, TheDecodedSizeBudgetIsCheckedFromTheHeader) {
  // 16384 × 8192 RGBA is exactly the budget; one more row is too much.
  auto at_limit = probe(png_header(16384, 8192, 8, 6), Format::Png);
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  EXPECT_EQ(at_limit->decoded_bytes(), kMaxDecodedBytes);
  auto over = probe(png_header(16384, 8193, 8, 6), Format::Png);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().to_string().find("more than the 536870912 allowed"), std::string::npos);
  // Decoding refuses before it allocates.
  EXPECT_FALSE(decode(png_header(60000, 60000, 8, 6)));
  // The budget is the caller's to lower.
  EXPECT_FALSE(probe(png_header(100, 100, 8, 2), Format::Png, 100 * 100 * 3 - 1));
  // Colour type 2 is RGB with three channels, so 100 × 100 needs 30 000 bytes: a budget one less
  // refuses it, and an equal budget passes.
  EXPECT_TRUE(probe(png_header(100, 100, 8, 2), Format::Png, 100 * 100 * 3));
  // A JPEG frame header claiming 65535 × 65535 grey is 4 GiB decoded.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0};
  EXPECT_FALSE(probe(jpeg, Format::Jpeg));
}

TEST(Codec, DamagedHeadersFailAndUnknownBytesAreNotRecognised) {
  EXPECT_EQ(sniff(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}), std::nullopt);
  EXPECT_EQ(sniff(std::vector<std::uint8_t>{'B', 'M', 0, 0}), std::nullopt);  // not decoded, so not recognised
  EXPECT_FALSE(decode(std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_FALSE(probe(png_header(0, 5, 8, 2), Format::Png));    // a zero side
  EXPECT_FALSE(probe(png_header(5, 5, 16, 3), Format::Png));   // palette with 16 bits
  EXPECT_FALSE(probe(png_header(5, 5, 8, 2), Format::Jpeg));   // not what it claims
  const auto whole = test::read_all(samples() / "baseline.jpg");
  // Each prefix of the sample must fail to probe; n is printed with a failure to show which cut
  // passed.
  for (std::size_t n : {3u, 20u, 100u}) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(probe(cut, Format::Jpeg)) << n;
  }
  const auto gif = test::read_all(samples() / "opaque.gif");
  // A GIF cut to its first 30 bytes must fail to decode.
  EXPECT_FALSE(decode(std::vector<std::uint8_t>(gif.begin(), gif.begin() + 30)));
}

TEST(Codec, JpegIsDecodedReducedOnlyAsFarAsAsked) {
  const auto bytes = test::read_all(samples() / "baseline.jpg");  // 64 × 48
  // For 64 × 48 with at least 30 × 20 wanted, the smallest DCT scale that still fits is 1/2 (32 ×
  // 24); 3/8 would give 24 × 18, which is too small.
  auto half = decode(bytes, DecodeOptions{.at_least = std::pair<std::uint32_t, std::uint32_t>{30, 20}});
  ASSERT_TRUE(half);
  EXPECT_EQ(image_width(*half), 32u);
  EXPECT_EQ(image_height(*half), 24u);
  // A minimum width of 64 equals the full width, so no reduced scale qualifies and the image
  // decodes whole.
  auto full = decode(bytes, DecodeOptions{.at_least = std::pair<std::uint32_t, std::uint32_t>{64, 1}});
  ASSERT_TRUE(full);
  EXPECT_EQ(image_width(*full), 64u);
}

TEST(Codec, WebpAndPngEncodingsAreReadableByIndependentTools) {
  test::TempDir dir("lurafe-codec-out");
  // A diagonal gradient x + y in the first channel; its largest value, 99 + 149 = 248, stays below
  // 256.
  Rgb8 image(100, 150);
  for (std::uint32_t y = 0; y < 150; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) image.at(x, y, 0) = static_cast<std::uint8_t>(x + y);
  auto webp = encode_webp(image);
  ASSERT_TRUE(webp);
  test::write_all(dir.path() / "a.webp", *webp);
  int status = 1;
  const std::string info = test::run("webpinfo '" + (dir.path() / "a.webp").string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Format: Lossy"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 100"), std::string::npos);
  EXPECT_NE(info.find("Height: 150"), std::string::npos);
  // An empty image has nothing to encode and must give an error.
  EXPECT_FALSE(encode_webp(Rgb8()));

  // Row filters: none leaves every row's filter byte 0; adaptive chooses per row.
  const std::string filters =
      "/usr/bin/python3 -c \"import sys,zlib,struct\n"
      "b=open(sys.argv[1],'rb').read();p=8;d=b''\n"
      "while p<len(b):\n"
      " n,=struct.unpack('>I',b[p:p+4]);t=b[p+4:p+8]\n"
      " if t==b'IDAT': d+=b[p+8:p+8+n]\n"
      " p+=12+n\n"
      "r=zlib.decompress(d);s=1+100*3\n"
      "print(sorted(set(r[i] for i in range(0,len(r),s))))\" ";
  // The script joins the IDAT chunks, inflates them and takes every 301st byte, because each row
  // is one filter byte plus 100 × 3 samples. With None only 0 may appear; with Adaptive the set
  // must be anything but 0 alone.
  for (auto [filter, want] : {std::pair{PngRowFilter::None, "[0]"}, std::pair{PngRowFilter::Adaptive, ""}}) {
    auto png = encode_png(image, PngOptions{PngCompression::Fast, filter});
    ASSERT_TRUE(png);
    const fs::path p = dir.path() / "a.png";
    test::write_all(p, *png);
    // pngcheck exits non-zero on a malformed file, so a status of 0 means an independent reader
    // accepts it.
    test::run("pngcheck -q '" + p.string() + "'", &status);
    EXPECT_EQ(status, 0);
    std::string used = test::run(filters + "'" + p.string() + "'");
    if (*want) EXPECT_EQ(used, std::string(want) + "\n");
    else EXPECT_NE(used, "[0]\n");
  }
}

TEST(Codec, RgbaPngRoundTripsAndPassesPngcheck) {
  test::TempDir dir("lurafe-codec-rgba");
  // 13 × 7 pixels with four channels whose values wrap modulo 256 in the cast, so the round trip
  // covers many distinct bytes, alpha included.
  Rgba8 image(13, 7);
  for (std::uint32_t y = 0; y < 7; ++y)
    for (std::uint32_t x = 0; x < 13; ++x)
      for (unsigned c = 0; c < 4; ++c) image.at(x, y, c) = static_cast<std::uint8_t>(x * 19 + y * 7 + c * 61);
  for (auto filter : {PngRowFilter::None, PngRowFilter::Adaptive}) {
    auto png = encode_png(image, PngOptions{PngCompression::Default, filter});
    ASSERT_TRUE(png) << png.error().to_string();
    const fs::path p = dir.path() / "rgba.png";
    test::write_all(p, *png);
    int status = 1;
    const std::string out = test::run("pngcheck -v '" + p.string() + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("RGB+alpha"), std::string::npos) << out;
    auto back = decode(*png);
    ASSERT_TRUE(back) << back.error().to_string();
    ASSERT_TRUE(std::holds_alternative<Rgba8>(*back));
    // The round trip is lossless: under both filters, decode must give back Rgba8 with every
    // sample equal.
    EXPECT_EQ(std::get<Rgba8>(*back), image);
  }
  // An empty RGBA raster must also be refused.
  EXPECT_FALSE(encode_png(Rgba8(), PngOptions{}));
}

}  // namespace
}  // namespace lurafe::page::codec
