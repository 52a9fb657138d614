/*
 * Writes the trace log: finds the logs folder from XDG_DATA_HOME or HOME, opens lurafe-trace.log
 * for appending after moving an oversized one aside, and appends one line per event made of a UTC
 * time stamp, a padded level, the span context, the target and the text. Each line goes out
 * through a write loop, and a failed write is reported on standard error while the call still
 * returns normally.
 */
#include "log/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace lurafe::log {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all give nullopt, so a relative XDG_DATA_HOME falls back to
// HOME instead of being used.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Every name is five characters wide, so whatever follows the level starts in the same column on
// each line.
std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the listed enumerators.
  return "ERROR";
}

// Loops because write may accept only part of the data; an interrupted call is retried, and any
// other error gives false with errno left set.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<fs::path> default_logs_folder() {
  std::optional<fs::path> base = absolute_env("XDG_DATA_HOME");
  if (!base) {
    auto home = absolute_env("HOME");
    if (!home) return std::nullopt;
    base = *home / ".local" / "share";
  }
  return *base / kAppIdentifier / "logs";
}

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  // Integer division truncates toward zero, so times before the epoch give a negative remainder:
  // -1 µs yields secs 0 and frac -1, corrected below to secs -1 and frac 999999.
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  long long frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return "<unknown time>";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::unique_ptr<TraceFile> TraceFile::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Both checks must pass; the second rejects a folder path that exists but is not a directory.
  if (ec || !fs::is_directory(folder, ec)) return nullptr;
  const fs::path path = folder / kTraceFileName;
  // A missing file sets ec and skips the move; a failed rename is ignored, and appending then
  // continues into the large file.
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kTraceRotateSize) {
    std::error_code ignored;
    fs::rename(path, folder / kTraceOldFileName, ignored);
  }
  // O_APPEND puts every write at the end of the file even when another writer appends too;
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TraceFile>(new TraceFile(fd, path));
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceFile::write_event(Level level, std::string_view spans, std::string_view target,
                            std::string_view text) {
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  std::string line = utc_timestamp(now);
  line += ' ';
  line += padded_level(level);
  line += ' ';
  if (!spans.empty()) {
    line += spans;
    line += ' ';
  }
  line += target;
  line += ": ";
  line += text;
  line += '\n';
  // The error text comes from errno as the failing write left it.
  if (!write_all(fd_, line)) {
    const std::string msg = fmt::format("lurafe: cannot write the trace log {}: {}\n", path_.string(),
                                        std::strerror(errno));
    (void)!::write(STDERR_FILENO, msg.data(), msg.size());
  }
}

}  // namespace lurafe::log
