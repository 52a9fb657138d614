// The application window as the shell's plugins and the setup hook use it. The real window is a browser
// app window driven over its DevTools pipe; tests use FakeWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

// A window entry of the application's configuration. Sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the embedded interface
  std::string title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool drag_drop_enabled = true;
};

// Outer position and size, physical pixels.
struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

enum class WindowMode : std::uint8_t { Normal, Minimized, Maximized, Fullscreen };

// Window operations block the caller until the browser answered (bounded by a timeout): call them from
// the main thread or the blocking pool, never from a runtime thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Result<void, Error> show() = 0;
  virtual Result<void, Error> hide() = 0;
  virtual Result<void, Error> focus() = 0;
  virtual Result<void, Error> minimize() = 0;
  virtual Result<void, Error> unminimize() = 0;
  virtual Result<void, Error> maximize() = 0;
  virtual Result<void, Error> unmaximize() = 0;
  virtual Result<void, Error> set_fullscreen(bool on) = 0;
  virtual Result<void, Error> set_bounds(const WindowBounds& bounds) = 0;
  virtual Result<WindowBounds, Error> bounds() = 0;
  virtual Result<WindowMode, Error> mode() = 0;
  virtual Result<bool, Error> is_visible() = 0;
  virtual Result<bool, Error> is_focused() = 0;
  virtual Result<double, Error> scale_factor() = 0;
  // Asks the window to close; the shell's loop ends when the last window is gone.
  virtual Result<void, Error> close() = 0;

  Result<void, Error> toggle_maximize();
};

// A window in memory: records operations, for tests of the plugins and the setup hook.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label, WindowBounds bounds = {100, 80, 1280, 800});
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
  Result<double, Error> scale_factor() override { return 1.0; }
  Result<void, Error> close() override;

  // Operation names in call order ("show", "focus", ...).
  std::vector<std::string> operations() const;
  // Makes the named operation fail with `message` from now on.
  void fail(std::string operation, std::string message);
  bool closed() const;

 private:
  Result<void, Error> record(const char* op);
  std::string label_;
  mutable std::mutex mu_;
  WindowBounds bounds_;
  WindowMode mode_ = WindowMode::Normal;
  bool visible_ = false;
  bool focused_ = false;
  bool closed_ = false;
  std::vector<std::string> ops_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace lurafe::shell
