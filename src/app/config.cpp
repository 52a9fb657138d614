#include "app/config.h"

#include "cloud/gateway.h"

namespace lurafe::app {

namespace {

// The release process replaces the feed address and the key with its own; packages are only
// accepted when their signature verifies against this key.
constexpr std::string_view kUpdateFeed = "https://download.lurafe.invalid/latest.json";
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTcwOTcyQ0Y2MTM5Q0ZGMQpSV1R4enpsaHozSUpweGdsblhPbkowK2FaUHpo"
    "TlI4bTErYWJBcXZqSVU1cWhYeWx2NEEzdE8zMAo=";

}  // namespace

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.title = "Lurafe";
  w.width = 1280;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  // Created hidden; the setup hook shows and focuses it.
  w.visible = false;
  // The browser's app window cannot be frameless, so the window keeps the system frame and the page
  // leaves out its own title bar.
  w.decorations = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.focus = true;
  w.drag_drop_enabled = true;
  return w;
}

shell::ShellConfig application_config(const shell::AssetTable* assets) {
  shell::ShellConfig config;
  config.identifier = std::string(kIdentifier);
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.service_host = cloud::configured_service_host();
  config.windows.push_back(main_window_config());
  config.assets = assets;
  config.updater.endpoints = {std::string(kUpdateFeed)};
  config.updater.pubkey = std::string(kUpdatePublicKey);
  return config;
}

}  // namespace lurafe::app
