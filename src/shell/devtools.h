// A client of the browser's DevTools protocol over the pipe pair the browser gets as fds 3 and 4
// (messages are JSON texts ended by a NUL byte).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

class DevToolsPipe {
 public:
  using EventHandler =
      std::function<void(const std::string& method, const nlohmann::json& params, const std::string& session)>;

  // Takes both descriptors. The handlers run on the pipe's reader thread: they may send(), never call().
  DevToolsPipe(int to_browser, int from_browser, EventHandler on_event, std::function<void()> on_closed);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends a command and waits for its answer. The error carries the browser's message.
  Result<nlohmann::json, Error> call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                                     std::string_view session = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a command without waiting for its answer.
  void send(std::string_view method, nlohmann::json params = nlohmann::json::object(), std::string_view session = {});
  bool closed() const;
  // Ends the reader (the browser's end stays open until the process ends).
  void shutdown();
  // Ends the reader and waits for it: no handler runs after this returns. Not from a handler.
  void stop();

  // Splits a byte stream into NUL-ended messages; the rest stays in `buffer`. Public for the fuzzer.
  static std::vector<std::string> take_messages(std::string& buffer);

  // One message of the browser: the answer to the command `id` (the whole message in `body`), or an
  // event (`method`, `params` (always an object), `session`).
  struct Message {
    std::optional<std::int64_t> id;
    nlohmann::json body;
    std::string method;
    nlohmann::json params;
    std::string session;
  };
  // Nothing for a text that is neither (not JSON, not an object, an id that is no integer, an event
  // without a method name). Public for the fuzzer.
  static std::optional<Message> parse_message(std::string_view text);

 private:
  struct Pending {
    bool done = false;
    nlohmann::json reply;
  };
  std::int64_t write_message(std::string_view method, nlohmann::json params, std::string_view session,
                             std::shared_ptr<Pending> pending);
  void read_loop();
  void handle(const std::string& text);

  int to_browser_;
  int from_browser_;
  int wake_[2] = {-1, -1};
  EventHandler on_event_;
  std::function<void()> on_closed_;
  std::mutex write_mu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace lurafe::shell
