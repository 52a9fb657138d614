// The application shell: serves the embedded interface and the call protocol on loopback, opens the
// window (a browser app window, or nothing in automation mode), runs the plugins and the setup hook, and
// runs until the last window closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shell/ipc.h"
#include "shell/window.h"

namespace lurafe::shell {

class Shell;

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed addresses (https)
  std::string pubkey;                  // minisign public key file, Base64 as one text
};

struct ShellConfig {
  std::string identifier = "net.lurafe.desktop";
  std::string product_name = "Lurafe";
  std::string version = "1.0.21";
  // The translation service's host as configured, which the interface names to the reader.
  std::string service_host;
  std::vector<WindowConfig> windows;
  const AssetTable* assets = nullptr;
  UpdaterConfig updater;
};

// A plugin of the shell. Plugins are set up in registration order, before the setup hook.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // May end the start early through Shell::exit (the single-instance plugin does on a second launch).
  virtual Result<void, Error> setup(Shell& shell) {
    (void)shell;
    return {};
  }
  virtual void on_window_created(Shell& shell, Window& window) {
    (void)shell;
    (void)window;
  }
  virtual void on_exit(Shell& shell) { (void)shell; }
  // The page-callable module of this plugin, if any ("plugin:<module>|...").
  virtual std::shared_ptr<PluginModule> module() { return nullptr; }
};

// How the window is shown: Debian's Chromium in app mode, or (LURAFE_AUTOMATION=1) no browser and a
// one-time loopback address on stdout for a browser of the reader's or the tests' choice.
enum class LaunchMode : std::uint8_t { Browser, Automation };
LaunchMode launch_mode_from_environment();

class Shell {
 public:
  virtual ~Shell() = default;
  virtual const ShellConfig& config() const = 0;
  virtual IpcRouter& router() = 0;
  virtual std::shared_ptr<ChannelHub> channels() = 0;
  // Creates a window from its entry; it stays hidden until show() when the entry says not visible.
  virtual Result<Window*, Error> create_window(const WindowConfig& config) = 0;
  virtual Window* find_window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  // Ends the shell: exit hooks run, then run() returns `code`. Callable from any thread.
  virtual void exit(int code) = 0;
  // Runs `task` on the shell's main thread.
  virtual void post_main(std::function<void()> task) = 0;
  // The loopback origin the interface is served from ("http://127.0.0.1:<port>").
  virtual std::string origin() const = 0;
  virtual LaunchMode launch_mode() const = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // The application's command handler and the access check of module calls; both must outlive run().
  Builder& invoke_handler(IpcHandler* handler);
  Builder& access_check(const AccessCheck* check);
  Builder& setup(std::function<Result<void, Error>(Shell&)> hook);
  Builder& on_exit(std::function<void(Shell&)> hook);
  Builder& launch_mode(LaunchMode mode);

  // Starts the shell, runs the plugins' setup and the setup hook on the calling thread, then runs the
  // main loop there until the shell exits. Returns the exit code, or the error that stopped the start.
  Result<int, Error> run(ShellConfig config);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lurafe::shell
