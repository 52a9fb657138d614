#include "shell/ipc.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

namespace lurafe::shell {

struct Responder::Slot {
  explicit Slot(Sink s) : sink(std::move(s)) {}
  ~Slot() {
    // Every handle dropped without an answer: answer anyway, so the page's call ends.
    if (!done.exchange(true) && sink) sink(IpcReply::error("the call ended without an answer"));
  }
  Sink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

bool Responder::send(IpcReply reply) const {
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
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return PluginKey{key.substr(0, bar), key.substr(bar + 1)};
}

void IpcRouter::add_module(std::shared_ptr<PluginModule> module) {
  std::string name(module->module_name());
  modules_[std::move(name)] = std::move(module);
}

PluginModule* IpcRouter::find_module(std::string_view name) const {
  for (const auto& [key, module] : modules_)
    if (key == name) return module.get();
  return nullptr;
}

void IpcRouter::route(IpcRequest request, Responder responder) const {
  if (request.command.starts_with("plugin:")) {
    if (access_ != nullptr) {
      if (auto refusal = access_->refuse(request)) {
        responder.send(IpcReply::error(std::move(*refusal)));
        return;
      }
    }
    auto key = parse_plugin_key(request.command);
    PluginModule* module = key ? find_module(key->module) : nullptr;
    if (module != nullptr) {
      std::string command(key->command);
      std::string name = request.command;
      if (module->call(command, std::move(request), responder)) return;
      responder.send(IpcReply::error(fmt::format("Command {} not found", name)));
      return;
    }
    responder.send(IpcReply::error(fmt::format("Command {} not found", request.command)));
    return;
  }
  std::string name = request.command;
  if (handler_ != nullptr && handler_->handle(std::move(request), responder)) return;
  responder.send(IpcReply::error(fmt::format("Command {} not found", name)));
}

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
    if (name.size() > e.ext.size() && name.ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view in) {
  std::string raw;
  raw.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(in[i]);
  }
  // Replace invalid UTF-8 with U+FFFD.
  std::string out;
  out.reserve(raw.size());
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  std::size_t n = raw.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = len == 2   ? (c & 0x1F)
                         : len == 3 ? (c & 0x0F)
                                    : (c & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
           (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  if (auto q = request_path.find_first_of("?#"); q != std::string_view::npos)
    request_path = request_path.substr(0, q);
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  std::string_view p = path;
  if (p.starts_with('/')) p.remove_prefix(1);
  std::string key = "/";
  key += p.empty() ? std::string_view("index.html") : p;
  if (const auto* a = table.find(key)) return a;
  if (const auto* a = table.find(key + ".html")) return a;
  if (const auto* a = table.find(key + "/index.html")) return a;
  return table.find("/index.html");
}

}  // namespace lurafe::shell
