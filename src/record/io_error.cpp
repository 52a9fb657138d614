/*
 * Builds IoError values: a name for each kind, the two short-read errors the record reader uses, a
 * mapping from system error numbers, and the diagnostic text.
 */
#include "record/io_error.h"

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace lurafe::record {

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only for a value outside the listed enumerators, such as one made by a cast.
  return "Other";
}

IoError IoError::fill_whole_buffer() {
  return IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer", std::nullopt};
}

IoError IoError::unexpected_end_of_file() {
  return IoError{IoErrorKind::UnexpectedEof, "unexpected end of file", std::nullopt};
}

IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    // EACCES and EPERM both map to PermissionDenied, and any number not listed becomes Other.
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case EINTR: kind = IoErrorKind::Interrupted; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: break;
  }
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  // The text is copied into the std::string message here, before buf leaves scope.
  return IoError{kind, text, err};
}

std::string IoError::debug() const {
  std::string s = "IoError { kind: ";
  s += io_error_kind_name(kind);
  // The code appears only for system failures, so the short-read errors print just kind and
  // message.
  if (os_code) {
    s += ", code: ";
    s += std::to_string(*os_code);
  }
  s += ", message: ";
  s += utf8::quoted(message);
  s += " }";
  return s;
}

}  // namespace lurafe::record
