// Which of the shell's module operations ("plugin:<module>|<command>") the page may call: one
// capability, granted to the window "main" for the page served from our own assets. The application's
// own commands are not governed by it; they go to the dispatcher.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/ipc.h"

namespace lurafe::app {

struct Grant {
  // The call comes from the page of our own assets (the transport admits no other origin).
  bool local = true;
  // Glob over window labels ('*' matches any run of characters).
  std::string_view windows = "main";
};

struct AllowedCommand {
  std::string_view key;
  Grant grant;
};

class AccessList final : public shell::AccessCheck {
 public:
  AccessList();
  // The allowed command keys, sorted.
  std::span<const AllowedCommand> allowed() const { return allowed_; }
  // Address patterns the opener may open ("https://*"); anything else is refused by the opener.
  std::span<const std::string_view> opener_scope() const;

  // Nothing for an application command or an admitted module call; otherwise
  // "Command <key> not allowed by ACL".
  std::optional<std::string> refuse(const shell::IpcRequest& request) const override;

 private:
  std::span<const AllowedCommand> allowed_;
};

// Glob match with '*' only (no other special characters).
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace lurafe::app
