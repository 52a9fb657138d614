// The shell's plugins, registered by the application builder in its order: logging, single instance,
// window state, opener, process, updater.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/window_state.h"

namespace lurafe::shell {

// The logging plugin: the application's log library owns the files; the plugin keeps its place in the
// order and gives the page nothing to call.
std::unique_ptr<Plugin> log_plugin();
// A second launch hands over to the running instance and ends with code 0; the running instance runs
// `on_second_launch` on its main thread (by default: un-minimise, show and focus "main").
std::unique_ptr<Plugin> single_instance_plugin(std::function<void(Shell&)> on_second_launch = {});
std::unique_ptr<Plugin> window_state_plugin(std::uint32_t flags = kDefaultStateFlags,
                                            std::string file_name = ".window-state.json");
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> updater_plugin();

// The default second-launch handling: un-minimise, show and focus "main", each tried even when the one
// before failed.
void bring_main_window_forward(Shell& shell);

}  // namespace lurafe::shell
