/*
 * Tests the record codec through RecordReader and RecordWriter: varint sizes and tags,
 * range-checked narrower reads, boolean and option bytes, raw float bit patterns, length-prefixed
 * text and byte strings, revision and enum frames, and sequence counts. A reader walks a byte
 * vector with a cursor, and each call returns a result holding either the value or a
 * RecordCodecError. Failed reads leave the cursor where the tests check it. The last test fixes
 * the message, cause and diagnostic text of every RecordCodecError kind, in the enum's order.
 */
#include "record/codec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/codec_error.h"

namespace lurafe::record {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Runs encode_varint on a fresh vector, so a test can compare the exact bytes the writer picks for
// a value.
Bytes8 varint_bytes(std::uint64_t v) {
  Bytes8 out;
  encode_varint(out, v);
  return out;
}

struct VarintCase {
  std::uint64_t value;
  Bytes8 bytes;
};

// Each case pairs a value with its shortest encoding. One test then checks both the writer's
// choice and the reader's parse of those same bytes.
class VarintTable : public ::testing::TestWithParam<VarintCase> {};

TEST_P(VarintTable, WritesShortestFormAndReadsItBack) {
  const auto& c = GetParam();
  EXPECT_EQ(varint_bytes(c.value), c.bytes);
  RecordReader r(c.bytes);
  auto v = r.varint_u64();
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(*v, c.value);
  // at_end confirms the reader consumed exactly the case's bytes, no more and no less.
  EXPECT_TRUE(r.at_end());
}

// The cases sit on each size boundary. Values up to 250 take one byte. From 251 the tag 0xFB is
// followed by two little-endian bytes, so 300 = 0x012C gives FB 2C 01. 65536 needs tag 0xFC with
// four bytes, and 2^32 needs tag 0xFD with eight.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, VarintTable,
    ::testing::Values(VarintCase{0, {0x00}}, VarintCase{250, {0xFA}}, VarintCase{251, {0xFB, 0xFB, 0x00}},
                      VarintCase{300, {0xFB, 0x2C, 0x01}}, VarintCase{65535, {0xFB, 0xFF, 0xFF}},
                      VarintCase{65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
                      VarintCase{4294967295ULL, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
                      VarintCase{4294967296ULL, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
                      VarintCase{std::numeric_limits<std::uint64_t>::max(),
                                 {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));

// Each value here fits one byte, yet the reader takes the two-, four- and eight-byte forms without
// complaint. Only the writer insists on the shortest form.
TEST(Varint, ReaderAcceptsLongerForms) {
  const Bytes8 b = {0xFB, 0x05, 0x00, 0xFC, 0x07, 0x00, 0x00, 0x00, 0xFD, 9, 0, 0, 0, 0, 0, 0, 0};
  RecordReader r(b);
  EXPECT_EQ(*r.varint_u64(), 5u);
  EXPECT_EQ(*r.varint_u64(), 7u);
  EXPECT_EQ(*r.varint_u64(), 9u);
}

// Tag 0xFE is reported as an overflow and 0xFF as an invalid encoding. The narrower readers check
// the decoded number against their own type.
TEST(Varint, ReservedTagsAndRangeChecks) {
  {
    const Bytes8 b = {0xFE, 0x00};
    RecordReader r(b);
    auto v = r.varint_u64();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), RecordCodecError::Kind::IntegerOverflow);
    EXPECT_EQ(r.position(), 1u);  // only the tag was consumed
  }
  {
    const Bytes8 b = {0xFF};
    RecordReader r(b);
    auto v = r.varint_u64();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), RecordCodecError::Kind::InvalidIntegerEncoding);
  }
  {
    // A revision of 65,536 overflows before any revision comparison.
    const Bytes8 b = {0xFC, 0x00, 0x00, 0x01, 0x00};
    RecordReader r(b);
    auto v = r.expect_revision(1, "Origin");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), RecordCodecError::Kind::IntegerOverflow);
  }
  {
    // 2^32 is one past the largest u32, so varint_u32 must reject it even though the varint itself
    // is well formed.
    const Bytes8 b = varint_bytes(4294967296ULL);
    RecordReader r(b);
    auto v = r.varint_u32();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), RecordCodecError::Kind::IntegerOverflow);
  }
  {
    // 65535 is the largest value varint_u16 accepts, here read from the three-byte form.
    const Bytes8 b = varint_bytes(65535);
    RecordReader r(b);
    EXPECT_EQ(*r.varint_u16(), 65535);
  }
}

// A tag promises 2, 4 or 8 more bytes. When fewer remain, the reader reports the fixed-buffer
// short read and still moves to the end, so a caller cannot resume mid-value. The empty vector
// covers a missing tag.
TEST(Varint, ShortTailMovesCursorToEnd) {
  for (const Bytes8& b : {Bytes8{0xFB, 0x01}, Bytes8{0xFC, 1, 2, 3}, Bytes8{0xFD, 1, 2, 3, 4, 5, 6, 7}, Bytes8{}}) {
    RecordReader r(b);
    auto v = r.varint_u64();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "An IO error occured: failed to fill whole buffer");
    EXPECT_TRUE(r.at_end());
  }
}

TEST(Tags, BooleanAndOptionBytes) {
  // Bytes 0 and 1 are the only accepted values for both reads, and 2 is rejected by each. A bad
  // boolean keeps the byte in its own kind, while a bad option tag becomes a Deserialize error
  // carrying text.
  const Bytes8 b = {0, 1, 2, 0, 1, 2};
  RecordReader r(b);
  EXPECT_EQ(*r.boolean(), false);
  EXPECT_EQ(*r.boolean(), true);
  auto bad_bool = r.boolean();
  ASSERT_FALSE(bad_bool);
  EXPECT_EQ(bad_bool.error().kind(), RecordCodecError::Kind::InvalidBoolValue);
  EXPECT_EQ(bad_bool.error().byte(), 2);
  EXPECT_EQ(*r.option_tag(), false);
  EXPECT_EQ(*r.option_tag(), true);
  auto bad_opt = r.option_tag();
  ASSERT_FALSE(bad_opt);
  EXPECT_EQ(bad_opt.error().kind(), RecordCodecError::Kind::Deserialize);
  EXPECT_EQ(bad_opt.error().text(), "Invalid option value 2");
  EXPECT_EQ(bad_opt.error().message(), "A deserialization error occured: Invalid option value 2");
}

// Floats are written as their IEEE bit patterns, least significant byte first, with no varint
// packing: four bytes for f32 and eight for f64.
TEST(Floats, RawLittleEndianBitPatterns) {
  Bytes8 out;
  RecordWriter w(out);
  w.f32(1.5f);
  w.f64(1.5);
  EXPECT_EQ(out, (Bytes8{0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));

  // A NaN with payload bits reads back as the same bit pattern.
  const std::uint32_t nan_bits = 0x7FC01234u;
  Bytes8 nb(4);
  std::memcpy(nb.data(), &nan_bits, 4);
  RecordReader r(nb);
  float f = *r.f32();
  EXPECT_TRUE(std::isnan(f));
  // bit_cast compares the payload bits exactly, whereas == on a NaN is always false.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f), nan_bits);
}

TEST(Text, RoundTripShortInputAndBadUtf8) {
  Bytes8 out;
  RecordWriter w(out);
  w.text("");
  w.text("héllo");
  // An empty string is written as a lone zero length byte.
  EXPECT_EQ(out[0], 0x00);
  RecordReader r(out);
  EXPECT_EQ(*r.text(), "");
  EXPECT_EQ(*r.text(), "héllo");

  // The length 3 promises one more byte than is present. Unlike byte_string, text reports the
  // fixed-buffer short read, and it moves to the end.
  const Bytes8 short_text = {3, 'a', 'b'};
  RecordReader rs(short_text);
  auto s = rs.text();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), RecordCodecError::Kind::Io);
  EXPECT_EQ(s.error().io_error().message, "failed to fill whole buffer");
  EXPECT_TRUE(rs.at_end());

  // 0xC3 opens a two-byte sequence but 0x28 is not a continuation byte, so validation fails at
  // offset 0.
  const Bytes8 bad = {2, 0xC3, 0x28};
  RecordReader rb(bad);
  auto u = rb.text();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), RecordCodecError::Kind::Utf8Error);
  EXPECT_EQ(u.error().utf8_failure().valid_up_to, 0u);
  ASSERT_TRUE(u.error().cause().has_value());
  // The message embeds the cause's own message, so the two texts change together.
  EXPECT_EQ(u.error().message(), "Invalid UTF-8 characters in string: " + u.error().cause()->message());
}

// check_utf8 returns nothing for valid input and a failure record otherwise. The cases cover
// overlong forms, surrogates, code points past the range, truncation and stray continuation bytes.
TEST(Utf8, AgreesWithTheStandardRules) {
  struct Case {
    Bytes8 bytes;
    bool valid;
  };
  const Case cases[] = {
      {{'a', 'b'}, true},
      {{0xE2, 0x82, 0xAC}, true},              // euro sign
      {{0xF0, 0x9F, 0x98, 0x80}, true},        // emoji
      {{0xC0, 0x80}, false},                   // overlong NUL
      {{0xED, 0xA0, 0x80}, false},             // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},       // above U+10FFFF
      {{0xE2, 0x82}, false},                   // truncated
      {{0x80}, false},                         // lone continuation
  };
  for (const auto& c : cases) {
    auto f = check_utf8(c.bytes);
    EXPECT_EQ(!f.has_value(), c.valid) << testing::PrintToString(c.bytes);
  }
  // Input that ends inside a sequence reports valid_up_to 1, just past 'x', and no error_len,
  // which tells truncation apart from a bad byte.
  auto truncated = check_utf8(Bytes8{'x', 0xE2, 0x82});
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->valid_up_to, 1u);
  EXPECT_FALSE(truncated->error_len.has_value());
}

// A length-prefixed byte string that runs short uses the end-of-file message rather than the
// fixed-buffer one.
TEST(ByteString, ShortInputUsesUnexpectedEndOfFile) {
  const Bytes8 b = {5, 1, 2};
  RecordReader r(b);
  auto s = r.byte_string();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "An IO error occured: unexpected end of file");
}

// Revision and discriminant failures are Deserialize errors. Their text names the offending value
// and the type, and for enums also the revision.
TEST(Frames, RevisionAndDiscriminantMessages) {
  {
    const Bytes8 b = {3};
    RecordReader r(b);
    auto v = r.expect_revision(1, "Origin");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "A deserialization error occured: Invalid revision `3` for type `Origin`");
  }
  {
    const Bytes8 b = {1, 2};
    RecordReader r(b);
    auto v = r.enum_frame(1, "Origin", 2);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "Invalid discriminant `2` for enum `Origin` revision `1`");
  }
  {
    // After revision 1, the discriminant 2^32 is encoded with tag 0xFD. It is rejected as an
    // overflow rather than as an invalid discriminant.
    const Bytes8 b = {1, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0};
    RecordReader r(b);
    auto v = r.enum_frame(1, "Origin", 2);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), RecordCodecError::Kind::IntegerOverflow);
  }
}

TEST(Sequences, HugeCountFailsWithoutReservingForIt) {
  // A count of 2^40 followed by ten bytes: the reader reserves at most what the bytes can hold and
  // fails with a short read once they run out.
  Bytes8 b = varint_bytes(1ULL << 40);
  for (int i = 0; i < 10; ++i) b.push_back(1);
  RecordReader r(b);
  std::size_t reads = 0;
  auto seq = r.sequence<std::uint16_t>(3, [&](RecordReader& in) {
    ++reads;
    return in.varint_u16();
  });
  // Ten one-byte elements succeed, the eleventh finds no input.
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().message(), "An IO error occured: failed to fill whole buffer");
  // Eleven calls show the reader keeps going by the claimed count, not by the bytes left, until an
  // element read fails.
  EXPECT_EQ(reads, 11u);

  // A fresh reader is used because the failed sequence read has moved the first one to the end.
  RecordReader rc(b);
  auto c = rc.count(3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 1ULL << 40);
  EXPECT_EQ(c->reserve, 3u);  // ten bytes hold at most three 3-byte elements
}

TEST(Reader, LeavesTrailingBytesUnread) {
  const Bytes8 b = {1, 7, 0xAA, 0xBB};
  RecordReader r(b);
  EXPECT_TRUE(r.expect_revision(1, "X"));
  EXPECT_EQ(*r.varint_u64(), 7u);
  // Readers never require the input to be exhausted. The two trailing bytes stay for the caller to
  // check or ignore.
  EXPECT_EQ(r.remaining(), 2u);
}

// Every variant's message, cause and diagnostic form.
TEST(RecordCodecError, MessagesCausesAndDebugForms) {
  struct Case {
    RecordCodecError error;
    std::string message;
    bool has_cause;
    std::string debug;
  };
  const Case cases[] = {
      {RecordCodecError::io(IoError::fill_whole_buffer()), "An IO error occured: failed to fill whole buffer", true,
       "Io(IoError { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })"},
      {RecordCodecError::invalid_bool_value(2), "Tried to deserialize a boolean value with an invalid byte value.",
       false, "InvalidBoolValue(2)"},
      {RecordCodecError::invalid_integer_encoding(), "Encountered invalid integer encoding.", false,
       "InvalidIntegerEncoding"},
      {RecordCodecError::integer_overflow(),
       "Encountered integer which doesn't fit the target integer type during deserialization.", false,
       "IntegerOverflow"},
      {RecordCodecError::invalid_path(), "Path contained invalid UTF-8 characters.", false, "InvalidPath"},
      {RecordCodecError::invalid_char_encoding(), "Invalid character encoding.", false, "InvalidCharEncoding"},
      {RecordCodecError::utf8({3, 1}), "Invalid UTF-8 characters in string: invalid sequence of 1 byte(s) at offset 3",
       true, "Utf8Error(Utf8Failure { valid_up_to: 3, error_len: 1 })"},
      {RecordCodecError::serialize("x"), "A serialization error occured: x", false, "Serialize(\"x\")"},
      {RecordCodecError::deserialize("say \"hi\""), "A deserialization error occured: say \"hi\"", false,
       "Deserialize(\"say \\\"hi\\\"\")"},
      {RecordCodecError::conversion("c"), "A user generated conversion error occured: c", false, "Conversion(\"c\")"},
      {RecordCodecError::invalid_optimised_tag(9), "Optimised encoding tag 9 is not recognised", false,
       "InvalidOptimisedTag(9)"},
      {RecordCodecError::optimised_offset_out_of_range(40, 32),
       "Optimised indexed offset 40 lies outside the payload of 32 bytes", false,
       "OptimisedOffsetOutOfRange { offset: 40, payload_len: 32 }"},
      {RecordCodecError::optimised_offsets_non_monotonic(),
       "Optimised indexed prologue offsets are not strictly monotonic", false, "OptimisedOffsetsNonMonotonic"},
      {RecordCodecError::optimised_key_region_not_ascending(), "Optimised indexed map keys are not strictly ascending",
       false, "OptimisedKeyRegionNotAscending"},
      {RecordCodecError::optimised_sub_reader_overrun(), "Optimised varlen sub-reader length exceeds parent bytes",
       false, "OptimisedSubReaderOverrun"},
      {RecordCodecError::borrowed_reader_contract_violation("slice outlived"),
       "Borrowed reader contract violated: slice outlived", false,
       "BorrowedReaderContractViolation(\"slice outlived\")"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // index must equal each kind's enum value, so the cases are listed in the Kind enum's order. A
    // new kind has to be inserted at its position, and the final count raised.
    EXPECT_EQ(static_cast<int>(c.error.kind()), index++);
    EXPECT_EQ(c.error.message(), c.message);
    // In these cases only the io and utf8 kinds carry a cause.
    EXPECT_EQ(c.error.cause().has_value(), c.has_cause) << c.message;
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(index, 16);
  // to_error appends the cause's message after ": ", which is why the IO text appears twice.
  const auto io = RecordCodecError::io(IoError::fill_whole_buffer()).to_error();
  EXPECT_EQ(io.to_string(), "An IO error occured: failed to fill whole buffer: failed to fill whole buffer");
}

}  // namespace
}  // namespace lurafe::record
