// Test support: the local stand-in service (tools/standin/standin.py) run as a child process on
// 127.0.0.1, with its control routes. Started by the constructor, ended by its PID in the destructor.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

// environ is declared here so posix_spawn can hand the parent's environment to the child.
extern char** environ;

namespace lurafe::cloud::testing {

// The script path takes the LURAFE_SOURCE_DIR environment variable first, then the compile-time
// macro of that name when defined, else "."; with the variable set to "/src" it gives
// "/src/tools/standin/standin.py".
inline std::string standin_script() {
  const char* dir = std::getenv("LURAFE_SOURCE_DIR");
#ifdef LURAFE_SOURCE_DIR
  if (dir == nullptr) dir = LURAFE_SOURCE_DIR;
#endif
  return std::string(dir != nullptr ? dir : ".") + "/tools/standin/standin.py";
}

class StandIn {
 public:
  // Blocks until the child has printed two lines on its standard output; the first must read
  // "standin listening on <url>", and url_, port_ and control_base_ are derived from it. Throws if
  // the pipe, the spawn or that output fails.
  explicit StandIn(std::vector<std::string> extra_args = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the child closes its own copy
    // of the read end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{"/usr/bin/python3", standin_script(), "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("could not start the stand-in");
    }
    FILE* out = ::fdopen(fds[0], "r");
    std::string lines[2];
    for (auto& line : lines) {
      char buf[512];
      // fgets reads at most 511 bytes, so a longer line would be split across the two reads.
      if (std::fgets(buf, sizeof buf, out) == nullptr) {
        std::fclose(out);
        throw std::runtime_error("the stand-in did not start");
      }
      line = buf;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    std::fclose(out);
    const std::string prefix = "standin listening on ";
    if (lines[0].rfind(prefix, 0) != 0) throw std::runtime_error("unexpected stand-in output: " + lines[0]);
    url_ = lines[0].substr(prefix.size());
    auto colon = url_.rfind(':');
    port_ = std::atoi(url_.c_str() + colon + 1);
    control_base_ = url_.substr(0, url_.find('/', url_.find("//") + 2));
    if (control_base_.empty()) control_base_ = url_;
  }
  // SIGTERM is followed by a blocking waitpid, so the child is reaped before the object goes away.
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // Copying is removed so that exactly one object signals and reaps the child.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // "http://127.0.0.1:<port>" plus the base path, if any.
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // A control request; the reply body as JSON.
  nlohmann::json control(const std::string& method, const std::string& path, const std::string& body = "") const {
    CURL* e = curl_easy_init();
    std::string out;
    std::string address = control_base_ + path;
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST always gets a body, of size zero when none is given; other methods send one only when
    // it is non-empty, and CURLOPT_CUSTOMREQUEST keeps the method name.
    if (!body.empty() || method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // Set only after set_control_ca; otherwise curl's default CA store applies.
    if (!ca_file_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
    // The unary plus turns the capture-free lambda into the plain function pointer that curl's C
    // interface takes; returning s*n reports every byte as taken after it is appended to out.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
      static_cast<std::string*>(u)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(e);
    curl_easy_cleanup(e);
    // Only transport errors throw here; an HTTP error status still has its body parsed, and
    // nlohmann::json::parse throws on a body that is not JSON, an empty one included.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("stand-in control failed: ") + curl_easy_strerror(rc));
    return nlohmann::json::parse(out);
  }

  // The control routes of a TLS stand-in are reached with this CA.
  void set_control_ca(std::string ca_file) { ca_file_ = std::move(ca_file); }

  std::string issue_token() const { return control("POST", "/_standin/token")["token"].get<std::string>(); }
  nlohmann::json log() const { return control("GET", "/_standin/log"); }
  void clear_log() const { control("DELETE", "/_standin/log"); }
  nlohmann::json stats() const { return control("GET", "/_standin/stats"); }
  void account(const nlohmann::json& settings) const { control("POST", "/_standin/account", settings.dump()); }
  // Replies used one per request on the route ("POST /api/v1/page", "POST /upload", ...).
  // A single reply object may be given alone.
  void script(const std::string& route, const nlohmann::json& replies) const {
    // A single object becomes a one-element array, so {"status":200} is sent as [{"status":200}].
    nlohmann::json list = replies.is_array() ? replies : nlohmann::json::array({replies});
    nlohmann::json body = nlohmann::json::object();
    body["route"] = route;
    body["replies"] = list;
    control("POST", "/_standin/script", body.dump());
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::string control_base_;
  std::string ca_file_;
  int port_ = 0;
};

// Bytes that the stand-in takes for a JPEG of the size (start, frame header, end) and for a PNG (signature
// and header chunk); the client never decodes them.
inline std::string fake_jpeg(unsigned width, unsigned height, unsigned char fill = 0) {
  std::string b = "\xFF\xD8\xFF\xC0";
  b += std::string("\x00\x11\x08", 3);
  // Height, then width, go in as two bytes each, high byte first; 300 gives 0x01 then 0x2C, and
  // bits above the low 16 are lost.
  b += static_cast<char>(height >> 8);
  b += static_cast<char>(height & 0xFF);
  b += static_cast<char>(width >> 8);
  b += static_cast<char>(width & 0xFF);
  b += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  b += std::string(64, static_cast<char>(fill));
  b += "\xFF\xD9";
  return b;
}

inline std::string fake_png(unsigned width, unsigned height, std::size_t padding = 64) {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b += std::string("\x00\x00\x00\x0dIHDR", 8);
  // Width, then height, go in as four bytes each, high byte first; 300 gives 00 00 01 2C.
  for (unsigned v : {width, height})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
  b += std::string("\x08\x06\x00\x00\x00", 5);
  b += std::string(4, '\0');
  // The caller sets how many 'x' bytes follow, 64 by default.
  b += std::string(padding, 'x');
  return b;
}

}  // namespace lurafe::cloud::testing
