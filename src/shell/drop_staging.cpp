/*
 * Stages the files a page uploads for one drop at a time. drop_path_components turns a
 * percent-encoded relative path into checked names. DropStaging::open walks those names with
 * directory descriptors from the drop's folder down and creates the leaf exclusively. The returned
 * DropUpload writes the body and then either finishes or removes the partial file. The byte and
 * file counts of the current drop live in DropStaging under mu_: each upload reserves its declared
 * length up front, counts any excess as it writes and gives back what it no longer holds.
 */
#include "shell/drop_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "shell/request_checks.h"
#include "shell/shell_log.h"

namespace lurafe::shell {
namespace fs = std::filesystem;

namespace {

DropError refused(DropRefusal kind, std::string text) { return DropError{kind, Error(std::move(text))}; }

// The strerror text of err becomes the cause under the given message.
DropError io_failure(std::string text, int err) {
  return DropError{DropRefusal::Io, Error(std::move(text), Error(std::strerror(err)))};
}

// Uses the largest unit that divides the value exactly: 8 << 30 reads "8 GiB", while 65536 is
// below a MiB and reads "65536 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

// Resetting to -1 lets a second call, such as the destructor's after finish, skip the close.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Splits on raw '/' before decoding, so "%2E%2E" decodes to ".." inside its own component and is
// refused, and "a%2Fb" yields a name holding '/'. A leading, trailing or doubled slash gives an
// empty component. total includes the separators: 17 names of 255 bytes come to 17 × 255 + 16 =
// 4351, which is over 4096.
DropResult<std::vector<std::string>> drop_path_components(std::string_view encoded) {
  std::vector<std::string> out;
  std::size_t total = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = encoded.find('/', start);
    // With npos the last component takes the rest of the string.
    const std::string_view raw = encoded.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::string name = percent_decode(raw);
    if (name.empty()) return unexpected(refused(DropRefusal::BadName, "a dropped path has an empty name in it"));
    if (name == "." || name == "..")
      return unexpected(refused(DropRefusal::BadName, "a dropped path may not name \".\" or \"..\""));
    if (name.find('\0') != std::string::npos)
      return unexpected(refused(DropRefusal::BadName, "a dropped name may not hold a NUL character"));
    if (name.find('/') != std::string::npos)
      return unexpected(refused(DropRefusal::BadName, "a dropped name may not hold \"/\""));
    if (!utf8::is_valid(name))
      return unexpected(refused(DropRefusal::BadName, "a dropped name is not valid UTF-8"));
    if (name.size() > kMaxDropComponentBytes)
      return unexpected(refused(DropRefusal::BadName,
                                fmt::format("a dropped name is longer than {} bytes", kMaxDropComponentBytes)));
    total += name.size() + (out.empty() ? 0 : 1);
    if (total > kMaxDropPathBytes)
      return unexpected(
          refused(DropRefusal::BadName, fmt::format("a dropped path is longer than {} bytes", kMaxDropPathBytes)));
    out.push_back(std::move(name));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// --- uploads ---

DropUpload::DropUpload(DropStaging* staging, std::uint32_t drop, int dir_fd, std::string name,
                       std::uint64_t reserved)
    : staging_(staging), drop_(drop), dir_fd_(dir_fd), name_(std::move(name)), reserved_(reserved) {}

// The moved-from upload keeps no staging, has both descriptors at -1 and pending_ false, so its
// destructor neither unlinks nor gives bytes back.
DropUpload::DropUpload(DropUpload&& other) noexcept
    : staging_(std::exchange(other.staging_, nullptr)),
      drop_(other.drop_),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      reserved_(other.reserved_),
      written_(other.written_),
      pending_(std::exchange(other.pending_, false)) {}

DropUpload::~DropUpload() { abandon(); }

// Unlinks an unfinished file and gives back the larger of its reservation and what writes counted.
// The file count falls only while the drop is still current. The directory descriptor is closed in
// every case, also when run from the destructor after finish.
void DropUpload::abandon() {
  if (pending_) {
    pending_ = false;
    close_fd(fd_);
    ::unlinkat(dir_fd_, name_.c_str(), 0);
    if (staging_) {
      staging_->uncount_bytes(drop_, std::max(reserved_, written_));
      std::lock_guard lock(staging_->mu_);
      if (staging_->current_ == drop_ && staging_->files_ > 0) --staging_->files_;
    }
  }
  close_fd(dir_fd_);
}

// Only the part beyond what is already covered is counted. With 0 reserved and 6 written, 4 more
// bytes count 4. With 10 reserved and 8 written, 5 more count 13 − 10 = 3. A refused count
// abandons the file, so later writes see fd_ < 0.
DropResult<void> DropUpload::write(std::span<const char> bytes) {
  if (fd_ < 0) return unexpected(refused(DropRefusal::Io, "the dropped file is closed"));
  const std::uint64_t after = written_ + bytes.size();
  if (after > reserved_) {
    const std::uint64_t more = after - std::max(reserved_, written_);
    if (auto counted = staging_->count_bytes(drop_, more); !counted) {
      abandon();
      return unexpected(std::move(counted).error());
    }
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // An interrupted write retries the same bytes.
      if (errno == EINTR) continue;
      const int err = errno;
      written_ = after;  // counted above; given back by abandon
      abandon();
      return unexpected(io_failure(fmt::format("could not write the dropped file {}", name_), err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  written_ = after;
  return {};
}

// close can report a deferred write error, so the file is kept only if it succeeds. An unused
// reservation is handed back: 10 reserved and 4 written return 6.
DropResult<void> DropUpload::finish() {
  if (fd_ < 0) return unexpected(refused(DropRefusal::Io, "the dropped file is closed"));
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int err = errno;
    abandon();
    return unexpected(io_failure(fmt::format("could not write the dropped file {}", name_), err));
  }
  // This is cleared before returning so the destructor's abandon keeps the file.
  pending_ = false;
  if (written_ < reserved_) staging_->uncount_bytes(drop_, reserved_ - written_);
  close_fd(dir_fd_);
  return {};
}

// --- the staging folder ---

DropStaging::DropStaging(fs::path root, DropLimits limits) : root_(std::move(root)), limits_(limits) {}

// Failure is only logged, so start-up goes on even if old drops remain.
void DropStaging::clear_leftovers() {
  std::error_code ec;
  fs::remove_all(root_, ec);
  if (ec) log::warn(kShellLogTarget, fmt::format("could not remove earlier drops: {}", ec.message()));
}

// Removes the previous drop's folder first, so only one drop folder is live. next_ advances on
// each call, so the old drop's number no longer matches current_.
DropResult<std::uint32_t> DropStaging::begin() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  if (current_) fs::remove_all(root_ / std::to_string(*current_), ec);
  current_.reset();
  fs::create_directories(root_, ec);
  if (ec) return unexpected(DropError{DropRefusal::Io, Error("could not make the drop folder", Error(ec.message()))});
  ::chmod(root_.c_str(), 0700);
  const std::uint32_t n = next_++;
  const fs::path folder = root_ / std::to_string(n);
  // Removes a folder of the same number left by an earlier run, so mkdir can create it fresh.
  fs::remove_all(folder, ec);
  if (::mkdir(folder.c_str(), 0700) != 0) return unexpected(io_failure("could not make the drop folder", errno));
  current_ = n;
  finished_ = false;
  bytes_ = 0;
  files_ = 0;
  top_.clear();
  return n;
}

// Comparing against max_bytes − bytes_ keeps the test from overflowing when more is huge.
DropResult<void> DropStaging::count_bytes(std::uint32_t drop, std::uint64_t more) {
  std::lock_guard lock(mu_);
  if (current_ != drop) return unexpected(refused(DropRefusal::UnknownDrop, "that drop is over"));
  if (more > limits_.max_bytes - bytes_)
    return unexpected(refused(DropRefusal::TooLarge,
                              fmt::format("the dropped files are larger than {}", size_text(limits_.max_bytes))));
  bytes_ += more;
  return {};
}

void DropStaging::uncount_bytes(std::uint32_t drop, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  // Clamped so that a give-back larger than the count leaves zero instead of wrapping. A drop that
  // is over is ignored.
  if (current_ == drop) bytes_ -= std::min(bytes, bytes_);
}

DropResult<DropUpload> DropStaging::open(std::uint32_t drop, std::string_view encoded_path,
                                         std::optional<std::uint64_t> length) {
  // The names are checked before the lock, so a bad path leaves the counts untouched.
  auto names = drop_path_components(encoded_path);
  if (!names) return unexpected(std::move(names).error());
  {
    std::lock_guard lock(mu_);
    if (current_ != drop || finished_)
      return unexpected(refused(DropRefusal::UnknownDrop, "that drop is not being staged"));
    if (files_ >= limits_.max_files)
      return unexpected(
          refused(DropRefusal::TooLarge, fmt::format("a drop holds at most {} files", limits_.max_files)));
    // An unknown length reserves nothing; write counts its bytes as they arrive.
    const std::uint64_t reserve = length.value_or(0);
    if (reserve > limits_.max_bytes - bytes_)
      return unexpected(refused(DropRefusal::TooLarge,
                                fmt::format("the dropped files are larger than {}", size_text(limits_.max_bytes))));
    bytes_ += reserve;
    ++files_;
    // The first component is kept once, in arrival order, even if this file later fails; done
    // drops entries that do not exist.
    if (std::find(top_.begin(), top_.end(), names->front()) == top_.end()) top_.push_back(names->front());
  }
  const std::uint64_t reserved = length.value_or(0);
  // Undoes this call's reservation and file count on each failure before the upload exists.
  auto give_back = [&] {
    uncount_bytes(drop, reserved);
    std::lock_guard lock(mu_);
    if (current_ == drop && files_ > 0) --files_;
  };

  const fs::path folder = root_ / std::to_string(drop);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int err = errno;
    give_back();
    return unexpected(io_failure("could not open the drop folder", err));
  }
  // Each intermediate folder is made if absent and opened relative to its parent with O_NOFOLLOW.
  // A link in its place makes openat fail with ELOOP or ENOTDIR, which becomes a BadName refusal.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      close_fd(dir);
      give_back();
      return unexpected(io_failure(fmt::format("could not make the dropped folder {}", name), err));
    }
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close_fd can change it.
    const int err = errno;
    close_fd(dir);
    if (sub < 0) {
      give_back();
      if (err == ELOOP || err == ENOTDIR)
        return unexpected(refused(DropRefusal::BadName, fmt::format("{} is not a folder of the drop", name)));
      return unexpected(io_failure(fmt::format("could not open the dropped folder {}", name), err));
    }
    dir = sub;
  }
  const std::string& leaf = names->back();
  // O_EXCL with O_NOFOLLOW fails with EEXIST on an existing file or on a link in its place, so the
  // link's target is not touched.
  const int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    close_fd(dir);
    give_back();
    if (err == EEXIST) return unexpected(refused(DropRefusal::Exists, fmt::format("{} was dropped already", leaf)));
    return unexpected(io_failure(fmt::format("could not make the dropped file {}", leaf), err));
  }
  // The upload takes over dir, which abandon needs to unlink the leaf, and from here the upload
  // does any give-back.
  DropUpload upload(this, drop, dir, leaf, reserved);
  upload.fd_ = fd;
  upload.pending_ = true;
  return upload;
}

// Marks the drop finished so open refuses further files. The drop stays current, so its folder
// stays until the next begin.
DropResult<std::vector<fs::path>> DropStaging::done(std::uint32_t drop) {
  std::lock_guard lock(mu_);
  if (current_ != drop || finished_) return unexpected(refused(DropRefusal::UnknownDrop, "that drop is not being staged"));
  finished_ = true;
  const fs::path folder = root_ / std::to_string(drop);
  std::vector<fs::path> out;
  for (const std::string& name : top_) {
    std::error_code ec;
    const fs::path p = folder / name;
    // An entry whose every file failed is not there.
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec) out.push_back(p);
  }
  return out;
}

}  // namespace lurafe::shell
