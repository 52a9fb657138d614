// Helpers for the page tests: temporary folders, raw sample files and the reference scripts run with the
// system Python (NumPy/SciPy) or ImageMagick.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lurafe::page::testing {

inline std::filesystem::path temp_dir() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lurafe-page-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

template <class T>
inline void write_raw(const std::filesystem::path& p, const std::vector<T>& v) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

template <class T>
inline std::vector<T> read_raw(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

inline std::string script(const std::string& name) {
  return std::string(LURAFE_SOURCE_DIR) + "/testdata/page/" + name;
}

// Runs a shell command; returns its exit status.
inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string run_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Collects reference commands and runs them in one Python process (SciPy takes a while to start).
class ReferenceBatch {
 public:
  void add(const std::string& command) { commands_ += command + "\n"; }
  bool run() {
    static int n = 0;
    auto file = temp_dir() / ("batch" + std::to_string(n++));
    std::ofstream(file) << commands_;
    commands_.clear();
    return testing::run("/usr/bin/python3 " + script("reference.py") + " batch " + file.string()) == 0;
  }

 private:
  std::string commands_;
};

inline bool have_python_scipy() {
  static const bool ok = run("/usr/bin/python3 -c 'import numpy, scipy.ndimage'") == 0;
  return ok;
}

// A reproducible pseudo-random byte stream (xorshift) for test images.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 24); }
};

}  // namespace lurafe::page::testing
