/*
 * Tests the codec's public calls (sniff, probe, read_header, decode and the PNG and WebP encoders)
 * against sample files that a Python script writes into a temporary directory, with reference
 * decodings beside them. Sizes are compared between probe, decode and ImageMagick's identify, and
 * pixels against the references within per-format tolerances. Headers built by png_header and
 * header_of drive the budget, truncation and damaged-header tests, and one test decodes
 * over-budget headers in a forked child whose address space is capped. External tools (convert,
 * djpeg, pngcheck, webpinfo, python3) check large JPEG decodes and the encoders' output.
 */
#include "codec/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <map>
#include <sstream>
#include <type_traits>
#include <string>

#include "base/test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lurafe::codec {
namespace {

namespace fs = std::filesystem;

// Samples of every format, each with a reference decoding beside it: <name>.rgba (8-bit RGBA, by Pillow
// for the formats it writes, else by ImageMagick, or the pixels Python wrote), where exact also
// <name>.rgba16 (16-bit big-endian RGBA) or <name>.f32 (float samples as decoded), and <name>.size where
// ImageMagick cannot identify the format.
const fs::path& samples() {
  // The directory and the script run once per process; every later call repeats the expectation
  // that the script succeeded.
  static test::TempDir dir("lurafe-codec");
  static bool made = [] {
    int status = 0;
    test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/testdata/codec/samples.py '" +
                  dir.path().string() + "'",
              &status);
    return status == 0;
  }();
  EXPECT_TRUE(made);
  return dir.path();
}

std::optional<Format> format_of(const fs::path& p) {
  // Maps a sample's extension to the format it must sniff as; files with other extensions, such as
  // the references, give none and are skipped by the caller.
  static const std::map<std::string, Format> by_ext = {
      {".png", Format::Png},  {".jpg", Format::Jpeg}, {".gif", Format::Gif}, {".webp", Format::WebP},
      {".tif", Format::Tiff}, {".bmp", Format::Bmp},  {".ico", Format::Ico}, {".pbm", Format::Pnm},
      {".pgm", Format::Pnm},  {".ppm", Format::Pnm},  {".qoi", Format::Qoi}, {".ff", Format::Farbfeld},
      {".hdr", Format::Hdr},  {".exr", Format::OpenExr}, {".dds", Format::Dds}};
  auto it = by_ext.find(p.extension().string());
  if (it == by_ext.end()) return std::nullopt;
  return it->second;
}

// The decoded samples as 16-bit RGBA (grey spread, opaque alpha added), for exact comparisons.
std::vector<std::uint16_t> to_rgba16(const DecodedImage& image) {
  // Only 16-bit rasters are converted; any other raster gives an empty vector, so comparing it
  // with a .rgba16 file fails.
  return std::visit(
      [](const auto& r) {
        using T = typename std::decay_t<decltype(r)>::Sample;
        constexpr unsigned c = std::decay_t<decltype(r)>::kChannels;
        std::vector<std::uint16_t> out;
        if constexpr (std::is_same_v<T, std::uint16_t>) {
          for (std::size_t i = 0; i < r.vector().size(); i += c) {
            const std::uint16_t* p = r.data() + i;
            // Grey and grey-alpha copy the grey into all three colour samples; alpha comes from
            // channel 2 or 4, otherwise it is 65535.
            if constexpr (c <= 2) out.insert(out.end(), {p[0], p[0], p[0]});
            else out.insert(out.end(), {p[0], p[1], p[2]});
            out.push_back(c == 2 ? p[1] : c == 4 ? p[3] : 65535);
          }
        }
        return out;
      },
      image);
}

std::uint32_t channels_of(const DecodedImage& image) {
  return std::visit([](const auto& r) { return r.kChannels; }, image);
}
std::uint32_t sample_bytes_of(const DecodedImage& image) {
  // The size of one sample of the raster's element type.
  return std::visit([](const auto& r) { return static_cast<std::uint32_t>(sizeof(r.data()[0])); }, image);
}

TEST(Codec, EveryFormatProbesItsSizeAndDecodesLikeTheReference) {
  std::map<Format, int> checked;
  for (const auto& entry : fs::directory_iterator(samples())) {
    const fs::path path = entry.path();
    const auto expected = format_of(path);
    if (!expected) continue;
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const auto bytes = test::read_all(path);
    // The format must be recognised from the bytes alone, matching the extension.
    ASSERT_EQ(sniff(bytes), expected);

    const fs::path size_file = path.string() + ".size";
    // A .size file takes the place of identify; both give whitespace-separated width and height
    // pairs.
    const std::string want_size = fs::exists(size_file) ? test::run("cat '" + size_file.string() + "'")
                                                        : test::run("identify -format '%w %h\\n' '" + path.string() + "'");
    auto info = probe(bytes, *expected);
    ASSERT_TRUE(info) << info.error().to_string();
    // identify lists every image of a file; the decoded one is the largest.
    std::uint64_t best = 0;
    std::string largest;
    std::istringstream sizes(want_size);
    for (std::uint64_t w, h; sizes >> w >> h;)
      if (w * h > best) best = w * h, largest = std::to_string(w) + " " + std::to_string(h);
    EXPECT_EQ(largest, std::to_string(info->width) + " " + std::to_string(info->height));

    auto image = decode(bytes);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image_width(*image), info->width);
    EXPECT_EQ(image_height(*image), info->height);
    EXPECT_EQ(channels_of(*image), info->channels);
    EXPECT_EQ(sample_bytes_of(*image), info->bytes_per_sample);
    // Counts decoded samples per format for the check after the loop.
    ++checked[*expected];

    if (const fs::path f32 = path.string() + ".f32"; fs::exists(f32)) {
      const auto raw = test::read_all(f32);
      std::vector<float> want(raw.size() / 4);
      std::memcpy(want.data(), raw.data(), raw.size());
      const auto got = std::visit(
          [](const auto& r) {
            using T = typename std::decay_t<decltype(r)>::Sample;
            // Only float rasters yield samples; any other leaves got empty, which fails against a
            // non-empty reference.
            if constexpr (std::is_same_v<T, float>) return r.vector();
            else return std::vector<float>{};
          },
          *image);
      EXPECT_EQ(got, want);
    }
    if (const fs::path r16 = path.string() + ".rgba16"; fs::exists(r16)) {
      const auto raw = test::read_all(r16);
      std::vector<std::uint16_t> want(raw.size() / 2);
      // Big-endian pairs, in the same order that to_rgba16 produces.
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
      EXPECT_EQ(to_rgba16(*image), want);
    }

    const fs::path reference = path.string() + ".rgba";
    // Without an 8-bit reference there is nothing further to compare.
    if (!fs::exists(reference) || name == "gray16.png") continue;
    const auto want = test::read_all(reference);
    const Rgba8 got = to_rgba8(*image);
    // Equal sizes come first, so that the loop below can index both vectors.
    ASSERT_EQ(got.vector().size(), want.size());
    // Lossy formats within their decoders' rounding; 16-bit and float samples within one step of
    // ImageMagick's rounding to 8 bits; block-compressed DDS within the interpolation's rounding.
    int tolerance = 0;
    if (*expected == Format::Jpeg || name.find("lossy") != std::string::npos) tolerance = 2;
    else if (info->bytes_per_sample > 1) tolerance = 1;
    else if (*expected == Format::Dds) tolerance = 2;
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Fully transparent pixels may carry any colour.
      if (want[i | 3] == 0 && got.vector()[i | 3] == 0) continue;
      // libtiff premultiplies, so colour under partial alpha comes back within rounding only.
      if (*expected == Format::Tiff && (i & 3) != 3 && want[i | 3] != 255) continue;
      worst = std::max(worst, std::abs(int{got.vector()[i]} - int{want[i]}));
    }
    EXPECT_LE(worst, tolerance);
  }
  // Every format must appear among the samples at least once.
  for (Format f : kFormats) EXPECT_GE(checked[f], 1) << format_name(f);
}

// A PNG signature and header chunk (the checksum is not looked at before the pixels).
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type) {
  // Signature, the IHDR length 13 and type, then big-endian width and height; the nine bytes after
  // them are depth, colour type, three zero method bytes and a zero checksum.
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  b.insert(b.end(), {depth, type, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

TEST(Codec, TheDecodedSizeBudgetIsCheckedFromTheHeader) {
  // 16384 × 8192 RGBA is exactly the budget; one more row is too much.
  auto at_limit = probe(png_header(16384, 8192, 8, 6), Format::Png);
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  // 16384 · 8192 · 4 = 536870912 bytes.
  EXPECT_EQ(at_limit->decoded_bytes(), kMaxDecodedBytes);
  // One more row adds 16384 · 4 = 65536 bytes over the budget.
  auto over = probe(png_header(16384, 8193, 8, 6), Format::Png);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().to_string().find("more than the 536870912 allowed"), std::string::npos);
  // Decoding refuses before it allocates.
  EXPECT_FALSE(decode(png_header(60000, 60000, 8, 6)));
  // The budget is the caller's to lower.
  EXPECT_FALSE(probe(png_header(100, 100, 8, 2), Format::Png, 100 * 100 * 3 - 1));
  // The budget is inclusive: exactly 30000 bytes for 100 × 100 RGB passes.
  EXPECT_TRUE(probe(png_header(100, 100, 8, 2), Format::Png, 100 * 100 * 3));
  // A JPEG frame header claiming 65535 × 65535 grey is 4 GiB decoded.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0};
  EXPECT_FALSE(probe(jpeg, Format::Jpeg));
}

using Bytes8 = std::vector<std::uint8_t>;

void put_le(Bytes8& b, std::uint64_t v, int n) {
  // Writes the n low bytes of v, least significant first; put_be writes them most significant
  // first.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be(Bytes8& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(Bytes8& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }

// A header of each format for a w × h image (RGBA where the format has alpha), followed by a little
// filler: enough for the header readers, nowhere near the pixels.
Bytes8 header_of(Format f, std::uint32_t w, std::uint32_t h) {
  Bytes8 b;
  switch (f) {
    case Format::Png: b = png_header(w, h, 8, 6); break;
    case Format::Jpeg:
      b = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8};
      // The JPEG frame holds the height before the width.
      put_be(b, h, 2), put_be(b, w, 2);
      b.insert(b.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
      break;
    case Format::Gif:
      put_text(b, "GIF89a"), put_le(b, w, 2), put_le(b, h, 2), b.insert(b.end(), {0, 0, 0});
      break;
    case Format::WebP:
      put_text(b, "RIFF"), put_le(b, 100, 4), put_text(b, "WEBPVP8X"), put_le(b, 10, 4);
      // Width and height are stored minus one, in 3 bytes each.
      b.insert(b.end(), {0x10, 0, 0, 0}), put_le(b, w - 1, 3), put_le(b, h - 1, 3);
      break;
    case Format::Tiff:
      put_text(b, std::string_view("II*\0", 4)), put_le(b, 8, 4), put_le(b, 2, 2);
      // Two directory entries, tags 256 and 257, hold the width and height as 4-byte values.
      for (std::uint32_t tag : {256u, 257u}) put_le(b, tag, 2), put_le(b, 4, 2), put_le(b, 1, 4), put_le(b, tag == 256 ? w : h, 4);
      put_le(b, 0, 4);
      break;
    case Format::Bmp:
      put_text(b, "BM"), put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 54, 4);
      put_le(b, 40, 4), put_le(b, w, 4), put_le(b, h, 4), put_le(b, 1, 2), put_le(b, 32, 2), put_le(b, 0, 4);
      put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4);
      break;
    case Format::Ico:
      put_le(b, 0, 2), put_le(b, 1, 2), put_le(b, 1, 2);
      // The directory entry's size bytes are 0, and its data is 40 bytes at offset 22, right after
      // the 6-byte header and the one 16-byte entry.
      b.insert(b.end(), {0, 0, 0, 0}), put_le(b, 1, 2), put_le(b, 32, 2), put_le(b, 40, 4), put_le(b, 22, 4);
      // The DIB height is doubled for the colour and mask rows, and ico_dib halves it back to h.
      put_le(b, 40, 4), put_le(b, w, 4), put_le(b, std::uint64_t{h} * 2, 4), put_le(b, 1, 2), put_le(b, 32, 2);
      put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4), put_le(b, 0, 4);
      break;
    case Format::Pnm: put_text(b, fmt::format("P6\n{} {}\n255\n", w, h)); break;
    case Format::Qoi: put_text(b, "qoif"), put_be(b, w, 4), put_be(b, h, 4), b.insert(b.end(), {4, 0}); break;
    case Format::Farbfeld: put_text(b, "farbfeld"), put_be(b, w, 4), put_be(b, h, 4); break;
    // The resolution line gives the height before the width.
    case Format::Hdr: put_text(b, fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", h, w)); break;
    case Format::OpenExr: {
      b = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
      auto attr = [&](std::string_view name, std::string_view type, const Bytes8& v) {
        put_text(b, name), b.push_back(0), put_text(b, type), b.push_back(0), put_le(b, v.size(), 4);
        b.insert(b.end(), v.begin(), v.end());
      };
      Bytes8 channels;
      for (char c : std::string_view("ABGR")) channels.push_back(static_cast<std::uint8_t>(c)), channels.push_back(0), put_le(channels, 2, 4), put_le(channels, 0, 4), put_le(channels, 1, 4), put_le(channels, 1, 4);
      channels.push_back(0);
      Bytes8 window;
      // The data window's maximum coordinates are inclusive, hence w − 1 and h − 1.
      put_le(window, 0, 4), put_le(window, 0, 4), put_le(window, w - 1, 4), put_le(window, h - 1, 4);
      attr("channels", "chlist", channels);
      attr("compression", "compression", {0});
      attr("dataWindow", "box2i", window);
      b.push_back(0);
      b.resize(b.size() + std::size_t{h} * 8, 0);  // room for the offset table the header implies
      break;
    }
    case Format::Dds:
      put_text(b, "DDS "), put_le(b, 124, 4), put_le(b, 0x1007, 4), put_le(b, h, 4), put_le(b, w, 4);
      // Fields go in at fixed offsets by growing the buffer with zeros up to each one.
      b.resize(76, 0);
      put_le(b, 32, 4), put_le(b, 4, 4), put_text(b, "DXT5");
      b.resize(128, 0);
      break;
  }
  // 64 zero bytes of filler follow every header.
  b.resize(b.size() + 64, 0);
  return b;
}

TEST(Codec, EveryFormatRefusesAnOversizedHeaderBeforeAllocating) {
  // A quarter of the budget fits every format; 20000 × 20000 fits none. The over-budget decode runs in
  // a child whose address space is capped well below the image, so any attempt to allocate it first would
  // fail differently (or crash) instead of giving the budget's message.
  for (Format f : kFormats) {
    SCOPED_TRACE(format_name(f));
    // A 2000 × 1000 header must sniff and probe to exactly that size.
    const Bytes8 fits = header_of(f, 2000, 1000);
    ASSERT_EQ(sniff(fits), f);
    auto small = probe(fits, f);
    ASSERT_TRUE(small) << small.error().to_string();
    EXPECT_EQ(small->width, 2000u);
    EXPECT_EQ(small->height, 1000u);

    const Bytes8 huge = header_of(f, 20000, 20000);
    // read_header gives the size without the budget, so it must succeed where probe then fails.
    auto info = read_header(huge, f);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_GT(info->decoded_bytes(), kMaxDecodedBytes);
    EXPECT_FALSE(probe(huge, f));
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#else
  // The child decodes under the cap and reports through its exit status; the parent only waits.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 256 MiB of address space, far below a 20000 × 20000 raster, e.g. 1.6 GB as 8-bit RGBA.
    const rlimit cap{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &cap);
    int failures = 0;
    for (Format f : kFormats) {
      auto image = decode(header_of(f, 20000, 20000));
      // A successful decode, or any message other than the budget's, counts as a failure and is
      // printed.
      if (image || image.error().to_string().find("more than the 536870912 allowed") == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", std::string(format_name(f)).c_str(),
                     image ? "decoded" : image.error().to_string().c_str());
        ++failures;
      }
    }
    // _exit skips the exit handlers the child inherited; the number of failures becomes the exit
    // status.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A crash in the child shows up as an abnormal exit here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "formats that did not refuse before allocating";
#endif
}

TEST(Codec, DamagedHeadersFailAndUnknownBytesAreNotRecognised) {
  EXPECT_EQ(sniff(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}), std::nullopt);
  EXPECT_EQ(sniff(std::vector<std::uint8_t>{'B', 'M', 0, 0}), std::nullopt);  // too short for a bitmap header
  EXPECT_FALSE(decode(std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_FALSE(probe(png_header(0, 5, 8, 2), Format::Png));    // a zero side
  EXPECT_FALSE(probe(png_header(5, 5, 16, 3), Format::Png));   // palette with 16 bits
  EXPECT_FALSE(probe(png_header(5, 5, 8, 2), Format::Jpeg));   // not what it claims
  const auto whole = test::read_all(samples() / "baseline.jpg");
  // Cuts of a real JPEG at 3, 20 and 100 bytes must not probe.
  for (std::size_t n : {3u, 20u, 100u}) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(probe(cut, Format::Jpeg)) << n;
  }
  const auto gif = test::read_all(samples() / "opaque.gif");
  // The first 30 bytes of a GIF must not decode.
  EXPECT_FALSE(decode(std::vector<std::uint8_t>(gif.begin(), gif.begin() + 30)));
}

TEST(Codec, TruncatedFilesOfEveryFormatFailOrDecodeToTheirHeaderSize) {
  // One sample per format or variant; `strict` where a file cut in half must fail (JPEG decoders fill
  // the rest with grey by design).
  struct Case {
    const char* file;
    bool strict;
  };
  const Case cases[] = {{"rgba.png", true},       {"baseline.jpg", false}, {"opaque.gif", true},
                        {"lossless.webp", true},  {"rgb.tif", true},       {"rgb24.bmp", true},
                        {"palette8.bmp", true},   {"icon.ico", true},      {"png256.ico", true},
                        {"raw.ppm", true},        {"ascii.pgm", true},     {"raw16.ppm", true},
                        {"raw.pbm", true},        {"smooth.qoi", true},    {"image.ff", true},
                        {"rle.hdr", true},        {"flat.hdr", true},     {"float_rgba.exr", true},
                        {"tiled_piz.exr", true},  {"dxt5.dds", true},      {"plain.dds", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto whole = test::read_all(samples() / c.file);
    ASSERT_GT(whole.size(), 64u);
    std::vector<std::size_t> cuts;
    // Cuts every 3 bytes through the first 160, covering the headers, then at half, three quarters
    // and all but the last byte.
    for (std::size_t n = 0; n < 160; n += 3) cuts.push_back(n);
    for (std::size_t n : {whole.size() / 2, whole.size() * 3 / 4, whole.size() - 1}) cuts.push_back(n);
    for (std::size_t n : cuts) {
      const Bytes8 cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(n, whole.size())));
      auto image = decode(cut);
      // Failing is always acceptable; a cut that decodes must probe to the same size.
      if (!image) continue;
      auto info = probe(cut, *sniff(cut));
      ASSERT_TRUE(info) << n << " bytes decoded though its header did not probe";
      EXPECT_EQ(image_width(*image), info->width) << n;
      EXPECT_EQ(image_height(*image), info->height) << n;
    }
    const Bytes8 half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    if (c.strict) {
      // Strict formats must refuse half a file.
      EXPECT_FALSE(decode(half)) << "half the file decoded";
    }
  }
}

TEST(Codec, DamagedHeadersOfTheNewFormatsFailWithTheirReason) {
  // Gives an empty string when decoding fails with a message containing what, 'decoded' when it
  // succeeds, and the actual message otherwise, so a mismatch prints it.
  auto fails_with = [](const Bytes8& b, std::string_view what) {
    auto image = decode(b);
    if (image) return std::string("decoded");
    const std::string text = image.error().to_string();
    return text.find(what) != std::string::npos ? std::string() : text;
  };
  Bytes8 pnm;
  put_text(pnm, "P5\n4 4\n0\n");
  EXPECT_EQ(fails_with(pnm, "maximum sample value is invalid"), "");
  pnm.clear();
  put_text(pnm, "P5\n4 # comment\n4 65536\n");
  // 65536 exceeds the 65535 limit; the comment between width and height is skipped.
  EXPECT_EQ(fails_with(pnm, "maximum sample value is invalid"), "");
  pnm.clear();
  put_text(pnm, "P2\n2 2\n255\n1 2 3");
  // 2 × 2 needs at least 2·4 − 1 = 7 bytes of text; '1 2 3' has 5.
  EXPECT_EQ(fails_with(pnm, "PNM image data is truncated"), "");
  pnm.clear();
  put_text(pnm, "P3 99999999999 1 255\n");
  // The width is above UINT32_MAX.
  EXPECT_EQ(fails_with(pnm, "no valid size"), "");

  Bytes8 qoi;
  put_text(qoi, "qoif"), put_be(qoi, 2, 4), put_be(qoi, 2, 4), qoi.insert(qoi.end(), {5, 0});
  // A channel count of 5 is neither 3 nor 4.
  EXPECT_EQ(fails_with(qoi, "QOI header is invalid"), "");

  Bytes8 ff = header_of(Format::Farbfeld, 3, 3);
  // 3 × 3 needs 72 pixel bytes; header_of leaves only its 64 bytes of filler.
  EXPECT_EQ(fails_with(ff, "farbfeld image data is truncated"), "");

  Bytes8 ico = header_of(Format::Ico, 4, 4);
  ico[18] = 0xff, ico[19] = 0xff, ico[20] = 0xff, ico[21] = 0x7f;  // the image's offset, past the end
  EXPECT_EQ(fails_with(ico, "ICO directory points outside the file"), "");
  ico = header_of(Format::Ico, 4, 4);
  ico[22 + 14] = 16;  // 16 bits per pixel
  EXPECT_EQ(fails_with(ico, "16 bits per pixel is not supported"), "");

  Bytes8 dds = header_of(Format::Dds, 8, 8);
  // Overwrites the four-byte code that header_of wrote as DXT5.
  std::memcpy(dds.data() + 84, "ZZZZ", 4);
  EXPECT_EQ(fails_with(dds, "DDS compression is not supported"), "");
  dds = header_of(Format::Dds, 64, 64);  // 64 × 64 DXT5 needs 4096 bytes of blocks
  EXPECT_EQ(fails_with(dds, "DDS image data is truncated"), "");

  Bytes8 exr = header_of(Format::OpenExr, 4, 4);
  exr[5] = 0x08;  // deep data
  EXPECT_EQ(fails_with(exr, "deep OpenEXR images are not supported"), "");
  exr = header_of(Format::OpenExr, 4, 4);
  exr.resize(exr.size() - 4 * 8 - 64 + 8);  // room for one of the four line offsets
  EXPECT_EQ(fails_with(exr, "OpenEXR image data is truncated"), "");
  exr = header_of(Format::OpenExr, 4, 4);  // offsets all zero: the library's own refusal
  EXPECT_EQ(fails_with(exr, "OpenEXR image data is invalid"), "");

  Bytes8 hdr;
  put_text(hdr, "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 2\n");
  EXPECT_EQ(fails_with(hdr, "HDR header is invalid"), "");
  hdr.clear();
  // Width 8 is the narrowest coded row; after the 2, 2, 0, 8 row header the first count byte is 0.
  put_text(hdr, "#?RADIANCE\n\n-Y 1 +X 8\n"), hdr.insert(hdr.end(), {2, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(fails_with(hdr, "run-length data is invalid"), "");  // a run of length zero

  // Signatures alone decide: near misses are not recognised.
  for (std::string_view text : {std::string_view("P7\n1 1\n"), std::string_view("Px"), std::string_view("qoi"),
                                std::string_view("farbfel"), std::string_view("#?RADIANC"),
                                std::string_view("DDS \x7c\0\0", 7), std::string_view("\0\0\1\0\0\0", 6)}) {
    Bytes8 b(text.begin(), text.end());
    // Each near miss must not sniff as any format.
    EXPECT_EQ(sniff(b), std::nullopt) << text;
  }
}

TEST(Codec, JpegIsDecodedReducedOnlyAsFarAsAsked) {
  const auto bytes = test::read_all(samples() / "baseline.jpg");  // 64 × 48
  // Half size, 32 × 24, still covers 30 × 20, while a quarter, 16 × 12, would not.
  auto half = decode(bytes, DecodeOptions{.at_least = std::pair<std::uint32_t, std::uint32_t>{30, 20}});
  ASSERT_TRUE(half);
  EXPECT_EQ(image_width(*half), 32u);
  EXPECT_EQ(image_height(*half), 24u);
  // Asking for the full width keeps full resolution, although the height asked for is 1.
  auto full = decode(bytes, DecodeOptions{.at_least = std::pair<std::uint32_t, std::uint32_t>{64, 1}});
  ASSERT_TRUE(full);
  EXPECT_EQ(image_width(*full), 64u);
}

// Page-sized JPEGs (their rasters large enough to be allocated the way large buffers are) come out
// exactly as djpeg, the same library's own tool, decodes them: full-resolution and subsampled colour.
TEST(Codec, LargeJpegsMatchDjpegToTheByte) {
  test::TempDir dir("lurafe-codec-large");
  // A 1700 × 2400 RGB page, large enough for big-buffer allocation.
  Rgb8 art(1700, 2400);
  for (std::uint32_t y = 0; y < art.height(); ++y)
    for (std::uint32_t x = 0; x < art.width(); ++x)
      for (unsigned c = 0; c < 3; ++c)
        art.at(x, y, c) = static_cast<std::uint8_t>(((x / 40 + y / 60) % 2) ? (x * (c + 3) ^ y * 7) : 250 - c * 9);
  test::write_all(dir.path() / "art.png", *encode_png(art, {}));
  for (const char* sampling : {"1x1", "2x2"}) {
    SCOPED_TRACE(sampling);
    const fs::path jpg = dir.path() / fmt::format("page-{}.jpg", sampling);
    const fs::path ppm = dir.path() / fmt::format("page-{}.ppm", sampling);
    int status = 1;
    // convert writes the JPEG at the chosen chroma sampling and djpeg decodes it to PPM; 2>&1 puts
    // their errors into made for the assertion.
    const std::string made =
        test::run(fmt::format("convert '{}' -quality 90 -sampling-factor {} '{}' 2>&1 && djpeg -outfile '{}' '{}' 2>&1",
                              (dir.path() / "art.png").string(), sampling, jpg.string(), ppm.string(), jpg.string()),
                  &status);
    ASSERT_EQ(status, 0) << made;
    auto image = decode(test::read_all(jpg));
    ASSERT_TRUE(image) << image.error().to_string();
    ASSERT_TRUE(std::holds_alternative<Rgb8>(*image));
    const auto& got = std::get<Rgb8>(*image);
    // djpeg writes "P6\n<w> <h>\n255\n" and the samples.
    const auto want = test::read_all(ppm);
    const std::string head = fmt::format("P6\n{} {}\n255\n", art.width(), art.height());
    ASSERT_GT(want.size(), head.size());
    ASSERT_EQ(std::string(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    ASSERT_EQ(got.vector().size(), want.size() - head.size());
    // Compares every sample byte after the PPM header.
    EXPECT_TRUE(std::equal(got.vector().begin(), got.vector().end(), want.begin() + static_cast<std::ptrdiff_t>(head.size())));
  }
  // A large raster made with a fill holds that fill everywhere.
  const Gray16 filled(3000, 1000, 0x1234);
  EXPECT_TRUE(std::all_of(filled.vector().begin(), filled.vector().end(), [](std::uint16_t v) { return v == 0x1234; }));
}

TEST(Codec, WebpAndPngEncodingsAreReadableByIndependentTools) {
  test::TempDir dir("lurafe-codec-out");
  Rgb8 image(100, 150);
  for (std::uint32_t y = 0; y < 150; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) image.at(x, y, 0) = static_cast<std::uint8_t>(x + y);
  auto webp = encode_webp(image);
  ASSERT_TRUE(webp);
  test::write_all(dir.path() / "a.webp", *webp);
  int status = 1;
  const std::string info = test::run("webpinfo '" + (dir.path() / "a.webp").string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  // webpinfo must report a lossy encoding at the source's size.
  EXPECT_NE(info.find("Format: Lossy"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 100"), std::string::npos);
  EXPECT_NE(info.find("Height: 150"), std::string::npos);
  // An empty image does not encode.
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
  // The script joins the IDAT data, inflates it and collects the first byte of each 301-byte row
  // (a filter byte plus 100 RGB pixels); None must give '[0]', while an empty want means Adaptive
  // must not give '[0]' alone.
  for (auto [filter, want] : {std::pair{PngRowFilter::None, "[0]"}, std::pair{PngRowFilter::Adaptive, ""}}) {
    auto png = encode_png(image, PngOptions{PngCompression::Fast, filter});
    ASSERT_TRUE(png);
    const fs::path p = dir.path() / "a.png";
    test::write_all(p, *png);
    // pngcheck exits with 0 only for a well-formed file.
    test::run("pngcheck -q '" + p.string() + "'", &status);
    EXPECT_EQ(status, 0);
    std::string used = test::run(filters + "'" + p.string() + "'");
    if (*want) EXPECT_EQ(used, std::string(want) + "\n");
    else EXPECT_NE(used, "[0]\n");
  }
}

TEST(Codec, RgbaPngRoundTripsAndPassesPngcheck) {
  test::TempDir dir("lurafe-codec-rgba");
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
    // pngcheck -v names the colour type, so 'RGB+alpha' shows the alpha channel was written.
    EXPECT_NE(out.find("RGB+alpha"), std::string::npos) << out;
    auto back = decode(*png);
    ASSERT_TRUE(back) << back.error().to_string();
    ASSERT_TRUE(std::holds_alternative<Rgba8>(*back));
    // Decoding gives back exactly the encoded pixels, under both row filters.
    EXPECT_EQ(std::get<Rgba8>(*back), image);
  }
  // An empty RGBA image does not encode.
  EXPECT_FALSE(encode_png(Rgba8(), PngOptions{}));
}

}  // namespace
}  // namespace lurafe::codec
