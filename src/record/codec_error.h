// RecordCodecError: the error of every reader and writer of the binary record format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "record/io_error.h"

namespace lurafe::record {

// Where a UTF-8 check failed: the length of the valid prefix and, when the bad sequence is complete,
// its length (absent when the input ended inside a sequence).
struct Utf8Failure {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const Utf8Failure&, const Utf8Failure&) = default;
};

class RecordCodecError {
 public:
  // Declaration order is the variant order; the numbers are part of the diagnostic contract.
  enum class Kind : std::uint8_t {
    Io,
    InvalidBoolValue,
    InvalidIntegerEncoding,
    IntegerOverflow,
    InvalidPath,
    InvalidCharEncoding,
    Utf8Error,
    Serialize,
    Deserialize,
    Conversion,
    InvalidOptimisedTag,
    OptimisedOffsetOutOfRange,
    OptimisedOffsetsNonMonotonic,
    OptimisedKeyRegionNotAscending,
    OptimisedSubReaderOverrun,
    BorrowedReaderContractViolation,
  };

  struct OffsetOutOfRange {
    std::uint32_t offset = 0;
    std::uint32_t payload_len = 0;
    friend bool operator==(const OffsetOutOfRange&, const OffsetOutOfRange&) = default;
  };

  RecordCodecError() = default;  // Io with an empty error; only for containers that need a default

  static RecordCodecError io(IoError e);
  static RecordCodecError invalid_bool_value(std::uint8_t byte);
  static RecordCodecError invalid_integer_encoding();
  static RecordCodecError integer_overflow();
  static RecordCodecError invalid_path();
  static RecordCodecError invalid_char_encoding();
  static RecordCodecError utf8(Utf8Failure f);
  static RecordCodecError serialize(std::string message);
  static RecordCodecError deserialize(std::string message);
  static RecordCodecError conversion(std::string message);
  static RecordCodecError invalid_optimised_tag(std::uint8_t tag);
  static RecordCodecError optimised_offset_out_of_range(std::uint32_t offset, std::uint32_t payload_len);
  static RecordCodecError optimised_offsets_non_monotonic();
  static RecordCodecError optimised_key_region_not_ascending();
  static RecordCodecError optimised_sub_reader_overrun();
  static RecordCodecError borrowed_reader_contract_violation(std::string message);

  // The usual Deserialize failures of the record frames.
  static RecordCodecError invalid_revision(std::uint64_t revision, std::string_view type);
  static RecordCodecError invalid_discriminant(std::uint64_t discriminant, std::string_view enumeration,
                                               std::uint64_t revision);
  static RecordCodecError invalid_option_value(std::uint8_t byte);

  Kind kind() const noexcept { return kind_; }
  static std::string_view kind_name(Kind kind) noexcept;

  // Payload accessors; each panics on the wrong variant.
  const IoError& io_error() const;
  std::uint8_t byte() const;  // InvalidBoolValue, InvalidOptimisedTag
  const Utf8Failure& utf8_failure() const;
  const std::string& text() const;  // Serialize, Deserialize, Conversion, BorrowedReaderContractViolation
  const OffsetOutOfRange& offset_out_of_range() const;

  // The display form ("A deserialization error occured: Invalid option value 2").
  std::string message() const;
  // The next link of the chain: the wrapped I/O error or UTF-8 failure, otherwise none.
  std::optional<Error> cause() const;
  // Message and cause chain as a general error.
  Error to_error() const;
  // The diagnostic form ("Deserialize(\"Invalid option value 2\")").
  std::string debug() const;

  friend bool operator==(const RecordCodecError&, const RecordCodecError&) = default;

 private:
  using Payload = std::variant<std::monostate, IoError, std::uint8_t, Utf8Failure, std::string,
                               OffsetOutOfRange>;
  RecordCodecError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_ = Kind::Io;
  Payload payload_ = IoError{};
};

}  // namespace lurafe::record

template <>
struct fmt::formatter<lurafe::record::RecordCodecError> : fmt::formatter<std::string_view> {
  auto format(const lurafe::record::RecordCodecError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
