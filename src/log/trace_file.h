// The trace log file: one plain line per event, appended to lurafe-trace.log in the logs folder of the
// local application data; a file over 5,000,000 bytes is moved to lurafe-trace.old.log at start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.h"

namespace lurafe::log {

inline constexpr std::string_view kAppIdentifier = "net.lurafe.desktop";
inline constexpr std::string_view kTraceFileName = "lurafe-trace.log";
inline constexpr std::string_view kTraceOldFileName = "lurafe-trace.old.log";
inline constexpr std::uintmax_t kTraceRotateSize = 5'000'000;

// $XDG_DATA_HOME/net.lurafe.desktop/logs (or ~/.local/share/...); nullopt when no home is known.
std::optional<std::filesystem::path> default_logs_folder();

// "2026-01-02T03:04:05.000006Z".
std::string utc_timestamp(std::chrono::system_clock::time_point t);

class TraceFile {
 public:
  // Creates the folder, moves a file over the size limit aside, opens for appending. nullptr when the
  // folder or the file cannot be prepared (logging then goes on without a file).
  static std::unique_ptr<TraceFile> open(const std::filesystem::path& folder);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // One line: time, level, span context, target, message and fields (already formatted).
  void write_event(Level level, std::string_view spans, std::string_view target, std::string_view text);

  // The clock for the time stamps (tests).
  void set_clock(std::function<std::chrono::system_clock::time_point()> clock) { clock_ = std::move(clock); }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  TraceFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  std::function<std::chrono::system_clock::time_point()> clock_;
};

}  // namespace lurafe::log
