// Tests: a loopback font catalogue (python http.server over a folder, on 127.0.0.1 only), started and
// stopped by the test. The service client's catalogue over it is `cloud/font_catalogue_test_support.h`.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace lurafe::fonts::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void write_all(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The loopback catalogue: a python http.server over a folder, started and stopped by the test.
class CatalogueServer {
 public:
  CatalogueServer() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", LURAFE_FONTS_SOURCE_DIR "/testdata/fonts/catalogue_server.py",
              root_.path().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::stoi(line);
  }
  ~CatalogueServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const fs::path& root() const { return root_.path(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::ifstream in(root() / "requests.log");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void serve(const std::string& name, const fs::path& from) { fs::copy_file(from, root() / name); }
  void serve_text(const std::string& name, std::string_view text) { write_all(root() / name, text); }
  void status(const std::string& name, int code) { write_all(root() / (name + ".status"), std::to_string(code)); }

 private:
  test::TempDir root_{"lurafe-catalogue"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace lurafe::fonts::testing
