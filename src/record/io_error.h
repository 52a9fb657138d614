// Input/output failures as values: a kind, the text a reader sees, and the system error number when the
// failure came from the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lurafe::record {

enum class IoErrorKind : std::uint8_t {
  UnexpectedEof,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WriteZero,
  Interrupted,
  InvalidInput,
  InvalidData,
  Other,
};

std::string_view io_error_kind_name(IoErrorKind kind) noexcept;

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  std::optional<int> os_code;  // errno, when the system reported the failure

  // Input that ended inside a fixed-size field.
  static IoError fill_whole_buffer();
  // Input that ended inside a length-prefixed byte string.
  static IoError unexpected_end_of_file();
  // A failed system call: the kind follows the error number, the text is strerror's.
  static IoError from_errno(int err);

  // "IoError { kind: UnexpectedEof, message: \"failed to fill whole buffer\" }".
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace lurafe::record
