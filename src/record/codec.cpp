/*
 * Encodes and decodes the record format's primitives. RecordWriter appends varints, little-endian
 * floats and length-prefixed bytes to a caller's vector through encode_varint, encode_bytes and
 * put_le. RecordReader walks a borrowed span with a cursor pos_ that each successful read
 * advances. Failed reads return an error instead of throwing, and short-input failures also park
 * the cursor at the end, so later reads fail rather than resume mid-value. Texts, frames and
 * counts are built on varint_u64, u8 and raw, and text reads are validated by check_utf8.
 */
#include "record/codec.h"

#include <limits>

namespace lurafe::record {

namespace {

// Copies the value's bytes in memory order. The static_assert makes that order little-endian, so a
// big-endian build stops at compile time instead of writing swapped bytes.
template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  static_assert(std::endian::native == std::endian::little, "little-endian host assumed");
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// memcpy reads from any alignment and takes the bytes in host order, relying on the little-endian
// host put_le asserts. Callers must first make sure sizeof(T) bytes are available.
template <class T>
T get_le(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace

// Writes the shortest form: one byte for 0..250, otherwise marker 251, 252 or 253 followed by a 2,
// 4 or 8 byte little-endian value. For example, 300 (0x012C) becomes 251, 0x2C, 0x01, and 70000
// becomes 252 followed by four bytes.
void encode_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value <= 250) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    out.push_back(251);
    put_le(out, static_cast<std::uint16_t>(value));
  } else if (value <= 0xFFFFFFFFULL) {
    out.push_back(252);
    put_le(out, static_cast<std::uint32_t>(value));
  } else {
    out.push_back(253);
    put_le(out, value);
  }
}

void encode_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
  encode_varint(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

void RecordWriter::varint(std::uint64_t value) { encode_varint(*out_, value); }
void RecordWriter::f32(float value) { put_le(*out_, std::bit_cast<std::uint32_t>(value)); }
void RecordWriter::f64(double value) { put_le(*out_, std::bit_cast<std::uint64_t>(value)); }
void RecordWriter::bytes(std::span<const std::uint8_t> data) { encode_bytes(*out_, data); }
// Writes the characters as raw bytes with no UTF-8 check; only the reader validates text.
void RecordWriter::text(std::string_view text) {
  bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Parking the cursor at the end makes at_end true, so every later read on this reader also fails.
RecordCodecError RecordReader::short_input() {
  pos_ = data_.size();
  return RecordCodecError::io(IoError::fill_whole_buffer());
}

CodecResult<std::uint64_t> RecordReader::varint_u64() {
  if (at_end()) return unexpected(short_input());
  const std::uint8_t tag = data_[pos_];
  if (tag < 251) {
    ++pos_;
    return std::uint64_t{tag};
  }
  // The writer never emits 254 or 255. The cursor still moves past such a tag before the error is
  // returned.
  if (tag == 254) {
    ++pos_;
    return unexpected(RecordCodecError::integer_overflow());
  }
  if (tag == 255) {
    ++pos_;
    return unexpected(RecordCodecError::invalid_integer_encoding());
  }
  // Tags 251, 252 and 253 select 2, 4 and 8 bytes. Non-shortest forms are accepted: 251 followed
  // by 0x05 0x00 decodes to 5.
  const std::size_t width = tag == 251 ? 2 : tag == 252 ? 4 : 8;
  // The check counts the tag byte as well, so 252 followed by only three bytes fails.
  if (remaining() < 1 + width) return unexpected(short_input());
  const std::uint8_t* p = data_.data() + pos_ + 1;
  std::uint64_t value = width == 2 ? get_le<std::uint16_t>(p)
                        : width == 4 ? get_le<std::uint32_t>(p)
                                     : get_le<std::uint64_t>(p);
  pos_ += 1 + width;
  return value;
}

// The whole varint is consumed before the range check, so an overflow leaves the cursor after it.
// For example, 70000 fails here with IntegerOverflow but fits varint_u32.
CodecResult<std::uint16_t> RecordReader::varint_u16() {
  auto v = varint_u64();
  if (!v) return unexpected(std::move(v).error());
  if (*v > std::numeric_limits<std::uint16_t>::max()) return unexpected(RecordCodecError::integer_overflow());
  return static_cast<std::uint16_t>(*v);
}

CodecResult<std::uint32_t> RecordReader::varint_u32() {
  auto v = varint_u64();
  if (!v) return unexpected(std::move(v).error());
  if (*v > std::numeric_limits<std::uint32_t>::max()) return unexpected(RecordCodecError::integer_overflow());
  return static_cast<std::uint32_t>(*v);
}

CodecResult<std::uint8_t> RecordReader::u8() {
  if (at_end()) return unexpected(short_input());
  return data_[pos_++];
}

// Returns a view into the input, not a copy, so it is valid only as long as the input bytes are.
CodecResult<std::span<const std::uint8_t>> RecordReader::raw(std::size_t n) {
  if (remaining() < n) return unexpected(short_input());
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

CodecResult<float> RecordReader::f32() {
  auto r = raw(4);
  if (!r) return unexpected(std::move(r).error());
  return std::bit_cast<float>(get_le<std::uint32_t>(r->data()));
}

CodecResult<double> RecordReader::f64() {
  auto r = raw(8);
  if (!r) return unexpected(std::move(r).error());
  return std::bit_cast<double>(get_le<std::uint64_t>(r->data()));
}

// Only 0 and 1 are accepted. Any other byte fails with InvalidBoolValue carrying that byte, after
// the cursor has already moved past it.
CodecResult<bool> RecordReader::boolean() {
  auto b = u8();
  if (!b) return unexpected(std::move(b).error());
  if (*b > 1) return unexpected(RecordCodecError::invalid_bool_value(*b));
  return *b == 1;
}

// Same rule as boolean, but a bad byte becomes a Deserialize error with a formatted message.
CodecResult<bool> RecordReader::option_tag() {
  auto b = u8();
  if (!b) return unexpected(std::move(b).error());
  if (*b > 1) return unexpected(RecordCodecError::invalid_option_value(*b));
  return *b == 1;
}

CodecResult<std::string> RecordReader::text() {
  auto view = text_view();
  if (!view) return unexpected(std::move(view).error());
  return std::string(*view);
}

CodecResult<std::string_view> RecordReader::text_view() {
  auto len = varint_u64();
  if (!len) return unexpected(std::move(len).error());
  // Comparing against the 64-bit length before narrowing keeps a huge declared length from being
  // truncated to a small size_t.
  if (remaining() < *len) return unexpected(short_input());
  auto bytes = data_.subspan(pos_, static_cast<std::size_t>(*len));
  // The cursor moves past the text before validation, so a UTF-8 failure leaves it after the
  // string, and the failure offset counts from the text's first byte.
  pos_ += bytes.size();
  if (auto bad = check_utf8(bytes)) return unexpected(RecordCodecError::utf8(*bad));
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

CodecResult<std::span<const std::uint8_t>> RecordReader::byte_string() {
  auto len = varint_u64();
  if (!len) return unexpected(std::move(len).error());
  // Unlike raw and text_view, a short byte string reports unexpected end of file, though it also
  // parks the cursor at the end.
  if (remaining() < *len) {
    pos_ = data_.size();
    return unexpected(RecordCodecError::io(IoError::unexpected_end_of_file()));
  }
  auto bytes = data_.subspan(pos_, static_cast<std::size_t>(*len));
  pos_ += bytes.size();
  return bytes;
}

CodecResult<Bytes> RecordReader::shared_byte_string() {
  auto bytes = byte_string();
  if (!bytes) return unexpected(std::move(bytes).error());
  // pos_ minus the length is the offset where the string began, so the slice shares the owner's
  // storage instead of copying it.
  if (owner_ != nullptr) return owner_->slice(pos_ - bytes->size(), bytes->size());
  return Bytes::copy_of(*bytes);
}

CodecResult<std::uint16_t> RecordReader::revision() { return varint_u16(); }

// A revision above 65535 fails as IntegerOverflow before the comparison. Any other mismatch names
// the revision and the type in a Deserialize message.
CodecResult<std::uint16_t> RecordReader::expect_revision(std::uint16_t accepted, std::string_view type) {
  auto rev = varint_u16();
  if (!rev) return unexpected(std::move(rev).error());
  if (*rev != accepted) return unexpected(RecordCodecError::invalid_revision(*rev, type));
  return *rev;
}

// With variants 3, discriminants 0, 1 and 2 pass and 3 fails; with variants 0, every discriminant
// fails.
CodecResult<std::uint32_t> RecordReader::enum_frame(std::uint16_t accepted, std::string_view type,
                                                    std::uint32_t variants) {
  auto rev = expect_revision(accepted, type);
  if (!rev) return unexpected(std::move(rev).error());
  auto d = varint_u32();
  if (!d) return unexpected(std::move(d).error());
  if (*d >= variants) return unexpected(RecordCodecError::invalid_discriminant(*d, type, *rev));
  return *d;
}

// The count is returned as read; only the reserve hint is capped. With count 1000000, 40 bytes
// left and min_element_size 4, fit is 10 and so is reserve. A min_element_size of 0 is treated as
// 1 to avoid dividing by zero.
CodecResult<RecordReader::Count> RecordReader::count(std::size_t min_element_size) {
  auto c = varint_u64();
  if (!c) return unexpected(std::move(c).error());
  const std::size_t fit = remaining() / (min_element_size == 0 ? 1 : min_element_size);
  return Count{*c, static_cast<std::size_t>(std::min<std::uint64_t>(*c, fit))};
}

// Returns the offset of the first bad sequence, or nothing when every byte is valid UTF-8. Lead
// bytes 0x80..0xC1 and 0xF5..0xFF fail at once with length 1; C0 and C1 could only start overlong
// two-byte forms.
std::optional<Utf8Failure> check_utf8(std::span<const std::uint8_t> s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    std::uint8_t lo = 0x80, hi = 0xBF;  // the valid range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // The A0 lower bound rejects overlong three-byte forms.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      // The 90 lower bound rejects overlong four-byte forms, and the 8F cap after F4 keeps code
      // points at or below U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return Utf8Failure{i, 1};
    }
    // Count how many bytes of the sequence are good; the bad sequence's length is that count.
    for (std::size_t k = 1; k < width; ++k) {
      // Input that ends inside the sequence reports no length, marking it incomplete. For example,
      // E2 82 at the very end gives {i, none}.
      if (i + k >= n) return Utf8Failure{i, std::nullopt};
      const std::uint8_t c = s[i + k];
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      // k counts the good bytes before the bad one: E2 82 41 fails at k 2 and gives {i, 2}.
      if (!ok) return Utf8Failure{i, static_cast<std::uint8_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace lurafe::record
