/*
 * Checks the prepared-frame contract from outside: the content keys against the external `b3sum`
 * command over hand-built record bytes, resource id parsing, error texts, the canonical tile grid,
 * frame and manifest validation, media types, resource lookup, subset glyph collection and affine
 * composition. The validation tests start from `Fixture`, a frame that passes, and break it
 * through the rows of `check_rows`, one fault per row. Each row gets its own fresh fixture, and
 * the expected error message names the check that must fail first. The rows are kept in the order
 * the validator runs its checks, because the pairwise test relies on that order.
 */
#include "raster/prepared.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/test_support.h"
#include "raster/test_support.h"

namespace lurafe::raster {
namespace {

using namespace testing;

// Non-finite values for the finiteness checks. The float ones fit the float fields; the double one
// fits `Affine` and path points.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The digest b3sum gives for these bytes.
std::string b3sum_of(const std::vector<std::uint8_t>& bytes) {
  // Writes the bytes to a temporary file and runs the external `b3sum` command on it. This gives
  // an independent BLAKE3 digest for the key functions to match, so the command must be runnable
  // where the test runs. `--no-names` prints only the digest; the trailing newline and space are
  // trimmed before comparing.
  lurafe::test::TempDir dir;
  lurafe::test::write_all(dir.path() / "in", bytes);
  int status = 0;
  std::string out = lurafe::test::run("b3sum --no-names '" + (dir.path() / "in").string() + "'", &status);
  EXPECT_EQ(status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Copies the characters without a terminator; callers push the zero byte themselves where the
// record has one.
void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
// Writes the low `bytes` bytes of v, least significant first. For example, 2048 with 4 bytes gives
// 00 08 00 00.
void append_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(PreparedKeys, MatchB3sumOverTheDomainAndRecordBytes) {
  ResourceId source;
  // A distinct byte per index (1, 8, 15, …), so a misplaced or reordered source byte changes the
  // digest.
  for (int i = 0; i < 32; ++i) source.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // Apron values are cut to their low 16 bits.
  RasterTile tile{2048, 1024, 1000, 77, 0x10001, 1, 0x20000, 0};
  // The tile record is the domain string, a zero byte, the 32 source bytes, x, y, width and height
  // as 32-bit little-endian values, then the four aprons as 16-bit values. 0x10001 cuts to 1 and
  // 0x20000 to 0, so the aprons go in as 1, 1, 0, 0.
  std::vector<std::uint8_t> in;
  append(in, "lurafe-prepared-raster-tile-v1");
  in.push_back(0);
  in.insert(in.end(), source.bytes.begin(), source.bytes.end());
  for (std::uint32_t v : {2048u, 1024u, 1000u, 77u}) append_le(in, v, 4);
  for (std::uint32_t v : {1u, 1u, 0u, 0u}) append_le(in, v, 2);
  // 31 is the 30-character domain plus its zero byte; 56 is 32 source bytes + 4×4 + 4×2.
  ASSERT_EQ(in.size(), 31u + 56u);
  EXPECT_EQ(raster_tile_key(source, tile).to_string(), b3sum_of(in));

  const std::vector<std::uint8_t> image = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  in.clear();
  append(in, "lurafe-prepared-encoded-raster-v1");
  in.push_back(0);
  append_le(in, 640, 4);
  // A height of 70000 needs more than 16 bits, so it shows the dimensions are keyed as full 32-bit
  // fields. The key function does not check the surface size.
  append_le(in, 70000, 4);
  append(in, "image/png");
  // The zero byte ends the media type, so the type's bytes and the image bytes cannot run
  // together.
  in.push_back(0);
  in.insert(in.end(), image.begin(), image.end());
  EXPECT_EQ(encoded_raster_key(640, 70000, "image/png", image).to_string(), b3sum_of(in));

  const std::vector<std::uint8_t> font = {0, 1, 0, 0, 'f', 'o', 'n', 't'};
  in.clear();
  append(in, "lurafe-prepared-font-v1");
  in.push_back(0);
  in.insert(in.end(), font.begin(), font.end());
  EXPECT_EQ(font_resource_key(font).to_string(), b3sum_of(in));
  // Building a font resource from a slice must name it with the same key as computing the key
  // directly.
  EXPECT_EQ(font_resource_from_slice(font).id, font_resource_key(font));
}

TEST(PreparedKeys, TextFormParsesInEitherCaseAndRefusesOtherLengths) {
  ResourceId id = font_resource_key(std::vector<std::uint8_t>{1, 2, 3});
  const std::string lower = id.to_string();
  ASSERT_EQ(lower.size(), 64u);
  std::string upper = lower;
  // Upper case must parse to the same id, so the parser accepts either case although `to_string`
  // writes lower case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_resource_id(lower).value(), id);
  EXPECT_EQ(parse_resource_id(upper).value(), id);
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string length = "invalid rasterizer input: resource id must contain exactly 64 hexadecimal characters";
  const std::string digit = "invalid rasterizer input: resource id contains a non-hexadecimal character";
  // 63 characters, 65 characters and the empty string get the length message. Strings of exactly
  // 64 characters with a 'g' or a space get the digit message.
  for (const Case& c : {Case{lower.substr(0, 63), length}, Case{lower + "0", length}, Case{"", length},
                        Case{"g" + lower.substr(1), digit}, Case{lower.substr(0, 62) + " 1", digit}}) {
    auto r = parse_resource_id(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), PreparedFrameError::Kind::Invalid);
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

// The packet detail "x" never shows; the version variants print their number, up to 65535.
TEST(PreparedFrameErrors, DisplayTexts) {
  EXPECT_EQ(PreparedFrameError::encode("x").to_string(), "failed to encode prepared frame packet");
  EXPECT_EQ(PreparedFrameError::decode("x").to_string(), "failed to decode prepared frame packet");
  EXPECT_EQ(PreparedFrameError::unsupported_manifest_version(5).to_string(),
            "unsupported prepared frame manifest version 5");
  EXPECT_EQ(PreparedFrameError::unsupported_resource_version(65535).to_string(),
            "unsupported prepared resource version 65535");
  EXPECT_EQ(PreparedFrameError::invalid("m").to_string(), "invalid rasterizer input: m");
  EXPECT_EQ(PreparedFrameError::backend("m").to_string(), "rasterizer backend failed: m");
}

// 1025×1 needs two columns; each tile has a 1-pixel apron toward its neighbour (right on the
// first, left on the second). 2500×1100 gives columns 1024, 1024, 452 and rows 1024, 76. Tile 4 is
// the middle of the bottom row, so it has a neighbour left, right and above but none below.
TEST(PreparedTiles, CanonicalGrid) {
  auto one = canonical_tiles(1024, 1024);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (RasterTile{0, 0, 1024, 1024, 0, 0, 0, 0}));
  auto two = canonical_tiles(1025, 1);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (RasterTile{0, 0, 1024, 1, 0, 0, 1, 0}));
  EXPECT_EQ(two[1], (RasterTile{1024, 0, 1, 1, 1, 0, 0, 0}));
  auto grid = canonical_tiles(2500, 1100);
  ASSERT_EQ(grid.size(), 6u);
  EXPECT_EQ(grid[4], (RasterTile{1024, 1024, 1024, 76, 1, 1, 1, 0}));
  EXPECT_EQ(grid[5], (RasterTile{2048, 1024, 452, 76, 1, 1, 0, 0}));
}

// A valid frame that every check row below breaks in one place: a raster layer of two tiles, a vector
// layer with a glyph run and a path, one font and one encoded raster.
struct Fixture {
  PreparedFrame frame;

  Fixture() {
    frame.serial = 9;
    frame.page = layer_id(200);
    // 1025 wide, so the raster layer needs two canonical tiles, and the tile-count and tile-order
    // rows have a second tile to remove or alter.
    frame.width = 1025;
    frame.height = 2;
    PreparedFont font = font_resource_from_slice(std::vector<std::uint8_t>{'f', 'o', 'n', 't'});
    PreparedEncodedRaster image = encoded_raster(1025, 2);
    // Font first, image second; the `font()` and `image()` accessors read these fixed positions.
    frame.resources = {font, image};
    PreparedGlyphRun run;
    run.font = font.id;
    run.font_size = 12;
    // Set so the glyph-transform row has a value to make non-finite.
    run.glyph_transform = Affine::identity();
    run.glyphs = {{3, 1, 2}, {4, 5, 2}};
    PreparedLayer vector = vector_layer(2, {run, rect_path(1, 1, 4, 4, {255, 0, 0, 255})});
    vector.element_frame = ElementFrame{0, 0, 10, 10, 0};
    // The raster layer sits below the vector layer. Its faults are therefore found before a
    // repeated id on the vector layer, which is why the pairwise check skips that row.
    frame.layers = {raster_layer(1, image), vector};
  }

  PreparedFont& font() { return std::get<PreparedFont>(frame.resources[0]); }
  PreparedEncodedRaster& image() { return std::get<PreparedEncodedRaster>(frame.resources[1]); }
  PreparedLayer& raster() { return frame.layers[0]; }
  RasterContent& content() { return std::get<RasterContent>(frame.layers[0].content); }
  PreparedLayer& vector() { return frame.layers[1]; }
  PreparedGlyphRun& run() { return std::get<PreparedGlyphRun>(std::get<std::vector<VectorItem>>(vector().content)[0]); }
  PreparedPath& path() { return std::get<PreparedPath>(std::get<std::vector<VectorItem>>(vector().content)[1]); }
};

// One expected `Invalid` message and the change to a valid fixture that must produce it.
struct CheckRow {
  const char* message;
  std::function<void(Fixture&)> mutate;
};

// Every check of a frame, in the order the checks run.
const std::vector<CheckRow>& check_rows() {
  // Built once and shared by the tests. Rows 0–5 break resource contents, row 6 the frame size,
  // and the rest the frame fields, layers and items in turn. The last row adds a font that no
  // layer uses, so only the final reference check can catch it. Rows that share a message test two
  // ways of failing one check.
  static const std::vector<CheckRow> rows = {
      {"font resource is empty", [](Fixture& f) { f.font().bytes = shared_bytes({}); }},
      {"font resource content id does not match",
       [](Fixture& f) { f.font().bytes = shared_bytes({'f', 'o', 'n', 'T'}); }},
      {"invalid prepared surface 0x2", [](Fixture& f) { f.image().width = 0; }},
      {"encoded raster resource is empty", [](Fixture& f) { f.image().bytes = shared_bytes({}); }},
      {"encoded raster media type is invalid", [](Fixture& f) { f.image().media_type = "imagepng"; }},
      {"encoded raster resource content id does not match", [](Fixture& f) { f.image().bytes = shared_text("other"); }},
      {"invalid prepared surface 32769x1",
       [](Fixture& f) {
         // 32769 exceeds the per-side limit while the area stays tiny, so only the side rule can
         // fail.
         f.frame.width = 32769;
         f.frame.height = 1;
       }},
      {"frame normalization contains a non-finite value", [](Fixture& f) { f.frame.normalization.e = kNaN; }},
      {"prepared frame manifest repeats a resource id",
       [](Fixture& f) { f.frame.resources.push_back(f.frame.resources[0]); }},
      {"prepared frame repeats a layer id", [](Fixture& f) { f.vector().id = f.raster().id; }},
      {"layer geometry is invalid", [](Fixture& f) { f.raster().geometry.resize(2); }},
      {"layer geometry is invalid", [](Fixture& f) { f.raster().geometry[2].y = kNaN; }},
      {"layer bounds is invalid", [](Fixture& f) { f.raster().bounds.width = -1; }},
      {"layer bounds is invalid", [](Fixture& f) { f.raster().bounds.x = kInf; }},
      {"layer local bounds is invalid", [](Fixture& f) { f.raster().local_bounds.height = kNaNf; }},
      {"layer placement contains a non-finite value", [](Fixture& f) { f.raster().placement.b = kNaN; }},
      {"layer opacity is outside zero through one", [](Fixture& f) { f.raster().opacity = 1.0001f; }},
      {"layer opacity is outside zero through one", [](Fixture& f) { f.raster().opacity = kNaNf; }},
      {"layer element frame is invalid", [](Fixture& f) { f.raster().element_frame = ElementFrame{0, 0, 0, 1, 0}; }},
      {"layer element frame is invalid",
       [](Fixture& f) { f.raster().element_frame = ElementFrame{0, 0, 1, 1, kInf}; }},
      {"prepared layer kind and content do not match", [](Fixture& f) { f.raster().kind = LayerKind::Vector; }},
      {"invalid prepared surface 0x2", [](Fixture& f) { f.content().width = 0; }},
      {"raster references a missing encoded source resource", [](Fixture& f) { f.content().source = f.font().id; }},
      {"encoded raster source dimensions do not match the raster", [](Fixture& f) { f.content().width = 1024; }},
      {"raster tile count does not cover the image", [](Fixture& f) { f.content().tiles.pop_back(); }},
      {"raster tiles are not in canonical order", [](Fixture& f) { f.content().tiles[1].right = 1; }},
      {"glyph run references a missing font resource", [](Fixture& f) { f.run().font = f.image().id; }},
      {"glyph run font size is invalid", [](Fixture& f) { f.run().font_size = 0; }},
      {"glyph run font size is invalid", [](Fixture& f) { f.run().font_size = kInf; }},
      {"glyph run transform contains a non-finite value", [](Fixture& f) { f.run().transform.f = kNaN; }},
      {"glyph transform contains a non-finite value", [](Fixture& f) { f.run().glyph_transform->a = kNaN; }},
      {"glyph embolden strength is invalid", [](Fixture& f) { f.run().embolden = {0, -0.5f}; }},
      {"glyph run contains a non-finite position", [](Fixture& f) { f.run().glyphs[1].x = kNaNf; }},
      {"path transform contains a non-finite value", [](Fixture& f) { f.path().transform.d = kNaN; }},
      {"prepared path is empty", [](Fixture& f) { f.path().elements.clear(); }},
      {"prepared path contains a non-finite point", [](Fixture& f) { f.path().elements[2].p[1] = kNaN; }},
      {"prepared frame manifest contains unreferenced resources",
       [](Fixture& f) { f.frame.resources.push_back(font_resource_from_slice(std::vector<std::uint8_t>{9})); }},
  };
  return rows;
}

TEST(PreparedChecks, EveryCheckInOrder) {
  Fixture valid;
  // The unmodified fixture must pass; otherwise every row below would fail for the wrong reason.
  ASSERT_TRUE(validate_prepared_frame(valid.frame)) << validate_prepared_frame(valid.frame).error().to_string();
  const auto& rows = check_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A fresh fixture per row, so no earlier mutation leaks into this one.
    Fixture f;
    rows[i].mutate(f);
    auto r = validate_prepared_frame(f.frame);
    ASSERT_FALSE(r) << "row " << i << ": " << rows[i].message;
    EXPECT_EQ(r.error().kind(), PreparedFrameError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), rows[i].message) << "row " << i;
    // With the next check's fault as well, this one still decides: the first failing check wins.
    // (The repeated id sits on the second layer, so the first layer's faults come before it.)
    if (i + 1 < rows.size() && std::string_view(rows[i].message) != "prepared frame repeats a layer id") {
      Fixture both;
      // The next row's fault goes in first and this row's last. Where both rows touch the same
      // field (the two geometry rows, for example), this row's value survives.
      rows[i + 1].mutate(both);
      rows[i].mutate(both);
      auto r2 = validate_prepared_frame(both.frame);
      ASSERT_FALSE(r2);
      EXPECT_EQ(r2.error().message(), rows[i].message) << "rows " << i << " and " << i + 1;
    }
    // A frame whose layers fail never yields a manifest (resources are not checked there).
    if (i >= 6) {
      // Index 6 is the frame-size row; every row from there on breaks something the manifest
      // checks also see.
      EXPECT_FALSE(manifest_of_frame(f.frame)) << "row " << i;
    }
  }
}

TEST(PreparedChecks, ManifestOnlyReferenceChecks) {
  Fixture f;
  // A valid frame's manifest, which the rows below alter one reference at a time.
  FrameManifest m = manifest_of_frame(f.frame).value();
  ASSERT_EQ(m.resources.size(), 2u);
  // Fonts carry no dimensions; the byte length 4 is the length of "font". The encoded raster's
  // reference keeps its 1025×2 size.
  EXPECT_FALSE(m.resources[0].dimensions);
  EXPECT_EQ(m.resources[0].byte_length, 4u);
  EXPECT_EQ(m.resources[1].dimensions, (std::array<std::uint32_t, 2>{1025, 2}));
  struct Row {
    const char* message;
    std::function<void(FrameManifest&)> mutate;
  };
  const Row rows[] = {
      {"invalid prepared surface 16385x16384", [](FrameManifest& m) { m.resources[1].dimensions = std::array{16385u, 16384u}; }},
      {"encoded raster resource reference is empty", [](FrameManifest& m) { m.resources[1].byte_length = 0; }},
      {"font resource reference is empty", [](FrameManifest& m) { m.resources[0].byte_length = 0; }},
      // A font reference that gains dimensions is an encoded raster to the checks, so the run loses its font.
      {"glyph run references a missing font resource",
       [](FrameManifest& m) { m.resources[0].dimensions = std::array{1u, 1u}; }},
  };
  for (const Row& row : rows) {
    // Each row alters its own copy, so faults never accumulate.
    FrameManifest copy = m;
    row.mutate(copy);
    auto r = validate_frame_manifest(copy);
    ASSERT_FALSE(r) << row.message;
    EXPECT_EQ(r.error().message(), row.message);
  }
  // One reference with several faults: its size decides before its length, its length before the repeat.
  const Row combined[] = {
      {"invalid prepared surface 0x2",
       [](FrameManifest& m) {
         m.resources[1].dimensions = std::array{0u, 2u};
         m.resources[1].byte_length = 0;
         // Giving the image reference the font's id adds a repeat, the lowest-priority fault in
         // this row.
         m.resources[1].id = m.resources[0].id;
       }},
      {"encoded raster resource reference is empty",
       [](FrameManifest& m) {
         m.resources[1].byte_length = 0;
         m.resources[1].id = m.resources[0].id;
       }},
      {"font resource reference is empty",
       [](FrameManifest& m) {
         // A second copy of the font reference is both a repeat and, once its length is 0, empty.
         // The emptiness check wins.
         m.resources.push_back(m.resources[0]);
         m.resources.back().byte_length = 0;
       }},
  };
  for (const Row& row : combined) {
    FrameManifest copy = m;
    row.mutate(copy);
    auto r = validate_frame_manifest(copy);
    ASSERT_FALSE(r) << row.message;
    EXPECT_EQ(r.error().message(), row.message);
  }
}

TEST(PreparedChecks, EdgesThatPass) {
  // No layers and no resources at the smallest surface is valid; nothing requires content.
  PreparedFrame empty;
  empty.width = 1;
  empty.height = 1;
  EXPECT_TRUE(validate_prepared_frame(empty));

  // 32768×8192 is exactly 16384², so a surface on both limits at once still passes.
  EXPECT_TRUE(valid_surface(32768, 8192));
  EXPECT_TRUE(valid_surface(16384, 16384));
  EXPECT_FALSE(valid_surface(32769, 1));
  // 16385×16384 exceeds the area limit by one row of 16384.
  EXPECT_FALSE(valid_surface(16385, 16384));
  EXPECT_FALSE(valid_surface(0, 1));

  // Negative zero passes as opacity, as a bounds width and as an embolden strength, so these
  // checks compare values rather than sign bits.
  for (float opacity : {0.0f, 1.0f, -0.0f}) {
    Fixture f;
    f.raster().opacity = opacity;
    f.raster().bounds.width = -0.0f;
    f.run().embolden = {-0.0f, 0};
    EXPECT_TRUE(validate_prepared_frame(f.frame)) << opacity;
  }
}

TEST(PreparedChecks, MediaTypes) {
  EXPECT_TRUE(valid_media_type("image/png"));
  // 255 bytes including the slash is the longest accepted type; the first bad case below is one
  // byte longer.
  EXPECT_TRUE(valid_media_type(std::string(254, 'a') + "/"));
  for (std::string bad : {std::string(255, 'a') + "/", std::string("imagepng"), std::string("image/\0png", 10),
                          std::string()}) {
    auto r = encoded_raster_resource(bad, 4, 4, shared_text("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "encoded raster media type is invalid");
  }
  auto ok = encoded_raster_resource("image/webp", 4, 4, shared_text("x"));
  ASSERT_TRUE(ok);
  // The resource is named by the key over its size, media type and bytes.
  EXPECT_EQ(ok->id, encoded_raster_key(4, 4, "image/webp", std::vector<std::uint8_t>{'x'}));
}

TEST(PreparedResources, LookupSharesBytesAndValidates) {
  Fixture f;
  auto r = resource_of_frame(f.frame, f.image().id);
  ASSERT_TRUE(r);
  // The same pointer: looking up a resource shares its bytes instead of copying them.
  EXPECT_EQ(std::get<PreparedEncodedRaster>(*r).bytes.get(), f.image().bytes.get());

  ResourceId missing = font_resource_key(std::vector<std::uint8_t>{42});
  auto none = resource_of_frame(f.frame, missing);
  ASSERT_FALSE(none);
  // The missing id appears in its 64-character lower-case text form.
  EXPECT_EQ(none.error().message(), "prepared frame has no resource " + missing.to_string());

  // The first resource with the id is the one validated.
  f.font().bytes = shared_bytes({'x'});
  auto broken = resource_of_frame(f.frame, f.font().id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "font resource content id does not match");
}

TEST(PreparedSubset, CollectsGlyphIdsOfOneFace) {
  ResourceId a = font_resource_key(std::vector<std::uint8_t>{1});
  ResourceId b = font_resource_key(std::vector<std::uint8_t>{2});
  auto run = [](ResourceId font, std::uint32_t index, std::vector<std::uint32_t> ids) {
    PreparedGlyphRun r;
    r.font = font;
    r.font_index = index;
    for (std::uint32_t id : ids) r.glyphs.push_back({id, 0, 0});
    return r;
  };
  bool failed = false;
  // 70000 does not fit in 16 bits, so the walk stops there: 5 is never collected and `failed` is
  // set.
  std::vector<VectorItem> one = {run(a, 0, {3, 70000, 5})};
  EXPECT_EQ(collect_subset_glyph_ids(one, a, 0, failed), (std::vector<std::uint16_t>{3}));
  EXPECT_TRUE(failed);

  failed = false;
  // The path, the face-1 run, the other font's run and the empty run add nothing for font a face
  // 0. 65535 is the largest id still accepted.
  std::vector<VectorItem> mixed = {run(a, 0, {7, 8}), rect_path(0, 0, 1, 1, {0, 0, 0, 255}), run(a, 1, {9}),
                                   run(b, 0, {10}), run(a, 0, {}), run(a, 0, {65535, 2})};
  EXPECT_EQ(collect_subset_glyph_ids(mixed, a, 0, failed), (std::vector<std::uint16_t>{7, 8, 65535, 2}));
  EXPECT_EQ(collect_subset_glyph_ids(mixed, a, 1, failed), (std::vector<std::uint16_t>{9}));
  EXPECT_FALSE(failed);
}

TEST(PreparedAffine, ComposeAppliesTheInnerFirst) {
  Affine inner{2, 0, 0, 3, 1, 1};
  Affine outer = Affine::translation(10, 20);
  Affine both = compose(outer, inner);
  // The translation acts after the inner map, so it adds to the inner offsets: 1 + 10 and 1 + 20.
  EXPECT_EQ(both, (Affine{2, 0, 0, 3, 11, 21}));
  Affine rot{0, 1, -1, 0, 0, 0};
  // (1, 0) → inner (3, 1) → rotate (-1, 3).
  Affine r = compose(rot, inner);
  // Applies the composed map to (1, 0) using only the a, c, e and b, d, f columns that the
  // definition of `Affine` uses.
  EXPECT_DOUBLE_EQ(r.a * 1 + r.c * 0 + r.e, -1);
  EXPECT_DOUBLE_EQ(r.b * 1 + r.d * 0 + r.f, 3);
}

}  // namespace
}  // namespace lurafe::raster
