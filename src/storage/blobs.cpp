/*
 * Supplies the file-level pieces of project storage: blob paths, reading a blob file, publishing a
 * file atomically through a randomly named temporary, sweeping temporaries left by interrupted
 * writes, and an exclusive lock on the project folder. publish_file takes names from temp_name
 * that is_leftover_temporary recognises, and remove_leftover_temporaries deletes matching regular
 * files. ProjectHandle keeps the lock descriptor in shared state, so the lock lasts as long as any
 * copy of the handle.
 */
#include "storage/blobs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/hex.h"
#include "base/utf8.h"

namespace lurafe::storage {
namespace fs = std::filesystem;

namespace {

StorageError io_text(record::IoErrorKind kind, std::string text) {
  record::IoError e;
  e.kind = kind;
  e.message = std::move(text);
  return StorageError::io(std::move(e));
}

// Wraps an errno value with no path in the message.
StorageError io_errno(int err) { return StorageError::io(record::IoError::from_errno(err)); }

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  // Moving leaves the source at -1, so only one Fd closes a given descriptor; copies are
  // implicitly deleted by the declared move operations.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // -1 means no descriptor.
  int fd_;
};

constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Returns ".tmp" plus six letters or digits, ten characters in all, which is the length
// is_leftover_temporary tests for. getrandom is called until all six bytes are filled.
std::string temp_name() {
  unsigned char random[6];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string name = ".tmp";
  // 62 letters: a rejection-free mapping would be biased; redraw the rare bytes at or above 248.
  for (unsigned char& b : random) {
    // 248 is 4 * 62, so b % 62 maps 0 to 247 evenly onto the alphabet.
    while (b >= 248) {
      if (getrandom(&b, 1, 0) != 1) b = 0;
    }
    name += kTempAlphabet[b % kTempAlphabet.size()];
  }
  return name;
}

// Loops over short writes and retries EINTR; err = 0 marks a write that returned 0, which
// publish_file reports as WriteZero.
bool write_all(int fd, std::span<const std::uint8_t> data, int& err) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A failed step of publishing names the file being replaced, and the temporary when there is one.
StorageError publish_error(int err, const fs::path& target, const fs::path& temp) {
  record::IoError e = record::IoError::from_errno(err);
  e.message += " at path ";
  e.message += utf8::quoted(target.string());
  if (!temp.empty()) {
    e.message += " (writing ";
    e.message += utf8::quoted(temp.filename().string());
    e.message += ")";
  }
  return StorageError::io(std::move(e));
}

// Only lowercase hex digits count, and an empty run is false.
bool is_hex_run(std::string_view s) noexcept {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return !s.empty();
}

// "<stem>.<12 hex>.tmp", as the atomic writer of the shelf names its temporaries.
bool is_shelf_temporary(std::string_view name, std::string_view stem_prefix, bool whole_stem) noexcept {
  constexpr std::size_t kSuffix = 1 + 12 + 4;  // ".<hex>.tmp"
  // A whole stem is exactly the prefix; a prefix is followed by at least one character of the stem.
  const std::size_t least = stem_prefix.size() + kSuffix + (whole_stem ? 0 : 1);
  if (name.size() < least || !name.starts_with(stem_prefix) || !name.ends_with(".tmp")) return false;
  const std::string_view stem = name.substr(0, name.size() - kSuffix);
  if (whole_stem && stem != stem_prefix) return false;
  return name[stem.size()] == '.' && is_hex_run(name.substr(stem.size() + 1, 12));
}

void remove_in(const fs::path& dir, std::size_t& removed) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // Any error opening or stepping the directory ends the sweep quietly, and only the files removed
  // so far are counted.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!is_leftover_temporary(name)) continue;
    std::error_code e2;
    // symlink_status does not follow links, so only regular files are removed, never a link or its
    // target.
    if (it->symlink_status(e2).type() != fs::file_type::regular || e2) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
}

}  // namespace

StorageError io_error_at(int err, const fs::path& path) {
  record::IoError e = record::IoError::from_errno(err);
  e.message += " at path ";
  e.message += utf8::quoted(path.string());
  return StorageError::io(std::move(e));
}

StorageError not_a_regular_file(const fs::path& path) {
  return io_text(record::IoErrorKind::InvalidInput, "not a regular file at path " + utf8::quoted(path.string()));
}

bool is_leftover_temporary(std::string_view name) noexcept {
  if (name.size() == 10 && name.starts_with(".tmp")) {
    bool ok = true;
    for (char c : name.substr(4)) ok = ok && kTempAlphabet.find(c) != std::string_view::npos;
    if (ok) return true;
  }
  return is_shelf_temporary(name, "summary", true) || is_shelf_temporary(name, "cover-", false);
}

std::size_t remove_leftover_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  remove_in(folder, removed);
  // Blob files are published inside blobs/<2 hex>/.
  std::error_code ec;
  fs::directory_iterator it(folder / kBlobsFolderName, ec);
  if (ec) return removed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code e2;
    // Only subdirectories named by two lowercase hex digits that are real directories are swept;
    // deeper levels are not.
    if (name.size() != 2 || !is_hex_run(name) || it->symlink_status(e2).type() != fs::file_type::directory) continue;
    remove_in(it->path(), removed);
  }
  return removed;
}

fs::path blob_path(const fs::path& folder, const BlobId& id) {
  const std::string hex = id.to_string();
  return folder / kBlobsFolderName / hex.substr(0, 2) / hex;
}

StorageResult<Bytes> read_blob_file(const fs::path& path) {
  // Non-blocking, so that a pipe in place of a blob is refused instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(io_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(io_errno(errno));
  // The type check uses the opened descriptor, so a FIFO or directory is refused before any read.
  if (!S_ISREG(st.st_mode)) return unexpected(not_a_regular_file(path));
  const auto size = static_cast<std::size_t>(st.st_size);
  // An empty file yields empty Bytes without reading; below kMmapThreshold the file is read into
  // memory, and at or above it the file is mapped.
  if (size == 0) return Bytes();
  auto bytes = size < kMmapThreshold ? Bytes::read_file(path) : Bytes::map_file(path);
  if (!bytes) {
    record::IoError e;
    e.message = bytes.error().to_string();
    return unexpected(StorageError::io(std::move(e)));
  }
  return std::move(bytes).value();
}

StorageResult<void> publish_file(const fs::path& path, std::span<const std::uint8_t> data) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return unexpected(StorageError::invalid("published path has no parent"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return unexpected(io_errno(ec.value()));

  fs::path temp;
  Fd fd;
  // O_EXCL makes the open fail if the name exists, so an existing file is never reused; a name
  // clash draws again, up to 65536 attempts.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 65'536) {
      return unexpected(io_text(record::IoErrorKind::AlreadyExists,
                                "too many temporary files exist at path " + utf8::quoted(parent.string())));
    }
    temp = parent / temp_name();
    fd = Fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() >= 0) break;
    if (errno != EEXIST) return unexpected(publish_error(errno, path, temp));
  }

  // Every failure after the temporary exists closes and deletes it, so no partial file stays
  // behind.
  const auto fail = [&](StorageError e) -> StorageResult<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return unexpected(std::move(e));
  };
  int err = 0;
  if (!write_all(fd.get(), data, err)) {
    if (err == 0) {
      return fail(io_text(record::IoErrorKind::WriteZero, "failed to write whole buffer at path " +
                                                              utf8::quoted(path.string()) + " (writing " +
                                                              utf8::quoted(temp.filename().string()) + ")"));
    }
    return fail(publish_error(err, path, temp));
  }
  // The fsync comes before the rename so the data is on disk before the name points to it.
  if (::fsync(fd.get()) != 0) return fail(publish_error(errno, path, temp));
  // rename(2) replaces the target atomically: there is never a moment without a file at `path`.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(publish_error(errno, path, temp));
  fd.reset();
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder makes the rename itself durable; the temporary is gone by then, so this
  // error names only the target.
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return unexpected(publish_error(errno, path, {}));
  return {};
}

// The lock descriptor lives here: when the last handle sharing this State goes, Fd closes it and
// the flock is released.
struct ProjectHandle::State {
  fs::path folder;
  Fd lock;
};

StorageResult<ProjectHandle> ProjectHandle::acquire(const fs::path& folder) {
  const fs::path lock_path = folder / kLockFileName;
  // The lock file is created if missing and is not deleted here.
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return unexpected(io_errno(errno));
  // flock, not fcntl locks: a second open of the same file in this process must be refused too.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // LOCK_NB makes a held lock fail at once with locked() instead of waiting.
    if (err == EWOULDBLOCK) return unexpected(StorageError::locked());
    return unexpected(io_errno(err));
  }
  auto state = std::make_shared<State>();
  state->folder = folder;
  state->lock = std::move(fd);
  return ProjectHandle(std::move(state));
}

const fs::path& ProjectHandle::folder() const noexcept { return state_->folder; }

}  // namespace lurafe::storage
