// The real browser, headless, driven over its pipe against the real server.
#include "shell/browser.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/server.h"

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
