// Tests: a loopback font catalogue (python http.server over a folder, on 127.0.0.1 only), started and
// stopped by the test. The service client's catalogue over it is `cloud/font_catalogue_test_support.h`.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "fonts/catalogue_server_process.h"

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
  CatalogueServer() { EXPECT_NE(process_.port(), 0) << "the loopback catalogue did not start"; }
  const fs::path& root() const { return root_.path(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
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
  CatalogueServerProcess process_{root_.path()};
};

}  // namespace lurafe::fonts::testing
