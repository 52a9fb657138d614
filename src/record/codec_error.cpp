/*
 * Builds and renders RecordCodecError values. Each static factory pairs a Kind with one payload
 * alternative: monostate, IoError, a byte, Utf8Failure, a string or OffsetOutOfRange. The
 * accessors find that alternative by type and panic when it is absent, so each factory must agree
 * with the accessor that message and debug call for its Kind. message gives the display text and
 * debug the diagnostic form with the kind name. cause and to_error link the wrapped I/O or UTF-8
 * failure into a general Error chain.
 */
#include "record/codec_error.h"

#include "base/panic.h"
#include "base/utf8.h"

namespace lurafe::record {

// Utf8Failure{3, 2} reads "invalid sequence of 2 byte(s) at offset 3". An absent length means the
// input ended inside a sequence, so only the offset is given.
std::string Utf8Failure::message() const {
  if (error_len) {
    return fmt::format("invalid sequence of {} byte(s) at offset {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete sequence at offset {}", valid_up_to);
}

// The doubled braces are fmt escapes that print single literal braces.
std::string Utf8Failure::debug() const {
  if (error_len) {
    return fmt::format("Utf8Failure {{ valid_up_to: {}, error_len: {} }}", valid_up_to, *error_len);
  }
  return fmt::format("Utf8Failure {{ valid_up_to: {}, error_len: none }}", valid_up_to);
}

using K = RecordCodecError::Kind;

// Kinds with nothing to report carry std::monostate; the rest store the payload type their
// accessor looks up below.
RecordCodecError RecordCodecError::io(IoError e) { return {K::Io, std::move(e)}; }
RecordCodecError RecordCodecError::invalid_bool_value(std::uint8_t byte) {
  return {K::InvalidBoolValue, byte};
}
RecordCodecError RecordCodecError::invalid_integer_encoding() {
  return {K::InvalidIntegerEncoding, std::monostate{}};
}
RecordCodecError RecordCodecError::integer_overflow() { return {K::IntegerOverflow, std::monostate{}}; }
RecordCodecError RecordCodecError::invalid_path() { return {K::InvalidPath, std::monostate{}}; }
RecordCodecError RecordCodecError::invalid_char_encoding() {
  return {K::InvalidCharEncoding, std::monostate{}};
}
RecordCodecError RecordCodecError::utf8(Utf8Failure f) { return {K::Utf8Error, f}; }
RecordCodecError RecordCodecError::serialize(std::string m) { return {K::Serialize, std::move(m)}; }
RecordCodecError RecordCodecError::deserialize(std::string m) { return {K::Deserialize, std::move(m)}; }
RecordCodecError RecordCodecError::conversion(std::string m) { return {K::Conversion, std::move(m)}; }
RecordCodecError RecordCodecError::invalid_optimised_tag(std::uint8_t tag) {
  return {K::InvalidOptimisedTag, tag};
}
RecordCodecError RecordCodecError::optimised_offset_out_of_range(std::uint32_t offset,
                                                                 std::uint32_t payload_len) {
  return {K::OptimisedOffsetOutOfRange, OffsetOutOfRange{offset, payload_len}};
}
RecordCodecError RecordCodecError::optimised_offsets_non_monotonic() {
  return {K::OptimisedOffsetsNonMonotonic, std::monostate{}};
}
RecordCodecError RecordCodecError::optimised_key_region_not_ascending() {
  return {K::OptimisedKeyRegionNotAscending, std::monostate{}};
}
RecordCodecError RecordCodecError::optimised_sub_reader_overrun() {
  return {K::OptimisedSubReaderOverrun, std::monostate{}};
}
RecordCodecError RecordCodecError::borrowed_reader_contract_violation(std::string m) {
  return {K::BorrowedReaderContractViolation, std::move(m)};
}

// Frame failures share the Deserialize kind and differ only in their text, so callers telling them
// apart must inspect text(). For example, revision 3 for type Point gives "Invalid revision `3`
// for type `Point`".
RecordCodecError RecordCodecError::invalid_revision(std::uint64_t revision, std::string_view type) {
  return deserialize(fmt::format("Invalid revision `{}` for type `{}`", revision, type));
}
// enum_frame passes the revision that already matched, so the message names the revision under
// which the discriminant was rejected.
RecordCodecError RecordCodecError::invalid_discriminant(std::uint64_t discriminant,
                                                        std::string_view enumeration,
                                                        std::uint64_t revision) {
  return deserialize(fmt::format("Invalid discriminant `{}` for enum `{}` revision `{}`", discriminant,
                                 enumeration, revision));
}
// A bad boolean byte has its own Kind and keeps the byte as payload. A bad option tag keeps the
// byte only inside the message text.
RecordCodecError RecordCodecError::invalid_option_value(std::uint8_t byte) {
  return deserialize(fmt::format("Invalid option value {}", byte));
}

// Every enumerator has a case. The trailing return is reached only for a Kind holding some other
// value, such as one cast from an arbitrary byte, and reports it as Io.
std::string_view RecordCodecError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case K::Io: return "Io";
    case K::InvalidBoolValue: return "InvalidBoolValue";
    case K::InvalidIntegerEncoding: return "InvalidIntegerEncoding";
    case K::IntegerOverflow: return "IntegerOverflow";
    case K::InvalidPath: return "InvalidPath";
    case K::InvalidCharEncoding: return "InvalidCharEncoding";
    case K::Utf8Error: return "Utf8Error";
    case K::Serialize: return "Serialize";
    case K::Deserialize: return "Deserialize";
    case K::Conversion: return "Conversion";
    case K::InvalidOptimisedTag: return "InvalidOptimisedTag";
    case K::OptimisedOffsetOutOfRange: return "OptimisedOffsetOutOfRange";
    case K::OptimisedOffsetsNonMonotonic: return "OptimisedOffsetsNonMonotonic";
    case K::OptimisedKeyRegionNotAscending: return "OptimisedKeyRegionNotAscending";
    case K::OptimisedSubReaderOverrun: return "OptimisedSubReaderOverrun";
    case K::BorrowedReaderContractViolation: return "BorrowedReaderContractViolation";
  }
  return "Io";
}

// A default-constructed error holds IoError{}, so io_error() succeeds on it.
const IoError& RecordCodecError::io_error() const {
  if (const auto* p = std::get_if<IoError>(&payload_)) return *p;
  panic("RecordCodecError::io_error() on another variant");
}
// The lookup is by payload type, not by Kind, so this one accessor serves both InvalidBoolValue
// and InvalidOptimisedTag.
std::uint8_t RecordCodecError::byte() const {
  if (const auto* p = std::get_if<std::uint8_t>(&payload_)) return *p;
  panic("RecordCodecError::byte() on another variant");
}
const Utf8Failure& RecordCodecError::utf8_failure() const {
  if (const auto* p = std::get_if<Utf8Failure>(&payload_)) return *p;
  panic("RecordCodecError::utf8_failure() on another variant");
}
const std::string& RecordCodecError::text() const {
  if (const auto* p = std::get_if<std::string>(&payload_)) return *p;
  panic("RecordCodecError::text() on another variant");
}
const RecordCodecError::OffsetOutOfRange& RecordCodecError::offset_out_of_range() const {
  if (const auto* p = std::get_if<OffsetOutOfRange>(&payload_)) return *p;
  panic("RecordCodecError::offset_out_of_range() on another variant");
}

// Each case calls the accessor matching its factory's payload, so a mismatch between them panics
// here. For Io and Utf8Error the inner text follows the prefix, and cause() yields that same text
// again as the next link. A Kind outside the enumerators yields an empty string.
std::string RecordCodecError::message() const {
  switch (kind_) {
    case K::Io: return "An IO error occured: " + io_error().message;
    case K::InvalidBoolValue: return "Tried to deserialize a boolean value with an invalid byte value.";
    case K::InvalidIntegerEncoding: return "Encountered invalid integer encoding.";
    case K::IntegerOverflow:
      return "Encountered integer which doesn't fit the target integer type during deserialization.";
    case K::InvalidPath: return "Path contained invalid UTF-8 characters.";
    case K::InvalidCharEncoding: return "Invalid character encoding.";
    case K::Utf8Error: return "Invalid UTF-8 characters in string: " + utf8_failure().message();
    case K::Serialize: return "A serialization error occured: " + text();
    case K::Deserialize: return "A deserialization error occured: " + text();
    case K::Conversion: return "A user generated conversion error occured: " + text();
    case K::InvalidOptimisedTag: return fmt::format("Optimised encoding tag {} is not recognised", byte());
    case K::OptimisedOffsetOutOfRange:
      return fmt::format("Optimised indexed offset {} lies outside the payload of {} bytes",
                         offset_out_of_range().offset, offset_out_of_range().payload_len);
    case K::OptimisedOffsetsNonMonotonic:
      return "Optimised indexed prologue offsets are not strictly monotonic";
    case K::OptimisedKeyRegionNotAscending: return "Optimised indexed map keys are not strictly ascending";
    case K::OptimisedSubReaderOverrun: return "Optimised varlen sub-reader length exceeds parent bytes";
    case K::BorrowedReaderContractViolation: return "Borrowed reader contract violated: " + text();
  }
  return {};
}

// Only Io and Utf8Error wrap something. The Error is rebuilt from the inner text, not from the
// inner object.
std::optional<Error> RecordCodecError::cause() const {
  if (kind_ == K::Io) return Error(io_error().message);
  if (kind_ == K::Utf8Error) return Error(utf8_failure().message());
  return std::nullopt;
}

// With a cause, the result is a two-link chain; otherwise it is a single Error holding the
// message.
Error RecordCodecError::to_error() const {
  if (auto c = cause()) return Error(message(), std::move(*c));
  return Error(message());
}

// Payload-less kinds fall to the default and print just the name. String payloads are quoted by
// utf8::quoted. OffsetOutOfRange prints as a struct, for example "OptimisedOffsetOutOfRange {
// offset: 40, payload_len: 32 }".
std::string RecordCodecError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case K::Io: return name + "(" + io_error().debug() + ")";
    case K::InvalidBoolValue:
    case K::InvalidOptimisedTag: return fmt::format("{}({})", name, byte());
    case K::Utf8Error: return name + "(" + utf8_failure().debug() + ")";
    case K::Serialize:
    case K::Deserialize:
    case K::Conversion:
    case K::BorrowedReaderContractViolation: return name + "(" + utf8::quoted(text()) + ")";
    case K::OptimisedOffsetOutOfRange:
      return fmt::format("{} {{ offset: {}, payload_len: {} }}", name, offset_out_of_range().offset,
                         offset_out_of_range().payload_len);
    default: return name;
  }
}

}  // namespace lurafe::record
