#include "shell/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/saturate.h"
#include "shell/shell_log.h"

extern char** environ;

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The document the window shows until the interface loads.
constexpr std::string_view kBlankPage = "data:text/html,%3Ctitle%3ELurafe%3C/title%3E";

// Where a hidden window waits for show().
constexpr int kOffScreen = -20000;

std::string escape_for_log(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Moves a descriptor above the range the child's fds 3 and 4 use.
int lift_fd(int fd) {
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return lifted;
}

WindowMode mode_of(std::string_view state) {
  if (state == "minimized") return WindowMode::Minimized;
  if (state == "maximized") return WindowMode::Maximized;
  if (state == "fullscreen") return WindowMode::Fullscreen;
  return WindowMode::Normal;
}

}  // namespace

std::vector<std::string> browser_arguments(const BrowserOptions& options, const WindowConfig& window, bool as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-features=Translate,MediaRouter",
      "--password-store=basic",
      fmt::format("--window-size={},{}", window.width, window.height),
      // The canvas draws with WebGPU, which Chromium keeps behind these two.
      "--enable-unsafe-webgpu",
  };
  // Chromium keeps only the last --enable-features, so ours and any passed in go out as one.
  std::string features = "Vulkan";
  if (!window.visible) args.push_back(fmt::format("--window-position={},{}", kOffScreen, kOffScreen));
  if (options.headless) args.push_back("--headless=new");
  // The sandbox cannot run as root; then, and only then, it is switched off.
  if (as_root) args.push_back("--no-sandbox");
  for (const auto& a : options.extra_args) {
    constexpr std::string_view kFeatures = "--enable-features=";
    if (std::string_view(a).starts_with(kFeatures)) {
      std::string_view more = std::string_view(a).substr(kFeatures.size());
      if (!more.empty()) features += "," + std::string(more);
    } else {
      args.push_back(a);
    }
  }
  args.push_back("--enable-features=" + features);
  // Without a GPU the presented canvas needs the software Vulkan device, and GL through it too
  // (with fewer flags the first present loses the device, or the canvas stays blank).
  if (options.software_gpu) {
    args.push_back("--use-vulkan=swiftshader");
    args.push_back("--use-gl=angle");
    args.push_back("--use-angle=swiftshader");
  }
  // Headless browsers have no app windows; there the first tab is the window.
  // (An app window on about:blank is not honoured; a blank data document is.)
  args.push_back(options.headless ? std::string("about:blank") : std::string("--app=") + std::string(kBlankPage));
  return args;
}

bool software_gpu_needed(const char* forced, const fs::path& dri) {
  if (forced != nullptr && std::string_view(forced) == "1") return true;
  std::error_code ec;
  for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool navigation_allowed(std::string_view url, std::string_view origin) {
  if (url == "about:blank" || url == kBlankPage) return true;
  if (!url.starts_with(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  // "http://127.0.0.1:80" must not admit "http://127.0.0.1:8000" or "...:80@evil".
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Result<std::unique_ptr<BrowserWindow>, Error> BrowserWindow::launch(const BrowserOptions& options,
                                                                    const WindowConfig& window,
                                                                    std::function<void()> on_closed) {
  std::unique_ptr<BrowserWindow> w(new BrowserWindow());
  w->label_ = window.label;
  w->origin_ = options.origin;
  w->on_closed_ = std::move(on_closed);
  w->visible_ = window.visible;
  w->min_width_ = window.min_width;
  w->min_height_ = window.min_height;
  LURAFE_TRY(w->start(options, window));
  return w;
}

Result<void, Error> BrowserWindow::start(const BrowserOptions& options, const WindowConfig& window) {
  std::error_code ec;
  fs::create_directories(options.profile_dir, ec);
  if (ec) return unexpected(Error(fmt::format("could not create the browser profile folder {}: {}",
                                              options.profile_dir.string(), ec.message())));
  fs::permissions(options.profile_dir, fs::perms::owner_all, ec);

  int to_browser[2], from_browser[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) return unexpected(os_error("could not create the browser pipe", errno));
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    return unexpected(os_error("could not create the browser pipe", errno));
  }
  for (int* fd : {&to_browser[0], &to_browser[1], &from_browser[0], &from_browser[1]}) *fd = lift_fd(*fd);

  bool as_root = geteuid() == 0;
  auto args = browser_arguments(options, window, as_root);
  if (as_root) log::warn(kShellLogTarget, "running as root: the browser's sandbox is switched off");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.executable.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_browser[0], 3);
  posix_spawn_file_actions_adddup2(&fa, from_browser[1], 4);
  std::string log = options.log_file.empty() ? std::string("/dev/null") : options.log_file.string();
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Nothing else of ours (the server's sockets among them) reaches the browser.
  posix_spawn_file_actions_addclosefrom_np(&fa, 5);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  int rc = posix_spawn(&pid_, options.executable.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  if (rc != 0) {
    ::close(to_browser[1]);
    ::close(from_browser[0]);
    pid_ = -1;
    return unexpected(os_error(fmt::format("could not start {}", options.executable), rc));
  }
  pipe_ = std::make_unique<DevToolsPipe>(
      to_browser[1], from_browser[0],
      [this](const std::string& m, const json& p, const std::string& s) { on_event(m, p, s); },
      [this] { closed_once(); });

  auto fail = [](std::string what, Error e) { return unexpected(Error(std::move(what), std::move(e))); };
  if (auto r = pipe_->call("Browser.getVersion", json::object(), {}, std::chrono::seconds(60)); !r)
    return fail("the browser did not start", std::move(r).error());

  // The cookie first: the page's first request already carries it.
  json cookie = {{"name", options.cookie_name}, {"value", options.cookie_value}, {"url", origin_ + "/"},
                 {"path", "/"}, {"httpOnly", true}, {"sameSite", "Strict"}};
  if (auto r = pipe_->call("Storage.setCookies", {{"cookies", json::array({cookie})}}); !r)
    return fail("could not give the browser its session", std::move(r).error());
  (void)pipe_->call("Browser.setDownloadBehavior", {{"behavior", "deny"}});

  // The app window's page.
  for (int attempt = 0; attempt < 200 && target_id_.empty(); ++attempt) {
    auto targets = pipe_->call("Target.getTargets");
    if (!targets) return fail("could not find the browser window", std::move(targets).error());
    // The app window shows about:blank; any other page (a new-tab page) is not ours.
    for (const auto& t : (*targets)["targetInfos"])
      if (t.value("type", "") == "page" && target_id_.empty() &&
          (t.value("url", "") == "about:blank" || t.value("url", "") == kBlankPage)) {
        std::lock_guard lock(mu_);  // the pipe's reader reads it
        target_id_ = t.value("targetId", "");
      }
    if (target_id_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (target_id_.empty()) return unexpected(Error("the browser opened no window"));
  (void)pipe_->call("Target.setDiscoverTargets", {{"discover", true}});
  auto attached = pipe_->call("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}});
  if (!attached) return fail("could not attach to the browser window", std::move(attached).error());
  {
    std::lock_guard lock(mu_);
    session_ = (*attached).value("sessionId", "");
  }

  json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  if (auto r = pipe_->call("Fetch.enable", {{"patterns", patterns}}, session_); !r)
    return fail("could not guard the window's navigation", std::move(r).error());
  if (auto r = pipe_->call("Target.setAutoAttach",
                           {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session_);
      !r)
    return fail("could not guard the window's popups", std::move(r).error());

  if (auto win = pipe_->call("Browser.getWindowForTarget", {{"targetId", target_id_}})) {
    window_id_ = (*win).value("windowId", 0);
  }
  if (min_width_ > 0 || min_height_ > 0) {
    // The page's resizes arrive as Page.frameResized.
    if (auto r = pipe_->call("Page.enable", json::object(), session_); !r)
      return fail("could not follow the window's size", std::move(r).error());
    minimum_thread_ = std::thread([this] { keep_minimum(); });
  }
  // Where the window goes when shown: centred on the screen, or where it is now.
  WindowBounds b{0, 0, window.width, window.height};
  if (auto screen = evaluate("[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight, "
                             "window.devicePixelRatio || 1]");
      screen && screen->is_array() && screen->size() == 5) {
    scale_ = (*screen)[4].get<double>();
    auto sw = (*screen)[2].get<double>(), sh = (*screen)[3].get<double>();
    if (window.center) {
      b.x = saturating_cast<std::int32_t>((*screen)[0].get<double>() + std::max(0.0, (sw - window.width) / 2));
      b.y = saturating_cast<std::int32_t>((*screen)[1].get<double>() + std::max(0.0, (sh - window.height) / 2));
    }
  }
  {
    std::lock_guard lock(mu_);
    shown_bounds_ = b;
    last_bounds_ = b;
  }
  if (window.visible && window.center) (void)set_bounds(b);

  std::string url = window.url;
  if (!url.starts_with("/")) url = "/" + url;
  if (auto r = pipe_->call("Page.navigate", {{"url", origin_ + url}}, session_); !r)
    return fail("could not open the interface", std::move(r).error());
  return {};
}

BrowserWindow::~BrowserWindow() {
  stop_keeping_minimum();
  if (pid_ > 0) {
    if (pipe_ && !pipe_->closed()) pipe_->send("Browser.close");
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
      reaped = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (!reaped) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 50 && !reaped; ++i) {
        reaped = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  gone_ = true;
  // The reader hands events to on_event(), which sends through pipe_: it ends before pipe_ changes.
  if (pipe_) pipe_->stop();
  pipe_.reset();
}

void BrowserWindow::closed_once() {
  gone_ = true;
  std::call_once(closed_flag_, [this] {
    if (on_closed_) on_closed_();
  });
}

void BrowserWindow::on_event(const std::string& method, const json& params, const std::string& session) {
  // Set by start() while events already arrive.
  std::string target_id, own_session;
  {
    std::lock_guard lock(mu_);
    target_id = target_id_;
    own_session = session_;
  }
  if (method == "Fetch.requestPaused") {
    std::string id = params.value("requestId", "");
    std::string url = params.contains("request") ? params["request"].value("url", "") : "";
    if (navigation_allowed(url, origin_)) {
      pipe_->send("Fetch.continueRequest", {{"requestId", id}}, session);
    } else {
      refusals_.fetch_add(1);
      log::warn(kShellLogTarget, "refused a navigation away from the interface", {{"url", escape_for_log(url)}});
      pipe_->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session);
    }
  } else if (method == "Target.attachedToTarget") {
    // Only what our page opens (auto-attached under its session); our own attach arrives here too.
    if (session.empty() || session != own_session) return;
    const auto& info = params.value("targetInfo", json::object());
    std::string sid = params.value("sessionId", "");
    if (info.value("type", "") == "page") {
      refusals_.fetch_add(1);
      log::warn(kShellLogTarget, "refused a popup window", {{"url", escape_for_log(info.value("url", ""))}});
      pipe_->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
    } else {
      pipe_->send("Runtime.runIfWaitingForDebugger", json::object(), sid);
    }
  } else if (method == "Target.targetCreated") {
    const auto& info = params.value("targetInfo", json::object());
    std::string id = info.value("targetId", "");
    if (info.value("type", "") == "page" && !target_id.empty() && id != target_id && !own_session.empty()) {
      refusals_.fetch_add(1);
      log::warn(kShellLogTarget, "refused a new browser window", {{"url", escape_for_log(info.value("url", ""))}});
      pipe_->send("Target.closeTarget", {{"targetId", id}});
    }
  } else if (method == "Page.frameResized") {
    if (session != own_session) return;
    {
      std::lock_guard lock(minimum_mu_);
      resized_ = true;
    }
    minimum_cv_.notify_one();
  } else if (method == "Target.targetDestroyed") {
    if (!target_id.empty() && params.value("targetId", "") == target_id) {
      pipe_->send("Browser.close");
      closed_once();
    }
  }
}

void BrowserWindow::keep_minimum() {
  for (;;) {
    {
      std::unique_lock lock(minimum_mu_);
      // A page that is not drawing reports a resize only once it draws again: the size is also
      // looked at now and then.
      minimum_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return resized_ || stop_minimum_; });
      if (stop_minimum_) return;
      resized_ = false;
    }
    if (gone_) return;
    auto r = window_bounds();
    // Maximized, minimized and full-screen windows have the screen's size, not the reader's.
    if (!r || r->value("windowState", "normal") != "normal") continue;
    const double width = r->value("width", 0.0), height = r->value("height", 0.0);
    if (width >= min_width_ && height >= min_height_) continue;
    json bounds = {{"width", std::max(saturating_cast<int>(width), static_cast<int>(min_width_))},
                   {"height", std::max(saturating_cast<int>(height), static_cast<int>(min_height_))}};
    log::debug(kShellLogTarget, "window smaller than its minimum, enlarged",
               {{"width", std::to_string(bounds["width"].get<int>())}, {"height", std::to_string(bounds["height"].get<int>())}});
    (void)pipe_->call("Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", bounds}});
  }
}

void BrowserWindow::stop_keeping_minimum() {
  if (!minimum_thread_.joinable()) return;
  {
    std::lock_guard lock(minimum_mu_);
    stop_minimum_ = true;
  }
  minimum_cv_.notify_one();
  minimum_thread_.join();
}

Result<nlohmann::json, Error> BrowserWindow::evaluate(const std::string& expression, bool await_promise) {
  auto r = pipe_->call("Runtime.evaluate",
                       {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", await_promise}, {"userGesture", true}}, session_);
  if (!r) return unexpected(std::move(r).error());
  if (r->contains("exceptionDetails")) return unexpected(Error("the page's script failed"));
  return (*r)["result"].value("value", json());
}

Result<nlohmann::json, Error> BrowserWindow::window_bounds() {
  if (gone_) return unexpected(Error("the window is closed"));
  auto r = pipe_->call("Browser.getWindowBounds", {{"windowId", window_id_}});
  if (!r) return unexpected(std::move(r).error());
  return (*r)["bounds"];
}

Result<void, Error> BrowserWindow::set_state(std::string_view state) {
  if (gone_) return unexpected(Error("the window is closed"));
  auto r = pipe_->call("Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", {{"windowState", state}}}});
  if (!r) return unexpected(std::move(r).error());
  std::lock_guard lock(mu_);
  last_mode_ = mode_of(state);
  return {};
}

Result<void, Error> BrowserWindow::show() {
  bool was_visible;
  WindowBounds target;
  {
    std::lock_guard lock(mu_);
    was_visible = visible_;
    target = shown_bounds_;
  }
  if (!was_visible) {
    LURAFE_TRY(set_bounds(target));
    std::lock_guard lock(mu_);
    visible_ = true;
  }
  auto m = mode();
  if (m && *m == WindowMode::Minimized) LURAFE_TRY(set_state("normal"));
  return {};
}

Result<void, Error> BrowserWindow::hide() {
  auto b = bounds();
  if (!b) return unexpected(std::move(b).error());
  WindowBounds away = *b;
  away.x = away.y = kOffScreen;
  {
    std::lock_guard lock(mu_);
    shown_bounds_ = *b;
  }
  LURAFE_TRY(set_bounds(away));
  std::lock_guard lock(mu_);
  visible_ = false;
  last_bounds_ = *b;
  return {};
}

Result<void, Error> BrowserWindow::focus() {
  if (gone_) return unexpected(Error("the window is closed"));
  auto r = pipe_->call("Target.activateTarget", {{"targetId", target_id_}});
  if (!r) return unexpected(std::move(r).error());
  (void)pipe_->call("Page.bringToFront", json::object(), session_);
  return {};
}

Result<void, Error> BrowserWindow::minimize() { return set_state("minimized"); }
Result<void, Error> BrowserWindow::maximize() { return set_state("maximized"); }
Result<void, Error> BrowserWindow::unminimize() {
  auto m = mode();
  if (m && *m != WindowMode::Minimized) return {};
  return set_state("normal");
}
Result<void, Error> BrowserWindow::unmaximize() {
  auto m = mode();
  if (m && *m != WindowMode::Maximized) return {};
  return set_state("normal");
}
Result<void, Error> BrowserWindow::set_fullscreen(bool on) { return set_state(on ? "fullscreen" : "normal"); }

Result<void, Error> BrowserWindow::set_bounds(const WindowBounds& b) {
  if (gone_) return unexpected(Error("the window is closed"));
  auto m = mode();
  if (m && *m != WindowMode::Normal) LURAFE_TRY(set_state("normal"));
  // The browser counts in device-independent pixels; ours are physical. Never below the minimum.
  auto dip = [&](double v) { return saturating_cast<int>(v / (scale_ > 0 ? scale_ : 1.0)); };
  json bounds = {{"left", dip(b.x)},
                 {"top", dip(b.y)},
                 {"width", std::max(dip(b.width), static_cast<int>(min_width_))},
                 {"height", std::max(dip(b.height), static_cast<int>(min_height_))}};
  auto r = pipe_->call("Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", bounds}});
  if (!r) return unexpected(std::move(r).error());
  std::lock_guard lock(mu_);
  if (b.x != kOffScreen) last_bounds_ = b;
  return {};
}

Result<WindowBounds, Error> BrowserWindow::bounds() {
  auto r = window_bounds();
  std::lock_guard lock(mu_);
  if (!r) {
    if (gone_) return last_bounds_;  // the last state the window had
    return unexpected(std::move(r).error());
  }
  auto px = [&](double v) { return v * (scale_ > 0 ? scale_ : 1.0); };
  // The browser's numbers, scaled by a ratio the page reports: saturated, never an overflowing cast.
  WindowBounds b{saturating_cast<std::int32_t>(px(r->value("left", 0.0))),
                 saturating_cast<std::int32_t>(px(r->value("top", 0.0))),
                 saturating_cast<std::uint32_t>(px(r->value("width", 0.0))),
                 saturating_cast<std::uint32_t>(px(r->value("height", 0.0)))};
  last_mode_ = mode_of(r->value("windowState", "normal"));
  // Off screen means hidden: report where it will be shown.
  if (!visible_) return shown_bounds_;
  if (last_mode_ == WindowMode::Normal) last_bounds_ = b;
  return b;
}

Result<WindowMode, Error> BrowserWindow::mode() {
  auto r = window_bounds();
  std::lock_guard lock(mu_);
  if (!r) {
    if (gone_) return last_mode_;
    return unexpected(std::move(r).error());
  }
  last_mode_ = mode_of(r->value("windowState", "normal"));
  return last_mode_;
}

Result<bool, Error> BrowserWindow::is_visible() {
  std::lock_guard lock(mu_);
  return visible_ && !gone_;
}

Result<bool, Error> BrowserWindow::is_focused() {
  auto r = evaluate("document.hasFocus()");
  if (!r) return unexpected(std::move(r).error());
  return r->is_boolean() && r->get<bool>();
}

Result<double, Error> BrowserWindow::scale_factor() { return scale_; }

Result<void, Error> BrowserWindow::close() {
  if (gone_) return {};
  pipe_->send("Browser.close");
  return {};
}

}  // namespace lurafe::shell
