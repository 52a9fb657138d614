#include "app/capabilities.h"

#include <algorithm>

#include <fmt/format.h>

namespace lurafe::app {

namespace {

// Only what the interface calls: the title bar's window operations (minimize, maximize or restore,
// close, dragging and edge resizing) with the maximized and frame state, the window events, the version
// and the service's host, the opener, restarting after an update, and checking for and installing
// updates. Sorted by key.
constexpr AllowedCommand kAllowed[] = {
    {"plugin:app|service_host", {}},
    {"plugin:app|version", {}},
    {"plugin:event|listen", {}},
    {"plugin:event|unlisten", {}},
    {"plugin:opener|open_url", {}},
    {"plugin:opener|reveal_item_in_dir", {}},
    {"plugin:process|restart", {}},
    {"plugin:updater|check", {}},
    {"plugin:updater|download_and_install", {}},
    {"plugin:window|close", {}},
    {"plugin:window|internal_toggle_maximize", {}},
    {"plugin:window|is_decorated", {}},
    {"plugin:window|is_maximized", {}},
    {"plugin:window|maximize", {}},
    {"plugin:window|minimize", {}},
    {"plugin:window|start_dragging", {}},
    {"plugin:window|start_resize_dragging", {}},
    {"plugin:window|toggle_maximize", {}},
};

// Only web addresses: mail and telephone links have no handler worth trusting on a desktop here.
constexpr std::string_view kOpenerScope[] = {"http://*", "https://*"};

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessList::AccessList() : allowed_(kAllowed) {
  static_assert(std::size(kAllowed) > 0);
}

std::span<const std::string_view> AccessList::opener_scope() const { return kOpenerScope; }

std::optional<std::string> AccessList::refuse(const shell::IpcRequest& request) const {
  const std::string_view key = request.command;
  if (!key.starts_with("plugin:")) return std::nullopt;
  auto it = std::lower_bound(allowed_.begin(), allowed_.end(), key,
                             [](const AllowedCommand& c, std::string_view k) { return c.key < k; });
  if (it != allowed_.end() && it->key == key && it->grant.local && glob_match(it->grant.windows, request.window))
    return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", key);
}

}  // namespace lurafe::app
