/*
 * Replaces files in one step. Data goes to a temporary file in the target's folder, which is
 * flushed and then renamed over the target, and the folder is flushed too, so a reader sees either
 * the old content or the new. write_file_atomically does this for one buffer in a single call.
 * AtomicFileWriter streams data through a 64 KiB buffer: it tries an unnamed O_TMPFILE file first,
 * falls back to a randomly named temporary, and commit links or renames the result into place.
 * Until commit succeeds, discard closes the descriptor and removes any named temporary; the
 * destructor and move-assignment also run it.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/panic.h"

namespace lurafe {
namespace fs = std::filesystem;

namespace {

// getrandom may return fewer bytes than asked or be interrupted, so the loop fills all six bytes,
// retrying on EINTR. Any other failure panics.
std::string random_suffix() {
  std::uint8_t raw[6];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  return to_hex(raw);
}

// With an empty pattern, a target "a.json" uses "a.json.{}.tmp", and the random suffix replaces
// the first "{}". A pattern without "{}" gets a dot and the suffix appended.
std::string temp_name(const fs::path& target, const std::string& pattern) {
  const std::string p = pattern.empty() ? target.filename().string() + ".{}.tmp" : pattern;
  const std::string suffix = random_suffix();
  std::string out;
  const auto pos = p.find("{}");
  if (pos == std::string::npos) return p + "." + suffix;
  out = p.substr(0, pos) + suffix + p.substr(pos + 2);
  return out;
}

}  // namespace

Result<void, Error> sync_directory(const fs::path& dir) {
  // An empty path means the current folder.
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(os_error(fmt::format("cannot open folder {}", d.string()), errno));
  const int rc = ::fsync(fd);
  // errno is saved before close, which could overwrite it. An fsync that reports EINVAL counts as
  // success.
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return unexpected(os_error(fmt::format("cannot flush folder {}", d.string()), err));
  return {};
}

Result<void, Error> write_file_atomically(const fs::path& target, std::span<const std::uint8_t> data,
                                          const AtomicWriteOptions& options) {
  const fs::path dir = target.parent_path();
  fs::path temp;
  int fd = -1;
  // O_EXCL never opens an existing file, so EEXIST tries a fresh name, up to 16 times. Any other
  // error ends the write at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir / temp_name(target, options.temp_pattern);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode));
    if (fd < 0 && errno != EEXIST) {
      return unexpected(os_error(fmt::format("cannot create {}", temp.string()), errno));
    }
  }
  if (fd < 0) return unexpected(Error(fmt::format("cannot create a temporary file beside {}", target.string())));

  // Closes the descriptor if it is still open and removes the temporary, so no failure leaves a
  // stray file behind.
  auto fail = [&](Error e) -> Result<void, Error> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return unexpected(std::move(e));
  };

  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return fail(os_error(fmt::format("cannot set permissions of {}", temp.string()), errno));
  }
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  // write may take fewer bytes than asked, so the loop continues from where it stopped and retries
  // on EINTR.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(fmt::format("cannot write {}", temp.string()), errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the target's name never points at data that has not
  // reached the disk.
  if (::fsync(fd) != 0) return fail(os_error(fmt::format("cannot flush {}", temp.string()), errno));
  if (::close(fd) != 0) {
    // fd is cleared before fail runs, so a failed close is not followed by a second close.
    fd = -1;
    return fail(os_error(fmt::format("cannot close {}", temp.string()), errno));
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(os_error(fmt::format("cannot replace {}", target.string()), errno));
  }
  // Flushing the folder makes the rename itself last.
  return sync_directory(dir);
}

Result<void, Error> write_file_atomically(const fs::path& target, std::string_view text,
                                          const AtomicWriteOptions& options) {
  return write_file_atomically(
      target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      options);
}

}  // namespace lurafe

namespace lurafe {
namespace fs = std::filesystem;

namespace {

// 64 KiB, used both as the writer's buffer size and as the threshold for writing a chunk directly.
constexpr std::size_t kWriteBuffer = 1 << 16;

// Writes all `left` bytes, continuing after short writes and retrying on EINTR. Errors name
// `name`, which is the target rather than the temporary.
Result<void, Error> write_all_fd(int fd, const std::uint8_t* p, std::size_t left, const fs::path& name) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(fmt::format("cannot write {}", name.string()), errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// Produces ".tmp" followed by six characters taken from the 62-character alphabet.
std::string random_temp_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t raw[6];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string name = ".tmp";
  // 62 does not divide 256; the slight bias does not matter for a name that only has to be unlikely to clash.
  for (std::uint8_t b : raw) name += kAlphabet[b % 62];
  return name;
}

Result<AtomicFileWriter, Error> AtomicFileWriter::create(const fs::path& target, unsigned mode, bool prefer_unnamed) {
  AtomicFileWriter w;
  w.target_ = target;
  w.mode_ = mode;
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // O_TMPFILE opens a file with no name in `dir`. When the unnamed form is not preferred, the call
  // is skipped and the fallback below is taken.
  w.fd_ = prefer_unnamed ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)) : -1;
  if (w.fd_ < 0) {
    // When the unnamed form was not tried, EOPNOTSUPP is used as the error so that the fallback
    // runs.
    const int err = prefer_unnamed ? errno : EOPNOTSUPP;
    // Only a file system without unnamed files falls back; a missing folder or no rights is the error itself.
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL && err != ENOENT)
      return unexpected(os_error(fmt::format("cannot create a file in {}", dir.string()), err));
    // ENOENT can come from O_TMPFILE itself. The stat separates a missing folder, which is
    // returned as an error, from an existing one, which falls back to a named file.
    if (err == ENOENT) {
      struct stat st{};
      if (::stat(dir.c_str(), &st) != 0)
        return unexpected(os_error(fmt::format("cannot create a file in {}", dir.string()), errno));
    }
    for (int attempt = 0; attempt < 16 && w.fd_ < 0; ++attempt) {
      w.temp_ = dir / random_temp_name();
      w.fd_ = ::open(w.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
      if (w.fd_ < 0 && errno != EEXIST) {
        const int e = errno;
        // temp_ is cleared so discard never unlinks a name that this writer did not create.
        w.temp_.clear();
        return unexpected(os_error(fmt::format("cannot create {}", (dir / "").string()), e));
      }
    }
    if (w.fd_ < 0) {
      w.temp_.clear();
      return unexpected(Error(fmt::format("cannot create a temporary file beside {}", target.string())));
    }
  }
  // The umask must not change what the caller asked for.
  if (::fchmod(w.fd_, static_cast<mode_t>(mode)) != 0)
    return unexpected(os_error(fmt::format("cannot set permissions of a file for {}", target.string()), errno));
  w.buffer_.reserve(kWriteBuffer);
  return w;
}

// The source is left with fd -1 and no temporary name, so its destructor does nothing.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(std::exchange(o.fd_, -1)),
      mode_(o.mode_),
      size_(o.size_),
      buffer_(std::move(o.buffer_)) {
  o.temp_.clear();
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& o) noexcept {
  if (this != &o) {
    // The file this writer already holds is discarded before it takes over the other's.
    discard();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    o.temp_.clear();
    fd_ = std::exchange(o.fd_, -1);
    mode_ = o.mode_;
    size_ = o.size_;
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// Can run more than once: a later call finds fd -1 and no name, and does nothing.
void AtomicFileWriter::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void, Error> AtomicFileWriter::flush_buffer() {
  if (buffer_.empty()) return {};
  auto r = write_all_fd(fd_, buffer_.data(), buffer_.size(), target_);
  buffer_.clear();
  return r;
}

// size_ counts every byte given. Data that fits joins the buffer. Otherwise the buffer is written
// out first; data of 64 KiB or more then goes straight to the file, and anything smaller starts
// the emptied buffer. For example, 60 KiB buffered plus 10 KiB new writes the 60 KiB and buffers
// the 10 KiB.
Result<void, Error> AtomicFileWriter::write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return unexpected(Error(fmt::format("the file {} is closed", target_.string())));
  size_ += data.size();
  if (buffer_.size() + data.size() <= kWriteBuffer) {
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return {};
  }
  if (auto r = flush_buffer(); !r) return r;
  if (data.size() >= kWriteBuffer) return write_all_fd(fd_, data.data(), data.size(), target_);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

// Writes out the buffer and flushes the file to disk. The file stays open and is not yet placed at
// the target.
Result<void, Error> AtomicFileWriter::sync() {
  if (fd_ < 0) return unexpected(Error(fmt::format("the file {} is closed", target_.string())));
  LURAFE_TRY(flush_buffer());
  if (::fsync(fd_) != 0) return unexpected(os_error(fmt::format("cannot flush {}", target_.string()), errno));
  return {};
}

// Every failure before the file is in place discards it. With sync_folder false, the rename is not
// flushed to disk.
Result<void, Error> AtomicFileWriter::commit(bool sync_folder) {
  if (fd_ < 0) return unexpected(Error(fmt::format("the file {} is closed", target_.string())));
  auto fail = [&](Error e) -> Result<void, Error> {
    discard();
    return unexpected(std::move(e));
  };
  if (auto r = flush_buffer(); !r) return fail(r.error());
  if (::fsync(fd_) != 0) return fail(os_error(fmt::format("cannot flush {}", target_.string()), errno));
  const fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  if (temp_.empty()) {
    // An unnamed file gets a name through its /proc link. A free target takes it at once; otherwise it is
    // linked under a temporary name and renamed over the target, which replaces the old file in one step.
    const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
    // linkat with AT_SYMLINK_FOLLOW on the /proc link gives the unnamed file a name. It fails with
    // EEXIST when the target already exists.
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) return fail(os_error(fmt::format("cannot create {}", target_.string()), errno));
      fs::path named;
      bool linked = false;
      for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
        named = dir / random_temp_name();
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          linked = true;
        } else if (errno != EEXIST) {
          return fail(os_error(fmt::format("cannot create {}", target_.string()), errno));
        }
      }
      if (!linked) return fail(Error(fmt::format("cannot create a temporary file beside {}", target_.string())));
      // When the rename succeeds, temp_ is cleared so the new target is not unlinked later.
      temp_ = named;  // removed by discard() if the rename fails
      if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(os_error(fmt::format("cannot replace {}", target_.string()), errno));
      temp_.clear();
    }
  } else {
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
      return fail(os_error(fmt::format("cannot replace {}", target_.string()), errno));
    temp_.clear();
  }
  // The file is already in place, so a failing close is reported without discard and the target
  // stays.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return unexpected(os_error(fmt::format("cannot close {}", target_.string()), errno));
  // The folder flush runs only when sync_folder is true.
  return sync_folder ? sync_directory(dir) : Result<void, Error>{};
}

}  // namespace lurafe
