#include "shell/server.h"

#include <cstdio>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/test_http.h"

namespace lurafe::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using lurafe::shell::test_http::raw_http;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kIndex =
    "<!DOCTYPE html><html><head><title>Lurafe</title></head><body>"
    "<script>document.documentElement.className='light'</script>"
    "<script src=\"/app.js\" async></script></body></html>";

const EmbeddedAsset kAssets[] = {
    {"/index.html", "", bytes_of(kIndex)},
    {"/app.js", "", bytes_of("console.log(1)")},
    {"/canvas.wasm", "", bytes_of("\0asm")},
    {"/locales/ja-JP/translation.json", "", bytes_of("{\"a\":\"\xE3\x81\x82\"}")},
    {"/editor.html", "", bytes_of("<p>editor</p>")},
    {"/docs/index.html", "", bytes_of("<p>docs</p>")},
    {"/caf\xC3\xA9.txt", "", bytes_of("coffee")},
};

// Records calls; answers by the command name.
class Handler : public IpcHandler {
 public:
  bool handle(IpcRequest request, Responder responder) override {
    calls.fetch_add(1);
    if (request.command == "echo") return responder.send(IpcReply::json(request.body)), true;
    if (request.command == "bytes") return responder.send(IpcReply::raw(Bytes())), true;
    if (request.command == "fail") return responder.send(IpcReply::error("outer: \"inner\"")), true;
    if (request.command == "later") {
      std::thread([responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        responder.send(IpcReply::json("\"late\""));
      }).detach();
      return true;
    }
    return false;
  }
  std::atomic<int> calls{0};
};

class DenyWindowModules : public AccessCheck {
 public:
  std::optional<std::string> refuse(const IpcRequest& r) const override {
    if (r.command == "plugin:window|create") return "Command plugin:window|create not allowed by ACL";
    return std::nullopt;
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.set_handler(&handler);
    router.set_access_check(&acl);
    ServerOptions options;
    options.assets = &table;
    options.router = &router;
    options.entry_code_lifetime = std::chrono::seconds(60);
    auto s = UiServer::start(options);
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    server = *s;
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  std::string cookie() const { return fmt::format("lurafe_session={}", server->token()); }

  test_http::RawResponse get(const std::string& target, const std::string& extra = "") {
    return raw_http(server->port(), fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n{}Connection: close\r\n\r\n",
                                                target, host(), cookie(), extra));
  }
  test_http::RawResponse post(const std::string& command, const std::string& body,
                            const std::string& type = "application/json") {
    return raw_http(server->port(),
                    fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}\r\n"
                                "Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                command, host(), server->origin(), cookie(), type, body.size(), body));
  }

  AssetTable table{kAssets};
  Handler handler;
  DenyWindowModules acl;
  IpcRouter router;
  std::shared_ptr<UiServer> server;
};

TEST_F(ServerTest, ServesAssetsByThePathRules) {
  struct Case {
    std::string target, body_part, type;
  };
  const Case cases[] = {
      {"/", "<title>Lurafe</title>", "text/html; charset=utf-8"},
      {"/index.html", "<title>Lurafe</title>", "text/html; charset=utf-8"},
      {"/shelf/project/3", "<title>Lurafe</title>", "text/html; charset=utf-8"},  // router path
      {"/editor", "editor", "text/html; charset=utf-8"},                          // + ".html"
      {"/editor/", "editor", "text/html; charset=utf-8"},                         // one "/" removed
      {"/docs", "docs", "text/html; charset=utf-8"},                              // + "/index.html"
      {"/app.js?v=3", "console.log", "text/javascript; charset=utf-8"},
      {"/canvas.wasm", "", "application/wasm"},
      {"/locales/ja-JP/translation.json", "\xE3\x81\x82", "application/json"},
      {"/caf%C3%A9.txt", "coffee", "text/plain; charset=utf-8"},
      {"/caf%E9.txt", "<title>Lurafe</title>", "text/html; charset=utf-8"},  // not UTF-8: no such file
  };
  for (const auto& c : cases) {
    auto r = get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_THAT(r.body, HasSubstr(c.body_part)) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_THAT(r.head, Not(HasSubstr("Access-Control"))) << c.target;
  }
}

TEST_F(ServerTest, HtmlCarriesThePolicyWithTheInlineScriptHash) {
  auto r = get("/");
  std::string csp = r.header("Content-Security-Policy");
  // Independent digest of the inline script.
  FILE* p = popen("printf %s \"document.documentElement.className='light'\" | openssl dgst -sha256 -binary | base64",
                  "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  std::string digest = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  ASSERT_FALSE(digest.empty());
  EXPECT_EQ(csp, fmt::format("default-src 'self'; script-src 'self' 'sha256-{}' 'wasm-unsafe-eval'; "
                             "style-src 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self' blob: data:; "
                             "font-src 'self'",
                             digest));
  EXPECT_EQ(get("/app.js").header("Content-Security-Policy"), "");
}

TEST_F(ServerTest, RefusesRequestsWithoutSessionOrFromElsewhere) {
  const std::string good_cookie = cookie();
  const std::string origin = server->origin();
  struct Case {
    const char* what;
    std::string request;
  };
  auto ipc = [&](const std::string& headers) {
    return fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Content-Length: 2\r\nConnection: close\r\n\r\n{{}}", headers);
  };
  const Case cases[] = {
      {"asset without cookie", fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host())},
      {"asset with a wrong cookie",
       fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nCookie: lurafe_session={}\r\nConnection: close\r\n\r\n", host(),
                   std::string(64, '0'))},
      {"asset with a wrong host",
       fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\nCookie: {}\r\nConnection: close\r\n\r\n", server->port(),
                   good_cookie)},
      {"asset from a foreign origin",
       fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nOrigin: http://evil.example\r\nCookie: {}\r\nConnection: close\r\n\r\n",
                   host(), good_cookie)},
      {"cross-site fetch",
       fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nSec-Fetch-Site: cross-site\r\nCookie: {}\r\nConnection: close\r\n\r\n",
                   host(), good_cookie)},
      {"call without cookie", ipc(fmt::format("Host: {}\r\nOrigin: {}\r\n", host(), origin))},
      {"call without origin", ipc(fmt::format("Host: {}\r\nCookie: {}\r\n", host(), good_cookie))},
      {"call from a foreign origin",
       ipc(fmt::format("Host: {}\r\nOrigin: http://127.0.0.1:1\r\nCookie: {}\r\n", host(), good_cookie))},
      {"call with a DNS-rebound host",
       ipc(fmt::format("Host: attacker.example:{}\r\nOrigin: http://attacker.example:{}\r\nCookie: {}\r\n",
                       server->port(), server->port(), good_cookie))},
      {"cors preflight",
       fmt::format("OPTIONS /ipc/echo HTTP/1.1\r\nHost: {}\r\nOrigin: http://evil.example\r\n"
                   "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n",
                   host())},
  };
  for (const auto& c : cases) {
    auto r = raw_http(server->port(), c.request);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_THAT(r.body, Not(HasSubstr("Lurafe"))) << c.what;
    EXPECT_THAT(r.head, Not(HasSubstr("Access-Control"))) << c.what;
  }
  EXPECT_EQ(handler.calls.load(), 0);
}

TEST_F(ServerTest, WebSocketUpgradeNeedsCookieAndOrigin) {
  auto upgrade = [&](const std::string& extra) {
    return raw_http(server->port(),
                    fmt::format("GET /ws HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
                                host(), extra));
  };
  EXPECT_EQ(upgrade(fmt::format("Origin: {}\r\n", server->origin())).status, 403);
  EXPECT_EQ(upgrade(fmt::format("Origin: http://evil.example\r\nCookie: {}\r\n", cookie())).status, 403);
  EXPECT_EQ(upgrade(fmt::format("Cookie: {}\r\n", cookie())).status, 403);
  EXPECT_EQ(upgrade(fmt::format("Origin: {}\r\nCookie: {}\r\n", server->origin(), cookie())).status, 101);
}

TEST_F(ServerTest, CallsAnswerJsonBytesAndErrors) {
  auto r = post("echo", "{\"label\":\"x\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"label\":\"x\"}");

  r = post("fail", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nlohmann::json::parse(r.body), "outer: \"inner\"");

  r = post("bytes", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");

  r = post("later", "{}");
  EXPECT_EQ(nlohmann::json::parse(r.body), "late");

  r = post("Echo", "{}");  // names are matched as sent
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nlohmann::json::parse(r.body), "Command Echo not found");

  r = post("plugin%3Awindow%7Ccreate", "{}");
  EXPECT_EQ(nlohmann::json::parse(r.body), "Command plugin:window|create not allowed by ACL");
  r = post("plugin%3Anope%7Cx", "{}");
  EXPECT_EQ(nlohmann::json::parse(r.body), "Command plugin:nope|x not found");

  r = post("echo", "", "application/json");
  EXPECT_EQ(r.body, "{}");  // a call without arguments gets an empty object
}

TEST_F(ServerTest, EntryCodeWorksOnceAndSetsAStrictHttpOnlyCookie) {
  std::string code = server->issue_entry_code();
  auto enter = [&](const std::string& c) {
    return raw_http(server->port(), fmt::format("GET /__lurafe/enter?code={} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n",
                                                c, host()));
  };
  auto r = enter(code);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_EQ(r.header("Set-Cookie"),
            fmt::format("lurafe_session={}; Path=/; HttpOnly; SameSite=Strict", server->token()));
  EXPECT_EQ(enter(code).status, 403);  // once only
  EXPECT_EQ(enter("nonsense").status, 403);
  EXPECT_EQ(server->token().size(), 64u);
}

TEST(ServerEntryCode, ExpiredCodeIsRefused) {
  ServerOptions options;
  options.entry_code_lifetime = std::chrono::seconds(0);
  auto server = *UiServer::start(options);
  std::string code = server->issue_entry_code();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto r = raw_http(server->port(), fmt::format("GET /__lurafe/enter?code={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                "Connection: close\r\n\r\n",
                                                code, server->port()));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("Set-Cookie"), "");
}

TEST_F(ServerTest, ChannelMessagesKeepTheirOrderPerChannel) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  asio::io_context ioc;
  websocket::stream<asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::origin, server->origin());
    req.set(beast::http::field::cookie, cookie());
  }));
  std::atomic<bool> connected{false};
  server->on_page_connection([&](bool c) { connected = c; });
  ws.handshake(host(), "/ws");
  for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(connected);

  constexpr int kPerChannel = 300;
  std::thread a([&] {
    for (int i = 0; i < kPerChannel; ++i) server->send(1, fmt::format("{{\"n\":{}}}", i));
  });
  std::thread b([&] {
    for (int i = 0; i < kPerChannel; ++i) server->send(2, fmt::format("{}", i));
  });
  a.join();
  b.join();
  int next[3] = {0, 0, 0};
  for (int k = 0; k < 2 * kPerChannel; ++k) {
    beast::flat_buffer buf;
    ws.read(buf);
    auto msg = nlohmann::json::parse(beast::buffers_to_string(buf.data()));
    int ch = msg["ch"].get<int>();
    int n = ch == 1 ? msg["msg"]["n"].get<int>() : msg["msg"].get<int>();
    ASSERT_EQ(n, next[ch]) << "channel " << ch;
    ++next[ch];
  }
  EXPECT_EQ(next[1], kPerChannel);
  EXPECT_EQ(next[2], kPerChannel);
  ws.close(websocket::close_code::normal);
  for (int i = 0; i < 200 && connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(connected);
  EXPECT_FALSE(server->send(1, "null"));  // nobody listens
}

}  // namespace
}  // namespace lurafe::shell
