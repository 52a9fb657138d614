#include "shell/server.h"

#include <sys/random.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "shell/shell_log.h"

namespace lurafe::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::as_tuple(use_awaitable);

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : buf) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of one cookie in a Cookie header ("a=1; b=2").
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
  }
  return std::nullopt;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string percent_decode_plain(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() + 0 && hexv(in[i + 1]) >= 0 && hexv(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexv(in[i + 1]) * 16 + hexv(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

using StringResponse = http::response<http::string_body>;
using SpanResponse = http::response<http::span_body<const char>>;

void common_headers(http::response_header<>& h) {
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Referrer-Policy", "no-referrer");
  h.set("X-Frame-Options", "DENY");
  h.set("Cross-Origin-Resource-Policy", "same-origin");
  h.set("Cross-Origin-Opener-Policy", "same-origin");
}

class WsSession;

class ServerImpl final : public UiServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  explicit ServerImpl(ServerOptions options)
      : options_(std::move(options)), acceptor_(ioc_), token_(random_hex(32)) {}

  ~ServerImpl() override { stop(); }

  Result<void, Error> listen() {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return unexpected(Error(fmt::format("could not listen on 127.0.0.1: {}", ec.message())));
    port_ = acceptor_.local_endpoint().port();
    origin_ = fmt::format("http://127.0.0.1:{}", port_);
    host_ = fmt::format("127.0.0.1:{}", port_);
    return {};
  }

  void run_threads() {
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    for (int i = 0; i < std::max(1, options_.threads); ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  std::uint16_t port() const override { return port_; }
  std::string origin() const override { return origin_; }
  const std::string& token() const override { return token_; }

  std::string issue_entry_code() override {
    std::string code = random_hex(16);
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    std::erase_if(codes_, [&](const auto& kv) { return kv.second < now; });
    codes_[code] = now + options_.entry_code_lifetime;
    return code;
  }

  void on_page_connection(std::function<void(bool)> callback) override {
    std::lock_guard lock(mu_);
    connection_cb_ = std::move(callback);
  }

  bool send(std::uint32_t channel, std::string json) override;

  void stop() override {
    std::call_once(stopped_, [this] {
      asio::post(ioc_, [this] {
        boost::system::error_code ec;
        acceptor_.close(ec);
      });
      ioc_.stop();
      for (auto& t : threads_)
        if (t.joinable()) t.join();
      std::lock_guard lock(mu_);
      ws_.reset();
    });
  }

  void page_disconnected(WsSession* s);

 private:
  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        continue;
      }
      asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  // Why a request is refused, or nothing.
  std::optional<std::string_view> refusal(const http::request<http::string_body>& req, bool need_origin,
                                          bool need_cookie) const {
    if (req[http::field::host] != host_) return "wrong host";
    auto origin = req[http::field::origin];
    if (origin.empty() ? need_origin : origin != origin_) return "foreign origin";
    auto site = req["Sec-Fetch-Site"];
    if (!site.empty() && site != "same-origin" && site != "none") return "cross-site request";
    if (need_cookie) {
      auto value = cookie_value(req[http::field::cookie], kSessionCookie);
      if (!value || !equal_secret(*value, token_)) return "no session";
    }
    return std::nullopt;
  }

  static StringResponse text_response(http::status status, std::string text, unsigned version,
                                      std::string_view type = "text/plain; charset=utf-8") {
    StringResponse res{status, version};
    common_headers(res.base());
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
  }

  awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(options_.max_body_bytes);
      stream.expires_after(std::chrono::minutes(10));
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      (void)n;
      if (ec) {
        if (ec == http::error::body_limit) {
          auto res = text_response(http::status::payload_too_large, "request too large", 11);
          res.keep_alive(false);
          co_await http::async_write(stream, res, kTuple);
        }
        break;
      }
      auto req = parser.release();
      unsigned version = req.version();
      bool keep = req.keep_alive();

      if (websocket::is_upgrade(req)) {
        if (req.target() == "/ws" && !refusal(req, true, true)) {
          stream.expires_never();
          co_await accept_websocket(std::move(stream), std::move(req));
          co_return;
        }
        auto res = text_response(http::status::forbidden, "forbidden", version);
        res.keep_alive(false);
        co_await http::async_write(stream, res, kTuple);
        break;
      }

      std::string_view target = req.target();
      std::string_view path = target.substr(0, target.find('?'));
      bool ok = true;
      if (path == kEntryPath && req.method() == http::verb::get) {
        auto res = enter(req);
        res.keep_alive(keep);
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        ok = !wec;
      } else if (auto why = refusal(req, req.method() != http::verb::get && req.method() != http::verb::head,
                                    true)) {
        auto res = text_response(http::status::forbidden, std::string("forbidden: ") + std::string(*why),
                                 version);
        res.keep_alive(keep);
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        ok = !wec;
      } else if (path.starts_with("/ipc/") && req.method() == http::verb::post) {
        ok = co_await call(stream, std::move(req), path.substr(5), keep);
      } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
        ok = co_await asset(stream, req, keep);
      } else {
        auto res = text_response(http::status::method_not_allowed, "method not allowed", version);
        res.keep_alive(keep);
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        ok = !wec;
      }
      if (!ok || !keep) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  StringResponse enter(const http::request<http::string_body>& req) {
    if (req[http::field::host] != host_) return text_response(http::status::forbidden, "forbidden", req.version());
    std::string_view target = req.target();
    std::string code;
    if (auto q = target.find("?code="); q != std::string_view::npos) code = target.substr(q + 6);
    bool valid = false;
    {
      std::lock_guard lock(mu_);
      auto it = codes_.find(code);
      if (it != codes_.end()) {
        valid = it->second >= Clock::now();
        codes_.erase(it);  // a code works once, valid or not
      }
    }
    if (!valid) {
      log::warn(kShellLogTarget, "refused an entry code that is unknown, used or expired");
      return text_response(http::status::forbidden, "This address was used already or has expired.",
                           req.version());
    }
    StringResponse res{http::status::see_other, req.version()};
    common_headers(res.base());
    res.set(http::field::set_cookie,
            fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kSessionCookie, token_));
    res.set(http::field::location, "/");
    res.set(http::field::cache_control, "no-store");
    res.prepare_payload();
    return res;
  }

  awaitable<bool> call(beast::tcp_stream& stream, http::request<http::string_body> req, std::string_view cmd,
                       bool keep) {
    IpcRequest request;
    request.command = percent_decode_plain(cmd);
    auto type = req[http::field::content_type];
    request.raw_body = type.starts_with("application/octet-stream");
    request.body = std::move(req.body());
    if (!request.raw_body && request.body.empty()) request.body = "{}";
    auto label = req["Lurafe-Window"];
    request.window = label.empty() ? "main" : std::string(label);
    unsigned version = req.version();

    IpcReply reply = co_await asio::async_initiate<decltype(use_awaitable), void(IpcReply)>(
        [this, &request, &stream](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto ex = stream.get_executor();
          Responder responder([h, ex](IpcReply r) mutable {
            asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
          });
          if (options_.router == nullptr) {
            responder.send(IpcReply::error(fmt::format("Command {} not found", request.command)));
          } else {
            options_.router->route(std::move(request), std::move(responder));
          }
        },
        use_awaitable);

    if (reply.kind == IpcReply::Kind::Bytes) {
      SpanResponse res{http::status::ok, version};
      common_headers(res.base());
      res.set(http::field::content_type, "application/octet-stream");
      res.set(http::field::cache_control, "no-store");
      res.body() = {reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size()};
      res.keep_alive(keep);
      res.prepare_payload();
      auto [ec, n] = co_await http::async_write(stream, res, kTuple);
      co_return !ec;
    }
    bool failed = reply.kind == IpcReply::Kind::Error;
    auto res = text_response(failed ? http::status::bad_request : http::status::ok,
                             failed ? json_string(reply.text) : std::move(reply.text), version,
                             "application/json");
    res.keep_alive(keep);
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    co_return !ec;
  }

  awaitable<bool> asset(beast::tcp_stream& stream, const http::request<http::string_body>& req, bool keep) {
    const EmbeddedAsset* a = options_.assets ? resolve_asset(*options_.assets, req.target()) : nullptr;
    if (a == nullptr) {
      auto res = text_response(http::status::not_found, "not found", req.version());
      res.keep_alive(keep);
      auto [ec, n] = co_await http::async_write(stream, res, kTuple);
      co_return !ec;
    }
    std::string_view type = a->content_type.empty() ? content_type_for(a->path) : a->content_type;
    // A stored stream goes out as it is to a client that takes Brotli; anyone else gets the file,
    // decompressed once and then kept.
    const bool send_stored = a->brotli && accepts_brotli(req[http::field::accept_encoding]);
    AssetBody body{a->data, nullptr};
    const bool html = type.starts_with("text/html");
    std::string html_policy = html ? known_policy(*a) : std::string();
    if (!send_stored || (html && html_policy.empty())) {
      auto plain = options_.assets->body(*a);
      if (!plain) {
        log::warn(kShellLogTarget, plain.error().to_string());
        auto res = text_response(http::status::internal_server_error, plain.error().to_string(), req.version());
        res.keep_alive(keep);
        auto [ec, n] = co_await http::async_write(stream, res, kTuple);
        co_return !ec;
      }
      if (!send_stored) body = std::move(*plain);
      if (html) html_policy = policy_for(*a, plain->text());
    }
    SpanResponse res{http::status::ok, req.version()};
    common_headers(res.base());
    res.set(http::field::content_type, type);
    if (a->brotli) res.set(http::field::vary, "Accept-Encoding");
    if (send_stored) res.set(http::field::content_encoding, "br");
    if (html) {
      res.set("Content-Security-Policy", html_policy);
      res.set(http::field::cache_control, "no-store");
    } else {
      res.set(http::field::cache_control, "no-cache");
    }
    res.body() = {reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()};
    res.keep_alive(keep);
    res.prepare_payload();
    if (req.method() == http::verb::head) {
      http::response_serializer<http::span_body<const char>> sr(res);
      auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
      co_return !ec;
    }
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    co_return !ec;
  }

  // The policy made for a document before, or "".
  std::string known_policy(const EmbeddedAsset& a) {
    std::lock_guard lock(mu_);
    auto it = policies_.find(&a);
    return it == policies_.end() ? std::string() : it->second;
  }

  std::string policy_for(const EmbeddedAsset& a, std::string_view html) {
    std::lock_guard lock(mu_);
    auto it = policies_.find(&a);
    if (it != policies_.end()) return it->second;
    auto policy = content_security_policy(inline_script_hashes(html));
    policies_.emplace(&a, policy);
    return policy;
  }

  awaitable<void> accept_websocket(beast::tcp_stream stream, http::request<http::string_body> req);

  ServerOptions options_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::once_flag stopped_;
  std::uint16_t port_ = 0;
  std::string origin_, host_;
  const std::string token_;

  std::mutex mu_;
  std::map<std::string, Clock::time_point> codes_;
  std::map<const EmbeddedAsset*, std::string> policies_;
  std::shared_ptr<WsSession> ws_;
  std::function<void(bool)> connection_cb_;
};

// The page's socket: channel messages go out in the order they were sent.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  explicit WsSession(beast::tcp_stream stream) : ws_(std::move(stream)) {}

  void push(std::string frame) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(frame));
      if (self->queue_.size() == 1) self->write_next();
    });
  }

  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      self->ws_.async_close(websocket::close_code::going_away, [self](boost::system::error_code) {});
    });
  }

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }
  bool closed_ = false;

 private:
  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      if (ec) {
                        self->closed_ = true;
                        self->queue_.clear();
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> queue_;
};

awaitable<void> ServerImpl::accept_websocket(beast::tcp_stream stream, http::request<http::string_body> req) {
  auto session = std::make_shared<WsSession>(std::move(stream));
  auto& ws = session->ws();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(1 << 20);
  auto [ec] = co_await ws.async_accept(req, kTuple);
  if (ec) co_return;
  std::shared_ptr<WsSession> previous;
  std::function<void(bool)> cb;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(ws_, session);
    cb = connection_cb_;
  }
  if (previous) previous->close();  // a reloaded page replaces its old socket
  if (cb) cb(true);
  beast::flat_buffer buffer;
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buffer, kTuple);
    (void)n;
    if (rec) break;
    buffer.consume(buffer.size());  // the page sends nothing we act on
  }
  session->closed_ = true;
  page_disconnected(session.get());
}

void ServerImpl::page_disconnected(WsSession* s) {
  std::function<void(bool)> cb;
  {
    std::lock_guard lock(mu_);
    if (ws_.get() != s) return;
    ws_.reset();
    cb = connection_cb_;
  }
  if (cb) cb(false);
}

bool ServerImpl::send(std::uint32_t channel, std::string json) {
  std::shared_ptr<WsSession> ws;
  {
    std::lock_guard lock(mu_);
    ws = ws_;
  }
  if (!ws) return false;
  std::string frame = fmt::format("{{\"ch\":{},\"msg\":", channel);
  frame += json;
  frame += '}';
  ws->push(std::move(frame));
  return true;
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

UiServer::~UiServer() = default;

Result<std::shared_ptr<UiServer>, Error> UiServer::start(ServerOptions options) {
  auto server = std::make_shared<ServerImpl>(std::move(options));
  LURAFE_TRY(server->listen());
  server->run_threads();
  return std::shared_ptr<UiServer>(server);
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    auto tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(low.data() + pos, tag_end - pos);
    auto close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string_view::npos) {
      std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[32];
      unsigned int len = 0;
      EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr);
      out.push_back("sha256-" + base64(digest, len));
    }
    pos = close;
  }
  return out;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string scripts = "script-src 'self'";
  for (const auto& h : script_hashes) scripts += fmt::format(" '{}'", h);
  scripts += " 'wasm-unsafe-eval'";
  return fmt::format(
      "default-src 'self'; {}; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
      "img-src 'self' blob: data:; font-src 'self'",
      scripts);
}

}  // namespace lurafe::shell
