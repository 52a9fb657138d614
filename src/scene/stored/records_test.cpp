/*
 * Unit tests for the scene's stored records. Each test builds values, encodes them with the
 * `encoded` helper and compares the bytes against hex fixtures, then decodes them back to check
 * round-trip equality. Other tests run `validate` over tables whose expected result is either "ok"
 * or an exact error message. The fixtures pin the wire layout: most records start with a revision
 * byte and nest the records of their fields (origin, kinds, points), each with its own revision,
 * while a text record has none. Several tables also pin the order in which checks run, since only
 * the first failing check is reported.
 */
#include "scene/stored/records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "scene/stored/payloads.h"
#include "scene/stored/test_bytes.h"

namespace lurafe::scene {
namespace {

using testing::decoded;
using testing::encoded;
using testing::hex;

// Non-finite floats and doubles for the range checks, because validation must reject NaN and
// infinity as well as finite values outside the range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN64 = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf64 = std::numeric_limits<double>::infinity();

// Generation stamped by the OCR producer with no metadata and no confidence, the smallest
// generated origin used in the byte fixtures.
Generation ocr_generation() { return Generation{producers::ocr(), std::nullopt, std::nullopt}; }

// Collapses a validation result into one string, "ok" on success or the error text, so a table can
// hold both outcomes in a single expected column.
std::string message_of(const SceneResult<void>& r) { return r ? std::string("ok") : r.error().text(); }

TEST(OriginRecord, Forms) {
  // Revision 1, then discriminant 0 for the user variant: two bytes in all.
  EXPECT_EQ(encoded(Origin::user()), hex("01 00"));
  auto generated = encoded(Origin::generated(ocr_generation()));
  // Origin revision 1, generated discriminant 1, Generation revision 1, ProducerId revision 1,
  // then the producer length byte. The producer bytes follow, and the two trailing zeros mark
  // absent metadata and confidence.
  std::vector<std::uint8_t> expected = hex("01 01 01 01 17");
  for (char c : producers::kOcr) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(generated, expected);
  EXPECT_EQ(decoded<Origin>(generated).value(), Origin::generated(ocr_generation()));

  // Both options are present, so the decode paths for metadata and confidence run too.
  Generation full{producers::detection(), "model v2", 0.5f};
  EXPECT_EQ(decoded<Origin>(encoded(Origin::generated(full))).value(), Origin::generated(full));
}

TEST(OriginRecord, DecodeErrors) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Each case fails at a different nesting level: the third and fourth bytes are the Generation
  // and ProducerId revisions. In the last three cases a three-byte producer is followed by the
  // option flags. A flag of 2 is rejected, and a present confidence with only three of its four
  // bytes fails as a short read (an IO error) rather than a deserialization error.
  const Case cases[] = {
      {"01 02", "A deserialization error occured: Invalid discriminant `2` for enum `Origin` revision `1`"},
      {"02 00", "A deserialization error occured: Invalid revision `2` for type `Origin`"},
      {"03 00", "A deserialization error occured: Invalid revision `3` for type `Origin`"},
      {"01 01 02", "A deserialization error occured: Invalid revision `2` for type `Generation`"},
      {"01 01 01 05", "A deserialization error occured: Invalid revision `5` for type `ProducerId`"},
      {"01 01 01 01 03 61 2E 62 00 02", "A deserialization error occured: Invalid option value 2"},
      {"01 01 01 01 03 61 2E 62 00 01 00 00 80", "An IO error occured: failed to fill whole buffer"},
      {"01 01 01 01 03 61 2E 62 02", "A deserialization error occured: Invalid option value 2"},
  };
  for (const auto& c : cases) {
    auto r = decoded<Origin>(hex(c.bytes));
    ASSERT_FALSE(r) << c.bytes;
    // message() includes the category prefix, unlike text(), which later tests use.
    EXPECT_EQ(r.error().message(), c.message) << c.bytes;
  }
}

TEST(GenerationChecks, Table) {
  struct Case {
    std::optional<Generation> stamp;
    std::string result;
  };
  // 4096 bytes is accepted and one more is rejected, so metadata may hold at most 4096 bytes.
  const std::string meta4096(4096, 'm');
  const Case cases[] = {
      {std::nullopt, "ok"},
      {ocr_generation(), "ok"},
      {Generation{ProducerId::unchecked("nodot"), std::nullopt, std::nullopt}, "invalid producer: nodot"},
      // A bad producer is reported even when the metadata is bad too.
      {Generation{ProducerId::unchecked("nodot"), std::string("a\0b", 3), 2.0f}, "invalid producer: nodot"},
      {Generation{producers::ocr(), meta4096, std::nullopt}, "ok"},
      {Generation{producers::ocr(), meta4096 + "m", std::nullopt}, "generation metadata is invalid"},
      {Generation{producers::ocr(), std::string("a\0b", 3), std::nullopt}, "generation metadata is invalid"},
      {Generation{producers::ocr(), std::nullopt, 0.0f}, "ok"},
      {Generation{producers::ocr(), std::nullopt, 1.0f}, "ok"},
      {Generation{producers::ocr(), std::nullopt, 1.0001f}, "generation metadata is invalid"},
      {Generation{producers::ocr(), std::nullopt, -0.0001f}, "generation metadata is invalid"},
      {Generation{producers::ocr(), std::nullopt, kNaN}, "generation metadata is invalid"},
      {Generation{producers::ocr(), std::nullopt, kInf}, "generation metadata is invalid"},
  };
  // validate takes an optional, and an absent stamp is valid.
  for (const auto& c : cases) EXPECT_EQ(message_of(Generation::validate(c.stamp)), c.result);
}

// Confidence is compared as a float, so a NaN confidence makes a generation unequal to itself.
TEST(GenerationChecks, EqualityTreatsNaNAsUnequal) {
  Generation a{producers::ocr(), std::nullopt, kNaN};
  EXPECT_NE(a, a);
  Generation b{producers::ocr(), "x", 0.5f};
  EXPECT_EQ(b, b);
}

TEST(LanguageTags, Table) {
  struct Case {
    std::string tag;
    bool valid;
  };
  // A single character, 64 characters, an underscore, an empty part at either end or in the
  // middle, the empty string and a non-ASCII byte are all rejected; two to 63 characters in
  // hyphen-separated parts pass.
  const Case cases[] = {
      {"e", false},       {"en", true},          {"ja-JP", true},          {"zh-Hant", true},
      {std::string(63, 'a'), true},             {std::string(64, 'a'), false},
      {"en_US", false},   {"-en", false},        {"en-", false},           {"en--US", false},
      {"", false},        {"e\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto r = LanguageTag{c.tag}.validate();
    EXPECT_EQ(r.has_value(), c.valid) << c.tag;
    if (!r) {
      // The rejected tag is echoed verbatim in the message.
      EXPECT_EQ(r.error().text(), "invalid language tag: " + c.tag);
    }
  }
  // Revision 1, length 2, then the two ASCII bytes of the tag.
  EXPECT_EQ(encoded(LanguageTag{"en"}), hex("01 02 65 6E"));
  // text() omits the "A deserialization error occured: " prefix that message() adds.
  EXPECT_EQ(decoded<LanguageTag>(hex("02 00")).error().text(), "Invalid revision `2` for type `LanguageTag`");
}

TEST(TextRecords, BytesAndChecks) {
  TextRecord empty{"", Origin::user(), std::nullopt};
  // A text record has no revision: length 0, origin 01 00, then 00 for no language.
  EXPECT_EQ(encoded(empty), hex("00 01 00 00"));
  TextRecord en{"", Origin::user(), LanguageTag{"en"}};
  // With a language, the flag is 01 and the nested LanguageTag record follows.
  EXPECT_EQ(encoded(en), hex("00 01 00 01 01 02 65 6E"));
  EXPECT_EQ(decoded<TextRecord>(encoded(en)).value(), en);
  // No revision: a leading 01 is a text of length 1.
  auto one = decoded<TextRecord>(hex("01 41 01 00 00"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text, "A");

  // kMaxTextLen is inclusive; one byte more, or any NUL, fails with the same message.
  EXPECT_TRUE((TextRecord{std::string(kMaxTextLen, 'x'), Origin::user(), std::nullopt}.validate()));
  EXPECT_EQ(message_of(TextRecord{std::string(kMaxTextLen + 1, 'x'), Origin::user(), std::nullopt}.validate()),
            "text is too large or contains NUL");
  EXPECT_EQ(message_of(TextRecord{std::string("a\0", 2), Origin::user(), std::nullopt}.validate()),
            "text is too large or contains NUL");

  TextRecord stamped = empty;
  // replace_origin swaps the stamp in place and reports success.
  EXPECT_TRUE(stamped.replace_origin(Origin::generated(ocr_generation())));
  EXPECT_TRUE(stamped.origin.is_generated());
}

TEST(ValueChecks, PageGeometryVisibilityGroup) {
  struct Case {
    SceneResult<void> result;
    std::string expected;
  };
  // Page labels and group names share the inclusive 4096-byte limit used for generation metadata.
  const std::string name4096(4096, 'n');
  const std::string page_msg = "page label or dimensions are invalid";
  const std::string geo_msg = "geometry must contain finite polygon points";
  const std::string vis_msg = "opacity must be finite and between zero and one";
  const Origin bad_stamp = Origin::generated({ProducerId::unchecked("x"), std::nullopt, std::nullopt});
  std::vector<Point> tri = {{0, 0}, {1, 0}, {0, 1}};
  // A page needs positive, finite width and height: the smallest positive denormal passes, while
  // zero, negative, NaN and infinity fail. Geometry needs at least three finite points, and a bad
  // origin stamp is reported before the point check. Opacity must be finite and in [0, 1] whatever
  // the visible flag says. A zero-sized rectangle still passes because it yields four finite
  // points.
  const Case cases[] = {
      {Page{"", 1, 1}.validate(), "ok"},
      {Page{name4096, 1, 1}.validate(), "ok"},
      {Page{name4096 + "n", 1, 1}.validate(), page_msg},
      {Page{std::string("a\0", 2), 1, 1}.validate(), page_msg},
      {Page{"", 0, 1}.validate(), page_msg},
      {Page{"", 1, -1}.validate(), page_msg},
      {Page{"", kInf64, 1}.validate(), page_msg},
      {Page{"", 1, kNaN64}.validate(), page_msg},
      {Page{"", std::numeric_limits<double>::denorm_min(), 1}.validate(), "ok"},
      {Geometry{Origin::user(), {{0, 0}, {1, 1}}}.validate(), geo_msg},
      {Geometry{Origin::user(), tri}.validate(), "ok"},
      {Geometry{Origin::user(), {{0, 0}, {1, kNaN64}, {0, 1}}}.validate(), geo_msg},
      {Geometry{Origin::user(), {{kInf64, 0}, {1, 0}, {0, 1}}}.validate(), geo_msg},
      {Geometry{bad_stamp, {{0, 0}}}.validate(), "invalid producer: x"},  // the stamp comes first
      {Geometry::rectangle(5, 5, 0, 0).validate(), "ok"},
      {Visibility{Origin::user(), true, 0.0f}.validate(), "ok"},
      {Visibility{Origin::user(), true, 1.0f}.validate(), "ok"},
      {Visibility{Origin::user(), true, 1.0001f}.validate(), vis_msg},
      {Visibility{Origin::user(), true, kNaN}.validate(), vis_msg},
      {Visibility{Origin::user(), false, -kInf}.validate(), vis_msg},
      {Group{Origin::user(), name4096}.validate(), "ok"},
      {Group{Origin::user(), name4096 + "n"}.validate(), "group name is invalid"},
      {Group{Origin::user(), std::string("\0", 1)}.validate(), "group name is invalid"},
  };
  // Results are computed before the loop, so the index in the failure output identifies the case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(message_of(cases[i].result), cases[i].expected) << "case " << i;
  }
}

TEST(ValueChecks, GeometryPointLimits) {
  // kMaxPolygonPoints is inclusive: exactly that many points validates, and one more fails.
  Geometry g{Origin::user(), std::vector<Point>(kMaxPolygonPoints, Point{1, 2})};
  EXPECT_TRUE(g.validate());
  g.polygon.push_back({1, 2});
  EXPECT_FALSE(g.validate());
}

TEST(ValueChecks, ProjectEditions) {
  // "en" and "EN" are not treated as duplicates, so the duplicate check is case-sensitive.
  EXPECT_TRUE((Project{LanguageTag{"ja"}, {LanguageTag{"en"}, LanguageTag{"EN"}}}.validate()));
  EXPECT_EQ(message_of(Project{std::nullopt, {LanguageTag{"en"}, LanguageTag{"fr"}, LanguageTag{"en"}}}.validate()),
            "editions contain duplicates");
  // Editions may be empty; the source tag is still validated.
  EXPECT_EQ(message_of(Project{LanguageTag{"x"}, {}}.validate()), "invalid language tag: x");
  const Project p{LanguageTag{"ja"}, {LanguageTag{"en"}}};
  // Project revision, source flag 01 followed by a LanguageTag record (revision, length 2, the
  // letters), edition count 1, then one more LanguageTag record.
  EXPECT_EQ(encoded(p), hex("01 01 01 02 6A 61 01 01 02 65 6E"));
  EXPECT_EQ(decoded<Project>(encoded(p)).value(), p);
}

TEST(Relations, ValidateAsksSourceFirst) {
  // The lookup lambdas record which ids are asked. The source is asked first and the target only
  // if the source exists, so a missing source stops after one lookup.
  const EntityId a = EntityId::generate(), b = EntityId::generate();
  Relation rel{Origin::user(), relation_kinds::fits_to(), a, b};
  std::vector<EntityId> asked;
  auto only_source = [&](const EntityId& id) {
    asked.push_back(id);
    return id == a;
  };
  EXPECT_EQ(message_of(rel.validate(only_source)), "relation endpoint is missing");
  EXPECT_EQ(asked, (std::vector<EntityId>{a, b}));
  asked.clear();
  auto none = [&](const EntityId& id) {
    asked.push_back(id);
    return false;
  };
  EXPECT_EQ(message_of(rel.validate(none)), "relation endpoint is missing");
  EXPECT_EQ(asked, (std::vector<EntityId>{a}));
  EXPECT_TRUE(rel.validate([](const EntityId&) { return true; }));

  // The kind is checked separately from the endpoints; here every endpoint exists.
  Relation bad_kind{Origin::user(), RelationKind::unchecked("fits"), a, b};
  EXPECT_EQ(message_of(bad_kind.validate([](const EntityId&) { return true; })), "invalid relation kind: fits");

  // The kind is written as a RelationKind record.
  auto bytes = encoded(rel);
  // Relation revision (1), user origin (2), RelationKind revision and length (2), the kind text,
  // then two 17-byte entity ids.
  ASSERT_EQ(bytes.size(), 1u + 2u + 2u + relation_kinds::kFitsTo.size() + 17u + 17u);
  EXPECT_EQ(bytes[3], 1);  // RelationKind revision
  EXPECT_EQ(decoded<Relation>(bytes).value(), rel);
}

TEST(Records, RoundTripsAndRevisionMessages) {
  const Point p{1.5, -2.25};
  // Revision 1, then x and y as 8-byte little-endian doubles, 17 bytes in all. That 17 is the
  // per-point size used in the later size checks.
  EXPECT_EQ(encoded(p), hex("01 0000000000 00F83F 000000000000 02C0"));
  EXPECT_EQ(decoded<Point>(encoded(p)).value(), p);
  const Page page{"p1", 800, 1200};
  EXPECT_EQ(decoded<Page>(encoded(page)).value(), page);
  const Geometry g = Geometry::rectangle(1, 2, 3, 4);
  // rectangle(1, 2, 3, 4) puts its third corner at (4, 6), that is x plus width and y plus height.
  EXPECT_EQ(g.polygon[2], (Point{4, 6}));
  EXPECT_EQ(decoded<Geometry>(encoded(g)).value(), g);
  const Visibility v{Origin::user(), false, 0.25f};
  // Revision, user origin, visible as one byte 00, then opacity 0.25 as a little-endian float.
  EXPECT_EQ(encoded(v), hex("01 01 00 00 0000803E"));
  EXPECT_EQ(decoded<Visibility>(encoded(v)).value(), v);
  // A boolean byte of 02 is rejected with InvalidBoolValue rather than read as true.
  EXPECT_EQ(decoded<Visibility>(hex("01 01 00 02 0000803E")).error().kind(),
            RecordCodecError::Kind::InvalidBoolValue);
  const Group grp{Origin::user(), "g"};
  EXPECT_EQ(decoded<Group>(encoded(grp)).value(), grp);
  const Region reg{Origin::generated(ocr_generation()), region_kinds::bubble(), "a"};
  EXPECT_EQ(decoded<Region>(encoded(reg)).value(), reg);
  const TextRole role{Origin::user(), "dialogue"};
  EXPECT_EQ(decoded<TextRole>(encoded(role)).value(), role);

  OcrAnalysis ocr{Origin::user(), TextDirection::Vertical, std::nullopt, {}};
  // Revision, user origin, TextDirection revision 01 and discriminant 02 for Vertical, 00 for no
  // confidence, then a quad count of 0.
  EXPECT_EQ(encoded(ocr), hex("01 01 00 01 02 00 00"));
  ocr.confidence = 0.75f;
  ocr.quads.push_back({Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}});
  EXPECT_EQ(decoded<OcrAnalysis>(encoded(ocr)).value(), ocr);
  EXPECT_EQ(decoded<OcrAnalysis>(hex("01 01 00 01 03 00 00")).error().text(),
            "Invalid discriminant `3` for enum `TextDirection` revision `1`");

  // Generic over the result type, so one lambda serves every decoded<T>.
  auto rev_message = [](auto result) { return result ? std::string("ok") : result.error().text(); };
  EXPECT_EQ(rev_message(decoded<Page>(hex("02"))), "Invalid revision `2` for type `Page`");
  EXPECT_EQ(rev_message(decoded<Project>(hex("02"))), "Invalid revision `2` for type `Project`");
  EXPECT_EQ(rev_message(decoded<Point>(hex("02"))), "Invalid revision `2` for type `Point`");
  EXPECT_EQ(rev_message(decoded<Geometry>(hex("02"))), "Invalid revision `2` for type `Geometry`");
  // Geometry revision, user origin, count 1, then a point with revision 2; the error names the
  // nested type Point, not Geometry.
  EXPECT_EQ(rev_message(decoded<Geometry>(hex("01 01 00 01 02"))), "Invalid revision `2` for type `Point`");
  EXPECT_EQ(rev_message(decoded<Visibility>(hex("02"))), "Invalid revision `2` for type `Visibility`");
  EXPECT_EQ(rev_message(decoded<Group>(hex("02"))), "Invalid revision `2` for type `Group`");
  // The fourth byte is the nested kind record's revision.
  EXPECT_EQ(rev_message(decoded<Region>(hex("01 01 00 02"))), "Invalid revision `2` for type `RegionKind`");
  EXPECT_EQ(rev_message(decoded<Relation>(hex("01 01 00 03"))), "Invalid revision `3` for type `RelationKind`");
}

// Only the first digest byte differs, so different arguments name distinct blobs and equal
// arguments name the same blob.
Asset png_asset(std::uint8_t b) {
  Digest32 d{};
  d[0] = b;
  return Asset{Origin::user(), BlobId(d), "image/png", AssetMetadata{512, 256, {}}};
}

TEST(AssetsRecord, BytesMapOrderAndRepeats) {
  // Revision, then count 0; an empty set needs no blob lookups.
  EXPECT_EQ(encoded(Assets{}), hex("01 00"));
  EXPECT_TRUE(Assets{}.validate([](const BlobId&) { return false; }));

  Assets two;
  two.entries["source"] = png_asset(1);
  two.entries["mask"] = png_asset(2);
  auto bytes = encoded(two);
  // Written in ascending role order: "mask" before "source".
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(decoded<Assets>(bytes).value(), two);

  // A repeated role keeps the later entry; repeated property keys likewise.
  std::vector<std::uint8_t> rep;
  // The bytes are built by hand because an Assets map cannot hold a repeated role.
  record::RecordWriter w(rep);
  w.revision(1);
  w.count(2);
  for (std::uint8_t b : {1, 2}) {
    w.revision(1);
    w.text("source");
    Asset a = png_asset(b);
    // Properties are cleared so each encoded asset carries no property entries.
    a.metadata.properties.clear();
    a.encode(w);
  }
  auto back = decoded<Assets>(rep).value();
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries["source"].blob, png_asset(2).blob);

  // AssetMetadata revision, no width, no height, then two properties that both use key "k", with
  // values "1" and then "2".
  std::vector<std::uint8_t> props = hex("01 00 00 02 01 6B 01 31 01 6B 01 32");
  EXPECT_EQ(decoded<AssetMetadata>(props).value().properties.at("k"), "2");
}

TEST(AssetsRecord, Validation) {
  // Every blob is reported present, so only the role and metadata checks can fail.
  auto all_blobs = [](const BlobId&) { return true; };
  auto check = [&](const Assets& a) { return message_of(a.validate(all_blobs)); };
  auto with_role = [](std::string role) {
    Assets a;
    a.entries[std::move(role)] = png_asset(1);
    return a;
  };
  // Roles of 1 to 127 characters made of letters, digits, '.', '_' and '-' pass. An empty role,
  // 128 characters, '/' or a space fail.
  EXPECT_EQ(check(with_role("source")), "ok");
  EXPECT_EQ(check(with_role("aZ9._-")), "ok");
  EXPECT_EQ(check(with_role(std::string(127, 'r'))), "ok");
  for (std::string bad : {std::string(), std::string(128, 'r'), std::string("a/b"), std::string("a b")}) {
    EXPECT_EQ(check(with_role(bad)), "asset role is invalid") << bad;
  }

  Assets many;
  // 1024 entries is the inclusive limit.
  for (int i = 0; i < 1024; ++i) many.entries["r" + std::to_string(i)] = png_asset(1);
  EXPECT_EQ(check(many), "ok");
  many.entries["r1024"] = png_asset(1);
  EXPECT_EQ(check(many), "entity has too many assets");

  auto with_asset = [](Asset a) {
    Assets s;
    s.entries["source"] = std::move(a);
    return s;
  };
  const std::string meta = "asset metadata is invalid";
  Asset a = png_asset(1);
  // A height without a width is rejected, but having neither dimension is accepted; zero for both
  // is rejected.
  a.metadata.height.reset();
  EXPECT_EQ(check(with_asset(a)), meta);
  a.metadata.width.reset();
  EXPECT_EQ(check(with_asset(a)), "ok");
  a.metadata.width = 0;
  a.metadata.height = 0;
  EXPECT_EQ(check(with_asset(a)), meta);
  // An empty media type, one without '/', one with a NUL and a 256-byte run of slashes all fail.
  for (std::string media : {std::string(), std::string("imagepng"), std::string("image/\0png", 10),
                            std::string(256, '/')}) {
    Asset m = png_asset(1);
    m.media_type = media;
    EXPECT_EQ(check(with_asset(m)), meta);
  }
  Asset p = png_asset(1);
  // A property value may be 65536 bytes and an asset may have 4096 properties; one more byte or
  // one more key fails.
  p.metadata.properties["k"] = std::string(65536, 'v');
  EXPECT_EQ(check(with_asset(p)), "ok");
  p.metadata.properties["k"] += "v";
  EXPECT_EQ(check(with_asset(p)), meta);
  p.metadata.properties.clear();
  for (int i = 0; i < 4096; ++i) p.metadata.properties["k" + std::to_string(i)] = "v";
  EXPECT_EQ(check(with_asset(p)), "ok");
  p.metadata.properties["k4096"] = "v";
  EXPECT_EQ(check(with_asset(p)), meta);

  // The blob lookup runs only after the other checks of the entry passed.
  Asset bad_meta = png_asset(1);
  bad_meta.media_type = "png";
  int lookups = 0;
  auto counting_missing = [&](const BlobId&) {
    ++lookups;
    return false;
  };
  // The metadata check fails first, so counting_missing is never called.
  EXPECT_EQ(message_of(with_asset(bad_meta).validate(counting_missing)), meta);
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(message_of(with_asset(png_asset(1)).validate(counting_missing)), "asset blob is missing");
  EXPECT_EQ(lookups, 1);

  Assets shared;
  shared.entries["a"] = png_asset(3);
  shared.entries["b"] = png_asset(3);
  shared.entries["c"] = png_asset(1);
  // blob_refs yields each blob once and sorted: three entries over two distinct blobs give two
  // refs in ascending order.
  auto refs = shared.blob_refs();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_LT(refs[0], refs[1]);
}

// Raw bytes of a string constant, used to build fixtures.
std::vector<std::uint8_t> bytes_of(std::string_view t) { return {t.begin(), t.end()}; }

TEST(AnalysisRecords, Bytes) {
  // Text length 2, the two characters, user origin, no language.
  EXPECT_EQ(encoded(TextRecord{"Hi", Origin::user(), std::nullopt}), hex("02 48 69 01 00 00"));

  // Region revision, user origin, RegionKind revision and the kind's length byte. The kind text
  // follows, and a final 00 marks no label.
  std::vector<std::uint8_t> mask = hex("01 01 00 01 16");
  for (auto b : bytes_of(region_kinds::kMask)) mask.push_back(b);
  mask.push_back(0);
  EXPECT_EQ(encoded(Region{Origin::user(), region_kinds::mask(), std::nullopt}), mask);

  // DetectionAnalysis revision, user origin and one label, then the label's revision, the
  // RegionKind revision and the kind length. The kind text and confidence 1.0 as a little-endian
  // float follow.
  std::vector<std::uint8_t> det = hex("01 01 00 01 01 01 15");
  for (auto b : bytes_of(region_kinds::kSfx)) det.push_back(b);
  for (auto b : hex("00 00 80 3F")) det.push_back(b);
  const DetectionAnalysis sfx{Origin::user(), {{region_kinds::sfx(), 1.0f}}};
  EXPECT_EQ(encoded(sfx), det);
  EXPECT_EQ(decoded<DetectionAnalysis>(det).value(), sfx);

  const Geometry rect = Geometry::rectangle(1, 2, 3, 4);
  const auto g = encoded(rect);
  // Revision, two origin bytes and count 4, then four 17-byte points, each starting with revision
  // 1.
  ASSERT_EQ(g.size(), 4u + 4 * 17);
  EXPECT_EQ(std::vector<std::uint8_t>(g.begin(), g.begin() + 4), hex("01 01 00 04"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g[4 + 17 * i], 1u);

  // Each quadrilateral is four point records with no count or revision of its own.
  OcrAnalysis ocr{Origin::user(), TextDirection::Horizontal, std::nullopt, {Quad{}}};
  EXPECT_EQ(encoded(ocr).size(), 7u + 4 * 17);
  // A label option flag of 02 is rejected just as in Origin.
  EXPECT_EQ(decoded<Region>(hex("01 01 00 01 03 61 2E 62 02")).error().message(),
            "A deserialization error occured: Invalid option value 2");
  // The byte after the count is the first DetectionLabel's revision.
  EXPECT_EQ(decoded<DetectionAnalysis>(hex("01 01 00 01 02")).error().text(),
            "Invalid revision `2` for type `DetectionLabel`");
}

TEST(AnalysisRecords, Validation) {
  const std::string label_msg = "region label is invalid";
  const std::string ocr_msg = "OCR analysis is invalid";
  const std::string det_msg = "detection confidence is invalid";
  const Origin bad_stamp = Origin::generated({ProducerId::unchecked("x"), std::nullopt, std::nullopt});
  // Regions are built from an unchecked kind so invalid kinds can be fed in; the default is the
  // text kind.
  auto region = [](std::optional<std::string> label, std::string kind = std::string(region_kinds::kText)) {
    return Region{Origin::user(), RegionKind::unchecked(std::move(kind)), std::move(label)};
  };
  auto ocr = [](std::optional<float> confidence, std::vector<Quad> quads = {}) {
    return OcrAnalysis{Origin::user(), TextDirection::Vertical, confidence, std::move(quads)};
  };
  auto det = [](std::vector<DetectionLabel> labels) { return DetectionAnalysis{Origin::user(), std::move(labels)}; };
  const DetectionLabel good{region_kinds::sfx(), 0.5f};
  Quad inf_quad{};
  inf_quad[3].y = kInf64;
  struct Case {
    SceneResult<void> result;
    std::string expected;
  };
  // For a region, the stamp is checked before the kind and the kind before the label, so a bad
  // kind wins over a 4097-byte label. Labels may be absent or empty and hold up to 4096 bytes
  // without NUL. OCR confidence is optional, must lie in [0, 1] and quads need finite points; a
  // bad stamp is reported even with a NaN confidence. An empty detection label list passes.
  const Case cases[] = {
      {region(std::nullopt).validate(), "ok"},
      {region("").validate(), "ok"},
      {region(std::string(4096, 'l')).validate(), "ok"},
      {region(std::string(4097, 'l')).validate(), label_msg},
      {region(std::string("a\0b", 3)).validate(), label_msg},
      {region(std::nullopt, "bubble").validate(), "invalid region kind: bubble"},
      {region(std::string(4097, 'l'), "bubble").validate(), "invalid region kind: bubble"},
      {Region{bad_stamp, RegionKind::unchecked("bubble"), std::nullopt}.validate(), "invalid producer: x"},
      {ocr(std::nullopt).validate(), "ok"},
      {ocr(0.0f).validate(), "ok"},
      {ocr(1.0f).validate(), "ok"},
      {ocr(1.0001f).validate(), ocr_msg},
      {ocr(-0.0001f).validate(), ocr_msg},
      {ocr(kNaN).validate(), ocr_msg},
      {ocr(std::nullopt, {Quad{}, inf_quad}).validate(), ocr_msg},
      {OcrAnalysis{bad_stamp, TextDirection::Vertical, kNaN, {}}.validate(), "invalid producer: x"},
      {det({}).validate(), "ok"},
      {det({{region_kinds::sfx(), 0.0f}, {region_kinds::text(), 1.0f}}).validate(), "ok"},
      {det({good, {region_kinds::sfx(), 1.0001f}}).validate(), det_msg},
      {det({{region_kinds::sfx(), kNaN}}).validate(), det_msg},
      // Every kind is checked before any confidence.
      {det({{region_kinds::sfx(), 1.5f}, {RegionKind::unchecked("nodot"), 0.5f}}).validate(),
       "invalid region kind: nodot"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(message_of(cases[i].result), cases[i].expected) << "case " << i;
  }
}

TEST(AnalysisRecords, OcrQuadLimit) {
  OcrAnalysis o{Origin::user(), TextDirection::Horizontal, std::nullopt, {}};
  o.quads.reserve(kMaxOcrQuads + 1);
  // Exactly kMaxOcrQuads default quads validate, and one more fails.
  o.quads.resize(kMaxOcrQuads);
  EXPECT_TRUE(o.validate());
  o.quads.emplace_back();
  EXPECT_EQ(message_of(o.validate()), "OCR analysis is invalid");
}

TEST(VisibilitySwitch, KeepsOpacityAndTakesTheUserStamp) {
  const Visibility current{Origin::generated(ocr_generation()), true, 0.25f};
  // The result takes the user origin and keeps the current opacity; without a current value the
  // opacity starts at 1.0.
  EXPECT_EQ(Visibility::with_visible(false, current), (Visibility{Origin::user(), false, 0.25f}));
  EXPECT_EQ(Visibility::with_visible(true, std::nullopt), (Visibility{Origin::user(), true, 1.0f}));
}

}  // namespace
}  // namespace lurafe::scene
