/*
 * Reads, writes and deletes the stored sign-in token under the per-user application folder, and
 * applies it to a Gateway. A read opens the file without following a link and checks its type,
 * size and mode. It then reads into a pre-reserved buffer, wipes every temporary copy and keeps
 * the trimmed text in a SecretString. A write first makes the folder owner-only, refuses a
 * symbolic link, then replaces the file atomically with mode 0600. The path-less overloads resolve
 * app_data_path first, and the Gateway helpers order file and memory changes so that a failed
 * write keeps the old token.
 */
#include "cloud/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "log/log.h"
#include "shell/folders.h"

namespace lurafe::cloud {
namespace fs = std::filesystem;

namespace {


// Wipes the bytes in use, then empties the string; every exit from read_token_file that holds
// content calls it.
void wipe(std::string& s) noexcept {
  wipe_bytes(s.data(), s.size());
  s.clear();
}

// Owns a raw descriptor and closes it when the scope ends, so each early return in read_token_file
// closes the file; a negative value is held without being closed. Copying is deleted so the
// descriptor is closed only once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates the folder and its missing parents; the folder that holds the reader's files is made
// private to the reader (and tightened when it is wider).
Result<void, Error> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  // Parents get default permissions, and only the last folder is made with 0700. EEXIST from a
  // folder made meanwhile counts as success.
  if (!fs::exists(folder, ec)) {
    const fs::path parent = folder.parent_path();
    if (!parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) return unexpected(os_error(fmt::format("cannot create {}", parent.string()), ec.value()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return unexpected(os_error(fmt::format("cannot create {}", folder.string()), errno));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return unexpected(os_error(fmt::format("cannot read {}", folder.string()), errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(Error(fmt::format("{} is not a folder", folder.string())));
  // Only group or other bits start a chmod, and only on a folder owned by this process's effective
  // user; a folder owned by someone else is left as it is, with no error.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    if (::chmod(folder.c_str(), 0700) != 0)
      return unexpected(os_error(fmt::format("cannot make {} private", folder.string()), errno));
  }
  return {};
}

}  // namespace

Result<fs::path, Error> app_data_path(std::string_view name) {
  auto folder = shell::roaming_app_data_folder(kAppIdentifier);
  if (!folder) return unexpected(Error("no app data folder on this system", std::move(folder).error()));
  return *folder / name;
}

Result<std::optional<SecretString>, Error> read_token_file(const fs::path& path) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, reported below. O_NONBLOCK
  // keeps open from blocking on a FIFO, which fstat then rejects as not a regular file.
  const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<SecretString>();
    if (err == ELOOP)
      return unexpected(Error(fmt::format("{} is a symbolic link; the saved sign-in is not read through one", path.string())));
    return unexpected(os_error(fmt::format("cannot open {}", path.string()), err));
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(os_error(fmt::format("cannot read {}", path.string()), errno));
  if (!S_ISREG(st.st_mode)) return unexpected(Error(fmt::format("{} is not a regular file", path.string())));
  // The fstat size gives an early refusal; the read loop checks the cap again because the file can
  // grow after fstat.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTokenFileSize)
    return unexpected(Error(fmt::format("{} is too large to hold a sign-in", path.string())));
  if ((st.st_mode & 077) != 0) {
    // Someone else could read the credential: keep it for the owner only from now on.
    if (::fchmod(fd.get(), 0600) != 0)
      return unexpected(os_error(fmt::format("cannot make {} private", path.string()), errno));
    log::warn(kLogTarget, "the saved sign-in was readable by other users; it is now private",
              {{"path", path.string()}});
  }
  std::string content;
  // Never reallocated (the cap holds), so no unwiped copy of the token is left behind.
  content.reserve(kMaxTokenFileSize);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried. errno is saved before wipe so that the reported code is
      // the read's own.
      if (errno == EINTR) continue;
      const int err = errno;
      wipe(content);
      return unexpected(os_error(fmt::format("cannot read {}", path.string()), err));
    }
    if (n == 0) break;
    // Content that grows past the cap is refused in the middle of the read; both the partial
    // content and the stack buffer are wiped first.
    if (content.size() + static_cast<std::size_t>(n) > kMaxTokenFileSize) {
      wipe(content);
      wipe_bytes(buf, sizeof buf);
      return unexpected(Error(fmt::format("{} is too large to hold a sign-in", path.string())));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  // The stack buffer still holds the last block read, so it is wiped once the loop ends.
  wipe_bytes(buf, sizeof buf);
  if (!utf8::is_valid(content)) {
    wipe(content);
    return unexpected(Error(fmt::format("{} does not hold UTF-8 text", path.string())));
  }
  // trimmed is a view into content, so the SecretString must copy it before content is wiped. For
  // "tok\n" the token is "tok".
  const std::string_view trimmed = utf8::trim_white_space(content);
  if (trimmed.empty()) {
    wipe(content);
    return std::optional<SecretString>();
  }
  SecretString token(trimmed);
  wipe(content);
  return std::optional<SecretString>(std::move(token));
}

Result<void, Error> write_token_file(const fs::path& path, std::string_view token) {
  // The folder is made and tightened before anything else, so even a refused write leaves it at
  // 0700.
  if (auto folder = make_private_folder(path.parent_path()); !folder) return folder;
  struct stat st {};
  // lstat looks at the entry itself rather than its target. Any lstat failure, such as a missing
  // file, goes on to the write.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return unexpected(Error(fmt::format("{} is a symbolic link; the sign-in is not saved through one", path.string())));
  AtomicWriteOptions options;
  // The temporary name starts with the token file name, and the {} is left for
  // write_file_atomically to fill.
  options.temp_pattern = std::string(kTokenFileName) + ".{}.tmp";
  options.mode = 0600;
  return write_file_atomically(path, token, options);
}

Result<void, Error> delete_token_file(const fs::path& path) {
  // ENOENT counts as success, so deleting twice still succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return unexpected(os_error(fmt::format("cannot remove {}", path.string()), errno));
  return {};
}

Result<std::optional<SecretString>, Error> read_token_file() {
  auto path = app_data_path(kTokenFileName);
  if (!path) return unexpected(std::move(path).error());
  return read_token_file(*path);
}

Result<void, Error> write_token_file(std::string_view token) {
  auto path = app_data_path(kTokenFileName);
  if (!path) return unexpected(std::move(path).error());
  return write_token_file(*path, token);
}

Result<void, Error> delete_token_file() {
  auto path = app_data_path(kTokenFileName);
  if (!path) return unexpected(std::move(path).error());
  return delete_token_file(*path);
}

// Takes the Gateway by value and hands it back, so on failure the Gateway passed in is dropped
// with the error. When no token is stored, any token the Gateway held is cleared.
Result<Gateway, Error> load_stored_token(Gateway gateway) {
  auto stored = read_token_file();
  if (!stored) return unexpected(std::move(stored).error());
  if (*stored)
    gateway.set_token(std::move(**stored));
  else
    gateway.clear_token();
  return gateway;
}

// reveal() passes a view into the SecretString, which moves into the gateway only after the write
// has returned.
Result<void, Error> save_token(Gateway& gateway, SecretString token) {
  if (auto written = write_token_file(token.reveal()); !written) return written;
  gateway.set_token(std::move(token));
  return {};
}

Result<void, Error> forget_token(Gateway& gateway) {
  // Clearing first means the token in memory is gone even when the deletion fails.
  gateway.clear_token();
  return delete_token_file();
}

Result<bool, Error> forget_refused_token(Gateway& gateway, const SecretString& refused) {
  const SecretString* held = gateway.token();
  // When no token is held, or a different one is held, the result is false and the file is not
  // touched.
  if (held == nullptr || !(*held == refused)) return false;
  if (auto forgot = forget_token(gateway); !forgot) return unexpected(std::move(forgot).error());
  return true;
}

}  // namespace lurafe::cloud
