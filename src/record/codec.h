// The binary record format: varints, raw little-endian numbers, tags, texts, byte strings, and the
// revision / discriminant frames every record and enumeration starts with.
//
// Writers append to a byte buffer and always emit the shortest form. Readers consume a cursor over
// borrowed bytes, accept any varint form, and trust counts and lengths only as far as the input reaches:
// nothing is reserved for a declared size beyond what the remaining bytes could hold.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "record/codec_error.h"

namespace lurafe::record {

template <class T>
using CodecResult = Result<T, RecordCodecError>;

// Appends to a caller's buffer; writing cannot fail.
class RecordWriter {
 public:
  explicit RecordWriter(std::vector<std::uint8_t>& out) noexcept : out_(&out) {}

  void varint(std::uint64_t value);
  void u8(std::uint8_t value) { out_->push_back(value); }
  void raw(std::span<const std::uint8_t> bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }
  void f32(float value);
  void f64(double value);
  void boolean(bool value) { u8(value ? 1 : 0); }
  // The tag of an optional value: 0 absent, 1 present (the caller writes the value after it).
  void option_tag(bool present) { u8(present ? 1 : 0); }
  // Varint length, then the bytes (texts and byte strings).
  void bytes(std::span<const std::uint8_t> data);
  void text(std::string_view text);
  // The frame of a record: its revision.
  void revision(std::uint16_t revision) { varint(revision); }
  // The frame of an enumeration value: its revision, then the discriminant.
  void enum_frame(std::uint16_t revision, std::uint32_t discriminant) {
    varint(revision);
    varint(discriminant);
  }
  void count(std::size_t n) { varint(static_cast<std::uint64_t>(n)); }

  template <class T, class F>
  void optional(const std::optional<T>& value, F&& write) {
    option_tag(value.has_value());
    if (value) write(*value);
  }

  std::vector<std::uint8_t>& buffer() noexcept { return *out_; }
  std::size_t size() const noexcept { return out_->size(); }

 private:
  std::vector<std::uint8_t>* out_;
};

// Free-function spellings used throughout the record code.
void encode_varint(std::vector<std::uint8_t>& out, std::uint64_t value);
void encode_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data);

class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> input) noexcept : data_(input) {}
  explicit RecordReader(std::string_view input) noexcept
      : data_(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()) {}
  // A reader over shared bytes hands out byte strings as zero-copy slices of them.
  // The bytes must outlive the reader.
  explicit RecordReader(const Bytes& input) noexcept : data_(input.span()), owner_(&input) {}
  explicit RecordReader(Bytes&&) = delete;

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  bool at_end() const noexcept { return pos_ == data_.size(); }
  std::span<const std::uint8_t> rest() const noexcept { return data_.subspan(pos_); }

  CodecResult<std::uint64_t> varint_u64();
  CodecResult<std::uint16_t> varint_u16();
  CodecResult<std::uint32_t> varint_u32();

  CodecResult<std::uint8_t> u8();
  // Exactly n raw bytes, borrowed from the input. A short input moves the cursor to the end and
  // fails with "failed to fill whole buffer".
  CodecResult<std::span<const std::uint8_t>> raw(std::size_t n);
  template <std::size_t N>
  CodecResult<std::array<std::uint8_t, N>> fixed() {
    auto r = raw(N);
    if (!r) return unexpected(std::move(r).error());
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), r->data(), N);
    return out;
  }
  CodecResult<float> f32();
  CodecResult<double> f64();
  CodecResult<bool> boolean();
  // The tag of an optional value: false absent, true present.
  CodecResult<bool> option_tag();

  // A UTF-8 text (owned copy).
  CodecResult<std::string> text();
  // The same text, borrowed from the input.
  CodecResult<std::string_view> text_view();
  // A length-prefixed byte string, borrowed. Input that ends inside it fails with
  // "unexpected end of file".
  CodecResult<std::span<const std::uint8_t>> byte_string();
  // The same as owned bytes: a slice of the input when the reader is over shared bytes, else a copy.
  CodecResult<Bytes> shared_byte_string();

  // A record frame: the revision, which must fit 16 bits.
  CodecResult<std::uint16_t> revision();
  // A record frame whose only accepted revision is `accepted`.
  CodecResult<std::uint16_t> expect_revision(std::uint16_t accepted, std::string_view type);
  // An enumeration frame with one accepted revision: returns the discriminant; unknown ones
  // (>= variants) fail with the "Invalid discriminant" message.
  CodecResult<std::uint32_t> enum_frame(std::uint16_t accepted, std::string_view type,
                                        std::uint32_t variants);

  // A sequence count, with the smallest encoded size of one element; the returned capacity hint is
  // the count capped by what the remaining input can hold.
  struct Count {
    std::uint64_t count;
    std::size_t reserve;
  };
  CodecResult<Count> count(std::size_t min_element_size = 1);

  template <class T, class F>
  CodecResult<std::optional<T>> optional(F&& read) {
    auto tag = option_tag();
    if (!tag) return unexpected(std::move(tag).error());
    if (!*tag) return std::optional<T>{};
    auto v = read(*this);
    if (!v) return unexpected(std::move(v).error());
    return std::optional<T>(std::move(v).value());
  }

  template <class T, class F>
  CodecResult<std::vector<T>> sequence(std::size_t min_element_size, F&& read) {
    auto c = count(min_element_size);
    if (!c) return unexpected(std::move(c).error());
    std::vector<T> out;
    out.reserve(c->reserve);
    for (std::uint64_t i = 0; i < c->count; ++i) {
      auto v = read(*this);
      if (!v) return unexpected(std::move(v).error());
      out.push_back(std::move(v).value());
    }
    return out;
  }

 private:
  RecordCodecError short_input();  // moves to the end, "failed to fill whole buffer"

  std::span<const std::uint8_t> data_;
  const Bytes* owner_ = nullptr;
  std::size_t pos_ = 0;
};

// UTF-8 validation with the failure position (shared by text reads and the callers that check bytes
// before adopting them as text).
std::optional<Utf8Failure> check_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace lurafe::record
