// The whole shell: plugins in order, the setup hook, second launches, close detection and the exit hooks.
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/plugins.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary root, and the XDG config, data and runtime variables point into
// it, so window state, browser data and the instance socket stay apart from the user's real
// folders and from other tests.
class ShellEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/lurafe-shell-run-XXXXXX";
    root_ = mkdtemp(t);
    for (const char* d : {"config", "data", "run"}) fs::create_directories(root_ / d);
    // The runtime folder is made owner-only, the mode XDG runtime folders are expected to have.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The window starts hidden (visible = false), so it appears only when the setup hook shows it.
  static ShellConfig config() {
    ShellConfig c;
    WindowConfig w;
    w.label = "main";
    w.title = "Lurafe";
    w.width = 1280;
    w.height = 800;
    w.visible = false;
    w.center = true;
    c.windows.push_back(w);
    return c;
  }

  // The application's setup: window "main" created, shown and focused.
  static Result<void, Error> open_main(Shell& shell) {
    auto w = shell.create_window(shell.config().windows.front());
    if (!w) return unexpected(Error("failed to create the main window", std::move(w).error()));
    if (auto r = (*w)->show(); !r) return unexpected(Error("failed to show the main window", std::move(r).error()));
    if (auto r = (*w)->focus(); !r) return unexpected(Error("failed to focus the main window", std::move(r).error()));
    return {};
  }

  // Both launches in a test use the same plugin list in the same order, so the second launch
  // reaches the running one through the same single-instance plugin.
  static Builder builder() {
    Builder b;
    b.plugin(log_plugin())
        .plugin(single_instance_plugin())
        .plugin(window_state_plugin())
        .plugin(opener_plugin())
        .plugin(process_plugin())
        .plugin(updater_plugin());
    return b;
  }

  fs::path root_;
};

// The first launch runs on its own thread, and the test blocks until its setup hands over the
// Shell. A second launch must then end with 0 without running its own setup. The first window must
// have been restored and focused, and the bounds set before exit must reach the state file.
TEST_F(ShellEnv, SecondLaunchFocusesTheFirstAndExitsZero) {
  std::promise<Shell*> started;
  std::vector<std::string> order;
  auto b = builder();
  b.launch_mode(LaunchMode::Automation)
      .setup([&](Shell& s) -> Result<void, Error> {
        order.push_back("setup");
        LURAFE_TRY(open_main(s));
        started.set_value(&s);
        return {};
      })
      .on_exit([&](Shell&) { order.push_back("exit hook"); });
  // The setup hook fulfils `started` only after the window is open, so `get()` below returns a
  // Shell with "main" already created, shown and focused.
  auto first = std::async(std::launch::async, [&] { return b.run(config()); });
  Shell* shell = started.get_future().get();
  auto* window = dynamic_cast<FakeWindow*>(shell->find_window("main"));
  ASSERT_NE(window, nullptr);
  (void)window->minimize();

  bool second_setup = false;
  Builder second = builder();
  second.launch_mode(LaunchMode::Automation).setup([&](Shell&) -> Result<void, Error> {
    second_setup = true;
    return {};
  });
  auto code = second.run(config());
  ASSERT_TRUE(code.has_value()) << code.error().to_string();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(second_setup);  // nothing of the application starts in a second launch

  // The first instance answers the second launch before it runs its callback, so the last three
  // operations can arrive after `second.run` returns. This waits up to 200 × 10 ms = 2 s for all
  // six.
  for (int i = 0; i < 200 && window->operations().size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THAT(window->operations(),
              ::testing::ElementsAre("show", "focus", "minimize", "unminimize", "show", "focus"));

  // Moving and resizing just before exit checks that the exit path saves the last bounds: x 12, y
  // 34, width 1300, height 820, not maximized.
  ASSERT_TRUE(window->set_bounds({12, 34, 1300, 820}).has_value());
  // `exit(0)` ends the first run; `first.get()` then returns its exit code after the exit hook has
  // run.
  shell->exit(0);
  auto result = first.get();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(*result, 0);
  EXPECT_THAT(order, ::testing::ElementsAre("setup", "exit hook"));
  fs::path state = root_ / "config" / "net.lurafe.desktop" / ".window-state.json";
  // The jq filter prints the saved "main" entry as one compact array. If jq cannot run, `fgets`
  // reads nothing, `jq` stays empty and the comparison fails.
  FILE* p = popen(fmt::format("jq -c '.main | [.width, .height, .x, .y, .maximized]' '{}'", state.string()).c_str(), "r");
  char buf[256] = {};
  std::string jq = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  EXPECT_EQ(jq, "[1300,820,12,34,false]\n");
}

// The setup never creates a window, so `find_window("main")` is null and the hook fails. `run`
// must then return that error unchanged instead of an exit code.
TEST_F(ShellEnv, SetupErrorStopsTheStart) {
  auto b = builder();
  b.launch_mode(LaunchMode::Automation).setup([](Shell& s) -> Result<void, Error> {
    WindowConfig none;
    none.label = "other";
    if (s.find_window("main") == nullptr) return unexpected(Error("the main window's configuration is unavailable"));
    return {};
  });
  auto r = b.run(config());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "the main window's configuration is unavailable");
}

// Runs a real browser window headless, closes it as a reader would, and expects the run to end
// with 0 and leave the state file and the browser profile folder behind.
TEST_F(ShellEnv, ClosingTheBrowserWindowEndsWithZero) {
  // The test is skipped, not failed, on machines without chromium at this path.
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium";
  setenv("LURAFE_HEADLESS", "1", 1);
  std::promise<Shell*> started;
  auto b = builder();
  b.launch_mode(LaunchMode::Browser).setup([&](Shell& s) -> Result<void, Error> {
    LURAFE_TRY(open_main(s));
    started.set_value(&s);
    return {};
  });
  auto run = std::async(std::launch::async, [&] { return b.run(config()); });
  auto fut = started.get_future();
  // If no window appears within 60 s, `run.get()` waits for the run to finish and reports its
  // error, or "no window" if it ended without one.
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    unsetenv("LURAFE_HEADLESS");
    auto r = run.get();
    FAIL() << (r ? "no window" : r.error().to_string());
  }
  Shell* shell = fut.get();
  Window* w = shell->find_window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(*w->is_visible());
  ASSERT_TRUE(w->close().has_value());  // as the reader closing it
  // Closing the only window must end the run by itself within 30 s, with no call to `exit`.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto code = run.get();
  unsetenv("LURAFE_HEADLESS");
  ASSERT_TRUE(code.has_value()) << code.error().to_string();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(fs::exists(root_ / "config" / "net.lurafe.desktop" / ".window-state.json"));
  EXPECT_TRUE(fs::exists(root_ / "data" / "net.lurafe.desktop" / "browser"));
}

}  // namespace
}  // namespace lurafe::shell
