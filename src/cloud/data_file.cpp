#include "cloud/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "log/log.h"

namespace lurafe::cloud {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "lurafe_cloud";
}

std::optional<std::string> DataFile::read() {
  if (!path_) return std::nullopt;
  const int fd = ::open(path_->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) mark_damaged();
    return std::nullopt;
  }
  std::string text;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxSize;
  if (ok) {
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      if (text.size() + static_cast<std::size_t>(n) > kMaxSize) {
        ok = false;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) {
    mark_damaged();
    return std::nullopt;
  }
  return text;
}

void DataFile::mark_damaged() {
  std::lock_guard lock(mutex_);
  damaged_ = true;
}

bool DataFile::damaged() const {
  std::lock_guard lock(mutex_);
  return damaged_;
}

Result<void, Error> DataFile::keep_damaged_locked() {
  const fs::path kept = fs::path(path_->string() + ".damaged");
  if (::rename(path_->c_str(), kept.c_str()) != 0 && errno != ENOENT)
    return unexpected(os_error(fmt::format("cannot keep the unreadable {} as {}", path_->string(), kept.string()), errno));
  log::warn(kTarget, "an unreadable file was kept aside before it was replaced",
            {{"path", path_->string()}, {"kept_as", kept.string()}});
  damaged_ = false;
  return {};
}

Result<void, Error> DataFile::write(std::string_view bytes) {
  if (!path_) return {};
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const fs::path dir = path_->parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return unexpected(Error(fmt::format("cannot create {}: {}", dir.string(), ec.message())));
  }
  if (damaged_) {
    if (auto kept = keep_damaged_locked(); !kept) return kept;
  }
  return write_file_atomically(*path_, bytes);
}

}  // namespace lurafe::cloud
