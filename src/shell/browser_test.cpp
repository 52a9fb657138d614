// The real browser, headless, driven over its pipe against the real server.
#include "shell/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/server.h"

extern char** environ;

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kIndex =
    "<!DOCTYPE html><html><head><title>Lurafe</title></head><body><p id=hello>hello</p>"
    "<script>document.documentElement.dataset.theme='light'</script></body></html>";
const EmbeddedAsset kAssets[] = {{"/index.html", "", bytes_of(kIndex)}};

class Echo : public IpcHandler {
 public:
  bool handle(IpcRequest request, Responder responder) override {
    if (request.command != "echo") return false;
    responder.send(IpcReply::json(request.body));
    return true;
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The browser and every process it started.
std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree = {root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = read_file(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      pid_t pid = std::stoi(name);
      if (tree.count(ppid) && !tree.count(pid)) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  return tree;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium";
    router.set_handler(&echo);
    ServerOptions so;
    so.assets = &table;
    so.router = &router;
    server = *UiServer::start(so);
    profile = fs::temp_directory_path() / fmt::format("lurafe-browser-test-{}", getpid());
    BrowserOptions bo;
    bo.profile_dir = profile / "profile";
    bo.log_file = profile / "browser.log";
    bo.origin = server->origin();
    bo.cookie_name = std::string(kSessionCookie);
    bo.cookie_value = server->token();
    bo.headless = true;
    WindowConfig wc;
    wc.width = 1000;
    wc.height = 700;
    wc.visible = false;
    auto w = BrowserWindow::launch(bo, wc, [this] { closed.fetch_add(1); });
    ASSERT_TRUE(w.has_value()) << w.error().to_string();
    window = std::move(*w);
  }
  void TearDown() override {
    window.reset();
    if (server) server->stop();
    std::error_code ec;
    fs::remove_all(profile, ec);
  }

  // Polls a page expression until it gives `want`.
  bool eventually(const std::string& expr, const nlohmann::json& want) {
    for (int i = 0; i < 200; ++i) {
      auto r = window->evaluate(expr);
      if (r && *r == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  AssetTable table{kAssets};
  Echo echo;
  IpcRouter router;
  std::shared_ptr<UiServer> server;
  fs::path profile;
  std::unique_ptr<BrowserWindow> window;
  std::atomic<int> closed{0};
};

TEST_F(BrowserTest, PageLoadsWithTheCookieThatNeverShowsOnACommandLine) {
  ASSERT_TRUE(eventually("document.getElementById('hello') && document.title", "Lurafe"));
  // The inline script ran: the policy admits it by its hash.
  EXPECT_TRUE(eventually("document.documentElement.dataset.theme", "light"));
  auto answer = window->evaluate(
      "fetch('/ipc/echo', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{\"a\":1}'})"
      ".then(r => r.text())",
      true);
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_EQ(*answer, "{\"a\":1}");
  EXPECT_EQ(*window->evaluate("document.cookie"), "");  // HttpOnly

  auto tree = process_tree(window->pid());
  EXPECT_GT(tree.size(), 1u);
  for (pid_t pid : tree) {
    std::string cmdline = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
    EXPECT_EQ(cmdline.find(server->token()), std::string::npos) << "pid " << pid;
  }
}

TEST_F(BrowserTest, NavigationAwayAndPopupsAreRefused) {
  ASSERT_TRUE(eventually("document.title", "Lurafe"));
  std::string origin = server->origin();
  (void)window->evaluate("location.href = 'http://127.0.0.2:9/elsewhere'");
  (void)window->evaluate("window.open('" + origin + "/', '_blank')");
  for (int i = 0; i < 100 && window->refusals() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_GE(window->refusals(), 2);
  EXPECT_TRUE(eventually("location.origin", origin));
  // Only our window is left.
  int pages = 0;
  for (int i = 0; i < 40; ++i) {
    auto targets = window->pipe().call("Target.getTargets");
    ASSERT_TRUE(targets.has_value());
    pages = 0;
    for (const auto& t : (*targets)["targetInfos"]) pages += t.value("type", "") == "page";
    if (pages == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(pages, 1);
}

TEST_F(BrowserTest, WindowOperationsAndCloseDetection) {
  ASSERT_TRUE(eventually("document.title", "Lurafe"));
  EXPECT_FALSE(*window->is_visible());
  ASSERT_TRUE(window->show().has_value());
  EXPECT_TRUE(*window->is_visible());
  WindowBounds b{40, 30, 1100, 750};
  auto set = window->set_bounds(b);
  ASSERT_TRUE(set.has_value()) << set.error().to_string();
  auto got = window->bounds();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->width, 1100u);
  EXPECT_EQ(got->height, 750u);
  EXPECT_TRUE(window->focus().has_value());
  EXPECT_EQ(closed.load(), 0);
  ASSERT_TRUE(window->close().has_value());
  for (int i = 0; i < 200 && closed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(closed.load(), 1);
  // Once gone, the window answers its last known state.
  auto last = window->bounds();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->width, 1100u);
}

// An X display of the test's own: Xvfb on a free display number, which it writes to a pipe.
class VirtualDisplay {
 public:
  static std::unique_ptr<VirtualDisplay> start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto d = std::make_unique<VirtualDisplay>();
    int rc = posix_spawn(&d->pid, "/usr/bin/Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      d->pid = -1;
      return nullptr;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
      char buf[16];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return nullptr;
    d->name = ":" + number.substr(0, number.find('\n'));
    return d;
  }
  ~VirtualDisplay() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  }
  pid_t pid = -1;
  std::string name;
};

// What an X tool prints, run on the test's display.
std::string x_tool(const std::string& display, const std::string& command) {
  std::string out;
  FILE* p = popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// A window shown on a real (virtual) display keeps at least its configured size: a resize below it
// by the window system is undone, one above it stays.
TEST(BrowserWindowMinimum, ResizedBelowTheMinimumGrowsBack) {
  if (access("/usr/bin/chromium", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "no chromium or xdotool";
  auto display = VirtualDisplay::start();
  if (!display) GTEST_SKIP() << "no virtual display";
  const char* before = std::getenv("DISPLAY");
  std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("DISPLAY", display->name.c_str(), 1);

  AssetTable table{kAssets};
  IpcRouter router;
  ServerOptions so;
  so.assets = &table;
  so.router = &router;
  auto server = *UiServer::start(so);
  const fs::path profile = fs::temp_directory_path() / fmt::format("lurafe-browser-minimum-{}", getpid());
  BrowserOptions bo;
  bo.profile_dir = profile / "profile";
  bo.log_file = profile / "browser.log";
  bo.origin = server->origin();
  bo.cookie_name = std::string(kSessionCookie);
  bo.cookie_value = server->token();
  WindowConfig wc;
  wc.width = 1000;
  wc.height = 700;
  wc.min_width = 900;
  wc.min_height = 600;
  auto launched = BrowserWindow::launch(bo, wc, [] {});
  ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
  auto window = std::move(*launched);

  auto size_is = [&](auto ok) {
    for (int i = 0; i < 400; ++i) {
      auto b = window->bounds();
      if (b && ok(*b)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  ASSERT_TRUE(size_is([](const WindowBounds& b) { return b.width == 1000 && b.height == 700; }));
  // The browser's top-level window of that size.
  std::string id;
  for (int i = 0; i < 200 && id.empty(); ++i) {
    std::istringstream ids(x_tool(display->name, fmt::format("xdotool search --onlyvisible --pid {}", window->pid())));
    for (std::string w; ids >> w;)
      if (x_tool(display->name, "xdotool getwindowgeometry " + w).find("1000x700") != std::string::npos) id = w;
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(id.empty()) << "the browser's window was not found on " << display->name;

  // Above the minimum the window system's size is kept...
  x_tool(display->name, "xdotool windowsize " + id + " 1200 800");
  EXPECT_TRUE(size_is([](const WindowBounds& b) { return b.width == 1200 && b.height == 800; }));
  // ...below it the window grows back to the minimum.
  x_tool(display->name, "xdotool windowsize " + id + " 600 400");
  EXPECT_TRUE(size_is([](const WindowBounds& b) { return b.width == 900 && b.height == 600; }))
      << window->bounds()->width << "x" << window->bounds()->height;
  EXPECT_NE(x_tool(display->name, "xdotool getwindowgeometry " + id).find("900x600"), std::string::npos);
  // A size asked for by the page is held to the minimum too.
  ASSERT_TRUE(window->set_bounds({0, 0, 500, 300}).has_value());
  EXPECT_TRUE(size_is([](const WindowBounds& b) { return b.width == 900 && b.height == 600; }));

  window.reset();
  server->stop();
  std::error_code ec;
  fs::remove_all(profile, ec);
  if (kept) setenv("DISPLAY", kept->c_str(), 1);
  else unsetenv("DISPLAY");
}

TEST(BrowserArguments, SandboxOffOnlyAsRootAndNoSecretsOnTheLine) {
  BrowserOptions bo;
  bo.profile_dir = "/tmp/p";
  bo.cookie_value = "secret-token";
  WindowConfig wc;
  auto user = browser_arguments(bo, wc, false);
  auto root = browser_arguments(bo, wc, true);
  EXPECT_THAT(user, ::testing::Not(::testing::Contains("--no-sandbox")));
  EXPECT_THAT(root, ::testing::Contains("--no-sandbox"));
  for (const auto& a : root) EXPECT_EQ(a.find("secret-token"), std::string::npos);
  for (const char* flag : {"--remote-debugging-pipe", "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--no-first-run", "--disable-quic"})
    EXPECT_THAT(user, ::testing::Contains(flag));
}

TEST(BrowserArguments, WebGpuFlagsWithOneFeatureList) {
  BrowserOptions bo;
  bo.profile_dir = "/tmp/p";
  bo.extra_args = {"--lang=de", "--enable-features=Foo,Bar", "--enable-features="};
  WindowConfig wc;
  const std::vector<std::string> software = {"--use-vulkan=swiftshader", "--use-gl=angle", "--use-angle=swiftshader"};
  for (bool soft : {false, true}) {
    SCOPED_TRACE(soft);
    bo.software_gpu = soft;
    auto args = browser_arguments(bo, wc, false);
    std::vector<std::string> features;
    for (const auto& a : args)
      if (a.starts_with("--enable-features")) features.push_back(a);
    EXPECT_THAT(features, ::testing::ElementsAre("--enable-features=Vulkan,Foo,Bar"));
    EXPECT_THAT(args, ::testing::Contains("--enable-unsafe-webgpu"));
    EXPECT_THAT(args, ::testing::Contains("--lang=de"));
    for (const auto& flag : software) EXPECT_EQ(std::count(args.begin(), args.end(), flag), soft ? 1 : 0) << flag;
    // The page to open stays last.
    EXPECT_EQ(args.back(), std::string("--app=data:text/html,%3Ctitle%3ELurafe%3C/title%3E"));
  }
  bo.extra_args.clear();
  auto plain = browser_arguments(bo, wc, false);
  EXPECT_THAT(plain, ::testing::Contains("--enable-features=Vulkan"));
}

TEST(BrowserArguments, SoftwareGpuWithoutRenderNodeOrWhenAsked) {
  const fs::path dri = fs::temp_directory_path() / fmt::format("lurafe-dri-{}", getpid());
  fs::remove_all(dri);
  EXPECT_TRUE(software_gpu_needed(nullptr, dri));  // no such folder
  fs::create_directories(dri);
  std::ofstream(dri / "card0").put('x');
  EXPECT_TRUE(software_gpu_needed(nullptr, dri));  // a display card alone renders nothing for us
  std::ofstream(dri / "renderD128").put('x');
  EXPECT_FALSE(software_gpu_needed(nullptr, dri));
  EXPECT_FALSE(software_gpu_needed("0", dri));
  EXPECT_FALSE(software_gpu_needed("", dri));
  EXPECT_TRUE(software_gpu_needed("1", dri));
  fs::remove_all(dri);
}

TEST(NavigationAllowed, OnlyOurOrigin) {
  const std::string o = "http://127.0.0.1:8080";
  EXPECT_TRUE(navigation_allowed(o, o));
  EXPECT_TRUE(navigation_allowed(o + "/", o));
  EXPECT_TRUE(navigation_allowed(o + "/shelf?x=1", o));
  EXPECT_TRUE(navigation_allowed("about:blank", o));
  EXPECT_FALSE(navigation_allowed("http://127.0.0.1:80800/", o));
  EXPECT_FALSE(navigation_allowed("http://127.0.0.1:8080@evil.example/", o));
  EXPECT_FALSE(navigation_allowed("https://example.org/", o));
  EXPECT_FALSE(navigation_allowed("file:///etc/passwd", o));
  EXPECT_FALSE(navigation_allowed("javascript:alert(1)", o));
}

}  // namespace
}  // namespace lurafe::shell
