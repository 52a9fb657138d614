// Helpers for tests of every library: a scratch folder removed with everything in it, reading and
// writing whole files, and running a shell command for its output.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace lurafe::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "lurafe-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// KiB from a "Name:   1234 kB" line of /proc/<pid>/status (VmRSS, VmHWM), or -1 when it is missing.
inline long status_kib(std::string_view name, const std::string& pid = "self") {
  std::FILE* f = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view l(line);
    if (l.starts_with(name) && l.size() > name.size() && l[name.size()] == ':')
      value = std::strtol(line + name.size() + 1, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

// Resets this process's high-water mark of the resident size (VmHWM) to the current size.
inline bool reset_peak_memory() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command and returns its standard output; the exit status goes to *status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// `jq -c <filter>` over a JSON text (an independent reader of what we write), without the final newline.
inline std::string jq(const std::string& filter, const std::string& json) {
  TempDir dir("lurafe-jq");
  const std::filesystem::path file = dir.path() / "value.json";
  std::ofstream(file) << json;
  std::string out = run("jq -c '" + filter + "' '" + file.string() + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Set in a test program started again by run_child_test, to the name of the test it runs.
inline constexpr const char* kChildTestVariable = "LURAFE_CHILD_TEST";

// Whether this process is the child of run_child_test for the named test ("Suite.Name"). A child test
// skips itself otherwise, so the ordinary run of the program passes over it.
inline bool in_child_test(std::string_view name) {
  const char* value = std::getenv(kChildTestVariable);
  return value != nullptr && name == value;
}

// The sanitizers reserve far more address space than any cap a test would set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCaps = false;
#else
inline constexpr bool kAddressSpaceCaps = true;
#endif

struct ChildRun {
  bool exited = false;   // ended by itself (else killed at the deadline or by a signal)
  int exit_code = -1;    // 0 when the child test passed
  long peak_kib = -1;    // its peak resident size
  double seconds = 0;    // wall time from start to end
};

// Runs one test of this program in a new process (this program again, only that test), its address
// space capped at `address_space` bytes (none when 0, or under the sanitizers), killed once `deadline`
// passes. The peak resident size is the child's own, from the kernel's accounting.
inline ChildRun run_child_test(const std::string& name, std::uint64_t address_space, std::chrono::seconds deadline) {
  ChildRun out;
  const std::string filter = "--gtest_filter=" + name;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    if (address_space != 0 && kAddressSpaceCaps) {
      const rlimit cap{address_space, address_space};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(120);
    }
    ::setenv(kChildTestVariable, name.c_str(), 1);
    const char* argv[] = {"child-test", filter.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(121);
  }
  int status = 0;
  rusage usage{};
  while (true) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.exited = WIFEXITED(status);
  out.exit_code = out.exited ? WEXITSTATUS(status) : -1;
  out.peak_kib = usage.ru_maxrss;
  return out;
}

}  // namespace lurafe::test
