/*
 * Tests the record and JSON forms of the layer enums, the exact bytes and revision handling of
 * TextLayout, Typography and RasterLayer, and the bounds and order of their validate checks. Small
 * helpers wrap a RecordWriter or RecordReader around a byte vector to test enum frames alone. The
 * encoded and decoded helpers from test_bytes round-trip whole records. Most checks compare exact
 * hex bytes or exact error text, so a change to field order, revision numbers, limits or messages
 * shows up here.
 */
#include "scene/stored/layers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scene/stored/test_bytes.h"

namespace lurafe::scene {
namespace {

using testing::decoded;
using testing::encoded;
using testing::hex;

// NaN and infinity exercise the finiteness checks. Each must fail even where the range would
// otherwise allow the value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Turns success into "ok" so that expected results and error texts can be compared as plain
// strings in the tables below.
std::string message_of(const SceneResult<void>& r) { return r ? std::string("ok") : r.error().text(); }

template <class E>
std::vector<std::uint8_t> enum_bytes(E v) {
  // Encodes only an enum frame, giving two bytes: revision 1 and then the discriminant.
  std::vector<std::uint8_t> out;
  record::RecordWriter w(out);
  encode_layer_enum(w, v);
  return out;
}

template <class E>
record::CodecResult<E> enum_from(const std::string& h) {
  // Decodes one enum frame from hex, which lets the tests feed bad revisions, bad discriminants or
  // oversized integers straight in.
  auto bytes = hex(h);
  record::RecordReader r(bytes);
  return decode_layer_enum<E>(r);
}

TEST(LayerEnums, RecordForms) {
  // Discriminants are declaration positions: Justify is the fourth TextAlignment, so it is 3.
  // Oblique is the third FontStyle, so it is 2.
  EXPECT_EQ(enum_bytes(TextAlignment::Justify), hex("01 03"));
  EXPECT_EQ(enum_bytes(FontStyle::Oblique), hex("01 02"));
  EXPECT_EQ(enum_bytes(RasterLayerKind::Paint), hex("01 01"));
  EXPECT_EQ(*enum_from<TextLayoutKind>("01 01"), TextLayoutKind::Paragraph);
  // WritingMode has two values, so discriminant 2 is out of range. message() adds the
  // deserialization prefix that text() leaves out in the checks that follow.
  EXPECT_EQ(enum_from<WritingMode>("01 02").error().message(),
            "A deserialization error occured: Invalid discriminant `2` for enum `WritingMode` revision `1`");
  EXPECT_EQ(enum_from<TextLayoutKind>("02 00").error().text(), "Invalid revision `2` for type `TextLayoutKind`");
  EXPECT_EQ(enum_from<RasterLayerKind>("01 02").error().text(),
            "Invalid discriminant `2` for enum `RasterLayerKind` revision `1`");
  // An integer too large for its field, whether in the revision slot or the discriminant slot,
  // reports IntegerOverflow rather than a revision or discriminant error.
  EXPECT_EQ(enum_from<FontStyle>("FC 00 00 01 00 00").error().kind(), RecordCodecError::Kind::IntegerOverflow);
  EXPECT_EQ(enum_from<FontStyle>("01 FD 00 00 00 00 01 00 00 00").error().kind(),
            RecordCodecError::Kind::IntegerOverflow);
}

TEST(LayerEnums, JsonNamesAreExact) {
  // The expected spellings follow each enum's own name table. The throwing checks show that
  // matching is case-sensitive and that a JSON number is refused.
  EXPECT_EQ(nlohmann::json(TextAlignment::Center).dump(), "\"Center\"");
  EXPECT_EQ(nlohmann::json(FontStyle::Italic).dump(), "\"italic\"");
  EXPECT_EQ(nlohmann::json(RasterLayerKind::Cleanup).dump(), "\"cleanup\"");
  EXPECT_EQ(nlohmann::json(TextLayoutKind::Paragraph).dump(), "\"paragraph\"");
  EXPECT_EQ(nlohmann::json(WritingMode::Vertical).dump(), "\"Vertical\"");
  EXPECT_EQ(nlohmann::json("Center").get<TextAlignment>(), TextAlignment::Center);
  EXPECT_EQ(nlohmann::json("italic").get<FontStyle>(), FontStyle::Italic);
  EXPECT_THROW(nlohmann::json("center").get<TextAlignment>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json("Italic").get<FontStyle>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json(1).get<WritingMode>(), nlohmann::json::type_error);
}

TEST(TextLayoutRecord, BytesAndRevisions) {
  TextLayout para{Origin::user(), TextLayoutKind::Paragraph, std::nullopt};
  // The bytes are revision 2, the user origin as enum frame 01 00, the Paragraph frame 01 01, and
  // a single 00 for the absent angle.
  EXPECT_EQ(encoded(para), hex("02 01 00 01 01 00"));
  para.angle = 90.0f;
  // A present angle turns the option byte into 01 and adds the four little-endian bytes of 90.0f.
  EXPECT_EQ(encoded(para), hex("02 01 00 01 01 01 00 00 B4 42"));
  EXPECT_EQ(decoded<TextLayout>(encoded(para)).value(), para);

  // A revision-1 record has no angle byte. It decodes with angle absent and encodes again at
  // revision 2, one byte longer.
  auto old = decoded<TextLayout>(hex("01 01 00 01 00"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->kind, TextLayoutKind::Point);
  EXPECT_FALSE(old->angle.has_value());
  EXPECT_EQ(encoded(*old), hex("02 01 00 01 00 00"));
  EXPECT_EQ(decoded<TextLayout>(hex("03 01 00 01 00 00")).error().text(),
            "Invalid revision `3` for type `TextLayout`");
}

TEST(TextLayoutRecord, Validation) {
  // This producer id fails the dotted-id check. Validating it gives "invalid producer: x", which
  // lets the tests see which check ran first.
  const Origin bad_stamp = Origin::generated({ProducerId::unchecked("x"), std::nullopt, std::nullopt});
  EXPECT_EQ(message_of(TextLayout{Origin::user(), TextLayoutKind::Point, kNaN}.validate()),
            "text layout angle must be finite");
  EXPECT_EQ(message_of(TextLayout{Origin::user(), TextLayoutKind::Point, kInf}.validate()),
            "text layout angle must be finite");
  // Zero and large negative angles pass, since finiteness is the only rule.
  EXPECT_EQ(message_of(TextLayout{Origin::user(), TextLayoutKind::Point, 0.0f}.validate()), "ok");
  EXPECT_EQ(message_of(TextLayout{Origin::user(), TextLayoutKind::Point, -720.0f}.validate()), "ok");
  // The angle is checked before the stamp.
  EXPECT_EQ(message_of(TextLayout{bad_stamp, TextLayoutKind::Point, kNaN}.validate()),
            "text layout angle must be finite");
  EXPECT_EQ(message_of(TextLayout{bad_stamp, TextLayoutKind::Point, std::nullopt}.validate()),
            "invalid producer: x");
}

// The baseline valid Typography: user origin, every option absent, and auto_fit true so that a
// missing size is allowed.
Typography plain() {
  Typography t;
  t.origin = Origin::user();
  t.auto_fit = true;
  return t;
}

TEST(TypographyRecord, Bytes) {
  // All options absent gives revision 2, the user origin, four absent options, the auto_fit byte
  // 01, five more absent options, a zero extension count and the two revision-2 options.
  EXPECT_EQ(encoded(plain()), hex("02 01 00 00 00 00 00 01 00 00 00 00 00 00 00 00"));
  Typography w = plain();
  w.font_weight = 700;
  auto bytes = encoded(w);
  // Offsets 4 to 8 skip the revision, the origin and the absent font to reach the weight option,
  // which is its 01 marker plus the varint bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 8), hex("01 FB BC 02"));
  Typography s = plain();
  s.font_style = FontStyle::Italic;
  bytes = encoded(s);
  // Offset 5 also skips the absent weight. The style option is its marker followed by the two-byte
  // enum frame.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 5, bytes.begin() + 8), hex("01 01 01"));

  // Every field gets a non-default value, including a zero stroke width and negative spacing, so
  // equality after a round trip shows that each field survives.
  Typography full = plain();
  full.preferred_font = "Comic";
  full.font_weight = 400;
  full.font_style = FontStyle::Oblique;
  full.size = 24.0f;
  full.auto_fit = false;
  full.color = Color{1, 2, 3, 255};
  full.stroke_color = Color{9, 8, 7, 6};
  full.stroke_width = 0.0f;
  full.alignment = TextAlignment::Justify;
  full.writing_mode = WritingMode::Vertical;
  full.extensions = {{"dev.lurafe.x", "1"}, {"a.b", "2"}};
  full.line_height = 1.2f;
  full.letter_spacing = -0.5f;
  EXPECT_EQ(decoded<Typography>(encoded(full)).value(), full);
}

TEST(TypographyRecord, RevisionOneAndDecodeErrors) {
  // Revision 1: fields up to the extensions; line height and letter spacing read as absent.
  auto old = decoded<Typography>(hex("01 01 00 00 00 00 00 01 00 00 00 00 00 00"));
  // With no tail the record must still equal plain(), because plain() leaves both revision-2
  // fields absent.
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_FALSE(old->line_height.has_value());
  EXPECT_FALSE(old->letter_spacing.has_value());
  EXPECT_EQ(*old, plain());

  struct Case {
    std::string bytes;
    std::string message;
  };
  // Each input breaks at a different field: an unknown revision, auto_fit byte 02, an oversized
  // weight, FontStyle discriminant 3, option marker 2 on the font, and a present color with only
  // two bytes left.
  const Case cases[] = {
      {"03 01 00", "A deserialization error occured: Invalid revision `3` for type `Typography`"},
      {"02 01 00 00 00 00 00 02", "Tried to deserialize a boolean value with an invalid byte value."},
      {"02 01 00 00 01 FC 00 00 01 00", "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"02 01 00 00 00 01 01 03", "A deserialization error occured: Invalid discriminant `3` for enum `FontStyle` revision `1`"},
      {"02 01 00 02", "A deserialization error occured: Invalid option value 2"},
      {"02 01 00 00 00 00 00 01 01 01 02", "An IO error occured: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto r = decoded<Typography>(hex(c.bytes));
    // Streaming the hex into the assertion names the failing input.
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().message(), c.message) << c.bytes;
  }

  // A huge extension count with a few bytes left fails as a short input.
  auto huge = decoded<Typography>(hex("02 01 00 00 00 00 00 01 00 00 00 00 00 FD 00 00 00 00 00 01 00 00 01 61"));
  // The count is checked against the bytes that remain, so the huge count fails as a short-input
  // Io error before any allocation sized by the count.
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), RecordCodecError::Kind::Io);

  // A repeated extension key keeps the last value.
  auto rep = decoded<Typography>(hex("02 01 00 00 00 00 00 01 00 00 00 00 00 02 03 61 2E 62 01 31 03 61 2E 62 01 32 00 00"));
  ASSERT_TRUE(rep) << rep.error().message();
  // The key "a.b" appears twice with values "1" then "2", and the map keeps "2".
  EXPECT_EQ(rep->extensions.at("a.b"), "2");
}

TEST(TypographyRecord, ValidationRanges) {
  const std::string intent = "typography intent is invalid";
  struct Case {
    void (*edit)(Typography&);
    std::string expected;
  };
  // Each case edits a copy of plain() and names the validate result it expects, probing both sides
  // of each bound. The float cases use nextafter and denorm_min to hit the exact limits, and -0.0
  // passes as not below zero.
  const Case cases[] = {
      {[](Typography&) {}, "ok"},
      {[](Typography& t) { t.auto_fit = false; }, intent},
      {[](Typography& t) { t.size = 12.0f, t.auto_fit = false; }, "ok"},
      {[](Typography& t) { t.size = 0.0f; }, intent},
      {[](Typography& t) { t.size = -1.0f; }, intent},
      {[](Typography& t) { t.size = kNaN; }, intent},
      {[](Typography& t) { t.size = kInf; }, intent},
      {[](Typography& t) { t.font_weight = 0; }, intent},
      {[](Typography& t) { t.font_weight = 1; }, "ok"},
      {[](Typography& t) { t.font_weight = 1000; }, "ok"},
      {[](Typography& t) { t.font_weight = 1001; }, intent},
      {[](Typography& t) { t.stroke_width = 0.0f; }, "ok"},
      {[](Typography& t) { t.stroke_width = -0.1f; }, intent},
      {[](Typography& t) { t.stroke_width = kNaN; }, intent},
      {[](Typography& t) { t.line_height = 20.0f; }, "ok"},
      {[](Typography& t) { t.line_height = 20.5f; }, intent},
      {[](Typography& t) { t.line_height = 0.0f; }, intent},
      {[](Typography& t) { t.letter_spacing = -1.0f; }, "ok"},
      {[](Typography& t) { t.letter_spacing = 10.0f; }, "ok"},
      {[](Typography& t) { t.letter_spacing = -1.5f; }, intent},
      {[](Typography& t) { t.letter_spacing = kInf; }, intent},
      {[](Typography& t) { t.preferred_font = std::string(4096, 'f'); }, "ok"},
      {[](Typography& t) { t.preferred_font = std::string(4097, 'f'); }, intent},
      {[](Typography& t) { t.preferred_font = ""; }, "ok"},
      {[](Typography& t) { t.origin = Origin::generated({ProducerId::unchecked("x"), {}, {}}); }, "invalid producer: x"},
      // The value ranges come before the stamp.
      {[](Typography& t) {
         t.origin = Origin::generated({ProducerId::unchecked("x"), {}, {}});
         // Both the stamp and the size are wrong here, and the result is still the range message.
         t.size = 0.0f;
       },
       intent},
      // The float limits exactly and one step beyond.
      {[](Typography& t) { t.line_height = std::nextafter(20.0f, 21.0f); }, intent},
      {[](Typography& t) { t.line_height = std::numeric_limits<float>::denorm_min(); }, "ok"},
      {[](Typography& t) { t.letter_spacing = std::nextafter(-1.0f, -2.0f); }, intent},
      {[](Typography& t) { t.letter_spacing = std::nextafter(10.0f, 11.0f); }, intent},
      {[](Typography& t) { t.size = std::numeric_limits<float>::denorm_min(); }, "ok"},
      {[](Typography& t) { t.stroke_width = -0.0f; }, "ok"},
      {[](Typography& t) { t.stroke_width = -std::numeric_limits<float>::denorm_min(); }, intent},
      {[](Typography& t) { t.extensions["nodot"] = "v"; }, "typography extensions are invalid"},
      {[](Typography& t) { t.extensions["a.b"] = std::string(65536, 'v'); }, "ok"},
      {[](Typography& t) { t.extensions["a.b"] = std::string(65537, 'v'); }, "typography extensions are invalid"},
      {[](Typography& t) { t.extensions["a.b"] = std::string("\0", 1); }, "typography extensions are invalid"},
  };
  // Each case starts from a fresh plain() so edits do not pile up. The index in the failure text
  // identifies the case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Typography t = plain();
    cases[i].edit(t);
    EXPECT_EQ(message_of(t.validate()), cases[i].expected) << "case " << i;
  }

  Typography many = plain();
  // Exactly 1024 keys is the limit and passes. The 1025th key, added next, makes validate fail.
  for (int i = 0; i < 1024; ++i) many.extensions["x.k" + std::to_string(i)] = "v";
  EXPECT_EQ(message_of(many.validate()), "ok");
  many.extensions["x.k1024"] = "v";
  EXPECT_EQ(message_of(many.validate()), "typography extensions are invalid");
}

TEST(RasterLayerRecord, BytesRevisionAndValidation) {
  RasterLayer layer{Origin::user(), "Paint 1", RasterLayerKind::Paint};
  auto bytes = encoded(layer);
  // The bytes are revision 1, the user origin, the length 07, the seven bytes of "Paint 1", and
  // the Paint frame 01 01.
  EXPECT_EQ(bytes, hex("01 01 00 07 5061696E742031 01 01"));
  EXPECT_EQ(decoded<RasterLayer>(bytes).value(), layer);
  // Changing only the revision byte to 2 makes the exact-revision check fail, even though the rest
  // of the record is intact.
  bytes[0] = 2;
  EXPECT_EQ(decoded<RasterLayer>(bytes).error().text(), "Invalid revision `2` for type `RasterLayer`");

  const std::string msg = "raster layer name is invalid";
  // 4096 bytes is the largest name accepted. 4097 bytes, an empty name and an embedded NUL are
  // each rejected with the same message.
  EXPECT_EQ(message_of(RasterLayer{Origin::user(), std::string(4096, 'n'), RasterLayerKind::Cleanup}.validate()), "ok");
  EXPECT_EQ(message_of(RasterLayer{Origin::user(), std::string(4097, 'n'), RasterLayerKind::Cleanup}.validate()), msg);
  EXPECT_EQ(message_of(RasterLayer{Origin::user(), "", RasterLayerKind::Cleanup}.validate()), msg);
  EXPECT_EQ(message_of(RasterLayer{Origin::user(), std::string("a\0", 2), RasterLayerKind::Cleanup}.validate()), msg);
  // The stamp comes first.
  EXPECT_EQ(message_of(RasterLayer{Origin::generated({ProducerId::unchecked("x"), {}, {}}), "", RasterLayerKind::Paint}
                           .validate()),
            "invalid producer: x");

  RasterLayer stamped = layer;
  // replace_origin always returns true and swaps the stamp while leaving the name and kind alone.
  EXPECT_TRUE(stamped.replace_origin(Origin::generated({producers::inpainting(), {}, {}})));
  EXPECT_TRUE(stamped.origin.is_generated());
}

}  // namespace
}  // namespace lurafe::scene
