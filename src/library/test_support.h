// Helpers of the library tests: a child process that holds a project's lock, fixture folders.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <memory>
#include <mutex>
#include <vector>

#include "log/console.h"
#include "log/subscriber.h"
#include "storage/test_support.h"

namespace lurafe::project::testing {

using storage::testing::read_all;
using storage::testing::run;
using storage::testing::TempDir;
using storage::testing::write_all;

// A forked child that holds an exclusive flock on `<folder>/project.lock` until this object goes away, as
// another running instance would.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& folder) {
    const std::string path = (folder / "project.lock").string();
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and _exit.
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    if (::read(ready[0], &ok, 1) != 1 || ok != 1) std::abort();
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Collects the console lines of the events that pass `filter` for the scope of a test (the console shows
// no target, so a filter that lets only one target's warnings through tests the target).
class CapturedLog {
 public:
  explicit CapturedLog(std::string_view filter = "trace") {
    log::ConsoleOptions o;
    o.width = [] { return 0; };
    o.now = [] { return std::chrono::nanoseconds(0); };
    o.write_line = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    scope_ = std::make_unique<log::ScopedSubscriber>(std::make_shared<log::Subscriber>(
        log::Filter::parse(filter, {}), std::make_unique<log::ConsoleLayer>(std::move(o)), nullptr));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that contain `text`.
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::unique_ptr<log::ScopedSubscriber> scope_;
};

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  const auto bytes = read_all(p);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace lurafe::project::testing
