// Tests and benchmarks: a loopback font catalogue, the python http.server of
// testdata/fonts/catalogue_server.py over a folder, on 127.0.0.1 only, run as a child process that
// prints its port and is stopped when this goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lurafe::fonts::testing {

class CatalogueServerProcess {
 public:
  // Starts the server over `root`; `port()` is 0 when it did not start.
  explicit CatalogueServerProcess(const std::filesystem::path& root) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", LURAFE_FONTS_SOURCE_DIR "/testdata/fonts/catalogue_server.py",
              root.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) port_ = std::stoi(line);
  }
  ~CatalogueServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  CatalogueServerProcess(const CatalogueServerProcess&) = delete;
  CatalogueServerProcess& operator=(const CatalogueServerProcess&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace lurafe::fonts::testing
