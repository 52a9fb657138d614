// The font preview's pictures against an independent reference (fontTools bounds, hb-shape positions,
// FreeType glyphs) on the encoded WebP's alpha plane, and the faces a preview draws with when the asked
// face cannot draw the text.
#include "render/preview.h"

#include <cmath>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "text/face_check.h"
#include "text/test_faces.h"

namespace lurafe::render::preview {
namespace {

const fonts::FontSystem& font_system() {
  static const fonts::FontSystem* s = [] {
    auto* sys = new fonts::FontSystem(fonts::built_in_font_set(), std::nullopt);
    sys->install(fonts::built_in_font_set(), std::make_shared<fonts::LockedRegistry>(
                                                 fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt)));
    return sys;
  }();
  return *s;
}

// The RGBA rows of a PAM file as dwebp writes it.
struct Pam {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
Pam read_pam(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = lurafe::test::read_all(path);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos);
  const std::string header = text.substr(0, end);
  std::smatch m;
  Pam out;
  EXPECT_TRUE(std::regex_search(header, m, std::regex("WIDTH (\\d+)")));
  out.width = static_cast<std::uint32_t>(std::stoul(m[1]));
  EXPECT_TRUE(std::regex_search(header, m, std::regex("HEIGHT (\\d+)")));
  out.height = static_cast<std::uint32_t>(std::stoul(m[1]));
  EXPECT_NE(header.find("TUPLTYPE RGB_ALPHA"), std::string::npos);
  out.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end());
  EXPECT_EQ(out.rgba.size(), static_cast<std::size_t>(out.width) * out.height * 4);
  return out;
}

TEST(FontPreview, AlphaMatchesAnIndependentReference) {
  const auto font = text::test::dejavu_sans();
  const fonts::ResolvedFace face = text::test::face_from_file(font);
  for (const std::string sample : {"Quartz glyphs, vexed jumbo!", "A", "Wavy (j) _"}) {
    SCOPED_TRACE(sample);
    ASSERT_TRUE(text::font_draws_text(face, sample, kMeasuringSize));
    auto laid = layout_font_preview(face, sample, font_system());
    ASSERT_TRUE(laid) << laid.error().to_string();
    auto webp = rasterize_font_preview(laid->scene, laid->width);
    ASSERT_TRUE(webp) << webp.error().to_string();

    lurafe::test::TempDir dir;
    const auto file = dir.path() / "preview.webp";
    lurafe::test::write_all(file, *webp);
    int status = 0;
    const std::string info = lurafe::test::run("webpinfo '" + file.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Height: 96"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: " + std::to_string(laid->width) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Chunk ALPH"), std::string::npos) << info;
    EXPECT_NE(info.find("Chunk VP8 "), std::string::npos) << "lossy colour" << info;
    const auto pam = dir.path() / "preview.pam";
    const std::string decoded = lurafe::test::run("dwebp -pam '" + file.string() + "' -o '" + pam.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << decoded;
    const Pam picture = read_pam(pam);
    ASSERT_EQ(picture.height, 96u);
    ASSERT_EQ(picture.width, laid->width);

    const auto reference = dir.path() / "reference.gray";
    const std::string out = lurafe::test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                                                  "/src/render/preview_reference.py '" + font.string() + "' 0 '" +
                                                  sample + "' '" + reference.string() + "'",
                                              &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(nlohmann::json::parse(out)["width"].get<std::uint32_t>(), picture.width);
    const std::vector<std::uint8_t> want = lurafe::test::read_all(reference);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(picture.width) * 96);

    int max_delta = 0;
    double ink = 0, ink_reference = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const int a = picture.rgba[4 * i + 3];
      max_delta = std::max(max_delta, std::abs(a - static_cast<int>(want[i])));
      ink += a;
      ink_reference += want[i];
    }
    EXPECT_LE(max_delta, 24);
    ASSERT_GT(ink_reference, 0);
    EXPECT_LE(std::fabs(ink - ink_reference) / ink_reference, 0.005) << ink / 255 << " against " << ink_reference / 255;
    // The ink starts on the row below the block's top margin; outside the glyphs all is transparent.
    auto row_ink = [&](std::uint32_t y) {
      int sum = 0;
      for (std::uint32_t x = 0; x < picture.width; ++x) sum += picture.rgba[(y * picture.width + x) * 4 + 3];
      return sum;
    };
    EXPECT_EQ(row_ink(0), 0);
    EXPECT_GT(row_ink(1), 0);
    EXPECT_EQ(row_ink(95), 0);
  }
}

std::vector<raster::FillPath> fills(const raster::VectorScene& scene) {
  std::vector<raster::FillPath> out;
  for (const auto& item : scene.items()) out.push_back(std::get<raster::FillPath>(item));
  return out;
}

// A face that cannot draw the text has no part in its preview, even where the choice for the wanted family
// puts it first: asked for the face the choice starts with, the preview differs from the one asked for a
// face outside the choice (which draws in the whole choice).
TEST(FontPreview, TheAskedFaceIsDroppedWhenItCannotDrawTheText) {
  const std::string sample = "ABC 日本語";
  fonts::TextFontRequest wanted;
  wanted.preferred_family = "Arial";
  wanted.weight = 400;
  wanted.style = fonts::QueryStyle::Normal;
  wanted.text = sample;
  auto chosen = font_system().fonts_for_text(wanted);
  ASSERT_TRUE(chosen);
  ASSERT_GE(chosen->size(), 3u);
  const fonts::ResolvedFace& first = chosen->front();
  ASSERT_FALSE(text::font_draws_text(first, sample, kMeasuringSize)) << first.family;
  const fonts::ResolvedFace outside = text::test::face_from_file(text::test::dejavu_sans());
  ASSERT_FALSE(text::font_draws_text(outside, sample, kMeasuringSize));

  auto asked = layout_font_preview(first, sample, font_system());
  auto other = layout_font_preview(outside, sample, font_system());
  ASSERT_TRUE(asked && other);
  ASSERT_EQ(fills(asked->scene).size(), fills(other->scene).size()) << "one outline per glyph either way";
  EXPECT_FALSE(fills(asked->scene) == fills(other->scene)) << first.family << " still drew the Latin letters";
  // The asked face's own "A", at the preview's size, is not the preview's first outline.
  EXPECT_FALSE(fills(asked->scene).front().path == fills(other->scene).front().path);
}

}  // namespace
}  // namespace lurafe::render::preview
