/*
 * Implements the reply handle, the routing of page calls and the lookup of embedded interface
 * files. A Responder's copies share one Slot, whose atomic flag lets exactly one reply reach the
 * sink; the Slot's destructor answers with an error if none did. IpcRouter::route sends
 * "plugin:"-prefixed names through the access check and parse_plugin_key to a registered module,
 * and every other name to the handler. It answers "not found" itself when neither takes the call.
 * resolve_asset normalises a request path and tries a fixed sequence of table keys.
 */
#include "shell/ipc.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "shell/request_checks.h"

namespace lurafe::shell {

struct Responder::Slot {
  explicit Slot(Sink s) : sink(std::move(s)) {}
  // Runs when the last Responder copy is gone; exchange() marks the slot done, so a reply already
  // sent suppresses this one.
  ~Slot() {
    // Every handle dropped without an answer: answer anyway, so the page's call ends.
    if (!done.exchange(true) && sink) sink(IpcReply::error("the call ended without an answer"));
  }
  Sink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

bool Responder::send(IpcReply reply) const {
  // A default-constructed Responder has no slot and sends nothing. exchange() lets only the first
  // of concurrent callers through, and the slot counts as answered even when there is no sink.
  if (!slot_ || slot_->done.exchange(true)) return false;
  if (slot_->sink) slot_->sink(std::move(reply));
  return true;
}

bool Responder::answered() const { return !slot_ || slot_->done.load(); }

std::optional<PluginKey> parse_plugin_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  auto bar = key.find('|');
  // Rejects a missing bar and an empty module or command: "plugin:fs|" and "plugin:|read" give
  // nothing, while "plugin:fs|read" gives {"fs", "read"}. The views point into the caller's
  // string.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return PluginKey{key.substr(0, bar), key.substr(bar + 1)};
}

void IpcRouter::add_module(std::shared_ptr<PluginModule> module) {
  std::string name(module->module_name());
  // A second module with the same name replaces the first.
  modules_[std::move(name)] = std::move(module);
}

PluginModule* IpcRouter::find_module(std::string_view name) const {
  // Compares each key in turn, so lookup is linear in the number of modules and builds no
  // std::string from name.
  for (const auto& [key, module] : modules_)
    if (key == name) return module.get();
  return nullptr;
}

void IpcRouter::route(IpcRequest request, Responder responder) const {
  if (request.command.starts_with("plugin:")) {
    if (access_ != nullptr) {
      // The check runs before the key is parsed, so malformed plugin names are offered to it too.
      if (auto refusal = access_->refuse(request)) {
        responder.send(IpcReply::error(std::move(*refusal)));
        return;
      }
    }
    auto key = parse_plugin_key(request.command);
    PluginModule* module = key ? find_module(key->module) : nullptr;
    if (module != nullptr) {
      // key's views point into request.command, so the command and the full name are copied before
      // request is moved into the module.
      std::string command(key->command);
      std::string name = request.command;
      if (module->call(command, std::move(request), responder)) return;
      responder.send(IpcReply::error(fmt::format("Command {} not found", name)));
      return;
    }
    responder.send(IpcReply::error(fmt::format("Command {} not found", request.command)));
    return;
  }
  // Names without the prefix never reach a module, and plugin names never reach the handler.
  std::string name = request.command;
  if (handler_ != nullptr && handler_->handle(std::move(request), responder)) return;
  responder.send(IpcReply::error(fmt::format("Command {} not found", name)));
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".otf", "font/otf"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& e : kTypes) {
    // The extension must be shorter than the name, so a file named just ".js" gets the default
    // type. Matching is case-sensitive and the first entry that fits wins; for example,
    // "assets/app.js" gives "text/javascript; charset=utf-8".
    if (name.size() > e.ext.size() && name.ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  if (auto q = request_path.find_first_of("?#"); q != std::string_view::npos)
    request_path = request_path.substr(0, q);
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // %XX escapes decoded; byte sequences that are not UTF-8 become U+FFFD.
  std::string path = utf8::lossy(percent_decode(request_path));
  std::string_view p = path;
  if (p.starts_with('/')) p.remove_prefix(1);
  // Example: "/reader/?x=1" becomes "/reader", and the keys tried are "/reader", "/reader.html",
  // "/reader/index.html", then "/index.html"; "/" or "" go straight to "/index.html".
  std::string key = "/";
  key += p.empty() ? std::string_view("index.html") : p;
  if (const auto* a = table.find(key)) return a;
  if (const auto* a = table.find(key + ".html")) return a;
  if (const auto* a = table.find(key + "/index.html")) return a;
  return table.find("/index.html");
}

}  // namespace lurafe::shell
