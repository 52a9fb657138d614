/*
 * Checks, against fonts a Python script generates into a temporary directory, that face attributes
 * come from OS/2 and variation axes. It also checks that a file registers all its faces under a
 * given family, and that match follows width, then slant, then weight and reports the expected
 * synthesis. Generation runs once per process, and each font load goes through make_font_file, so
 * every load carries a fresh identity.
 */
#include "fonts/face_collection.h"

#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_support.h"

namespace lurafe::fonts {
namespace {

namespace fs = std::filesystem;

// Both statics are initialized once: first the directory, then the generator run into it. Every
// call re-checks the outcome, so a failed generation fails each test that loads a font, not only
// the first one.
const fs::path& test_fonts() {
  static test::TempDir dir("lurafe-faces");
  static const bool made = [] {
    int status = -1;
    test::run("/usr/bin/python3 " LURAFE_SOURCE_DIR "/testdata/fonts/make_fonts.py " + dir.path().string(), &status);
    return status == 0;
  }();
  EXPECT_TRUE(made);
  return dir.path();
}

// Reads the whole file; loading the same file twice still gives two identities.
FontFile load(const char* name) { return make_font_file(test::read_all(test_fonts() / name)); }

TEST(FaceCollection, AttributesFromOs2AndVariationAxes) {
  struct Row {
    const char* file;
    const char* family;
    float weight;
    float width;
    FaceSlant slant;
  };
  const Row rows[] = {
      {"Steps-Light.ttf", "Steps", 300, 100, FaceSlant::Normal},
      {"Steps-BoldItalic.ttf", "Steps", 700, 100, FaceSlant::Italic},
      {"Steps-Oblique.ttf", "Steps", 400, 100, FaceSlant::Oblique},
      {"Steps-Condensed.ttf", "Steps", 400, 75, FaceSlant::Normal},
      {"PlainLatin-Italic.ttf", "Plain Latin", 400, 100, FaceSlant::Italic},
      {"VarSans.ttf", "Var Sans", 400, 100, FaceSlant::Normal},
  };
  for (const Row& r : rows) {
    auto face = read_face(load(r.file), 0);
    ASSERT_TRUE(face.has_value()) << r.file;
    EXPECT_EQ(face->family, r.family) << r.file;
    EXPECT_EQ(face->weight, r.weight) << r.file;
    EXPECT_EQ(face->width, r.width) << r.file;
    EXPECT_EQ(face->slant, r.slant) << r.file;
  }
  // VarSans's weight and width in the table above are the defaults of these axes.
  auto var = read_face(load("VarSans.ttf"), 0);
  ASSERT_TRUE(var.has_value());
  EXPECT_EQ(var->weight_axis, (AxisRange{100, 400, 900}));
  EXPECT_EQ(var->width_axis, (AxisRange{75, 100, 100}));
  EXPECT_FALSE(read_face(load("Steps-Light.ttf"), 0)->weight_axis.has_value());
  // Steps-Light holds a single face, so index 1 is past the count.
  EXPECT_FALSE(read_face(load("Steps-Light.ttf"), 1).has_value());
}

TEST(FaceCollection, RegistersEveryFaceUnderTheGivenFamily) {
  FaceCollection c;
  // The collection file gives two faces under the given name. The text and empty byte vectors
  // register nothing, which leaves the count at 3.
  EXPECT_EQ(c.add_file(load("Pair.ttc"), "Paired Up"), 2u);
  EXPECT_EQ(c.add_file(load("Steps-Light.ttf")), 1u);
  EXPECT_EQ(c.add_file(make_font_file(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'})), 0u);
  EXPECT_EQ(c.add_file(make_font_file(std::vector<std::uint8_t>{})), 0u);
  EXPECT_EQ(c.face_count(), 3u);
  EXPECT_EQ(c.family_names(), (std::vector<std::string>{"Paired Up", "Steps"}));
  EXPECT_TRUE(c.has_family("PAIRED UP"));
  // Lookup is by the registered name only, so the file's own stem matches no family.
  EXPECT_FALSE(c.has_family("Pair"));
  const auto pair = c.family_faces("paired up");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0]->index, 0u);
  EXPECT_EQ(pair[1]->index, 1u);
  EXPECT_EQ(pair[1]->weight, 700);
  EXPECT_EQ(pair[0]->file.identity, pair[1]->file.identity);  // one file, two faces

  // Identities are unique; bytes are taken over or used in place, never copied.
  std::vector<std::uint8_t> bytes = test::read_all(test_fonts() / "Steps-Light.ttf");
  // Moving the vector into the shared owner keeps its buffer, so the span points at the very same
  // data.
  const std::uint8_t* data = bytes.data();
  const FontFile owned = make_font_file(std::move(bytes));
  EXPECT_EQ(owned.bytes.data(), data);
  // Static, so the bytes outlive in_place as make_static_font_file requires.
  static const std::vector<std::uint8_t> stored = test::read_all(test_fonts() / "Steps-Regular.ttf");
  const FontFile in_place = make_static_font_file(stored);
  EXPECT_EQ(in_place.bytes.data(), stored.data());
  EXPECT_EQ(in_place.owner, nullptr);
  EXPECT_NE(owned.identity, in_place.identity);
  EXPECT_NE(owned.identity, pair[0]->file.identity);
}

TEST(FaceCollection, MatchesByWidthThenSlantThenWeight) {
  FaceCollection c;
  // Each file holds one face, so Hans Only has a single upright 400 face and every other request
  // to it is reached through synthesis.
  for (const char* f : {"Steps-Light.ttf", "Steps-Regular.ttf", "Steps-SemiBold.ttf", "Steps-BoldItalic.ttf",
                        "Steps-Oblique.ttf", "Steps-Condensed.ttf", "VarSans.ttf", "HansOnly-Regular.ttf"}) {
    ASSERT_EQ(c.add_file(load(f)), 1u) << f;
  }
  constexpr std::uint32_t wght = axis_tag('w', 'g', 'h', 't');
  constexpr std::uint32_t wdth = axis_tag('w', 'd', 't', 'h');
  struct Case {
    const char* family;
    FaceRequest request;
    float weight;  // of the chosen face
    FaceSlant slant;
    float width;
    Synthesis synthesis;
  };
  const auto N = FaceSlant::Normal;
  const auto I = FaceSlant::Italic;
  const auto O = FaceSlant::Oblique;
  // Trace of the italic row: width keeps the five Steps faces at 100, and slant then keeps only
  // BoldItalic, because Italic ranks 0 for an italic request. Weight 700 is therefore chosen
  // although 400 was asked. For Var Sans every request lies within the axis ranges, so the faces
  // tie at 0 and only the variations differ.
  const Case cases[] = {
      {"Steps", {400, N, 14, 100}, 400, N, 100, {}},
      {"steps", {450, N, 14, 100}, 400, N, 100, {}},   // nothing in 450..500: then downwards
      {"Steps", {500, N, 14, 100}, 400, N, 100, {}},
      {"Steps", {350, N, 14, 100}, 300, N, 100, {}},   // below 400: downwards first
      {"Steps", {250, N, 14, 100}, 300, N, 100, {}},   // then upwards
      {"Steps", {550, N, 14, 100}, 600, N, 100, {}},   // above 500: upwards first
      {"Steps", {800, N, 14, 100}, 600, N, 100, {}},   // then downwards; 600 needs no emboldening
      {"Steps", {400, I, 14, 100}, 700, I, 100, {}},   // italic before weight
      {"Steps", {400, O, 14, 100}, 400, O, 100, {}},
      {"Steps", {400, N, 14, 75}, 400, N, 75, {}},
      {"Steps", {400, N, 14, 90}, 400, N, 75, {}},     // at most 100: narrower first
      {"Steps", {400, N, 14, 110}, 400, N, 100, {}},   // wider first, then narrower
      {"Hans Only", {700, N, 14, 100}, 400, N, 100, {{}, true, 0}},
      {"Hans Only", {600, I, 14, 100}, 400, N, 100, {{}, true, 14}},
      {"Hans Only", {400, O, 10, 100}, 400, N, 100, {{}, false, 10}},
      {"Var Sans", {650, N, 14, 100}, 400, N, 100, {{{wght, 650.0f}, {wdth, 100.0f}}, false, 0}},
      {"Var Sans", {950, N, 14, 80}, 400, N, 100, {{{wght, 900.0f}, {wdth, 80.0f}}, false, 0}},
      {"Var Sans", {50, I, 14, 100}, 400, N, 100, {{{wght, 100.0f}, {wdth, 100.0f}}, false, 14}},
  };
  for (const Case& k : cases) {
    // Labels each failing expectation with family, weight, slant number and width.
    const std::string what = fmt::format("{} {} {} {}", k.family, k.request.weight,
                                         static_cast<int>(k.request.slant), k.request.width);
    auto m = c.match(k.family, k.request);
    ASSERT_TRUE(m.has_value()) << what;
    EXPECT_EQ(m->face->weight, k.weight) << what;
    EXPECT_EQ(m->face->slant, k.slant) << what;
    EXPECT_EQ(m->face->width, k.width) << what;
    EXPECT_EQ(m->synthesis, k.synthesis) << what;
  }
  // An unknown family gives none, not a fallback face.
  EXPECT_FALSE(c.match("Nope", FaceRequest{}).has_value());
}

}  // namespace
}  // namespace lurafe::fonts
