// What a command body works with: the call (its name, the calling window, its arguments), the
// application handle with the state objects, and the ways to answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/state.h"
#include "runtime/task.h"
#include "shell/ipc.h"
#include "wire/args.h"

namespace lurafe::shell {
class Shell;
}

namespace lurafe::app {

// The application handle: the registry of state objects, the page's channels and the shell.
class AppHandle {
 public:
  AppHandle(runtime::StateRegistry& states, runtime::Executor executor,
            std::shared_ptr<shell::ChannelHub> channels = nullptr, shell::Shell* shell = nullptr)
      : states_(states), executor_(std::move(executor)), channels_(std::move(channels)), shell_(shell) {}

  runtime::StateRegistry& states() const { return states_; }
  const runtime::Executor& executor() const { return executor_; }
  const std::shared_ptr<shell::ChannelHub>& channels() const { return channels_; }
  void set_channels(std::shared_ptr<shell::ChannelHub> hub) { channels_ = std::move(hub); }
  // Null outside a running shell (tests).
  shell::Shell* shell() const { return shell_; }
  void set_shell(shell::Shell* shell) { shell_ = shell; }

  // A state object that must exist; its absence is a programming error.
  template <class T>
  T& state() const {
    return states_.state<T>();
  }

 private:
  runtime::StateRegistry& states_;
  runtime::Executor executor_;
  std::shared_ptr<shell::ChannelHub> channels_;
  shell::Shell* shell_;
};

// One call, owned by its task. Arguments are read from it in the body's parameter order; the first
// failure is the call's answer.
class Call {
 public:
  Call(shell::IpcRequest request, AppHandle& app)
      : request_(std::move(request)), args_(request_.command, std::move(request_.body), request_.raw_body), app_(app) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& command() const { return request_.command; }
  const std::string& window() const { return request_.window; }
  AppHandle& handle() const { return app_; }
  const wire::CallArgs& args() const { return args_; }

  template <class T>
  Result<T, std::string> arg(std::string_view key) const {
    return args_.required<T>(key);
  }
  template <class T>
  Result<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    return args_.optional<T>(key);
  }
  // A channel the page created; messages go out over the page's connection.
  Result<shell::Channel, std::string> channel(std::string_view key) const {
    auto id = args_.channel(key);
    if (!id) return unexpected(std::move(id).error());
    return shell::Channel(app_.channels(), *id);
  }
  // A state object taken as the parameter `key` (the camelCase form of the declared name).
  template <class T>
  Result<std::shared_ptr<T>, std::string> state(std::string_view key) const {
    if (auto p = app_.states().try_get<T>()) return p;
    return unexpected(wire::state_not_managed(key, request_.command));
  }

 private:
  shell::IpcRequest request_;
  wire::CallArgs args_;
  AppHandle& app_;
};

// A command body: reads its arguments from the call, runs, and yields the one answer.
using CommandBody = runtime::Task<shell::IpcReply> (*)(Call&);

// Answers.
inline shell::IpcReply error_reply(const Error& error) { return shell::IpcReply::error(error.to_string()); }
inline shell::IpcReply json_reply(const nlohmann::json& value) { return shell::IpcReply::json(value.dump()); }
// Keeps the keys in the order they were set (the interface's records list their fields in a fixed order).
inline shell::IpcReply ordered_reply(const nlohmann::ordered_json& value) { return shell::IpcReply::json(value.dump()); }
// A JSON text written by the wire layer's writer.
inline shell::IpcReply text_reply(std::string json) { return shell::IpcReply::json(std::move(json)); }
inline shell::IpcReply null_reply() { return shell::IpcReply::null(); }
inline shell::IpcReply bytes_reply(Bytes bytes) { return shell::IpcReply::raw(std::move(bytes)); }

// The answer of a body's outcome: JSON for a value, null for nothing, the chain text for an error.
inline shell::IpcReply reply_of(const Result<void, Error>& r) { return r ? null_reply() : error_reply(r.error()); }
inline shell::IpcReply reply_of(const Result<nlohmann::json, Error>& r) {
  return r ? json_reply(*r) : error_reply(r.error());
}
inline shell::IpcReply reply_of(Result<Bytes, Error> r) {
  return r ? bytes_reply(std::move(r).value()) : error_reply(r.error());
}

}  // namespace lurafe::app

// Reads one argument inside a body; a failure ends the call with its message.
#define LURAFE_ARG(...)                                                           \
  ({                                                                              \
    auto lurafe_arg_r_ = (__VA_ARGS__);                                           \
    if (!lurafe_arg_r_.has_value())                                               \
      co_return ::lurafe::shell::IpcReply::error(std::move(lurafe_arg_r_).error()); \
    std::move(lurafe_arg_r_).value();                                             \
  })
