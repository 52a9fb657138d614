// The application log of the shell's log plugin: records of information and above (the detector
// runtime's wrapper at warnings), one line each, "[date][time][target][LEVEL] message", in
// "<product>.log"; a file that would grow past the size limit is rotated, keeping the newest rotations.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/filter.h"
#include "log/log.h"

namespace lurafe::log {

struct AppLogConfig {
  std::filesystem::path folder;
  std::string file_name;                 // "<product name>.log"
  std::uintmax_t max_file_size = 2'000'000;
  unsigned keep_rotated = 5;
};

class AppLog {
 public:
  explicit AppLog(AppLogConfig config);
  ~AppLog();
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  // The most verbose level the log-record interface admits (information).
  static constexpr Level kMaxLevel = Level::Info;
  bool admits(Level level, std::string_view target) const noexcept;

  void write(Level level, std::string_view target, std::string_view message);

  // "<stem>.<n><ext>": rotation n (1 is the newest).
  std::filesystem::path rotated_path(unsigned n) const;
  const std::filesystem::path& path() const noexcept { return path_; }
  void set_clock(std::function<std::chrono::system_clock::time_point()> clock) { clock_ = std::move(clock); }

 private:
  bool ensure_open();
  void rotate();

  AppLogConfig config_;
  std::filesystem::path path_;
  Filter filter_;  // info, wrapper at warnings
  std::function<std::chrono::system_clock::time_point()> clock_;
  std::mutex mu_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
  bool failed_ = false;
};

// The shell's log plugin: "<product name>.log" in the default logs folder, 2,000,000 bytes, 5 rotations,
// installed as the destination of forwarded records. False when no logs folder is known.
bool install_default_app_log(std::string_view product_name);

// The application log that forwarded records go to; none until the application builder configures it.
void set_app_log(std::shared_ptr<AppLog> log);
std::shared_ptr<AppLog> app_log();

}  // namespace lurafe::log
