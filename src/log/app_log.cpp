/*
 * Writes formatted records to one append-only file that rotates by size, and holds the
 * process-wide log pointer. write checks the filter and formats the line outside the lock, then
 * under mu_ opens the file if needed, rotates when the line would push size_ past the limit, and
 * appends. set_app_log and app_log share a mutex-guarded pointer, with an atomic flag so readers
 * can skip the lock while nothing is installed.
 */
#include "log/app_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "log/format.h"
#include "log/trace_file.h"

namespace lurafe::log {
namespace fs = std::filesystem;

namespace {
std::mutex g_app_log_mu;
std::shared_ptr<AppLog> g_app_log;
// Mirrors whether g_app_log is non-null, so app_log returns without locking while none is set;
// release and acquire pair the store with the load.
std::atomic<bool> g_app_log_set{false};
}  // namespace

void set_app_log(std::shared_ptr<AppLog> log) {
  std::lock_guard lock(g_app_log_mu);
  g_app_log = std::move(log);
  g_app_log_set.store(g_app_log != nullptr, std::memory_order_release);
}

std::shared_ptr<AppLog> app_log() {
  if (!g_app_log_set.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_app_log_mu);
  return g_app_log;
}

bool install_default_app_log(std::string_view product_name) {
  auto folder = default_logs_folder();
  if (!folder) return false;
  set_app_log(std::make_shared<AppLog>(AppLogConfig{*folder, std::string(product_name) + ".log"}));
  return true;
}

AppLog::AppLog(AppLogConfig config)
    : config_(std::move(config)), path_(config_.folder / config_.file_name) {}

AppLog::~AppLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppLog::admits(Level level, std::string_view target) const noexcept {
  return level >= kMaxLevel && filter_.enabled(level, target);
}

fs::path AppLog::rotated_path(unsigned n) const {
  const fs::path name(config_.file_name);
  return config_.folder / fmt::format("{}.{}{}", name.stem().string(), n, name.extension().string());
}

bool AppLog::ensure_open() {
  if (fd_ >= 0) return true;
  // Once an open has failed the log stays closed, and every later write returns without retrying.
  if (failed_) return false;
  std::error_code ec;
  fs::create_directories(config_.folder, ec);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    failed_ = true;
    return false;
  }
  struct stat st {};
  // Counts from the existing file's size, since O_APPEND adds to it; 0 if fstat fails.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return true;
}

void AppLog::rotate() {
  ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  if (config_.keep_rotated == 0) {
    fs::remove(path_, ec);
  } else {
    fs::remove(rotated_path(config_.keep_rotated), ec);
    // Shifts the oldest first so nothing is overwritten: with keep_rotated 5, .5 is removed, .4
    // becomes .5 down to .1 becoming .2, then the live file becomes .1. Missing files only set ec.
    for (unsigned n = config_.keep_rotated; n > 1; --n) fs::rename(rotated_path(n - 1), rotated_path(n), ec);
    fs::rename(path_, rotated_path(1), ec);
  }
  // Reopens an empty file; if that fails, failed_ is set and fd_ stays -1, which write checks.
  ensure_open();
}

void AppLog::write(Level level, std::string_view target, std::string_view message) {
  if (!admits(level, target)) return;
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  append_escaped(line, target);
  line += "][";
  line += level_name(level);
  line += "] ";
  append_escaped(line, message);
  line += '\n';

  std::lock_guard lock(mu_);
  if (!ensure_open()) return;
  // size_ > 0 lets a line longer than the limit go into an empty file instead of rotating again
  // and again; e.g. limit 2,000,000, size 1,999,990 and a 20-byte line rotates first.
  if (size_ > 0 && size_ + line.size() > config_.max_file_size) {
    rotate();
    if (fd_ < 0) return;
  }
  std::string_view rest = line;
  // Loops over partial writes; EINTR retries, and any other error drops the rest of the line.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uintmax_t>(n);
  }
}

}  // namespace lurafe::log
