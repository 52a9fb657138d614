/*
 * Reads and writes a project's two state files, each a 52-byte header (magic, version, payload
 * length, BLAKE3 digest of the payload) followed by one StoredState record. Writing runs
 * encode_state_file, which validates, encodes the record and puts the header in front;
 * write_state_file hands the bytes to publish_file. Reading opens the slot's file, checks the
 * header before reading any payload, then decode_file checks the header again, checks the digest,
 * decodes the record, rewrites legacy kind prefixes and validates. StateFileBuilder makes the same
 * bytes piece by piece: begin, any number of append calls, then finish. A scene read from disk or
 * built this way is a slice of the file buffer rather than a copy.
 */
#include "storage/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/hash.h"
#include "base/memory.h"
#include "base/panic.h"
#include "record/codec.h"

namespace lurafe::storage {
namespace fs = std::filesystem;

namespace {

// memcpy reads the field at any offset, so the unaligned header offsets 8 and 12 are fine.
std::uint32_t load_u32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}
std::uint64_t load_u64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Appends the object's raw bytes in host byte order; the header fields are written with this.
void store(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// `file`, when given, holds the payload: the scene then becomes a slice of it instead of a copy.
record::CodecResult<StoredState> decode_payload(std::span<const std::uint8_t> payload, const Bytes* file) {
  record::RecordReader r(payload);
  StoredState s;
  // Only record revision 1 is accepted, the value encode_stored_state and the builder write.
  if (auto rev = r.expect_revision(1, "StoredState"); !rev) return unexpected(std::move(rev).error());
  auto document = DocumentId::decode(r);
  if (!document) return unexpected(std::move(document).error());
  s.document = *document;
  auto revision = Revision::decode(r);
  if (!revision) return unexpected(std::move(revision).error());
  s.revision = *revision;
  auto blobs = r.sequence<BlobId>(33, [](record::RecordReader& rr) { return BlobId::decode(rr); });
  if (!blobs) return unexpected(std::move(blobs).error());
  s.blobs = std::move(blobs).value();
  auto scene = r.byte_string();
  if (!scene) return unexpected(std::move(scene).error());
  // The pointer difference is the scene's offset in the file, valid only because the payload is a
  // subspan of *file; in the 114-byte file of the tests the scene starts at 52 + 22 = 74.
  s.scene = file ? file->slice(static_cast<std::size_t>(scene->data() - file->data()), scene->size())
               : Bytes::copy_of(*scene);
  // Bytes after the scene are covered by the digest and ignored.
  return s;
}

}  // namespace

std::string_view slot_file_name(StateSlot s) noexcept {
  return s == StateSlot::A ? "state-a.luf" : "state-b.luf";
}

// Comparing each adjacent pair with < demands strictly ascending IDs, so a duplicate fails as well
// as a swapped pair; lists of zero or one ID always pass.
StorageResult<void> validate_stored_state(const StoredState& state) {
  if (state.scene.size() > kMaxScenePayloadLen)
    return unexpected(StorageError::invalid("scene payload exceeds the maximum size"));
  for (std::size_t i = 1; i < state.blobs.size(); ++i) {
    if (!(state.blobs[i - 1] < state.blobs[i]))
      return unexpected(StorageError::invalid("state blob IDs are not sorted and unique"));
  }
  return {};
}

// Does no validation, which lets the tests write files with unsorted blobs; fields go in the order
// decode_payload reads them.
std::vector<std::uint8_t> encode_stored_state(const StoredState& state) {
  std::vector<std::uint8_t> out;
  out.reserve(state.scene.size() + 33 * state.blobs.size() + 40);
  record::RecordWriter w(out);
  w.revision(1);
  state.document.encode(w);
  state.revision.encode(w);
  w.count(state.blobs.size());
  for (const BlobId& id : state.blobs) id.encode(w);
  // The builder reproduces this as varint(scene_size) followed by the raw scene bytes.
  w.bytes(state.scene.span());
  return out;
}

// Refusals come in a fixed order: scene size and blob order, then the encoded size; the digest
// covers only the payload, never the header.
StorageResult<std::vector<std::uint8_t>> encode_state_file(const StoredState& state) {
  if (auto v = validate_stored_state(state); !v) return unexpected(std::move(v).error());
  std::vector<std::uint8_t> payload = encode_stored_state(state);
  if (payload.size() > kMaxStatePayloadLen)
    return unexpected(StorageError::invalid("state exceeds the maximum encoded size"));
  const Digest32 digest = Blake3::digest(payload);
  std::vector<std::uint8_t> file;
  file.reserve(kStateHeaderLen + payload.size());
  store(file, kStateMagic.data(), 8);
  const std::uint32_t version = kStateFormatVersion;
  store(file, &version, 4);
  const std::uint64_t length = payload.size();
  store(file, &length, 8);
  store(file, digest.data(), digest.size());
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

namespace {

// `shared` is null when called from decode_state_file, and the scene is then copied out of `file`.
StorageResult<StoredState> decode_file(std::span<const std::uint8_t> file, const Bytes* shared) {
  if (file.size() < kStateHeaderLen) return unexpected(StorageError::not_a_project());
  const std::string_view magic(reinterpret_cast<const char*>(file.data()), 8);
  const bool legacy = magic == kLegacyStateMagic;
  if (magic != kStateMagic && !legacy) return unexpected(StorageError::not_a_project());
  const std::uint32_t version = load_u32(file.data() + 8);
  if (version != kStateFormatVersion) return unexpected(StorageError::unsupported_format(version));
  const std::uint64_t length = load_u64(file.data() + 12);
  // The subtraction cannot wrap, since files shorter than the header were refused above.
  if (length > kMaxStatePayloadLen || file.size() - kStateHeaderLen != length)
    return unexpected(StorageError::invalid("state length is invalid"));
  const auto payload = file.subspan(kStateHeaderLen);
  const Digest32 digest = Blake3::digest(payload);
  // The stored digest sits at offset 20, right after magic, version and length.
  if (std::memcmp(digest.data(), file.data() + 20, 32) != 0)
    return unexpected(StorageError::invalid("state checksum mismatch"));
  auto state = decode_payload(payload, shared);
  if (!state) return unexpected(StorageError::codec(std::move(state).error()));
  if (legacy) {
    // The rewrite works on a copy, so the buffer read from disk keeps its legacy bytes and the new
    // scene no longer shares it.
    std::vector<std::uint8_t> scene(state->scene.begin(), state->scene.end());
    rewrite_legacy_prefix(scene);
    state->scene = Bytes::from_vector(std::move(scene));
  }
  // Validation runs after the rewrite, on the state that is returned.
  if (auto v = validate_stored_state(*state); !v) return unexpected(std::move(v).error());
  return std::move(state).value();
}

}  // namespace

StorageResult<StoredState> decode_state_file(std::span<const std::uint8_t> file) { return decode_file(file, nullptr); }

// A missing file gives nullopt; any other open failure is an IO error.
StorageResult<std::optional<StoredState>> read_state_file(const fs::path& folder, StateSlot slot) {
  const fs::path path = folder / slot_file_name(slot);
  // The header is read first, so that a huge or foreign file is refused before its payload is read.
  // Non-blocking: a pipe in place of the file must be refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<StoredState>();
    return unexpected(StorageError::io(record::IoError::from_errno(errno)));
  }
  // Closes the descriptor on every return path after a successful open.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(StorageError::io(record::IoError::from_errno(errno)));
  // Refuses directories, pipes and devices, including any reached through a symlink, since open
  // follows links.
  if (!S_ISREG(st.st_mode)) return unexpected(not_a_regular_file(path));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);

  // pread can return fewer bytes than asked, so it loops, retrying EINTR; at end of file it
  // returns the short count and leaves the judgment to the caller.
  const auto read_exact = [&](std::uint8_t* out, std::size_t n, off_t offset) -> StorageResult<std::size_t> {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return unexpected(StorageError::io(record::IoError::from_errno(errno)));
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  };

  std::vector<std::uint8_t> file(kStateHeaderLen);
  auto header = read_exact(file.data(), kStateHeaderLen, 0);
  if (!header) return unexpected(std::move(header).error());
  // A file shorter than the header skips the checks below; decode_file then refuses it as not a
  // project, as for the 10-byte case in the tests.
  file.resize(*header);
  if (file.size() == kStateHeaderLen) {
    // Header checks in their order before any payload is read: magic, version, then the length.
    const std::string_view magic(reinterpret_cast<const char*>(file.data()), 8);
    if (magic != kStateMagic && magic != kLegacyStateMagic) return unexpected(StorageError::not_a_project());
    const std::uint32_t version = load_u32(file.data() + 8);
    if (version != kStateFormatVersion) return unexpected(StorageError::unsupported_format(version));
    const std::uint64_t length = load_u64(file.data() + 12);
    // The size reported by fstat must equal header plus length exactly, so trailing or missing
    // bytes are refused before the payload is read.
    if (length > kMaxStatePayloadLen || file_size != kStateHeaderLen + length)
      return unexpected(StorageError::invalid("state length is invalid"));
    // The buffer is filled once, right away: backed by huge pages where the system gives them, its
    // first touches fault a few times instead of once per small page.
    file.reserve(kStateHeaderLen + length);
    memory::advise_huge_pages(file.data(), file.capacity());
    file.resize(kStateHeaderLen + length);
    auto body = read_exact(file.data() + kStateHeaderLen, length, kStateHeaderLen);
    if (!body) return unexpected(std::move(body).error());
    // The file shrank while we read it.
    if (*body != length) return unexpected(StorageError::invalid("state length is invalid"));
  }
  // The scene stays a slice of the bytes read, so the payload is never copied.
  const Bytes shared = Bytes::from_vector(std::move(file));
  // Runs every check again on the full buffer, adding the digest, record decoding, legacy rewrite
  // and validation.
  auto state = decode_file(shared.span(), &shared);
  if (!state) return unexpected(std::move(state).error());
  return std::optional<StoredState>(std::move(state).value());
}

// When encoding refuses the state, publish_file is never called and no file is written.
StorageResult<void> write_state_file(const fs::path& folder, StateSlot slot, const StoredState& state) {
  auto file = encode_state_file(state);
  if (!file) return unexpected(std::move(file).error());
  return publish_file(folder / slot_file_name(slot), *file);
}

namespace {
// Hashing in blocks of this size while they are still in the cache, large enough for the hasher's
// wide paths.
constexpr std::size_t kHashBlock = 64 * 1024;
}  // namespace

// The blob list is stored in state_ before validation because validate_stored_state takes a whole
// StoredState; the scene itself is left empty until finish.
StorageResult<StateFileBuilder> StateFileBuilder::begin(DocumentId document, Revision revision,
                                                        std::vector<BlobId> blobs, std::size_t scene_size) {
  StateFileBuilder b;
  b.state_.document = document;
  b.state_.revision = revision;
  b.state_.blobs = std::move(blobs);
  // The checks of encode_state_file, on the sizes alone.
  if (scene_size > kMaxScenePayloadLen)
    return unexpected(StorageError::invalid("scene payload exceeds the maximum size"));
  if (auto v = validate_stored_state(b.state_); !v) return unexpected(std::move(v).error());

  // The payload up to the scene: what encode_stored_state writes before the scene bytes.
  std::vector<std::uint8_t> head;
  head.reserve(33 * b.state_.blobs.size() + 48);
  record::RecordWriter w(head);
  w.revision(1);
  document.encode(w);
  revision.encode(w);
  w.count(b.state_.blobs.size());
  for (const BlobId& id : b.state_.blobs) id.encode(w);
  // Only the scene's length is written here; its bytes arrive through append.
  w.varint(scene_size);
  // Counts the payload without the header, the same figure encode_state_file checks against
  // kMaxStatePayloadLen.
  const std::uint64_t length = head.size() + scene_size;
  if (length > kMaxStatePayloadLen)
    return unexpected(StorageError::invalid("state exceeds the maximum encoded size"));

  b.file_.reserve(kStateHeaderLen + length);
  store(b.file_, kStateMagic.data(), 8);
  const std::uint32_t version = kStateFormatVersion;
  store(b.file_, &version, 4);
  store(b.file_, &length, 8);
  // Resizing zero-fills offsets 20 to 51, which hold the digest until finish overwrites them.
  b.file_.resize(kStateHeaderLen);  // the digest is filled in by finish()
  b.file_.insert(b.file_.end(), head.begin(), head.end());
  b.scene_offset_ = b.file_.size();
  b.expected_size_ = kStateHeaderLen + length;
  return b;
}

// Feeds the payload bytes from hashed_ to the current end to the hasher; the payload starts at
// offset 52, so the header is never hashed.
void StateFileBuilder::hash_pending() {
  const std::size_t end = file_.size() - kStateHeaderLen;
  hasher_.update(std::span<const std::uint8_t>(file_.data() + kStateHeaderLen + hashed_, end - hashed_));
  hashed_ = end;
}

void StateFileBuilder::append(std::span<const std::uint8_t> piece) {
  // Room left is expected_size_ minus the current size; keeping within it means no insert outgrows
  // the reserved buffer.
  if (piece.size() > expected_size_ - file_.size()) panic("state file scene is longer than announced");
  file_.insert(file_.end(), piece.begin(), piece.end());  // within the reserved capacity
  // The head counts toward the first block: with a 22-byte head and 1000-byte pieces, the 66th
  // piece brings the pending total to 66022 and triggers a hash.
  if (file_.size() - kStateHeaderLen - hashed_ >= kHashBlock) hash_pending();
}

// Callable only on an rvalue, since it moves the buffer and the state out of the builder.
StateFileImage StateFileBuilder::finish() && {
  if (file_.size() != expected_size_) panic("state file scene is shorter than announced");
  hash_pending();
  const Digest32 digest = hasher_.finalize();
  // The digest goes to offset 20, into the bytes zero-filled by begin.
  std::memcpy(file_.data() + 20, digest.data(), digest.size());
  const std::size_t scene_size = file_.size() - scene_offset_;
  StateFileImage image;
  image.file = Bytes::from_vector(std::move(file_));
  image.state = std::move(state_);
  image.state.scene = image.file.slice(scene_offset_, scene_size);
  return image;
}

// Each match is replaced with a prefix of the same length, and the scan resumes after it, so
// adjacent matches such as two in a row are each replaced once; input shorter than the prefix is
// left untouched.
void rewrite_legacy_prefix(std::span<std::uint8_t> bytes) noexcept {
  const std::size_t n = kLegacyKindPrefix.size();
  if (bytes.size() < n) return;
  std::size_t i = 0;
  while (i + n <= bytes.size()) {
    if (std::memcmp(bytes.data() + i, kLegacyKindPrefix.data(), n) == 0) {
      std::memcpy(bytes.data() + i, kKindPrefix.data(), n);
      i += n;
    } else {
      ++i;
    }
  }
}

}  // namespace lurafe::storage
