// The fixed description of the application the shell is started with: identity, the one window, the
// updater's feed and key, and the package information the page reads through the app module.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace lurafe::app {

inline constexpr std::string_view kIdentifier = "net.lurafe.desktop";
inline constexpr std::string_view kProductName = "Lurafe";
inline constexpr std::string_view kVersion = "1.0.21";
inline constexpr std::string_view kMainWindow = "main";

struct PackageInfo {
  std::string_view name = "Lurafe";
  std::string_view version = kVersion;
  std::string_view description = "Manga translation tools";
  std::string_view package_name = "lurafe";
};

// The configuration with the embedded interface's asset table.
shell::ShellConfig application_config(const shell::AssetTable* assets);

// The main window's entry of the configuration.
shell::WindowConfig main_window_config();

}  // namespace lurafe::app
