/*
 * Wires a DevToolsPipe to a FakeBrowser made of two pipes. A helper thread plays the browser: it
 * reads each command's id and answers with unparseable, unmatched and error replies before a valid
 * one. It then sends events of odd shapes and closes its end. The main thread makes three calls
 * and checks each result, that on_closed ran, and that only well-formed events arrived, with
 * params forced to objects and a non-string session to empty.
 */
#include "shell/devtools.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lurafe::shell {
namespace {

struct Event {
  // params is stored as dumped JSON text, so whole vectors compare with ==.
  std::string method, params, session;
  bool operator==(const Event&) const = default;
};

// The browser's side of the pipe pair: reads one command, then sends what the test gives it.
class FakeBrowser {
 public:
  FakeBrowser() {
    // to_ carries commands from the core to this browser, and from_ carries the browser's messages
    // to the core.
    EXPECT_EQ(::pipe2(to_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_, O_CLOEXEC), 0);
  }
  // to_[1] and from_[0] are left open here because the DevToolsPipe takes and closes them.
  ~FakeBrowser() {
    ::close(to_[0]);
    if (from_[1] >= 0) ::close(from_[1]);
  }
  int core_writes() const { return to_[1]; }
  int core_reads() const { return from_[0]; }

  // The id of the next command the core sends.
  std::int64_t read_command_id() {
    std::string text;
    char c;
    while (::read(to_[0], &c, 1) == 1 && c != '\0') text.push_back(c);
    return nlohmann::json::parse(text)["id"].get<std::int64_t>();
  }
  void send(std::string_view message) {
    std::string framed(message);
    framed.push_back('\0');
    ASSERT_EQ(::write(from_[1], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  }
  void close_pipe() {
    ::close(from_[1]);
    from_[1] = -1;
  }

 private:
  int to_[2] = {-1, -1};
  int from_[2] = {-1, -1};
};

TEST(DevToolsPipeMessages, OddMessagesAreSkippedOrReadWithoutThrowing) {
  FakeBrowser browser;
  std::mutex mu;
  std::vector<Event> events;
  std::atomic<bool> closed{false};
  DevToolsPipe pipe(
      browser.core_writes(), browser.core_reads(),
      [&](const std::string& method, const nlohmann::json& params, const std::string& session) {
        std::lock_guard lock(mu);
        events.push_back({method, params.dump(), session});
      },
      [&] { closed = true; });

  std::thread answers([&] {
    auto id = browser.read_command_id();
    browser.send("not json");
    browser.send("[1,2]");
    browser.send(R"({"id":"x"})");
    // Well-formed, but no command waits on this id, so it is dropped.
    browser.send(R"({"id":)" + std::to_string(id + 100) + "}");  // nobody asked
    // Answers the first call: a string error reads as "unknown error".
    browser.send(R"({"id":)" + std::to_string(id) + R"(,"error":"a plain text instead of an object"})");
    id = browser.read_command_id();
    // A message that is not a string also reads as "unknown error".
    browser.send(R"({"id":)" + std::to_string(id) + R"(,"error":{"message":7}})");
    id = browser.read_command_id();
    browser.send(R"({"id":)" + std::to_string(id) + R"(,"result":{"product":"x"}})");
    // Delivered with an empty session.
    browser.send(R"({"method":"Target.a","sessionId":5})");  // a session that is no text
    browser.send(R"({"method":7})");
    // Delivered with params read as {}.
    browser.send(R"({"method":"Page.c","params":[1]})");
    // Deeply nested brackets must not throw; being no object, this yields no event.
    browser.send(std::string(100'000, '[') + std::string(100'000, ']'));
    browser.send(R"({"method":"Page.b","params":{"n":1},"sessionId":"S1"})");
    browser.close_pipe();
  });
  auto first = pipe.call("Browser.getVersion");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().to_string(), "Browser.getVersion: unknown error");
  auto second = pipe.call("Browser.getVersion");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "Browser.getVersion: unknown error");
  auto third = pipe.call("Browser.getVersion");
  ASSERT_TRUE(third.has_value()) << third.error().to_string();
  EXPECT_EQ(third->dump(), R"({"product":"x"})");
  answers.join();
  // Waits up to 500 × 5 ms = 2.5 s for the reader to see the close.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(closed);
  std::lock_guard lock(mu);
  // Events come in the order sent; the skipped messages leave no trace.
  EXPECT_EQ(events, (std::vector<Event>{{"Target.a", "{}", ""}, {"Page.c", "{}", ""}, {"Page.b", R"({"n":1})", "S1"}}));
}

}  // namespace
}  // namespace lurafe::shell
