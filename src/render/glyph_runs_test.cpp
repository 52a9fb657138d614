/*
 * Tests of glyph runs and font subsetting: runs split where the face changes with the pen carried
 * along each line, the y flip of shaping offsets, synthetic skew and bold, whole-file shipping for
 * small or variable faces and one shared subset for large static ones, and the fallback to the
 * whole file for ids a subset cannot hold. Subset outlines are checked by an external Python
 * script. Layouts come either from shaping real faces or from hand-built glyphs that point at a
 * local face, which must outlive the layout.
 */
#include "render/glyph_runs.h"

#include <bit>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "render/subset.h"
#include "text/face_check.h"
#include "text/test_faces.h"

namespace lurafe::render::text_renderer {
namespace {

using text::test::face_from_file;

std::filesystem::path carried_cjk() {
  return std::filesystem::path(LURAFE_SOURCE_DIR) / "third_party/fonts/carried/NotoSansCJKsc-Bold.otf";
}

const fonts::ResolvedFace& cjk() {
  // Loaded once and kept for the whole test binary, since the file is large and several tests use
  // it.
  static const fonts::ResolvedFace f = face_from_file(carried_cjk());
  return f;
}

// The faces must outlive the layout: its glyphs point into the list.
GlyphLayout shaped(const std::vector<fonts::ResolvedFace>& faces, const std::vector<std::string>& lines, float size = 20) {
  GlyphLayout layout;
  layout.font_size = size;
  float y = 0;
  for (const auto& text : lines) {
    text::ShapingOptions o;
    o.font_size = size;
    auto runs = text::shape::shape_run(text, faces, o);
    EXPECT_TRUE(runs);
    PositionedLine line;
    line.x = 5;
    // Baselines go down by one font size per line: 20, 40 and so on at size 20.
    line.y = y += size;
    for (const auto& r : *runs) line.glyphs.insert(line.glyphs.end(), r.glyphs.begin(), r.glyphs.end());
    layout.lines.push_back(std::move(line));
  }
  return layout;
}

// The font key recomputed with b3sum over the domain, its zero byte and the file.
std::string b3sum_font_key(std::span<const std::uint8_t> bytes) {
  lurafe::test::TempDir dir;
  std::vector<std::uint8_t> all{'l', 'u', 'r', 'a', 'f', 'e', '-', 'p', 'r', 'e', 'p', 'a', 'r', 'e', 'd', '-',
                                'f', 'o', 'n', 't', '-', 'v', '1', 0};
  all.insert(all.end(), bytes.begin(), bytes.end());
  lurafe::test::write_all(dir.path() / "in", all);
  // The key is the first 64 hex characters of the tool's output, and the test needs b3sum
  // installed to run.
  std::string out = lurafe::test::run("b3sum --no-names '" + (dir.path() / "in").string() + "'");
  return out.substr(0, 64);
}

TEST(GlyphRuns, RunPerFaceChangeAndPenPerLine) {
  auto a = face_from_file(text::test::odd_font("OddUpem1000.ttf"));
  auto b = face_from_file(text::test::dejavu_sans());
  // "aéa": é only in DejaVu, so the line alternates faces.
  std::vector<fonts::ResolvedFace> faces{a, b};
  // Line one alternates faces a, b, a (three runs); line two stays in face a (one run of two
  // glyphs), which makes four runs in all.
  GlyphLayout layout = shaped(faces, {"aéa", "ab"});
  std::vector<raster::PreparedGlyphRun> runs;
  std::vector<raster::PreparedFont> resources;
  emit_glyph_runs(runs, resources, layout, raster::Affine::translation(10, 20), PassPaint{{1, 2, 3, 4}, 0});
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].glyphs.size(), 1u);
  EXPECT_EQ(runs[1].glyphs.size(), 1u);
  EXPECT_EQ(runs[2].glyphs.size(), 1u);
  EXPECT_EQ(runs[3].glyphs.size(), 2u);
  // Positions continue along the line: 'a' advances 10 at size 20.
  EXPECT_EQ(runs[0].glyphs[0], (raster::PreparedGlyph{runs[0].glyphs[0].id, 5, 20}));
  EXPECT_EQ(runs[1].glyphs[0].x, 15.0f);
  EXPECT_EQ(runs[3].glyphs[0].x, 5.0f);  // the pen starts again
  EXPECT_EQ(runs[3].glyphs[0].y, 40.0f);
  EXPECT_EQ(runs[3].glyphs[1].x, 15.0f);
  EXPECT_EQ(runs[0].transform, raster::Affine::translation(10, 20));
  EXPECT_EQ(runs[0].color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(runs[0].hint);
  // Small faces travel whole, each once, under the key of their bytes.
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].id.to_string(), b3sum_font_key(a.file.bytes));
  EXPECT_EQ(resources[1].id.to_string(), b3sum_font_key(b.file.bytes));
  EXPECT_EQ(runs[1].font, resources[1].id);
  EXPECT_EQ(runs[2].font, resources[0].id);
  // The whole-file resource shares the face's slot: made once per file.
  EXPECT_EQ(whole_file_resource(b).bytes.get(), resources[1].bytes.get());
  // Neither face is a large static one, so the subset step changes nothing.
  EXPECT_EQ(subset_glyph_runs(runs, resources, layout).subsets, 0u);
  EXPECT_EQ(resources.size(), 2u);
}

TEST(GlyphRuns, YFlipsAndOffsets) {
  // Only the x offset 1, y offset 3, x advance 10 and y advance 2 matter for the positions checked
  // below.
  text::ShapedGlyph g1{nullptr, 1, 0, 10, 2, 1, 3};
  text::ShapedGlyph g2{nullptr, 2, 1, 10, 2, 0, 0};
  auto face = face_from_file(text::test::odd_font("OddUpem1000.ttf"));
  g1.face = g2.face = &face;
  GlyphLayout layout{20, {PositionedLine{100, 50, {g1, g2}}}};
  std::vector<raster::PreparedGlyphRun> runs;
  std::vector<raster::PreparedFont> resources;
  emit_glyph_runs(runs, resources, layout, {}, {});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].glyphs[0], (raster::PreparedGlyph{1, 101, 47}));
  // x = 100 + 10; y = 50 - 2, since the first glyph's y advance of 2 pulled the pen up.
  EXPECT_EQ(runs[0].glyphs[1], (raster::PreparedGlyph{2, 110, 48}));  // pen y shrank by the y advance
}

TEST(GlyphRuns, SyntheticStyle) {
  auto face = face_from_file(text::test::odd_font("OddUpem1000.ttf"));
  face.synthesis.skew_degrees = 14;
  face.synthesis.embolden = true;
  std::vector<fonts::ResolvedFace> faces{face};
  GlyphLayout layout = shaped(faces, {"ab"});
  std::vector<raster::PreparedGlyphRun> runs;
  std::vector<raster::PreparedFont> resources;
  PassPaint fill{{0, 0, 0, 255}, 0};
  PassPaint stroke{{255, 255, 255, 255}, 3};
  render_glyph_runs(runs, resources, layout, {}, fill, &stroke);
  ASSERT_EQ(runs.size(), 2u);
  // Stroke first, then fill.
  EXPECT_EQ(runs[0].embolden, (std::array<float, 2>{4.0f, 4.0f}));
  EXPECT_EQ(runs[1].embolden, (std::array<float, 2>{1.0f, 1.0f}));
  ASSERT_TRUE(runs[1].glyph_transform);
  // Bit equality checks that the tangent is computed in float and then widened, not computed in
  // double.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(runs[1].glyph_transform->c)),
            std::bit_cast<std::uint32_t>(-0.249328f));
  EXPECT_EQ(runs[1].glyph_transform->c, static_cast<double>(-0.249328f));
  EXPECT_EQ(*runs[1].glyph_transform, (raster::Affine{1, 0, runs[1].glyph_transform->c, 1, 0, 0}));
  faces[0].synthesis = {};
  runs.clear();
  emit_glyph_runs(runs, resources, shaped(faces, {"ab"}), {}, fill);
  EXPECT_FALSE(runs[0].glyph_transform);
  EXPECT_EQ(runs[0].embolden, (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(GlyphRuns, VariableLargeFaceShipsWhole) {
  // A weight coordinate makes this large file variable, so it must not be subset.
  auto face = face_from_file(text::test::odd_font("OddBigVar.ttf"), 0, {{HB_TAG('w', 'g', 'h', 't'), 700}});
  ASSERT_GE(face.file.bytes.size(), kLargeFaceBytes);
  ASSERT_FALSE(face.coordinates.empty());
  std::vector<fonts::ResolvedFace> faces{face};
  GlyphLayout layout = shaped(faces, {"Wave", "on"});
  std::vector<raster::PreparedGlyphRun> runs;
  std::vector<raster::PreparedFont> resources;
  SubsetReport report = render_glyph_runs(runs, resources, layout, {}, {}, nullptr);
  EXPECT_EQ(report.subsets, 0u);
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].bytes->size(), face.file.bytes.size());
  // Every run must keep the coordinates, since the whole file is drawn at that weight.
  for (const auto& r : runs) EXPECT_EQ(r.normalized_coords, face.coordinates);
}

// Runs of a large static face: one subset for both passes, glyphs renumbered densely in the order of
// the ids they replace, face index 0.
TEST(GlyphRuns, LargeStaticFaceGetsOneSubset) {
  const auto& face = cjk();
  ASSERT_GE(face.file.bytes.size(), kLargeFaceBytes);
  std::vector<fonts::ResolvedFace> faces{face};
  GlyphLayout layout = shaped(faces, {"我们是学生", "学生们"});
  std::vector<std::uint32_t> old_ids;
  for (const auto& l : layout.lines) for (const auto& g : l.glyphs) old_ids.push_back(g.glyph_id);
  std::vector<raster::PreparedGlyphRun> runs;
  std::vector<raster::PreparedFont> resources;
  PassPaint stroke{{255, 255, 255, 255}, 2};
  SubsetReport report = render_glyph_runs(runs, resources, layout, {}, {}, &stroke);
  // Two lines times two passes, each line in one face, give four runs.
  ASSERT_EQ(runs.size(), 4u);
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(report.subsets, 1u);
  EXPECT_EQ(report.subset_bytes, resources[0].bytes->size());
  // Only the drawn glyphs remain, far below a tenth of the CJK file.
  EXPECT_LT(resources[0].bytes->size(), face.file.bytes.size() / 10);
  EXPECT_EQ(resources[0].id, raster::font_resource_key(*resources[0].bytes));
  std::vector<std::uint32_t> sorted = old_ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::size_t k = 0;
  for (const auto& r : runs) {
    EXPECT_EQ(r.font, resources[0].id);
    EXPECT_EQ(r.font_index, 0u);
    for (const auto& g : r.glyphs) {
      // The stroke runs and then the fill runs repeat the layout's glyph order, so cycling through
      // old_ids lines each drawn glyph up with the id it replaced.
      std::uint32_t old = old_ids[k++ % old_ids.size()];
      auto rank = std::lower_bound(sorted.begin(), sorted.end(), old) - sorted.begin();
      EXPECT_EQ(g.id, static_cast<std::uint32_t>(rank + 1));  // glyph 0 stays 0; the rest 1, 2, 3 ...
    }
  }
  // Another layer with other glyphs gets another subset and key.
  std::vector<raster::PreparedGlyphRun> runs2;
  std::vector<raster::PreparedFont> resources2;
  render_glyph_runs(runs2, resources2, shaped(faces, {"中文你好"}), {}, {}, nullptr);
  ASSERT_EQ(resources2.size(), 1u);
  EXPECT_NE(resources2[0].id, resources[0].id);
  // The same glyphs give the same subset.
  std::vector<raster::PreparedGlyphRun> runs3;
  std::vector<raster::PreparedFont> resources3;
  // The same layout without the stroke pass draws the same glyph set, so the subset bytes and thus
  // the content-derived key are identical.
  render_glyph_runs(runs3, resources3, layout, {}, {}, nullptr);
  EXPECT_EQ(resources3[0].id, resources[0].id);
}

TEST(GlyphRuns, UnsubsettableGlyphsFallBackToTheWholeFile) {
  // Above 16 bits, and beyond the face's 3001 glyphs (so not in the subset's map).
  auto face = face_from_file(text::test::odd_font("OddBigCff.otf"));
  ASSERT_TRUE(is_large_static_face(face));
  // 70000 fails the 16-bit check before any subset is built; 5000 passes it, but the subset's map
  // lacks it, so the mapping check drops the subset.
  for (std::uint32_t bad : {70000u, 5000u}) {
    text::ShapedGlyph g{&face, bad, 0, 10, 0, 0, 0};
    text::ShapedGlyph ok{&face, 5, 1, 10, 0, 0, 0};
    GlyphLayout layout{20, {PositionedLine{0, 0, {ok, g}}}};
    std::vector<raster::PreparedGlyphRun> runs;
    std::vector<raster::PreparedFont> resources;
    SubsetReport report = render_glyph_runs(runs, resources, layout, {}, {}, nullptr);
    EXPECT_EQ(report.subsets, 0u) << bad;
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].bytes->size(), face.file.bytes.size());
    EXPECT_EQ(runs[0].font, resources[0].id);
    // The whole file is drawn with the original numbering, so nothing is remapped.
    EXPECT_EQ(runs[0].glyphs[1].id, bad);  // ids and face index kept
    EXPECT_EQ(runs[0].font_index, face.index);
  }
}

std::string check_outlines(const std::filesystem::path& original, const FontSubset& subset) {
  lurafe::test::TempDir dir;
  lurafe::test::write_all(dir.path() / "subset.otf", subset.bytes);
  std::string pairs;
  for (auto [o, n] : subset.old_to_new) pairs += " " + std::to_string(o) + ":" + std::to_string(n);
  int status = 0;
  std::string out = lurafe::test::run("/usr/bin/python3 " LURAFE_SOURCE_DIR "/testdata/text/subset_outlines.py '" +
                                      original.string() + "' '" + (dir.path() / "subset.otf").string() + "'" + pairs +
                                      " 2>&1", &status);
  // On success only the script's first output line is compared; on failure its whole output is
  // returned so the test message shows it.
  return status == 0 ? out.substr(0, out.find('\n')) : "failed: " + out;
}

TEST(Subsets, CompositesPullInTheirComponents) {
  auto face = face_from_file(text::test::dejavu_sans());
  text::ShapingOptions o;
  o.font_size = 20;
  auto runs = text::shape::shape_run("aé", std::span(&face, 1), o);
  ASSERT_TRUE(runs);
  std::vector<std::uint16_t> ids;
  for (const auto& g : (*runs)[0].glyphs) ids.push_back(static_cast<std::uint16_t>(g.glyph_id));
  std::sort(ids.begin(), ids.end());
  // Ids passed to subset_face must already be sorted.
  auto subset = subset_face(face, ids, SubsetSource::Plain);
  ASSERT_TRUE(subset);
  // .notdef, a, é and é's components (e and the acute).
  EXPECT_EQ(subset->old_to_new.size(), 5u);
  // Glyph 0 keeps 0, and the larger of the two shaped ids lands at 4 once é's components are
  // added.
  EXPECT_EQ(subset->old_to_new.at(ids[1]), 4u);
  EXPECT_EQ(subset->old_to_new.at(0), 0u);
  EXPECT_EQ(check_outlines(text::test::dejavu_sans(), *subset), "ok 5");
}

TEST(Subsets, CffFaceKeepsDenseOrderAndPreprocessingGivesTheSameBytes) {
  const auto& face = cjk();
  std::vector<std::uint16_t> ids{17, 300, 4000, 12000, 30000};
  auto plain = subset_face(face, ids, SubsetSource::Plain);
  ASSERT_TRUE(plain);
  // The map holds .notdef plus each requested id, with no extra components for this CFF face.
  ASSERT_EQ(plain->old_to_new.size(), ids.size() + 1);
  // The requested ids keep their order and are numbered 1, 2, 3 and so on after .notdef.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(plain->old_to_new.at(ids[i]), i + 1);
  auto prepared = subset_face(face, ids, SubsetSource::Preprocessed);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->bytes, plain->bytes);
  EXPECT_EQ(prepared->old_to_new, plain->old_to_new);
  EXPECT_EQ(check_outlines(carried_cjk(), *plain), "ok 6");
}

TEST(Subsets, CollectGlyphIds) {
  raster::PreparedGlyphRun a;
  // Runs a and b share a font key but differ in face index; run c has the default key. The
  // collection matches on both key and index.
  a.font.bytes[0] = 1;
  a.glyphs = {{3, 0, 0}, {70000, 0, 0}, {5, 0, 0}};
  raster::PreparedGlyphRun b = a;
  b.font_index = 1;
  b.glyphs = {{9, 0, 0}};
  raster::PreparedGlyphRun c;
  c.glyphs = {{11, 0, 0}};
  std::vector<raster::PreparedGlyphRun> runs{a, b, c};
  bool failed = false;
  // Collection stops at 70000, the first id that does not fit 16 bits, so 5 is never reached and
  // the flag is set.
  EXPECT_EQ(raster::collect_subset_glyph_ids(runs, a.font, 0, failed), (std::vector<std::uint16_t>{3}));
  EXPECT_TRUE(failed);
  failed = false;
  EXPECT_EQ(raster::collect_subset_glyph_ids(runs, a.font, 1, failed), (std::vector<std::uint16_t>{9}));
  EXPECT_EQ(raster::collect_subset_glyph_ids(runs, c.font, 0, failed), (std::vector<std::uint16_t>{11}));
  // Neither of the last two runs has an id too large, and the flag stays false.
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace lurafe::render::text_renderer
