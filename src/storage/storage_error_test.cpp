/*
 * Checks every StorageError kind against its expected message, formatted output, cause and debug
 * string. A second test checks that a codec error converts implicitly into a Result carrying a
 * StorageError.
 */
#include "storage/storage_error.h"

#include <gtest/gtest.h>

namespace lurafe::storage {
namespace {

TEST(StorageError, MessagesCausesAndDebugForms) {
  // a stays default-constructed while b is built from a uuid, so the mismatch shows two distinct
  // ids in both the message and the debug form.
  DocumentId a, b;
  b = DocumentId(Uuid{0x01});
  // Only the first byte is set, to 0xAB. The message prints it as leading hex "ab", while debug
  // lists it as the decimal byte 171.
  Digest32 digest{};
  digest[0] = 0xAB;
  struct Case {
    StorageError error;
    std::string message;
    std::optional<std::string> cause;
    std::string debug;
  };
  // The cases follow Kind's declaration order; the index check below depends on that.
  const Case cases[] = {
      {StorageError::io(IoError{record::IoErrorKind::NotFound, "No such file or directory", 2}),
       "No such file or directory", std::nullopt,
       "Io(IoError { kind: NotFound, code: 2, message: \"No such file or directory\" })"},
      {StorageError::codec(RecordCodecError::io(IoError::fill_whole_buffer())),
       "An IO error occured: failed to fill whole buffer", "failed to fill whole buffer",
       "Codec(Io(IoError { kind: UnexpectedEof, message: \"failed to fill whole buffer\" }))"},
      {StorageError::not_a_project(), "not a Lurafe project", std::nullopt, "NotAProject"},
      {StorageError::locked(), "project is already open for writing", std::nullopt, "Locked"},
      {StorageError::unsupported_format(9), "unsupported Lurafe project format 9", std::nullopt,
       "UnsupportedFormat(9)"},
      {StorageError::document_mismatch(a, b),
       "state belongs to document 00000000-0000-0000-0000-000000000000, not 01000000-0000-0000-0000-000000000000",
       std::nullopt,
       "DocumentMismatch { state: DocumentId(00000000-0000-0000-0000-000000000000), session: "
       "DocumentId(01000000-0000-0000-0000-000000000000) }"},
      {StorageError::blob_not_found(BlobId(digest)),
       "blob ab00000000000000000000000000000000000000000000000000000000000000 was not found", std::nullopt,
       "BlobNotFound(BlobId([171, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0, 0]))"},
      {StorageError::revision_conflict(Revision(7), Revision(8)),
       "state generation conflict: expected newer than 7, got 8", std::nullopt,
       "RevisionConflict { current: Revision(7), proposed: Revision(8) }"},
      {StorageError::task(Error("project open task failed", Error("task was cancelled"))), "project open task failed",
       "task was cancelled", "Task(Error { messages: [\"project open task failed\", \"task was cancelled\"] })"},
      {StorageError::invalid("published path has no parent"), "invalid storage data: published path has no parent",
       std::nullopt, "Invalid(\"published path has no parent\")"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The kind's integer value must equal its position in the table, so reordering Kind or the
    // cases makes this fail.
    EXPECT_EQ(static_cast<int>(c.error.kind()), index++);
    EXPECT_EQ(c.error.message(), c.message);
    // The fmt formatter delegates to message(), so both must produce the same string.
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    auto cause = c.error.cause();
    // Presence must match for every case; the cause's text is compared only when both sides have
    // one.
    EXPECT_EQ(cause.has_value(), c.cause.has_value()) << c.message;
    if (cause && c.cause) {
      EXPECT_EQ(cause->message(), *c.cause);
    }
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // A count of 10 confirms one case per Kind enumerator.
  EXPECT_EQ(index, 10);
}

TEST(StorageError, CodecErrorsConvertTransparently) {
  auto f = []() -> Result<void, StorageError> {
    // The Result's error type is StorageError, so this compiles only through the implicit
    // StorageError(RecordCodecError) constructor, which routes through codec().
    return unexpected(RecordCodecError::integer_overflow());
  };
  auto r = f();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageError::Kind::Codec);
  // The expected string is just the codec error's message, with no added link.
  EXPECT_EQ(r.error().to_error().to_string(),
            "Encountered integer which doesn't fit the target integer type during deserialization.");
}

}  // namespace
}  // namespace lurafe::storage
