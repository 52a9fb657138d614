/*
 * Drives a UiServer end to end over loopback sockets and checks what comes back: status, headers
 * and body, or how long until the server closes the connection. A fixture starts a server over a
 * fixed asset table and a router whose handler and access check answer by command name. Each test
 * then sends raw HTTP, WebSocket frames, large uploads or trickled bytes. Tests that need other
 * limits or timeouts call restart, which stops the running server before starting one with
 * adjusted options. The load tests fork the server into a child process, which reports its port
 * and token on a pipe, so its descriptor limit and CPU time can be set and measured from outside.
 */
#include "shell/server.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <dirent.h>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "shell/test_http.h"

namespace lurafe::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using lurafe::shell::test_http::raw_http;

// Views the characters of `s` as bytes without copying, so the span is valid only while the viewed
// characters are; every asset below points at a string literal, which lives for the whole run.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One inline script and one external script: only the inline one needs its digest in the
// Content-Security-Policy, while the external one is allowed by 'self'.
constexpr std::string_view kIndex =
    "<!DOCTYPE html><html><head><title>Lurafe</title></head><body>"
    "<script>document.documentElement.className='light'</script>"
    "<script src=\"/app.js\" async></script></body></html>";

// Paths that ServesAssetsByThePathRules reaches directly or through the server's fallbacks:
// editor.html for a path without an extension, docs/index.html for a directory path, and a name
// with a non-ASCII character for percent decoding.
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
  // Returning false means no command matched; the router then answers 400 with "Command <name> not
  // found", as CallsAnswerJsonBytesAndErrors checks. "echo" sends the JSON body back unchanged.
  bool handle(IpcRequest request, Responder responder) override {
    // Counted before the name is looked at, so any call that reaches the handler raises the count,
    // known or not; refusal tests check that it stays 0.
    calls.fetch_add(1);
    if (request.command == "echo") return responder.send(IpcReply::json(request.body)), true;
    if (request.command == "bytes") return responder.send(IpcReply::raw(Bytes())), true;
    if (request.command == "fail") return responder.send(IpcReply::error("outer: \"inner\"")), true;
    // Answers from a detached thread 20 ms after handle has already returned true, so the server
    // must keep the call's connection open until the copied responder sends.
    if (request.command == "later") {
      std::thread([responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        responder.send(IpcReply::json("\"late\""));
      }).detach();
      return true;
    }
    return false;
  }
  // Atomic because server threads increment it while the test thread reads it.
  std::atomic<int> calls{0};
};

// Refuses one command by its decoded name; the test sends that name percent-encoded, so an ACL
// message in the reply shows the name was decoded before the access check.
class DenyWindowModules : public AccessCheck {
 public:
  std::optional<std::string> refuse(const IpcRequest& r) const override {
    if (r.command == "plugin:window|create") return "Command plugin:window|create not allowed by ACL";
    return std::nullopt;
  }
};

// Starts one server per test on a free port, with cookie, Host and Origin helpers that produce a
// request the server admits.
class ServerTest : public ::testing::Test {
 protected:
  // The handler and access check are set on the router before the server starts, because the
  // server is given only a pointer to the router.
  void SetUp() override {
    router.set_handler(&handler);
    router.set_access_check(&acl);
    restart([](ServerOptions&) {});
  }

  // A server of its own options in place of the default one.
  void restart(const std::function<void(ServerOptions&)>& adjust) {
    // Stops the old server first, so its threads have ended before reset drops the fixture's
    // reference.
    if (server) server->stop();
    server.reset();
    ServerOptions options;
    options.assets = &table;
    options.router = &router;
    // Set explicitly so every restarted server starts from the same lifetime, whatever `adjust`
    // changes.
    options.entry_code_lifetime = std::chrono::seconds(60);
    adjust(options);
    // The port option stays 0 unless adjusted, so each server binds a random free port and test
    // runs do not collide.
    auto s = UiServer::start(options);
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    server = *s;
  }

  // The literal address and port; the refusal test shows that "localhost:<port>" is not accepted
  // as our host.
  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  std::string cookie() const { return fmt::format("lurafe_session={}", server->token()); }

  // Each GET carries our Host and session cookie and sends Connection: close, so every response
  // ends with its connection; `extra` inserts headers before that last one.
  test_http::RawResponse get(const std::string& target, const std::string& extra = "") {
    return raw_http(server->port(), fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n{}Connection: close\r\n\r\n",
                                                target, host(), cookie(), extra));
  }
  // Calls need an Origin header in addition to the host and cookie. `command` goes into the path
  // as given, so callers percent-encode names themselves.
  test_http::RawResponse post(const std::string& command, const std::string& body,
                            const std::string& type = "application/json") {
    return raw_http(server->port(),
                    fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}\r\n"
                                "Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                command, host(), server->origin(), cookie(), type, body.size(), body));
  }

  // Members are destroyed in reverse order, so `server` goes first and the raw pointers it holds
  // to `table` and `router` stay valid while it runs.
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
  // Unknown paths fall back to index.html, which serves page routes such as /shelf/project/3; a
  // query string is ignored in the lookup. The percent-encoded UTF-8 name matches the asset, while
  // a single-byte escape does not decode to valid UTF-8 and so falls back to the index.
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
  // No response may carry an Access-Control header, because the server answers no cross-origin
  // access at all.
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
  // fgets reads the one line the pipeline prints; trailing newlines are stripped below so the
  // digest can be placed into the expected policy.
  std::string digest = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  ASSERT_FALSE(digest.empty());
  // The whole policy string is compared, so any change in directives or their order fails; only
  // the script hash is computed.
  EXPECT_EQ(csp, fmt::format("default-src 'self'; script-src 'self' 'sha256-{}' 'wasm-unsafe-eval'; "
                             "style-src 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self' blob: data:; "
                             "font-src 'self'",
                             digest));
  // Only HTML documents get the policy; a missing header reads as empty here.
  EXPECT_EQ(get("/app.js").header("Content-Security-Policy"), "");
}

TEST_F(ServerTest, RefusesRequestsWithoutSessionOrFromElsewhere) {
  const std::string good_cookie = cookie();
  const std::string origin = server->origin();
  struct Case {
    const char* what;
    std::string request;
  };
  // The body `{}` is written `{{}}` because fmt reads braces as replacement fields; Content-Length
  // 2 matches the two characters.
  auto ipc = [&](const std::string& headers) {
    return fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Content-Length: 2\r\nConnection: close\r\n\r\n{{}}", headers);
  };
  // Each case breaks one rule and keeps the others. A matching Host and Origin under another name
  // are still refused because the Host must be ours, and a preflight gets no CORS answer at all.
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
  // The body must not contain "Lurafe", the index's title, so a refusal never hands out the page
  // itself.
  for (const auto& c : cases) {
    auto r = raw_http(server->port(), c.request);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_THAT(r.body, Not(HasSubstr("Lurafe"))) << c.what;
    EXPECT_THAT(r.head, Not(HasSubstr("Access-Control"))) << c.what;
  }
  // None of the refused calls reached the handler.
  EXPECT_EQ(handler.calls.load(), 0);
}

TEST_F(ServerTest, WebSocketUpgradeNeedsCookieAndOrigin) {
  auto upgrade = [&](const std::string& extra) {
    return raw_http(server->port(),
                    fmt::format("GET /ws HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
                                host(), extra));
  };
  // Origin without cookie, cookie with a foreign origin and cookie without origin are each
  // refused; only both together get 101 Switching Protocols.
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
  // An error reply becomes status 400 with its message as a JSON string, inner quotes escaped,
  // which parse turns back into the original text.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nlohmann::json::parse(r.body), "outer: \"inner\"");

  r = post("bytes", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");

  // The delayed answer still reaches this response, so the connection stayed open while the
  // handler's thread waited.
  r = post("later", "{}");
  EXPECT_EQ(nlohmann::json::parse(r.body), "late");

  r = post("Echo", "{}");  // names are matched as sent
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nlohmann::json::parse(r.body), "Command Echo not found");

  // Decoded to "plugin:window|create" before the lookup, so the access check refuses it; the
  // second name passes the check and is then not found.
  r = post("plugin%3Awindow%7Ccreate", "{}");
  EXPECT_EQ(nlohmann::json::parse(r.body), "Command plugin:window|create not allowed by ACL");
  r = post("plugin%3Anope%7Cx", "{}");
  EXPECT_EQ(nlohmann::json::parse(r.body), "Command plugin:nope|x not found");

  // An empty JSON body is handed to the handler as an empty object, which echo returns.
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
  // 303 sends the browser to "/" with the cookie set; HttpOnly keeps page scripts from reading the
  // token, and SameSite=Strict keeps other sites' requests from carrying it.
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_EQ(r.header("Set-Cookie"),
            fmt::format("lurafe_session={}; Path=/; HttpOnly; SameSite=Strict", server->token()));
  // A used code is refused the second time, like an unknown one.
  EXPECT_EQ(enter(code).status, 403);  // once only
  EXPECT_EQ(enter("nonsense").status, 403);
  // 256 random bits at 4 bits per hex digit give 64 characters.
  EXPECT_EQ(server->token().size(), 64u);
}

TEST(ServerEntryCode, ExpiredCodeIsRefused) {
  ServerOptions options;
  // A zero lifetime makes the code stale almost at once; the 5 ms sleep ensures the clock has
  // moved past its issue time.
  options.entry_code_lifetime = std::chrono::seconds(0);
  // Default options with no assets or router are enough to start a server that answers the entry
  // path.
  auto server = *UiServer::start(options);
  std::string code = server->issue_entry_code();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto r = raw_http(server->port(), fmt::format("GET /__lurafe/enter?code={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                "Connection: close\r\n\r\n",
                                                code, server->port()));
  EXPECT_EQ(r.status, 403);
  // A refused entry sets no cookie.
  EXPECT_EQ(r.header("Set-Cookie"), "");
}

TEST_F(ServerTest, ChannelMessagesKeepTheirOrderPerChannel) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  asio::io_context ioc;
  websocket::stream<asio::ip::tcp::socket> ws(ioc);
  // The TCP connection is made first and the handshake separately, so the decorator can add the
  // Origin and Cookie headers the upgrade requires.
  ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::origin, server->origin());
    req.set(beast::http::field::cookie, cookie());
  }));
  std::atomic<bool> connected{false};
  // Registered before the handshake so the connect notification cannot be missed; it runs on a
  // server thread, hence the atomic flag.
  server->on_page_connection([&](bool c) { connected = c; });
  ws.handshake(host(), "/ws");
  // Polls up to 200 × 5 ms = 1 s for the connect callback.
  for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(connected);

  constexpr int kPerChannel = 300;
  // Two threads send at once on channels 1 and 2; frames of the two channels may interleave, but
  // within each channel the numbers must arrive in sending order.
  std::thread a([&] {
    for (int i = 0; i < kPerChannel; ++i) server->send(1, fmt::format("{{\"n\":{}}}", i));
  });
  std::thread b([&] {
    for (int i = 0; i < kPerChannel; ++i) server->send(2, fmt::format("{}", i));
  });
  a.join();
  b.join();
  // Indexed by channel number, so slot 0 is unused.
  int next[3] = {0, 0, 0};
  for (int k = 0; k < 2 * kPerChannel; ++k) {
    beast::flat_buffer buf;
    ws.read(buf);
    // Each frame is an object with "ch" and "msg", where "msg" is the sent text as JSON: an object
    // holding "n" for channel 1, a bare number for channel 2.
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
  // With no page socket connected, send reports failure.
  EXPECT_FALSE(server->send(1, "null"));  // nobody listens
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer the peak-memory check is skipped.
constexpr bool kSanitized = true;  // shadow memory and quarantines make resident sizes meaningless
#else
constexpr bool kSanitized = false;
#endif


TEST_F(ServerTest, RefusedUploadsAreRefusedOnTheirHeaderAndNeverRead) {
  // 256 MiB, far more than the test ever sends before the answer.
  constexpr std::size_t kUpload = std::size_t{256} << 20;
  // The first head has a good origin and cookie but a foreign host; the second has a foreign
  // origin and no cookie, so each is refusable from its header alone.
  const std::string foreign_host = fmt::format(
      "POST /ipc/echo HTTP/1.1\r\nHost: attacker.example:{}\r\nOrigin: {}\r\nCookie: {}\r\n"
      "Content-Type: text/plain\r\nContent-Length: {}\r\n\r\n",
      server->port(), server->origin(), cookie(), kUpload);
  const std::string foreign_origin = fmt::format(
      "POST /ipc/echo HTTP/1.1\r\nHost: {}\r\nOrigin: http://attacker.example\r\n"
      "Content-Type: text/plain\r\nContent-Length: {}\r\n\r\n",
      host(), kUpload);
  // Memory is measured only unsanitized and when the peak counter could be reset; `start` is the
  // resident size before the uploads.
  const bool measured = !kSanitized && test::reset_peak_memory();
  const long start = test::status_kib("VmRSS");
  for (const auto& head : {foreign_host, foreign_origin}) {
    // body_sent below a quarter, 64 MiB, shows the 403 came while the body was still being sent.
    auto u = test_http::upload(server->port(), head, kUpload);
    EXPECT_EQ(u.status, 403);
    // The answer came while the body was still on its way.
    EXPECT_LT(u.body_sent, kUpload / 4);
  }
  if (measured) {
    // Peak resident size minus the starting size must stay under 16 MiB, so the refused bodies
    // were not buffered.
    const long grown = test::status_kib("VmHWM") - start;
    EXPECT_LT(grown, 16 * 1024) << "peak grew by " << grown << " KiB";
  }
  EXPECT_EQ(handler.calls.load(), 0);
}

TEST_F(ServerTest, OversizeHeadersAndBodiesAreRefusedBeforeTheBodyIsRead) {
  // Lowers the call limits to 1 MiB for JSON and 4 MiB for raw bytes so oversize cases stay small.
  restart([](ServerOptions& o) {
    o.max_call_body_bytes = std::size_t{1} << 20;
    o.max_bytes_body_bytes = std::size_t{4} << 20;
  });
  auto call_head = [&](std::string_view type, std::string_view framing) {
    return fmt::format("POST /ipc/bytes HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}\r\nContent-Type: {}\r\n{}"
                       "Connection: close\r\n\r\n",
                       host(), server->origin(), cookie(), type, framing);
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // A 40 KiB pad exceeds the 32 KiB header limit, giving 431. 2097152 is 2 MiB, over the 1 MiB
  // JSON limit, so 413 comes with no body sent. The chunked case announces a 0x200000-byte chunk,
  // also 2 MiB, and sends 100 bytes. Raw bytes of 2 MiB are under 4 MiB and pass, 5242880 bytes (5
  // MiB) do not, and a 1 MiB GET body exceeds the 64 KiB limit for other requests.
  const Case cases[] = {
      {"a header beyond its limit",
       fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nCookie: {}; pad={}\r\nConnection: close\r\n\r\n", host(), cookie(),
                   std::string(40 << 10, 'x')),
       431},
      {"a call announcing more than a call may carry (nothing of it sent)",
       call_head("application/json", "Content-Length: 2097152\r\n"), 413},
      {"a call sending more than a call may carry in chunks",
       call_head("application/json", "Transfer-Encoding: chunked\r\n") + "200000\r\n" + std::string(100, ' '), 413},
      {"bytes within the limit of calls that send bytes",
       call_head("application/octet-stream", "Content-Length: 2097152\r\n") + std::string(2 << 20, 'b'), 200},
      {"bytes beyond it", call_head("application/octet-stream", "Content-Length: 5242880\r\n"), 413},
      {"a page request with a body",
       fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n",
                   host(), cookie()),
       413},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_http(server->port(), c.request).status, c.status) << c.what;
  // Only the 2 MiB octet-stream call is admitted, so the handler counts exactly one.
  EXPECT_EQ(handler.calls.load(), 1);  // only the admitted one
}

TEST_F(ServerTest, SlowHeadersAndBodiesAndIdleConnectionsAreCut) {
  restart([](ServerOptions& o) {
    // Short limits keep each case well under the 4 s bound checked below.
    o.header_timeout = std::chrono::milliseconds(300);
    o.request_timeout = std::chrono::milliseconds(1000);
    o.idle_timeout = std::chrono::milliseconds(500);
  });
  using std::chrono::milliseconds;
  const std::string header = fmt::format("POST /ipc/echo HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}\r\n"
                                         "Content-Length: 1000\r\n\r\n",
                                         host(), server->origin(), cookie());
  struct Case {
    const char* what;
    std::string sent_first;
    std::string trickle;
  };
  // Silence is cut by the 300 ms header timeout from connection open, and a trickled header by the
  // same limit from its first byte. A trickled body outlasts the 1 s request timeout, and a
  // kept-alive connection after one answer is cut at 500 ms idle.
  const Case cases[] = {
      {"a connection that sends nothing", "", ""},
      {"a header trickled a byte at a time", "", header},
      {"a body trickled a byte at a time", header, std::string(1000, 'x')},
      {"a kept-alive connection left idle",
       fmt::format("GET /app.js HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n\r\n", host(), cookie()), ""},
  };
  for (const auto& c : cases) {
    int fd = test_http::connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    if (!c.sent_first.empty()) {
      ASSERT_EQ(::send(fd, c.sent_first.data(), c.sent_first.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.sent_first.size()));
    }
    // `trickle` is passed with a 50 ms step and an 8 s bound; no value means the connection was
    // still open at that bound.
    auto closed = test_http::seconds_until_closed(fd, c.trickle, milliseconds(50), milliseconds(8000));
    ::close(fd);
    ASSERT_TRUE(closed.has_value()) << c.what << ": still open after 8 s";
    EXPECT_LT(*closed, 4.0) << c.what;
  }
}

TEST_F(ServerTest, TheOldestIdleConnectionMakesRoomForANewOne) {
  restart([](ServerOptions& o) {
    // Room for four connections; the 60 s header timeout keeps the idle ones from being cut by
    // time during the test.
    o.max_connections = 4;
    o.header_timeout = std::chrono::seconds(60);
  });
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(test_http::connect_loopback(server->port()));
    ASSERT_GE(idle.back(), 0);
    // The 50 ms gaps make the server accept the four sockets in order, so idle[0] is the oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted in this order
  }
  // This fifth connection is over the limit, and it is still served because the oldest idle one is
  // closed to make room.
  auto r = post("echo", "{\"n\":1}");
  EXPECT_EQ(r.status, 200);
  auto oldest = test_http::seconds_until_closed(idle[0], "", std::chrono::milliseconds(50), std::chrono::seconds(5));
  EXPECT_TRUE(oldest.has_value()) << "the oldest idle connection is still open";
  // The newest idle connection must stay open for 300 ms, so only one connection was closed, and
  // the oldest.
  auto newer = test_http::seconds_until_closed(idle[3], "", std::chrono::milliseconds(50),
                                               std::chrono::milliseconds(300));
  EXPECT_FALSE(newer.has_value()) << "a newer idle connection was closed";
  for (int fd : idle) ::close(fd);
}

// A server in a child process of its own, answering "echo", with the descriptor limit the test sets
// there; the test talks to it and measures it from outside.
struct ChildServer {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;

  ChildServer() = default;
  // Takes the pid and sets the source's to -1, so only one destructor kills and reaps the child.
  ChildServer(ChildServer&& o) noexcept : pid(std::exchange(o.pid, -1)), port(o.port), token(std::move(o.token)) {}
  ChildServer& operator=(ChildServer&&) = delete;

  std::string call(const std::string& body) const {
    return fmt::format("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\n"
                       "Cookie: lurafe_session={}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
                       port, port, token, body.size(), body);
  }
  // CPU seconds the child has used so far.
  double cpu_seconds() const {
    // The name field is in parentheses and may hold spaces or ')', so fields are counted from
    // after the last ')'; the next field is number 3, and 14 and 15 are user and system time in
    // clock ticks.
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // CPU seconds the child used in all; ends it.
  double stop() {
    ::kill(pid, SIGKILL);
    // wait4 reaps the killed child and fills its resource usage, whose user and system times are
    // summed below.
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    pid = -1;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  }
  // Kills a child still running, so a failed assertion does not leave a server process behind.
  ~ChildServer() {
    if (pid > 0) stop();
  }
};

// Counts entries of /proc/self/fd, which lists this process's open descriptors.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    // The listing includes "." and ".." and the descriptor opendir holds for itself.
    n -= 3;  // ".", ".." and the listing's own
  }
  return n;
}

// Starts the echo server in this process, lets `limit_fds` set the descriptor limit, tells `report_fd` the
// port and token, and serves until killed.
[[noreturn]] void serve_as_child(ServerOptions options, const std::function<void()>& limit_fds, int report_fd) {
  // Live for the process's whole life because the function never returns.
  Handler handler;
  IpcRouter router;
  router.set_handler(&handler);
  options.router = &router;
  auto s = UiServer::start(options);
  // Exits without writing a line, so the parent reads no port and its port check fails; _exit
  // skips the forked test program's exit handlers.
  if (!s) ::_exit(3);
  // The limit is set after start, so the server's own startup still had descriptors.
  limit_fds();
  // "<port> <token>\n", which start_child_server splits at the space.
  std::string line = fmt::format("{} {}\n", (*s)->port(), (*s)->token());
  if (::write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
  // Sleeps until the parent's SIGKILL.
  for (;;) ::pause();
}

// `limit_fds` runs in the child with the server started and sets its descriptor limit. With `reexec`, the
// child first becomes a fresh run of this test program (`reexec` is its test filter) with `extra_env`, so
// that the sanitizers read their options anew there.
ChildServer start_child_server(ServerOptions options, const std::function<void()>& limit_fds,
                               const char* reexec = nullptr, std::vector<std::string> extra_env = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  // The child branch; the parent continues below with the pipe's read end.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The write end's number travels by environment; pipe() sets no close-on-exec, so the
    // descriptor stays open across execve.
    if (reexec != nullptr) {
      extra_env.push_back(fmt::format("LURAFE_SERVER_CHILD_FD={}", pipe_fds[1]));
      std::vector<char*> env;
      for (auto& e : extra_env) env.push_back(e.data());
      // Extra entries go ahead of the inherited ones, so the child sees them before any inherited
      // entry of the same name.
      for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
      env.push_back(nullptr);
      std::string filter = fmt::format("--gtest_filter={}", reexec);
      // /proc/self/exe names this test binary; the arrays are writable because execve's argv is
      // non-const.
      char self[] = "/proc/self/exe";
      char* argv[] = {self, filter.data(), nullptr};
      ::execve(self, argv, env.data());
      ::_exit(5);
    }
    serve_as_child(std::move(options), limit_fds, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  ChildServer child;
  child.pid = pid;
  char buf[256] = {};
  std::size_t got = 0;
  // Reads until a newline, 255 bytes or end of stream; a child that exits without writing closes
  // the pipe, and read returns 0.
  while (got < sizeof buf - 1) {
    ssize_t n = ::read(pipe_fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::string_view(buf, got).find('\n') != std::string_view::npos) break;
  }
  ::close(pipe_fds[0]);
  std::string_view reply(buf, got);
  auto space = reply.find(' ');
  // Without a space the port stays 0, which callers assert against.
  if (space == std::string_view::npos) return child;
  child.port = static_cast<std::uint16_t>(std::stoi(std::string(reply.substr(0, space))));
  // The token runs from after the space up to the newline.
  child.token = std::string(reply.substr(space + 1, reply.find('\n') - space - 1));
  return child;
}

void set_soft_descriptor_limit(rlim_t soft) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  // Clamped to the hard limit, since setrlimit refuses a soft limit above it.
  rl.rlim_cur = std::min(soft, rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Run outside the fixture: the child is forked before any thread of the test exists.
TEST(ServerUnderLoad, ThousandsOfIdleAndTricklingConnectionsDoNotShutThePageOut) {
  // The server lives with a desktop's usual descriptor limit; this side needs room for its sockets.
  auto child = start_child_server({}, [] { set_soft_descriptor_limit(1024); });
  // The child's 1024 descriptors are fewer than the 2000 connections made below.
  ASSERT_NE(child.port, 0);
  // This side needs 2000 sockets plus its own descriptors, more than 1024.
  set_soft_descriptor_limit(8192);

  std::vector<int> idle, trickling;
  // Odd-numbered sockets trickle a header and even-numbered ones stay silent, both far beyond the
  // default 256-connection limit.
  for (int i = 0; i < 2000; ++i) {
    int fd = test_http::connect_loopback(child.port);
    ASSERT_GE(fd, 0) << "connection " << i;
    (i % 2 ? trickling : idle).push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = fmt::format("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", child.port);
    // Every 100 ms each trickling socket gets the next byte of the head, cycling through it;
    // MSG_DONTWAIT keeps a full socket buffer from blocking the loop.
    for (std::size_t k = 0; !done; k = (k + 1) % head.size()) {
      for (int fd : trickling) (void)::send(fd, head.data() + k, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Gives the server 300 ms to accept and see the connections before the measured call.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto began = std::chrono::steady_clock::now();
  auto r = raw_http(child.port, child.call("{\"during\":1}"));
  double during = seconds_since(began);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"during\":1}");
  // Shut out, the call would wait for the idle connections' 30 s timeout; served, it takes a fraction
  // of a second (more under a sanitizer on a loaded machine, so the bound is generous).
  EXPECT_LT(during, 5.0);

  done = true;
  trickle.join();
  for (int fd : idle) ::close(fd);
  for (int fd : trickling) ::close(fd);
  // A short pause lets the server see the closed sockets before the second call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  began = std::chrono::steady_clock::now();
  r = raw_http(child.port, child.call("{\"after\":1}"));
  double after = seconds_since(began);
  EXPECT_EQ(r.status, 200);
  // Once the load is gone, a call must take under a second.
  EXPECT_LT(after, 1.0);
}

ServerOptions out_of_descriptors_options() {
  ServerOptions options;
  // Accepted connections are not cut by time during the test, so the child's descriptors stay used
  // up.
  options.header_timeout = std::chrono::seconds(60);  // accepted connections keep their descriptors
  return options;
}
// Leaves room for just two more descriptors above those open after the server has started.
void leave_two_descriptors() { set_soft_descriptor_limit(open_descriptors() + 2); }

// The server side of RunningOutOfDescriptorsDoesNotSpin, run only as that test's child.
TEST(ServerUnderLoadChild, OutOfDescriptors) {
  // Set only by start_child_server when it re-runs this program, so a normal test run skips this
  // test.
  const char* fd = std::getenv("LURAFE_SERVER_CHILD_FD");
  if (fd == nullptr) GTEST_SKIP() << "runs only as the child of ServerUnderLoad.RunningOutOfDescriptorsDoesNotSpin";
  serve_as_child(out_of_descriptors_options(), leave_two_descriptors, std::atoi(fd));
}

TEST(ServerUnderLoad, RunningOutOfDescriptorsDoesNotSpin) {
  // UBSan's vptr check probes an object's vtable through a pipe before reading it; in a process with no
  // descriptor left that probe fails and every new dynamic type is reported as not being one. The child,
  // which runs out of descriptors on purpose, is therefore a fresh process with that one check suppressed.
  auto child = start_child_server(out_of_descriptors_options(), leave_two_descriptors,
                                  "ServerUnderLoadChild.OutOfDescriptors",
                                  {fmt::format("UBSAN_OPTIONS={}:suppressions={}/src/shell/no_descriptors.ubsan.supp",
                                               std::getenv("UBSAN_OPTIONS") ? std::getenv("UBSAN_OPTIONS") : "",
                                               LURAFE_SOURCE_DIR)});
  ASSERT_NE(child.port, 0);
  // Baseline taken after startup, so the sanitized process's start cost is not counted.
  const double cpu_at_start = child.cpu_seconds();  // a fresh sanitized process costs some to start
  std::vector<int> held;
  // Thirty connections are far beyond the two descriptors the child has left.
  for (int i = 0; i < 30; ++i) {
    int fd = test_http::connect_loopback(child.port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Two seconds in which a server that kept failing to accept would keep using CPU.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Still served: idle connections give way to a new one.
  auto r = raw_http(child.port, child.call("{\"n\":1}"));
  EXPECT_EQ(r.status, 200);
  // Under 0.5 s of CPU over about 2 s shows the server did not keep retrying while out of
  // descriptors.
  double cpu = child.stop() - cpu_at_start;
  EXPECT_LT(cpu, 0.5) << "the server used " << cpu << " s of CPU time in about 2 s";
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace lurafe::shell
