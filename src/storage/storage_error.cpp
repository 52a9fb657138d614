/*
 * Wraps every project storage failure as a Kind tag paired with one payload alternative. The
 * static factories are the only path to the private two-argument constructor, and each pairs its
 * kind with a fixed alternative. The typed accessors rely on that pairing and go through
 * get_or_panic, which checks the payload's alternative rather than kind_. message, cause, to_error
 * and debug each switch on kind_ and read the payload through those accessors, so a kind must
 * never be built with a payload other than the one its factory uses.
 */
#include "storage/storage_error.h"

#include "base/utf8.h"
#include "base/variant.h"

namespace lurafe::storage {

using K = StorageError::Kind;

StorageError StorageError::io(IoError e) { return {K::Io, std::move(e)}; }
StorageError StorageError::codec(RecordCodecError e) { return {K::Codec, std::move(e)}; }
// NotAProject and Locked carry only std::monostate, so no accessor applies to them and debug
// prints just the kind name.
StorageError StorageError::not_a_project() { return {K::NotAProject, std::monostate{}}; }
StorageError StorageError::locked() { return {K::Locked, std::monostate{}}; }
StorageError StorageError::unsupported_format(std::uint32_t version) { return {K::UnsupportedFormat, version}; }
StorageError StorageError::document_mismatch(DocumentId state, DocumentId session) {
  return {K::DocumentMismatch, Mismatch{state, session}};
}
StorageError StorageError::blob_not_found(BlobId id) { return {K::BlobNotFound, id}; }
StorageError StorageError::revision_conflict(Revision current, Revision proposed) {
  return {K::RevisionConflict, Conflict{current, proposed}};
}
StorageError StorageError::task(Error e) { return {K::Task, std::move(e)}; }
StorageError StorageError::invalid(std::string text) { return {K::Invalid, std::move(text)}; }

// The names match the enumerator spellings, and debug uses them as the prefix of every form.
std::string_view StorageError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case K::Io: return "Io";
    case K::Codec: return "Codec";
    case K::NotAProject: return "NotAProject";
    case K::Locked: return "Locked";
    case K::UnsupportedFormat: return "UnsupportedFormat";
    case K::DocumentMismatch: return "DocumentMismatch";
    case K::BlobNotFound: return "BlobNotFound";
    case K::RevisionConflict: return "RevisionConflict";
    case K::Task: return "Task";
    case K::Invalid: return "Invalid";
  }
  // Reached only for a value outside the listed enumerators, such as a cast from an out-of-range
  // integer.
  return "Io";
}

const IoError& StorageError::io_error() const {
  // The panic message names the accessor, so a mismatched call shows which accessor read which
  // wrong payload.
  return get_or_panic<IoError>(payload_, "StorageError::io_error() on another variant");
}
const RecordCodecError& StorageError::codec_error() const {
  return get_or_panic<RecordCodecError>(payload_, "StorageError::codec_error() on another variant");
}
std::uint32_t StorageError::format_version() const {
  return get_or_panic<std::uint32_t>(payload_, "StorageError::format_version() on another variant");
}
const StorageError::Mismatch& StorageError::mismatch() const {
  return get_or_panic<Mismatch>(payload_, "StorageError::mismatch() on another variant");
}
const BlobId& StorageError::blob() const {
  return get_or_panic<BlobId>(payload_, "StorageError::blob() on another variant");
}
const StorageError::Conflict& StorageError::conflict() const {
  return get_or_panic<Conflict>(payload_, "StorageError::conflict() on another variant");
}
const Error& StorageError::task_error() const {
  return get_or_panic<Error>(payload_, "StorageError::task_error() on another variant");
}
const std::string& StorageError::text() const {
  return get_or_panic<std::string>(payload_, "StorageError::text() on another variant");
}

std::string StorageError::message() const {
  switch (kind_) {
    // Io shows the wrapped error's message field unchanged, with no prefix, so the test's "No such
    // file or directory" comes back exactly.
    case K::Io: return io_error().message;
    case K::Codec: return codec_error().message();
    case K::NotAProject: return "not a Lurafe project";
    case K::Locked: return "project is already open for writing";
    // For example, unsupported_format(9) gives "unsupported Lurafe project format 9".
    case K::UnsupportedFormat: return fmt::format("unsupported Lurafe project format {}", format_version());
    case K::DocumentMismatch:
      return fmt::format("state belongs to document {}, not {}", mismatch().state, mismatch().session);
    case K::BlobNotFound: return fmt::format("blob {} was not found", blob());
    case K::RevisionConflict:
      // For example, revision_conflict(Revision(7), Revision(8)) reads "state generation conflict:
      // expected newer than 7, got 8".
      return fmt::format("state generation conflict: expected newer than {}, got {}", conflict().current,
                         conflict().proposed);
    case K::Task: return task_error().message();
    case K::Invalid: return "invalid storage data: " + text();
  }
  // Like the fallback in kind_name, this is reached only for a kind outside the enumerators.
  return {};
}

std::optional<Error> StorageError::cause() const {
  switch (kind_) {
    // Codec forwards whatever its codec error reports as its cause, which may be empty.
    case K::Codec: return codec_error().cause();
    case K::Task:
      // Only the first cause is copied out of the general error; for Task the outer message is
      // already what message() returns.
      if (const Error* c = task_error().cause()) return *c;
      return std::nullopt;
    default: return std::nullopt;  // an I/O error carries no further cause
  }
}

Error StorageError::to_error() const {
  // The resulting chain puts message() on top and the cause, if any, below it. A kind with no
  // cause yields a single-message Error.
  if (auto c = cause()) return Error(message(), std::move(*c));
  return Error(message());
}

std::string StorageError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case K::Io: return name + "(" + io_error().debug() + ")";
    case K::Codec: return name + "(" + codec_error().debug() + ")";
    case K::UnsupportedFormat: return fmt::format("{}({})", name, format_version());
    case K::DocumentMismatch:
      return fmt::format("{} {{ state: {}, session: {} }}", name, mismatch().state.debug(),
                         mismatch().session.debug());
    case K::BlobNotFound: return name + "(" + blob().debug() + ")";
    case K::RevisionConflict:
      return fmt::format("{} {{ current: {}, proposed: {} }}", name, conflict().current.debug(),
                         conflict().proposed.debug());
    case K::Task: {
      // The general error's own form: its messages, outermost first.
      std::string s = name + "(Error { messages: [";
      bool first = true;
      for (const auto& m : task_error().messages()) {
        if (!first) s += ", ";
        first = false;
        // Each message is quoted through utf8::quoted, as the Invalid text is, so embedded quotes
        // cannot break the list syntax.
        s += utf8::quoted(m);
      }
      return s + "] })";
    }
    case K::Invalid: return name + "(" + utf8::quoted(text()) + ")";
    // Covers NotAProject and Locked, which have no payload to show.
    default: return name;
  }
}

}  // namespace lurafe::storage
