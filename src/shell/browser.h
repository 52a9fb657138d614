// The application window: Debian's Chromium in app mode with a private profile, driven over its DevTools
// pipe. The session cookie is set over the pipe before the first navigation, so it never appears on a
// command line; navigation away from our origin, popups and downloads are refused.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shell/devtools.h"
#include "shell/window.h"

namespace lurafe::shell {

struct BrowserOptions {
  std::string executable = "/usr/bin/chromium";
  std::filesystem::path profile_dir;
  // Where the browser's own output goes (empty: discarded).
  std::filesystem::path log_file;
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string cookie_name;
  std::string cookie_value;
  bool headless = false;
  // WebGPU through the software Vulkan and GL devices (no render node, or asked for).
  bool software_gpu = false;
  std::vector<std::string> extra_args;
};

// True when the page's WebGPU must run on the software devices: `forced` is LURAFE_SOFTWARE_GPU's value
// (null when unset; "1" forces), `dri` the folder whose renderD* nodes are the machine's GPUs.
bool software_gpu_needed(const char* forced, const std::filesystem::path& dri = "/dev/dri");

// The browser's command line, without the executable. Public for tests.
std::vector<std::string> browser_arguments(const BrowserOptions& options, const WindowConfig& window, bool as_root);

// True when a document at `url` may be shown in our window.
bool navigation_allowed(std::string_view url, std::string_view origin);

class BrowserWindow final : public Window {
 public:
  // Starts the browser, sets the cookie, opens `window.url` of our origin. The window is placed off
  // screen until show() when the entry says it starts hidden. `on_closed` runs once when the window or
  // the browser is gone.
  static Result<std::unique_ptr<BrowserWindow>, Error> launch(const BrowserOptions& options,
                                                              const WindowConfig& window,
                                                              std::function<void()> on_closed);
  ~BrowserWindow() override;

  const std::string& label() const override { return label_; }
  Result<void, Error> show() override;
  Result<void, Error> hide() override;
  Result<void, Error> focus() override;
  Result<void, Error> minimize() override;
  Result<void, Error> unminimize() override;
  Result<void, Error> maximize() override;
  Result<void, Error> unmaximize() override;
  Result<void, Error> set_fullscreen(bool on) override;
  Result<void, Error> set_bounds(const WindowBounds& bounds) override;
  Result<WindowBounds, Error> bounds() override;
  Result<WindowMode, Error> mode() override;
  Result<bool, Error> is_visible() override;
  Result<bool, Error> is_focused() override;
  Result<double, Error> scale_factor() override;
  Result<void, Error> close() override;

  pid_t pid() const { return pid_; }
  DevToolsPipe& pipe() { return *pipe_; }
  const std::string& page_session() const { return session_; }
  // Evaluates a script in the page and returns its JSON value.
  Result<nlohmann::json, Error> evaluate(const std::string& expression, bool await_promise = false);
  // Navigations and popups refused so far (for tests and diagnostics).
  int refusals() const { return refusals_.load(); }

 private:
  BrowserWindow() = default;
  Result<void, Error> start(const BrowserOptions& options, const WindowConfig& window);
  void on_event(const std::string& method, const nlohmann::json& params, const std::string& session);
  void closed_once();
  Result<void, Error> set_state(std::string_view state);
  Result<nlohmann::json, Error> window_bounds();
  // The configured minimum size: after every resize of the page (and once a second, since an idle
  // page reports its resize late) the window is read back and, when smaller, set to at least the
  // minimum. Runs on a thread of its own (the pipe's reader cannot wait for answers).
  void keep_minimum();
  void stop_keeping_minimum();

  std::string label_;
  std::string origin_;
  pid_t pid_ = -1;
  std::unique_ptr<DevToolsPipe> pipe_;
  std::string target_id_;
  std::string session_;
  int window_id_ = 0;
  double scale_ = 1.0;
  std::function<void()> on_closed_;
  std::once_flag closed_flag_;
  std::atomic<bool> gone_{false};
  std::atomic<int> refusals_{0};
  std::mutex mu_;
  bool visible_ = false;
  WindowBounds shown_bounds_{};   // where show() puts a hidden window
  WindowBounds last_bounds_{};    // last known, answered once the browser is gone
  WindowMode last_mode_ = WindowMode::Normal;

  std::uint32_t min_width_ = 0;   // device-independent pixels
  std::uint32_t min_height_ = 0;
  std::mutex minimum_mu_;
  std::condition_variable minimum_cv_;
  bool resized_ = false;
  bool stop_minimum_ = false;
  std::thread minimum_thread_;
};

}  // namespace lurafe::shell
