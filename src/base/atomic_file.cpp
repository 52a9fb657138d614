#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/panic.h"

namespace lurafe {
namespace fs = std::filesystem;

namespace {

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
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(os_error(fmt::format("cannot open folder {}", d.string()), errno));
  const int rc = ::fsync(fd);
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
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir / temp_name(target, options.temp_pattern);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode));
    if (fd < 0 && errno != EEXIST) {
      return unexpected(os_error(fmt::format("cannot create {}", temp.string()), errno));
    }
  }
  if (fd < 0) return unexpected(Error(fmt::format("cannot create a temporary file beside {}", target.string())));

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
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(fmt::format("cannot write {}", temp.string()), errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(os_error(fmt::format("cannot flush {}", temp.string()), errno));
  if (::close(fd) != 0) {
    fd = -1;
    return fail(os_error(fmt::format("cannot close {}", temp.string()), errno));
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(os_error(fmt::format("cannot replace {}", target.string()), errno));
  }
  return sync_directory(dir);
}

Result<void, Error> write_file_atomically(const fs::path& target, std::string_view text,
                                          const AtomicWriteOptions& options) {
  return write_file_atomically(
      target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      options);
}

}  // namespace lurafe
