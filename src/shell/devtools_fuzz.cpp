// The browser's side of the DevTools pipe: any byte stream is split into messages and each is read as an
// answer, an event or nothing, without throwing; then the same bytes go through a real pipe to the
// reader thread, which must deliver events and end when the stream ends.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/devtools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lurafe::shell::DevToolsPipe;
  std::string stream(reinterpret_cast<const char*>(data), size);
  std::string rest = stream;
  for (const auto& m : DevToolsPipe::take_messages(rest)) {
    auto msg = DevToolsPipe::parse_message(m);
    if (msg && msg->id && (!msg->body.is_object() || !msg->body.contains("id"))) __builtin_trap();
  }
  if (rest.find('\0') != std::string::npos) __builtin_trap();

  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0) return 0;
  if (::pipe2(from, O_CLOEXEC) != 0) {
    ::close(to[0]);
    ::close(to[1]);
    return 0;
  }
  std::atomic<bool> closed{false};
  {
    DevToolsPipe pipe(
        to[1], from[0], [](const std::string&, const nlohmann::json&, const std::string&) {},
        [&] { closed = true; });
    std::string_view left = stream;
    while (!left.empty()) {
      ssize_t n = ::write(from[1], left.data(), left.size());
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(from[1]);
    while (!closed) ::usleep(100);  // the end of the stream ends the reader
  }
  ::close(to[0]);
  return 0;
}
