// The browser's side of the DevTools pipe: any byte stream is split into messages and each is read as an
// answer, an event or nothing, without throwing. The same bytes then go through a real pipe to the
// reader thread, followed by a marker event that shows they were all handled.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "shell/devtools.h"

namespace {

using lurafe::shell::DevToolsPipe;

// One pipe for the whole run: each input ends with a NUL and the marker, so nothing carries over.
struct Browser {
  Browser() {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) __builtin_trap();
    write_end = from[1];
    pipe = std::make_unique<DevToolsPipe>(
        to[1], from[0],
        [this](const std::string& method, const nlohmann::json& params, const std::string&) {
          if (method != "fuzz.marker" || !params.is_object()) return;
          auto n = params.find("n");
          if (n == params.end() || !n->is_number_unsigned()) return;
          std::lock_guard lock(mu);
          seen = n->get<std::uint64_t>();
          cv.notify_all();
        },
        [] { __builtin_trap(); });  // the stream never ends here
  }
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(write_end, bytes.data(), bytes.size());
      if (n <= 0) __builtin_trap();
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void feed(std::string_view bytes) {
    ++sent;
    std::string framed(bytes);
    framed += fmt::format("{}{{\"method\":\"fuzz.marker\",\"params\":{{\"n\":{}}}}}{}", '\0', sent, '\0');
    write_all(framed);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen >= sent; });
  }
  int write_end = -1;
  std::unique_ptr<DevToolsPipe> pipe;
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t sent = 0, seen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string rest(bytes);
  for (const auto& m : DevToolsPipe::take_messages(rest)) {
    auto msg = DevToolsPipe::parse_message(m);
    if (msg && msg->id && (!msg->body.is_object() || !msg->body.contains("id"))) __builtin_trap();
  }
  if (rest.find('\0') != std::string::npos) __builtin_trap();

  static Browser* browser = new Browser();  // lives for the whole run
  browser->feed(bytes);
  return 0;
}
