// The PSD file writer and its encoders: byte layouts against the format's fixed examples, and whole files
// read back by psd-tools (an independent reader), which also parses the engine data and decodes PackBits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "psd/descriptor.h"
#include "psd/engine_data.h"
#include "psd/packbits.h"
#include "psd/writer.h"

namespace lurafe::psd {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// The Python checker that two tests shell out to: "packbits" mode for the random rows, "read" mode
// for whole files.
const std::string kCheck = std::string(LURAFE_SOURCE_DIR) + "/src/psd/psd_check.py";

// Big-endian reads at a byte offset, the order in which the PSD fields are stored.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

Bytes repeated(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// Searches byte by byte for an ASCII needle from `from`, giving npos when it does not occur, so
// chained searches stop there.
std::size_t find(const Bytes& hay, std::string_view needle, std::size_t from = 0) {
  auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(), needle.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

codec::Rgba8 solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  codec::Rgba8 r(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(r.pixel(x, y), px.data(), 4);
  return r;
}

// Every other field keeps PsdLayer's default; the tests set position, visibility and text
// afterwards.
PsdLayer pixel_layer(std::string name, codec::Rgba8 raster, std::uint32_t id) {
  PsdLayer l;
  l.name = std::move(name);
  l.raster = std::move(raster);
  l.id = id;
  return l;
}

TEST(PackBits, RowsPackAsTheFormatsExamplesShow) {
  struct Case {
    Bytes row;
    Bytes want;
  };
  Bytes literal200;
  // Odd positions hold i and even ones 255 - i, so no two neighbours match and the 200 bytes split
  // into a literal of 128 (header 127) and one of 72 (header 71).
  for (int i = 0; i < 200; ++i) literal200.push_back(static_cast<std::uint8_t>(i % 2 ? i : 255 - i));
  Bytes two_literals = {127};
  two_literals.insert(two_literals.end(), literal200.begin(), literal200.begin() + 128);
  two_literals.push_back(71);
  two_literals.insert(two_literals.end(), literal200.begin() + 128, literal200.end());
  // Five 9s repeat as 1 - 5 = -4, byte 252; 130 4s are a full run of 128 (header 129) and a
  // two-byte literal (header 1); a lone byte is a literal with header 0; a pair is a literal with
  // header 1.
  const std::vector<Case> cases = {
      {repeated(5, 9), {252, 9}},
      {repeated(130, 4), {129, 4, 1, 4, 4}},
      {{1, 2, 3}, {2, 1, 2, 3}},
      {{7, 7}, {1, 7, 7}},
      {{6}, {0, 6}},
      {{1, 2, 5, 5, 5, 5}, {1, 1, 2, 253, 5}},
      {literal200, two_literals},
      {{}, {}},
      {{1, 1, 2, 2, 2}, {1, 1, 1, 254, 2}},  // a pair stays in the literal before a run
  };
  for (const Case& c : cases) {
    Bytes out;
    packbits_encode(c.row, out);
    EXPECT_EQ(out, c.want) << "row of " << c.row.size();
  }
}

TEST(PackBits, ChannelsCarryTheirIdsCountsAndTheLabelOfAnOverlongRow) {
  codec::Rgba8 r(3, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) {
      std::uint8_t* p = r.pixel(x, y);
      p[0] = 10, p[1] = static_cast<std::uint8_t>(x), p[2] = 30, p[3] = static_cast<std::uint8_t>(200 + y);
    }
  // Alpha comes first, so the ids read -1, 0, 1, 2.
  const std::array<unsigned, 4> order = {3, 0, 1, 2};
  auto channels = packbits_encode_channels(r, order, "L");
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 4u);
  EXPECT_EQ((*channels)[0].id, -1);
  EXPECT_EQ((*channels)[1].id, 0);
  EXPECT_EQ((*channels)[3].id, 2);
  // Alpha rows 200,200,200 and 201,201,201: counts 2 and 2, then the runs.
  EXPECT_EQ((*channels)[0].data, (Bytes{0, 2, 0, 2, 254, 200, 254, 201}));
  // Channel 2 is green, which holds x in each row: 0 1 2 as a literal with header 2, four bytes
  // per row.
  EXPECT_EQ((*channels)[2].data, (Bytes{0, 4, 0, 4, 2, 0, 1, 2, 2, 0, 1, 2}));

  // With no rows there is not even a count table.
  auto empty = packbits_encode_channels(codec::Rgba8(0, 0), order, "E");
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)[0].data.empty());
  // Three empty rows each pack to nothing: three zero counts, six bytes.
  auto zero_wide = packbits_encode_channels(codec::Rgba8(0, 3), order, "Z");
  ASSERT_TRUE(zero_wide);
  EXPECT_EQ((*zero_wide)[0].data, Bytes(6, 0));

  // No two neighbours equal over 65,600 pixels: the packed row passes the 16-bit count.
  codec::Rgba8 wide(65600, 1);
  for (std::uint32_t x = 0; x < 65600; ++x) wide.pixel(x, 0)[0] = static_cast<std::uint8_t>(x % 2);
  const std::array<unsigned, 1> red = {0};
  auto failed = packbits_encode_channels(wide, red, "Merged Composite");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), PsdError::Kind::InvalidChannelEncoding);
  EXPECT_EQ(failed.error().message(), "RLE row 0 for Merged Composite exceeded PSD limits (66113 bytes)");
}

TEST(PackBits, RandomRowsDecodeBackInPsdToolsAndAPlainDecoder) {
  test::TempDir dir("lurafe-packbits");
  const fs::path file = dir.path() / "rows.bin";
  // The seed is fixed, so the rows are the same on every run.
  std::mt19937 rng(7);
  Bytes all;
  // These lengths are little-endian, unlike the PSD fields; each record is raw length, raw row,
  // packed length, packed row.
  auto put32 = [&all](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) all.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (int n = 0; n < 400; ++n) {
    // Runs of every length around the 2, 3, 128 and 129 boundaries, mixed with noise.
    Bytes row;
    const std::size_t len = rng() % 700;
    while (row.size() < len) {
      // With only four values, neighbouring runs often share a value and join into longer ones,
      // reaching past 128.
      const std::uint8_t v = static_cast<std::uint8_t>(rng() % 4);
      const std::size_t run = (rng() % 3 == 0) ? 1 + rng() % 300 : 1 + rng() % 3;
      // min keeps the row at exactly len bytes.
      row.insert(row.end(), std::min(run, len - row.size()), v);
    }
    Bytes out;
    packbits_encode(row, out);
    put32(static_cast<std::uint32_t>(row.size()));
    all.insert(all.end(), row.begin(), row.end());
    put32(static_cast<std::uint32_t>(out.size()));
    all.insert(all.end(), out.begin(), out.end());
  }
  test::write_all(file, all);
  const json report = json::parse(test::run("/usr/bin/python3 " + kCheck + " packbits '" + file.string() + "'"));
  // Zero for psd-tools and for the plain decoder means every row decoded back.
  EXPECT_EQ(report["rows"], 400);
  EXPECT_EQ(report["psd_tools"], 0);
  EXPECT_EQ(report["python"], 0) << "a row did not decode, or a no-op header was written";
}

TEST(PsdWriter, ADocumentWithoutLayersHasTheSmallestSections) {
  PsdDocument doc;
  doc.width = 2;
  doc.height = 1;
  doc.merged = solid(2, 1, {1, 2, 3, 255});
  auto file = psd_write_document(doc);
  ASSERT_TRUE(file);
  const Bytes& b = *file;
  // Header: signature, version 1 at 4, channels at 12, height at 14 and width at 18, depth at 22,
  // RGB mode 3 at 24, then empty colour mode data and image resources.
  EXPECT_EQ(text_of(Bytes(b.begin(), b.begin() + 4)), "8BPS");
  EXPECT_EQ(be16(b, 4), 1);
  EXPECT_EQ(be16(b, 12), 3) << "opaque: three channels";
  EXPECT_EQ(be32(b, 14), 1u);
  EXPECT_EQ(be32(b, 18), 2u);
  EXPECT_EQ(be16(b, 22), 8);
  EXPECT_EQ(be16(b, 24), 3);
  EXPECT_EQ(be32(b, 26), 0u);
  EXPECT_EQ(be32(b, 30), 0u);
  // 12 is the 4-byte layer info length, its 4 bytes, and the 4-byte empty global mask info length
  // at 46.
  EXPECT_EQ(be32(b, 34), 12u) << "layer and mask information";
  EXPECT_EQ(be32(b, 38), 4u) << "layer info: the count and two bytes of padding";
  EXPECT_EQ(be16(b, 42), 0);
  EXPECT_EQ(be16(b, 44), 0);
  EXPECT_EQ(be32(b, 46), 0u);
  EXPECT_EQ(be16(b, 50), 1) << "PackBits";
  // Three row-count tables, then the packed rows (each a literal of two bytes).
  EXPECT_EQ(Bytes(b.begin() + 52, b.end()), (Bytes{0, 3, 0, 3, 0, 3, 1, 1, 1, 1, 2, 2, 1, 3, 3}));
}

TEST(PsdWriter, TransparencyNegatesTheCountAndFlattensOntoWhiteOnACopy) {
  PsdDocument doc;
  doc.width = 1;
  doc.height = 1;
  // Black at alpha 254 laid over white comes out as 1 in red, green and blue, with alpha kept at
  // 254.
  doc.merged = solid(1, 1, {0, 0, 0, 254});
  doc.layers.push_back(pixel_layer("abc", solid(1, 1, {5, 6, 7, 8}), 1));
  const codec::Rgba8 before = doc.merged;
  auto file = psd_write_document(doc);
  ASSERT_TRUE(file);
  // The writer flattens a copy, so the document's merged raster is unchanged.
  EXPECT_EQ(doc.merged, before);
  const Bytes& b = *file;
  EXPECT_EQ(be16(b, 12), 4);
  // The layer count is -1: one layer, negated because the merged result has transparency.
  EXPECT_EQ(static_cast<std::int16_t>(be16(b, 42)), -1);
  // Merged data at the end: compression, four tables of one row, then red 1, green 1, blue 1, alpha 254.
  const Bytes tail(b.end() - 18, b.end());
  EXPECT_EQ(tail, (Bytes{0, 1, 0, 2, 0, 2, 0, 2, 0, 2, 0, 1, 0, 1, 0, 1, 0, 254}));
}

TEST(PsdWriter, NamesArePascalAndUnicodeWithinTheirLimits) {
  struct Case {
    std::string name;
    std::size_t pascal_size;
    std::string pascal_start;
    std::size_t units;
    std::size_t luni_payload;
  };
  // The last case puts this after 254 x's. The Pascal name spends one "?" on it to reach 255,
  // while its surrogate pair would take the Unicode name to 256 units, so it is left out and 254
  // units remain.
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600
  // Pascal names are a length byte and one byte per character, each non-ASCII code point written
  // as "?", at most 255, padded to a multiple of 4, so 8 letters give 9 → 12. Unicode names are a
  // 4-byte unit count and 2 bytes a unit, at most 255 units, padded the same way, so 3 units give
  // 10 → 12 and 255 give 514 → 516.
  const std::vector<Case> cases = {
      {"abcdefgh", 12, std::string("\x08", 1) + "abcdefgh", 8, 20},
      {std::string(300, 'n'), 256, std::string("\xff", 1) + std::string(255, 'n'), 255, 516},
      {"\xE6\x96\x87\xE5\xAD\x97", 4, std::string("\x02??", 3), 2, 8},
      {"abc", 4, std::string("\x03", 1) + "abc", 3, 12},
      {std::string(254, 'x') + astral, 256, std::string("\xff", 1) + std::string(254, 'x') + "?", 254, 512},
  };
  for (const Case& c : cases) {
    Bytes pascal;
    write_pascal_name(pascal, c.name);
    EXPECT_EQ(pascal.size(), c.pascal_size) << c.name.size();
    EXPECT_EQ(text_of(Bytes(pascal.begin(), pascal.begin() + static_cast<std::ptrdiff_t>(c.pascal_start.size()))),
              c.pascal_start);
    const Bytes luni = unicode_name_payload(c.name);
    EXPECT_EQ(be32(luni, 0), c.units);
    EXPECT_EQ(luni.size(), c.luni_payload);
  }
  // U+6587 and U+5B57 are written big-endian after the count of 2; 8 bytes need no padding.
  EXPECT_EQ(unicode_name_payload("\xE6\x96\x87\xE5\xAD\x97"), (Bytes{0, 0, 0, 2, 0x65, 0x87, 0x5B, 0x57}));
}

TEST(PsdWriter, LayerRecordsFlagsAndBlocksInTheirOrder) {
  PsdDocument doc;
  doc.width = 4;
  doc.height = 4;
  doc.merged = solid(4, 4, {9, 9, 9, 255});
  PsdLayer hidden = pixel_layer("Text Removal Mask", solid(2, 3, {1, 1, 1, 255}), 1);
  hidden.hidden = true;
  hidden.left = -1;
  hidden.top = 2;
  doc.layers.push_back(std::move(hidden));
  PsdLayer text = pixel_layer("TL 001 x", solid(1, 1, {0, 0, 0, 255}), 2);
  text.text = PsdTextLayer{};
  text.text->text = "Hi";
  doc.layers.push_back(std::move(text));
  auto file = psd_write_document(doc);
  ASSERT_TRUE(file);
  const Bytes& b = *file;
  // The hidden layer sits at left -1 and top 2 and is 2 wide and 3 high, so its bottom is 5 and
  // its right 1.
  const std::size_t first = 44;  // after the count
  EXPECT_EQ(static_cast<std::int32_t>(be32(b, first)), 2);       // top
  EXPECT_EQ(static_cast<std::int32_t>(be32(b, first + 4)), -1);  // left
  EXPECT_EQ(static_cast<std::int32_t>(be32(b, first + 8)), 5);   // bottom
  EXPECT_EQ(static_cast<std::int32_t>(be32(b, first + 12)), 1);  // right
  EXPECT_EQ(be16(b, first + 16), 4);
  EXPECT_EQ(static_cast<std::int16_t>(be16(b, first + 18)), -1);
  // Four channels of 6 bytes each (id and 32-bit length) follow the count at +16, then the blend
  // signature and key; opacity is at +8 and flags at +10, where 2 marks hidden.
  const std::size_t blend = first + 18 + 24;
  EXPECT_EQ(text_of(Bytes(b.begin() + blend, b.begin() + blend + 8)), "8BIMnorm");
  EXPECT_EQ(b[blend + 8], 255);
  EXPECT_EQ(b[blend + 10], 2) << "hidden";
  const std::size_t second_flags = find(b, "8BIMnorm", blend + 8) + 10;
  EXPECT_EQ(b[second_flags], 0) << "visible";
  // The plain layer ends its extra data with lclr; the text layer's TySh follows its lclr.
  const std::size_t lclr1 = find(b, "8BIMlclr");
  // lclr carries 8 bytes of data after its length, so +20 is past the block.
  EXPECT_EQ(be32(b, lclr1 + 8), 8u);
  EXPECT_EQ(text_of(Bytes(b.begin() + lclr1 + 20, b.begin() + lclr1 + 24)), "\0\0\0\0"s) << "next record's top";
  const std::size_t lclr2 = find(b, "8BIMlclr", lclr1 + 1);
  EXPECT_EQ(text_of(Bytes(b.begin() + lclr2 + 20, b.begin() + lclr2 + 28)), "8BIMTySh");
  // lyid holds length 4 and the first layer's id 1.
  EXPECT_EQ(be32(b, find(b, "8BIMlyid") + 8), 4u);
  EXPECT_EQ(be32(b, find(b, "8BIMlyid") + 12), 1u);
  // The layer info stays a multiple of 4 long.
  EXPECT_EQ(be32(b, 38) % 4, 0u);
}

TEST(PsdWriter, LayerCountAndBoundsLimits) {
  PsdDocument doc;
  doc.width = 1;
  doc.height = 1;
  doc.merged = solid(1, 1, {0, 0, 0, 255});
  // 32767 is the largest count a signed 16-bit field holds; one more layer is refused.
  for (std::uint32_t i = 0; i < 32767; ++i) doc.layers.push_back(pixel_layer("l", solid(1, 1, {1, 2, 3, 4}), i + 1));
  auto most = psd_write_document(doc);
  ASSERT_TRUE(most) << most.error().message();
  EXPECT_EQ(be16(*most, 42), 32767);
  doc.layers.push_back(pixel_layer("l", solid(1, 1, {1, 2, 3, 4}), 32768));
  auto over = psd_write_document(doc);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "PSD layer count exceeds the classic format limit: 32768");

  PsdDocument far;
  far.width = 1;
  far.height = 1;
  far.merged = solid(1, 1, {0, 0, 0, 255});
  far.layers.push_back(pixel_layer("far", solid(10, 3, {1, 1, 1, 1}), 1));
  // Left plus width passes INT32_MAX, so the right edge cannot be stored, and the error names the
  // raster's size.
  far.layers[0].left = std::numeric_limits<std::int32_t>::max() - 5;
  auto bounds = psd_write_document(far);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "invalid layer bounds for far: 10x3");

  // A length the classic fields cannot carry is refused, not wrapped.
  EXPECT_EQ(*classic_section_length(0xFFFFFFFFull, "x"), 0xFFFFFFFFu);
  auto big = classic_section_length(0x100000000ull, "the layer and mask information");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), PsdError::Kind::SectionTooLarge);
  EXPECT_EQ(big.error().message(),
            "the layer and mask information of the PSD file would be 4294967296 bytes, past the classic format's "
            "limit of 4 GiB");
}

TEST(TypeTool, DescriptorIdsStringsAndBounds) {
  Bytes key;
  // "Txt " goes out as length 0 and its four bytes, while "warp", also four characters, carries
  // length 4, and "bounds" carries length 6.
  write_descriptor_key(key, "Txt ");
  write_descriptor_key(key, "warp");
  write_descriptor_key(key, "bounds");
  EXPECT_EQ(key, (Bytes{0, 0, 0, 0, 'T', 'x', 't', ' ', 0, 0, 0, 4, 'w', 'a', 'r', 'p', 0, 0, 0, 6, 'b', 'o', 'u', 'n',
                        'd', 's'}));
  Bytes s;
  // Unicode strings count their UTF-16 units plus a terminating zero: the empty string gives count
  // 1 and two zero bytes, and U+1F600 gives a surrogate pair plus the zero, count 3.
  write_unicode_string(s, "");
  EXPECT_EQ(s, (Bytes{0, 0, 0, 1, 0, 0}));
  s.clear();
  write_unicode_string(s, "\xF0\x9F\x98\x80");
  EXPECT_EQ(s, (Bytes{0, 0, 0, 3, 0xD8, 0x3D, 0xDE, 0x00, 0, 0}));

  EXPECT_EQ(validate_descriptor_id("").error().message(), "invalid descriptor data: descriptor IDs must not be empty");
  EXPECT_EQ(validate_descriptor_id("Ä").error().message(), "invalid descriptor data: descriptor IDs must be ASCII: Ä");
  Bytes out;
  // Enum values are checked like IDs, so the bad value fails the whole descriptor.
  Descriptor bad = Descriptor("TxLr").with_item("Ornt", {DescriptorValue::Enum{"Ornt", "Vrtč"}});
  EXPECT_EQ(write_descriptor(out, bad).error().message(), "invalid descriptor data: descriptor IDs must be ASCII: Vrtč");

  TypeToolInput in;
  in.text = "";
  in.bounds = {10.5, 20.5, 110.5, 220.5};
  in.transform = {1, 0, 0, 1, 10.5, 20.5};
  in.text_index = 3;
  in.vertical = true;
  auto payload = type_tool_payload(in);
  ASSERT_TRUE(payload);
  const Bytes& p = *payload;
  EXPECT_EQ(p.size() % 4, 0u);
  // Version 1 is at 0 and six transform doubles start at 2, so text version 50 sits at 50 and
  // descriptor version 16 at 52.
  EXPECT_EQ(be16(p, 0), 1);
  EXPECT_EQ(be16(p, 50), 50);
  EXPECT_EQ(be32(p, 52), 16u);
  // The text bounds close the payload (before its padding): top, left, bottom, right, halves away from zero.
  const std::string bounds("\0\0\0\x15\0\0\0\x0b\0\0\0\xdd\0\0\0\x6f", 16);
  const std::size_t at = find(p, bounds);
  ASSERT_NE(at, std::string::npos) << [&] {
    std::string t;
    for (std::size_t i = p.size() - 24; i < p.size(); ++i) t += std::to_string(p[i]) + " ";
    return t;
  }();
  // Only padding of up to 3 bytes may follow them.
  EXPECT_GE(at + 16 + 3, p.size());
  EXPECT_NE(find(p, "Txt TEXT"), std::string::npos);
  // After the Txt key and the TEXT type comes the empty text as count 1 and a zero unit.
  EXPECT_NE(find(p, std::string("Txt TEXT\0\0\0\x01\0\0", 14)), std::string::npos) << "the empty text";
  // Vertical text writes no horizontal orientation pair.
  EXPECT_EQ(find(p, "HrznHrzn"), std::string::npos);
  std::size_t vertical = 0;
  for (std::size_t at = find(p, "Vrtc"); at != std::string::npos; at = find(p, "Vrtc", at + 1)) ++vertical;
  EXPECT_EQ(vertical, 2u) << "Ornt and warpRotate";
  EXPECT_NE(find(p, std::string("\0\0\0\x04warp", 8)), std::string::npos);
  EXPECT_EQ(round_bound(std::nan("")), 0);
  EXPECT_EQ(round_bound(-2.5), -3);
  EXPECT_EQ(round_bound(1e12), std::numeric_limits<std::int32_t>::max());
}

TEST(EngineData, NumbersFollowTheRealKeysAndTheFiveDigitRule) {
  struct Case {
    double v;
    std::optional<std::string_view> key;
    std::string want;
  };
  // Real keys such as FontSize and Zone keep ".0" on whole values, while Kerning 2 stays "2".
  // Values with no key or another key beyond 32 bits clamp, so 3e9 becomes 2147483647. Exact
  // binary halves go to the even digit: 1/64 = 0.015625 gives 0.01562 and 3/64 = 0.046875 gives
  // 0.04688. 1e-7 rounds to 0.00000 and trims to 0.0.
  const std::vector<Case> cases = {
      {1, "FontSize", "1.0"},     {36, "Zone", "36.0"},          {0.8, "WordSpacing", "0.8"},
      {1.33, "WordSpacing", "1.33"}, {0.583, "SuperscriptSize", "0.583"}, {-0.5, "XY", "-0.5"},
      {0.1234567, "Values", "0.12346"}, {128.0 / 255, "Values", "0.50196"}, {1.0 / 64, "Leading", "0.01562"},
      {3.0 / 64, "Leading", "0.04688"}, {2, "Kerning", "2"},          {3e9, std::nullopt, "2147483647"},
      {-3e9, "Other", "-2147483648"}, {10.25, "FontSize", "10.25"},    {12, "FontSize", "12.0"},
      {300, "BoxBounds", "300.0"}, {0, "Values", "0.0"},             {1e-7, "Tsume", "0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_engine_number(c.v, c.key), c.want) << c.v;
  EXPECT_EQ(format_engine_integer(-42), "-42");
  EXPECT_EQ(format_engine_integer(0), "0");
}

TEST(EngineData, TheTextSyntaxByteForByte) {
  TextEngineInput in;
  in.text = "";
  in.fonts = {"A"};
  in.font_size = 12;
  in.box_width = 300;
  in.box_height = 40;
  in.color = 0xFF0000FFu;
  const std::string out = text_of(psd_write_engine_data(in));
  // Dictionaries open with << on a line of their own after their key; the text is FE FF then
  // UTF-16BE, and the empty text gets only the appended carriage return 00 0D.
  EXPECT_TRUE(out.starts_with("<<\n\t/EngineDict\n<<\n\t\t/Editor\n<<\n\t\t\t/Text (\xFE\xFF\x00\x0D)\n\t\t>>\n\t\t/ParagraphRun\n<<\n"s));
  EXPECT_TRUE(out.ends_with("\n>>\n"));
  // One paragraph of one unit: that carriage return.
  EXPECT_NE(out.find("\t\t\t/RunLengthArray [ 1 ]\n"), std::string::npos);
  EXPECT_NE(out.find("/WordSpacing [ 0.8 1.0 1.33 ]\n"), std::string::npos);
  EXPECT_NE(out.find("\t\t/AntiAlias 4\n"), std::string::npos);
  EXPECT_NE(out.find("\t\t/FontSet [\n\t\t\t<<\n\t\t\t\t/Name (\xFE\xFF\x00" "A)\n\t\t\t\t/Script 0\n\t\t\t\t/FontType 0\n"
                     "\t\t\t\t/Synthetic 0\n\t\t\t>>\n\t\t]\n"s),
            std::string::npos);
  EXPECT_NE(out.find("/FontSize 12.0\n"), std::string::npos);
  // 0xFF0000FF is red FF and alpha FF, so alpha, red, green, blue gives 1.0 1.0 0.0 0.0.
  EXPECT_NE(out.find("/Values [ 1.0 1.0 0.0 0.0 ]"), std::string::npos) << "opaque red";
  EXPECT_NE(out.find("/BoxBounds [ 0.0 0.0 300.0 40.0 ]"), std::string::npos);
  EXPECT_NE(out.find("/SuperscriptSize 0.583\n"), std::string::npos);
  EXPECT_NE(out.find("/Children [ ]\n"), std::string::npos);
  // Horizontal text writes no Procession.
  EXPECT_EQ(out.find("/Procession 1"), std::string::npos);

  // Escapes on both bytes of a unit; an appended carriage return.
  in.text = "(a)\\\xE5\xB1\xB1";  // U+5C71
  const Bytes escaped = psd_write_engine_data(in);
  // The units are 0028, 0061, 0029, 005C and 5C71. Every 28, 29 or 5C byte gets a 5C before it,
  // including the high byte of U+5C71, which gives 5C 5C 71.
  const std::string want = "(\xFE\xFF\x00\x5C\x28\x00\x61\x00\x5C\x29\x00\x5C\x5C\x5C\x5C\x71\x00\x0D)"s;
  EXPECT_NE(text_of(escaped).find(want), std::string::npos);

  // No fonts: both font sets are inline and empty; the index is written as it is.
  in.text = "x";
  in.fonts.clear();
  in.font_index = 3;
  in.orientation = 1;
  in.alignment = 1;
  const std::string none = text_of(psd_write_engine_data(in));
  std::size_t sets = 0;
  for (std::size_t at = none.find("/FontSet [ ]\n"); at != std::string::npos; at = none.find("/FontSet [ ]\n", at + 1))
    ++sets;
  EXPECT_EQ(sets, 2u);
  EXPECT_NE(none.find("/Font 3\n"), std::string::npos);
  // Orientation 1 gives Procession 1 and WritingDirection 2 in both places; alignment 1 (centre)
  // gives Justification 2.
  EXPECT_NE(none.find("/Procession 1\n"), std::string::npos);
  std::size_t directions = 0;
  for (std::size_t at = none.find("/WritingDirection 2\n"); at != std::string::npos;
       at = none.find("/WritingDirection 2\n", at + 1))
    ++directions;
  EXPECT_EQ(directions, 2u);
  EXPECT_NE(none.find("/Justification 2\n"), std::string::npos);
}

TEST(EngineData, ParagraphsAndLengthsInUtf16Units) {
  struct Case {
    std::string text;
    std::string runs;
    std::string total;
  };
  // Line breaks become carriage returns, with CR LF counting as one, and a carriage return is
  // appended. So "a\r\nb" is a CR b CR, runs 2 and 2, total 4; the emoji is a surrogate pair plus
  // CR, 3.
  const std::vector<Case> cases = {
      {"a\r\nb", "[ 2 2 ]", "[ 4 ]"},
      {"ab\n", "[ 3 1 ]", "[ 4 ]"},
      {"\n\r", "[ 1 1 1 ]", "[ 3 ]"},
      {"\xF0\x9F\x98\x80", "[ 3 ]", "[ 3 ]"},
  };
  for (const Case& c : cases) {
    TextEngineInput in;
    in.text = c.text;
    const std::string out = text_of(psd_write_engine_data(in));
    const std::size_t para = out.find("/RunLengthArray ");
    // The first RunLengthArray is the paragraph run and the second the style run; 16 skips the key
    // and its space.
    const std::size_t style = out.find("/RunLengthArray ", para + 1);
    EXPECT_EQ(out.substr(para + 16, c.runs.size()), c.runs) << c.text;
    EXPECT_EQ(out.substr(style + 16, c.total.size()), c.total) << c.text;
  }
}

// ---- whole files through psd-tools

struct Expected {
  json layers = json::array();
  std::optional<std::string> merged;
};

void write_raw(const fs::path& file, const codec::Rgba8& r) {
  test::write_all(file, std::vector<std::uint8_t>(r.data(), r.data() + r.samples().size()));
}

// Writes the PSD into dir, with each layer's raw samples and size, the engine input of text layers
// and the raw merged image. It runs the checker in read mode with stderr joined to stdout and
// returns the checker's JSON. If the checker fails it returns an empty object, so callers can
// assert on that.
json read_back(const PsdDocument& doc, const fs::path& dir, const std::vector<std::optional<TextEngineInput>>& engine) {
  auto file = psd_write_document(doc);
  EXPECT_TRUE(file);
  const fs::path psd = dir / "doc.psd";
  test::write_all(psd, *file);
  json expect;
  expect["layers"] = json::array();
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const fs::path raw = dir / ("layer" + std::to_string(i) + ".rgba");
    write_raw(raw, doc.layers[i].raster);
    json l = {{"raw", raw.string()}, {"width", doc.layers[i].raster.width()}, {"height", doc.layers[i].raster.height()}};
    // Only layers with an engine input get an engine entry, which the checker's "engine" verdict
    // is measured against.
    if (i < engine.size() && engine[i]) {
      const TextEngineInput& e = *engine[i];
      l["engine"] = {{"text", e.text},           {"fonts", e.fonts},         {"font_index", e.font_index},
                     {"font_size", e.font_size}, {"box_width", e.box_width}, {"box_height", e.box_height},
                     {"color", e.color},         {"orientation", e.orientation}, {"alignment", e.alignment}};
    }
    expect["layers"].push_back(l);
  }
  const fs::path merged = dir / "merged.rgba";
  write_raw(merged, doc.merged);
  expect["merged"] = merged.string();
  std::ofstream(dir / "expect.json") << expect.dump();
  int status = 0;
  const std::string out = test::run("/usr/bin/python3 " + kCheck + " read '" + psd.string() + "' '" +
                                        (dir / "expect.json").string() + "' 2>&1",
                                    &status);
  EXPECT_EQ(status, 0) << out;
  return status == 0 ? json::parse(out) : json::object();
}

TEST(PsdWriter, PsdToolsReadsLayersTypeLayersAndTheMergedImage) {
  test::TempDir dir("lurafe-psd");
  PsdDocument doc;
  doc.width = 40;
  doc.height = 30;
  doc.merged = codec::Rgba8(40, 30);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      std::uint8_t* p = doc.merged.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 6), p[1] = static_cast<std::uint8_t>(y * 8), p[2] = 77;
      // Alpha y*8 in the first five columns makes the merged image transparent, hence four
      // channels.
      p[3] = x < 5 ? static_cast<std::uint8_t>(y * 8) : 255;  // a transparent strip
    }
  codec::Rgba8 picture = doc.merged;
  // Every fourth sample from index 3 is alpha, so the Original Image copy is made opaque.
  for (std::size_t i = 3; i < picture.samples().size(); i += 4) picture.samples()[i] = 255;
  doc.layers.push_back(pixel_layer("Original Image", picture, 1));
  doc.layers[0].hidden = true;
  doc.layers.push_back(pixel_layer("Text Removal Mask", solid(40, 30, {200, 200, 200, 255}), 2));
  doc.layers[1].hidden = true;
  codec::Rgba8 clean(12, 9);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) {
      std::uint8_t* p = clean.pixel(x, y);
      p[0] = 250, p[1] = static_cast<std::uint8_t>(x * 20), p[2] = static_cast<std::uint8_t>(y), p[3] = (x + y) % 3 ? 255 : 0;
    }
  doc.layers.push_back(pixel_layer("Cleanup", clean, 3));
  doc.layers[2].left = 3;
  doc.layers[2].top = 4;

  auto text_layer = [](std::string name, std::string text, std::vector<std::string> fonts, int index, bool vertical,
                       std::uint8_t alignment, std::uint32_t color) {
    // The id is 0 here; the loop below numbers all layers 1 to 5.
    PsdLayer l = pixel_layer(std::move(name), solid(6, 5, {0, 0, 0, 200}), 0);
    PsdTextLayer t;
    t.text = std::move(text);
    t.fonts = std::move(fonts);
    t.font_index = index;
    t.font_size = 21.5;
    t.box_width = 30;
    t.box_height = 12.25;
    t.bounds = {2.5, 3.5, 32.5, 15.75};
    // At 90 degrees the cosine is about 6e-17, not 0, hence EXPECT_NEAR on transform[0].
    const double theta = 90 * 0.017453292519943295;
    t.transform = {std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), 2.5, 3.5};
    t.text_index = static_cast<std::uint32_t>(index + 1);
    t.color = color;
    t.vertical = vertical;
    t.alignment = alignment;
    l.text = t;
    return l;
  };
  const std::vector<std::string> fonts = {"Playpen Sans", "Noto Sans JP"};
  // Colour 0xFF2040F0 is red F0, green 40, blue 20, alpha FF; alignment 1 is centre and 2 is
  // right, read back as justification 2 and 1.
  doc.layers.push_back(text_layer("TL 001 a", "Hello\nthere (you)", fonts, 0, false, 1, 0xFF2040F0u));
  doc.layers.push_back(text_layer("TL 002 b", "縦書き\\です", fonts, 1, true, 2, 0x80000000u));
  for (std::size_t i = 0; i < doc.layers.size(); ++i) doc.layers[i].id = static_cast<std::uint32_t>(i + 1);

  std::vector<std::optional<TextEngineInput>> engine(doc.layers.size());
  for (std::size_t i = 3; i < 5; ++i) {
    const PsdTextLayer& t = *doc.layers[i].text;
    // Mirrors each text layer's input for the engine check; faux bold and italic are off, and
    // vertical maps to orientation 1.
    engine[i] = TextEngineInput{t.text, t.fonts, t.font_index, t.font_size, t.box_width, t.box_height, t.color, false,
                                false, static_cast<std::uint8_t>(t.vertical ? 1 : 0), t.alignment};
  }
  const json r = read_back(doc, dir.path(), engine);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["channels"], 4);
  EXPECT_EQ(r["width"], 40);
  EXPECT_EQ(r["height"], 30);
  EXPECT_EQ(r["merged"], "equal");
  EXPECT_EQ(r["merged_channels"], 4);
  const json& layers = r["layers"];
  ASSERT_EQ(layers.size(), 5u);
  const std::vector<std::string> names = {"Original Image", "Text Removal Mask", "Cleanup", "TL 001 a", "TL 002 b"};
  const std::vector<bool> visible = {false, false, true, true, true};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(layers[i]["name"], names[i]);
    EXPECT_EQ(layers[i]["visible"], visible[i]) << names[i];
    EXPECT_EQ(layers[i]["pixels"], "equal") << names[i];
    EXPECT_EQ(layers[i]["id"], i + 1);
  }
  // The box is left, top, right, bottom: 3 + 12 = 15 and 4 + 9 = 13.
  EXPECT_EQ(layers[2]["box"], json::array({3, 4, 15, 13}));
  EXPECT_EQ(layers[2]["kind"], "pixel");
  const json& a = layers[3];
  EXPECT_EQ(a["kind"], "type");
  EXPECT_EQ(a["text"], "Hello\nthere (you)") << "the descriptor keeps the text as it is";
  EXPECT_EQ(a["font"], "Playpen Sans");
  EXPECT_EQ(a["fonts"], json::array({"Playpen Sans", "Noto Sans JP"}));
  EXPECT_EQ(a["font_size"], 21.5);
  EXPECT_EQ(a["justification"], 2) << "centred";
  EXPECT_EQ(a["writing_direction"], 0);
  EXPECT_EQ(a["text_index"], 1);
  // Bounds 2.5, 3.5, 32.5, 15.75 (left, top, right, bottom) round to top 4, left 3, bottom 16,
  // right 33.
  EXPECT_EQ(a["text_bounds"], json::array({4, 3, 16, 33})) << "in the file: top, left, bottom, right, halves away";
  EXPECT_NEAR(a["transform"][0].get<double>(), 0, 1e-12);
  EXPECT_EQ(a["transform"][1], 1.0);
  EXPECT_EQ(a["transform"][2], -1.0);
  EXPECT_EQ(a["transform"][4], 2.5);
  // Alpha, red, green, blue.
  EXPECT_NEAR(a["fill"][0].get<double>(), 1.0, 1e-5);
  EXPECT_NEAR(a["fill"][1].get<double>(), 0xF0 / 255.0, 1e-5);
  EXPECT_NEAR(a["fill"][3].get<double>(), 0x20 / 255.0, 1e-5);
  EXPECT_EQ(a["engine"], "equal");
  const json& b = layers[4];
  EXPECT_EQ(b["text"], "縦書き\\です");
  EXPECT_EQ(b["font"], "Noto Sans JP");
  EXPECT_EQ(b["justification"], 1) << "right";
  EXPECT_EQ(b["writing_direction"], 2);
  EXPECT_NE(b["orientation"].get<std::string>().find("Vrtc"), std::string::npos);
  EXPECT_EQ(b["engine"], "equal");

  // Opaque: three merged channels.
  for (std::size_t i = 3; i < doc.merged.samples().size(); i += 4) doc.merged.samples()[i] = 255;
  // Same layers and directory; only the merged alpha changed, so the channel count drops to 3.
  const json opaque = read_back(doc, dir.path(), engine);
  EXPECT_EQ(opaque["channels"], 3);
  EXPECT_EQ(opaque["merged"], "equal");
}

}  // namespace
}  // namespace lurafe::psd
