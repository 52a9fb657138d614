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

#include "log/capture.h"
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

using log::CapturedLog;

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
