// The command dispatcher: recognises the interface's command names exactly and runs each call as its
// own detached task on the shell's runtime; `report_timing` is answered in place. Names whose body is
// not part of this build are refused like unknown names.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.h"
#include "shell/ipc.h"
#include "wire/catalogue.h"

namespace lurafe::app {

// The bodies of the commands, by catalogue position. Each command family fills in its own.
class CommandTable {
 public:
  // Panics when `name` is not a command of the catalogue (a programming error).
  void set(std::string_view name, CommandBody body);
  CommandBody body(std::size_t index) const { return bodies_[index]; }
  std::size_t size() const;

 private:
  std::array<CommandBody, wire::kCommandCount> bodies_{};
};

// Every family's bodies that are built; adding a family is one line in dispatcher.cpp.
CommandTable command_bodies();

// Where timing reports from the page go (target "ui", message "timing").
using TimingSink = std::function<void(std::string_view label, std::string_view detail)>;
void log_ui_timing(std::string_view label, std::string_view detail);


class Dispatcher final : public shell::IpcHandler {
 public:
  Dispatcher(AppHandle& app, CommandTable table, TimingSink timing = log_ui_timing)
      : app_(app), table_(table), timing_(std::move(timing)) {}

  // Position of the command, by exact comparison of length and bytes; never allocates.
  static std::optional<std::size_t> match(std::string_view name) noexcept { return wire::find_command(name); }

  // False when the name is none of the built commands: the call is dropped unanswered and the shell
  // answers "Command <name> not found". Never waits.
  bool handle(shell::IpcRequest request, shell::Responder responder) override;

 private:
  AppHandle& app_;
  CommandTable table_;
  TimingSink timing_;
};

}  // namespace lurafe::app
