/*
 * Implements the one shared window helper and FakeWindow, an in-memory window for tests. Each
 * FakeWindow operation takes the mutex, logs its name through record, returns an injected failure
 * if one matches, and only then changes the state. Queries read the state without logging and
 * never fail.
 */
#include "shell/window.h"

#include <algorithm>

namespace lurafe::shell {

// Reads the mode first: only Maximized leads to unmaximize, while Normal, Minimized and Fullscreen
// all lead to maximize. A failing mode() is passed on and nothing is changed.
Result<void, Error> Window::toggle_maximize() {
  auto m = mode();
  if (!m) return unexpected(std::move(m).error());
  return *m == WindowMode::Maximized ? unmaximize() : maximize();
}

FakeWindow::FakeWindow(std::string label, WindowBounds bounds) : label_(std::move(label)), bounds_(bounds) {}

// The name is logged before the failure check, so a failed call still shows in operations(). When
// several failures are registered for one name, the first one wins.
Result<void, Error> FakeWindow::record(const char* op) {
  ops_.emplace_back(op);
  for (const auto& [name, message] : failures_)
    if (name == op) return unexpected(Error(message));
  return {};
}

// LURAFE_TRY returns on an injected failure before body runs, so a failed operation leaves the
// window state untouched.
#define LURAFE_FAKE_OP(op, body)        \
  Result<void, Error> FakeWindow::op() { \
    std::lock_guard lock(mu_);           \
    LURAFE_TRY(record(#op));             \
    body;                                \
    return {};                           \
  }

LURAFE_FAKE_OP(show, visible_ = true)
LURAFE_FAKE_OP(hide, visible_ = false)
LURAFE_FAKE_OP(focus, focused_ = true)
LURAFE_FAKE_OP(minimize, mode_ = WindowMode::Minimized)
LURAFE_FAKE_OP(unminimize, if (mode_ == WindowMode::Minimized) mode_ = WindowMode::Normal)
LURAFE_FAKE_OP(maximize, mode_ = WindowMode::Maximized)
LURAFE_FAKE_OP(unmaximize, if (mode_ == WindowMode::Maximized) mode_ = WindowMode::Normal)
LURAFE_FAKE_OP(close, closed_ = true; visible_ = false)
#undef LURAFE_FAKE_OP

Result<void, Error> FakeWindow::set_fullscreen(bool on) {
  std::lock_guard lock(mu_);
  LURAFE_TRY(record("set_fullscreen"));
  mode_ = on ? WindowMode::Fullscreen : WindowMode::Normal;
  return {};
}

Result<void, Error> FakeWindow::set_bounds(const WindowBounds& bounds) {
  std::lock_guard lock(mu_);
  LURAFE_TRY(record("set_bounds"));
  bounds_ = bounds;
  return {};
}

Result<WindowBounds, Error> FakeWindow::bounds() {
  std::lock_guard lock(mu_);
  return bounds_;
}
Result<WindowMode, Error> FakeWindow::mode() {
  std::lock_guard lock(mu_);
  return mode_;
}
Result<bool, Error> FakeWindow::is_visible() {
  std::lock_guard lock(mu_);
  return visible_;
}
Result<bool, Error> FakeWindow::is_focused() {
  std::lock_guard lock(mu_);
  return focused_;
}

std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(mu_);
  return ops_;
}

void FakeWindow::fail(std::string operation, std::string message) {
  std::lock_guard lock(mu_);
  failures_.emplace_back(std::move(operation), std::move(message));
}

bool FakeWindow::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace lurafe::shell
