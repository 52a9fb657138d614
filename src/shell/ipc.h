// The page ↔ core call protocol as the rest of the application sees it: a named call with a JSON argument
// object, answered exactly once with JSON, raw bytes or an error message; channels the page created,
// which the core pushes messages on; and the table of embedded interface files the server answers from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/bytes.h"
#include "shell/assets.h"

namespace lurafe::shell {

// One call from the page. `command` is the name exactly as sent (nothing normalised).
struct IpcRequest {
  std::string command;
  // The argument object as JSON text ("{}" when the page sent none), or raw bytes when `raw_body`.
  std::string body;
  bool raw_body = false;
  // Label of the calling window ("main").
  std::string window;
};

// The answer to one call.
struct IpcReply {
  enum class Kind : std::uint8_t {
    Json,   // 200, application/json, `text` is the JSON text
    Bytes,  // 200, application/octet-stream, `bytes`
    Error,  // 400, `text` is the message; the page receives it as one JSON string
  };
  Kind kind = Kind::Json;
  std::string text = "null";
  Bytes bytes;

  static IpcReply json(std::string json_text) { return {Kind::Json, std::move(json_text), {}}; }
  static IpcReply null() { return {Kind::Json, "null", {}}; }
  static IpcReply raw(Bytes data) { return {Kind::Bytes, {}, std::move(data)}; }
  static IpcReply error(std::string message) { return {Kind::Error, std::move(message), {}}; }
};

// The reply handle of one call. Copies share one slot: the first send() answers the call, later sends
// are ignored (and return false). Safe to use from any thread. A call whose every handle is dropped
// without an answer is answered with an internal error, so the page never waits forever.
class Responder {
 public:
  using Sink = std::function<void(IpcReply)>;
  Responder() = default;
  explicit Responder(Sink sink);

  bool send(IpcReply reply) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// The application's command handler (the dispatcher). Returns false when the name is none of its
// commands; the shell then answers "Command <name> not found" itself. Must not block.
class IpcHandler {
 public:
  virtual ~IpcHandler() = default;
  virtual bool handle(IpcRequest request, Responder responder) = 0;
};

// The access check in front of the shell's module calls ("plugin:<module>|<command>"). Returns the
// refusal text, or nothing when the call is admitted.
class AccessCheck {
 public:
  virtual ~AccessCheck() = default;
  virtual std::optional<std::string> refuse(const IpcRequest& request) const = 0;
};

// A module of the shell reachable from the page as "plugin:<name>|<command>".
class PluginModule {
 public:
  virtual ~PluginModule() = default;
  virtual std::string_view module_name() const = 0;
  // Returns false when `command` is not a command of this module (the shell answers "not found").
  virtual bool call(std::string_view command, IpcRequest request, Responder responder) = 0;
};

// Splits "plugin:<module>|<command>"; nothing when the key has another form.
struct PluginKey {
  std::string_view module;
  std::string_view command;
};
std::optional<PluginKey> parse_plugin_key(std::string_view key);

// Routes a page call: module calls pass the access check and go to their module; any other name goes to
// the application's handler. Unknown names answer "Command <name> not found".
class IpcRouter {
 public:
  void set_handler(IpcHandler* handler) { handler_ = handler; }
  void set_access_check(const AccessCheck* check) { access_ = check; }
  void add_module(std::shared_ptr<PluginModule> module);
  PluginModule* find_module(std::string_view name) const;

  void route(IpcRequest request, Responder responder) const;

 private:
  IpcHandler* handler_ = nullptr;
  const AccessCheck* access_ = nullptr;
  std::unordered_map<std::string, std::shared_ptr<PluginModule>> modules_;
};

// Pushes messages on the page's channels. Channel ids come from the page ("__CHANNEL__:<n>", read with
// wire::parse_channel_ref).
// Messages of one channel arrive in the order they were sent.
class ChannelHub {
 public:
  virtual ~ChannelHub() = default;
  // `json` is the message as JSON text. False when no page is connected to receive it.
  virtual bool send(std::uint32_t channel, std::string json) = 0;
};

// A sender to one channel of the page, as a command argument.
class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelHub> hub, std::uint32_t id) : hub_(std::move(hub)), id_(id) {}
  std::uint32_t id() const { return id_; }
  bool send(std::string json) const { return hub_ && hub_->send(id_, std::move(json)); }
  explicit operator bool() const { return hub_ != nullptr; }

 private:
  std::shared_ptr<ChannelHub> hub_;
  std::uint32_t id_ = 0;
};


// Content type from the file name's extension ("application/wasm" for .wasm).
std::string_view content_type_for(std::string_view path);

// The asset a request path is answered with: one trailing "/" removed, percent-decoded, leading "/"
// ignored, empty = "index.html"; then the first of <path>, <path>.html, <path>/index.html, /index.html.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace lurafe::shell
