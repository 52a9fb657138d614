// StorageError: the error of every project storage operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "record/codec_error.h"
#include "record/ids.h"
#include "record/io_error.h"

namespace lurafe::storage {

using record::BlobId;
using record::DocumentId;
using record::IoError;
using record::RecordCodecError;
using record::Revision;

class StorageError {
 public:
  // Declaration order is the variant order.
  enum class Kind : std::uint8_t {
    Io,
    Codec,
    NotAProject,
    Locked,
    UnsupportedFormat,
    DocumentMismatch,
    BlobNotFound,
    RevisionConflict,
    Task,
    Invalid,
  };

  struct Mismatch {
    DocumentId state;
    DocumentId session;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  struct Conflict {
    Revision current;
    Revision proposed;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };

  static StorageError io(IoError e);
  static StorageError codec(RecordCodecError e);
  static StorageError not_a_project();
  static StorageError locked();
  static StorageError unsupported_format(std::uint32_t version);
  static StorageError document_mismatch(DocumentId state, DocumentId session);
  static StorageError blob_not_found(BlobId id);
  static StorageError revision_conflict(Revision current, Revision proposed);
  static StorageError task(Error e);
  static StorageError invalid(std::string text);

  // Io with an empty error; only for containers that need a default.
  StorageError() : kind_(Kind::Io), payload_(IoError{}) {}
  StorageError(RecordCodecError e) : StorageError(codec(std::move(e))) {}  // NOLINT(implicit)

  Kind kind() const noexcept { return kind_; }
  static std::string_view kind_name(Kind kind) noexcept;

  // Payload accessors; each panics on the wrong variant.
  const IoError& io_error() const;
  const RecordCodecError& codec_error() const;
  std::uint32_t format_version() const;
  const Mismatch& mismatch() const;
  const BlobId& blob() const;
  const Conflict& conflict() const;
  const Error& task_error() const;
  const std::string& text() const;

  // The display form; Io, Codec and Task show what they wrap.
  std::string message() const;
  // The next link of the chain (Io: the I/O error's own; Codec: the codec error's; Task: the general
  // error's first cause); none for the others.
  std::optional<Error> cause() const;
  Error to_error() const;
  // "RevisionConflict { current: Revision(7), proposed: Revision(8) }".
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, IoError, RecordCodecError, std::uint32_t, Mismatch, BlobId,
                               Conflict, Error, std::string>;
  StorageError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace lurafe::storage

template <>
struct fmt::formatter<lurafe::storage::StorageError> : fmt::formatter<std::string_view> {
  auto format(const lurafe::storage::StorageError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
