#include "shell/server.h"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "shell/drop_staging.h"
#include "shell/request_checks.h"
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

// Awaits complete with an (error_code, values...) tuple instead of throwing, so every await below
// checks ec itself.
constexpr auto kTuple = asio::as_tuple(use_awaitable);

// Fills the buffer with getrandom, retrying on EINTR and continuing after short reads; any other
// error panics. Each byte becomes two lowercase hex digits, so random_hex(32) gives 64 characters.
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
    // The high nibble comes first: byte 0xA7 yields 'a' then '7'.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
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

// One accepted connection. The stream is used on the connection's strand only; the fields below it
// belong to the server's connection list and are guarded by its mutex.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  // The connection's position in connections_; it is meaningful only while listed is true, and
  // erase and splice use it.
  std::list<std::shared_ptr<Connection>>::iterator slot;
  bool listed = false;
  // Between a request's admitted header and its written answer; an idle one may be closed for room.
  bool busy = false;
  // The stream went to the page's socket (strand only).
  bool handed_over = false;
};

using HeadParser = http::request_parser<http::empty_body>;
using Request = http::request<http::string_body>;

// After a refusal a client may still be sending what it had begun; reading (and dropping) a little of
// it lets the client see the answer instead of a reset. Bounded in bytes and time.
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// The accept backoff doubles from 10 ms after each failure and is capped at 1 s: 10, 20, 40, …
// 640, then 1000.
constexpr auto kMinAcceptBackoff = std::chrono::milliseconds(10);
constexpr auto kMaxAcceptBackoff = std::chrono::seconds(1);
// A dropped file's body is written in pieces of this size; a chunked one is read from the socket through
// a buffer of the second size (the parser's reads never ask for more).
constexpr std::size_t kDropPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kDropReadBytes = std::size_t{64} << 10;

// Owns the io_context, the acceptor and the worker threads. token_ is made once at construction
// and is the value the session cookie must carry.
class ServerImpl final : public UiServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  explicit ServerImpl(ServerOptions options)
      : options_(std::move(options)), acceptor_(ioc_), token_(random_hex(32)) {}

  ~ServerImpl() override { stop(); }

  // Binds to loopback only. The port is read back from the socket, so a port chosen by the system
  // is known; origin_ and host_ are built from it and later compared to request headers.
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
    // At least one thread runs the io_context even when options_.threads is zero or negative.
    for (int i = 0; i < std::max(1, options_.threads); ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  std::uint16_t port() const override { return port_; }
  std::string origin() const override { return origin_; }
  const std::string& token() const override { return token_; }

  // A code is 16 random bytes (32 hex characters) and is valid until now plus entry_code_lifetime.
  // Expired codes are purged each time a new one is issued.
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
    // call_once makes a second stop, such as the one from the destructor, do nothing. The
    // io_context is stopped and every thread joined before the page socket is dropped under mu_.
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
    asio::steady_timer pause(ioc_);
    auto backoff = kMinAcceptBackoff;
    std::optional<Clock::time_point> warned;
    for (;;) {
      // Each accepted socket is bound to a fresh strand, which serialises all work on that
      // connection.
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kTuple);
      if (ec) {
        // Closing the acceptor in stop() ends the loop through this exit.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        // The connection stays queued, so accepting again at once fails again at once: out of
        // descriptors (EMFILE, ENFILE) that would hold a core busy. Make room where we can and wait.
        if (!warned || Clock::now() - *warned > std::chrono::seconds(10)) {
          // Warns at most once every ten seconds while accepts keep failing.
          warned = Clock::now();
          log::warn(kShellLogTarget, fmt::format("could not accept a connection: {}", ec.message()));
        }
        // When descriptors run out, the oldest idle connection is closed to free one before the
        // next try.
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) close_oldest_idle();
        pause.expires_after(backoff);
        co_await pause.async_wait(kTuple);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxAcceptBackoff);
        continue;
      }
      backoff = kMinAcceptBackoff;
      auto conn = std::make_shared<Connection>(std::move(socket));
      // admit fails only when the list is full and every listed connection is busy; the new socket
      // is then closed without an answer.
      if (!admit(conn)) {
        boost::system::error_code ignored;
        conn->stream.socket().close(ignored);
        continue;
      }
      asio::co_spawn(conn->stream.get_executor(), serve(conn), asio::detached);
    }
  }

  // Lists a new connection; when the list is full the one idle the longest makes room.
  bool admit(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(conn_mu_);
    // The limit is at least one connection, even when options_.max_connections is zero.
    if (connections_.size() >= std::max<std::size_t>(1, options_.max_connections) && !close_oldest_idle_locked())
      return false;  // every one is answering a call of the page
    conn->slot = connections_.insert(connections_.end(), conn);
    conn->listed = true;
    return true;
  }

  // Marks a connection busy (false when it was closed for room meanwhile) or idle again (it becomes
  // the newest idle one).
  bool set_busy(Connection& conn, bool busy) {
    std::lock_guard lock(conn_mu_);
    if (!conn.listed) return false;
    conn.busy = busy;
    // splice moves the node to the end without invalidating conn.slot, which keeps the list
    // ordered with the oldest idle connection first.
    if (!busy) connections_.splice(connections_.end(), connections_, conn.slot);
    return true;
  }

  void leave(Connection& conn) {
    std::lock_guard lock(conn_mu_);
    if (!conn.listed) return;
    conn.listed = false;
    connections_.erase(conn.slot);
  }

  void close_oldest_idle() {
    std::lock_guard lock(conn_mu_);
    close_oldest_idle_locked();
  }

  // The first connection that is not busy, scanning from the front, is the oldest idle one. Its
  // close is posted to its own strand because the stream is used only there, and the captured
  // shared_ptr keeps it alive until then. listed=false makes that connection's next set_busy
  // return false, so its serve loop ends.
  bool close_oldest_idle_locked() {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if ((*it)->busy) continue;
      std::shared_ptr<Connection> victim = std::move(*it);
      connections_.erase(it);
      victim->listed = false;
      auto ex = victim->stream.get_executor();
      asio::post(ex, [victim] { victim->stream.close(); });
      return true;
    }
    return false;
  }

  RequestHead head_of(const HeadParser::value_type& req) const {
    // An absent header field yields an empty view, which refusal treats as not sent.
    return {req[http::field::host], req[http::field::origin], req["Sec-Fetch-Site"], req[http::field::cookie]};
  }
  // The views point into this server's members and stay valid while the server lives.
  SessionIdentity identity() const { return {host_, origin_, kSessionCookie, token_}; }

  static StringResponse text_response(http::status status, std::string text, unsigned version,
                                      std::string_view type = "text/plain; charset=utf-8") {
    StringResponse res{status, version};
    common_headers(res.base());
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    // Sets Content-Length from the body.
    res.prepare_payload();
    return res;
  }

  template <class Message>
  static awaitable<bool> write(beast::tcp_stream& stream, Message& res) {
    // Each write gets 60 s; any write error makes the result false, and callers then stop serving
    // the connection.
    stream.expires_after(kWriteTimeout);
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    co_return !ec;
  }

  // Answers and closes without reading what the request still carries.
  static awaitable<void> refuse(beast::tcp_stream& stream, http::status status, std::string text,
                                unsigned version) {
    auto res = text_response(status, std::move(text), version);
    res.keep_alive(false);
    if (!co_await write(stream, res)) co_return;
    boost::system::error_code ignored;
    // Half-closing the send side lets the client read the whole answer before seeing end of
    // stream. Draining then stops at the first error (timeout, reset or EOF), after one second, or
    // once about 1 MiB is read.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(kDrainTime);
    std::array<char, 16384> sink;
    std::size_t drained = 0;
    while (drained < kDrainBytes) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
      if (ec) break;
      drained += n;
    }
  }

  // The largest body the request may carry: small for calls, large only for calls that send bytes.
  std::uint64_t body_limit(const HeadParser::value_type& req, std::string_view path) const {
    // Example: a POST to /ipc/x with Content-Type application/octet-stream gets
    // max_bytes_body_bytes; the same POST with JSON gets max_call_body_bytes; a GET of any path
    // gets max_other_body_bytes.
    if (req.method() == http::verb::post && path.starts_with("/ipc/")) {
      return req[http::field::content_type].starts_with("application/octet-stream") ? options_.max_bytes_body_bytes
                                                                                     : options_.max_call_body_bytes;
    }
    return options_.max_other_body_bytes;
  }

  awaitable<void> serve(std::shared_ptr<Connection> conn) {
    // When the loop ends, the connection leaves the list. A handed-over stream belongs to the
    // WebSocket, so only an ordinary connection is half-closed here.
    co_await serve_requests(*conn);
    leave(*conn);
    if (conn->handed_over) co_return;
    boost::system::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  awaitable<void> serve_requests(Connection& conn) {
    beast::tcp_stream& stream = conn.stream;
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      // A kept-alive connection may wait for its next request; its header then has the usual time.
      if (!first && buffer.size() == 0) {
        stream.expires_after(options_.idle_timeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
        if (ec) co_return;
        buffer.commit(n);
      }
      // Start of the request; the body deadline counts from here, so header and body share
      // request_timeout.
      const auto started = Clock::now();
      HeadParser head;
      // The parser takes a 32-bit limit, so larger settings are clamped.
      head.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options_.max_header_bytes, UINT32_MAX)));
      head.body_limit(boost::none);  // checked against the route below, before any of it is read
      stream.expires_after(options_.header_timeout);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
      (void)n;
      if (ec) {
        // An oversized header gets a 431 written as HTTP/1.1, since the request's own version is
        // unknown; every other read error just ends the connection.
        if (ec == http::error::header_limit)
          co_await refuse(stream, http::status::request_header_fields_too_large, "request header too large", 11);
        co_return;
      }
      const auto& req = head.get();
      const unsigned version = req.version();
      const bool keep = req.keep_alive();
      std::string_view target = req.target();
      // The query is cut off: "/ipc/open?x=1" gives path "/ipc/open".
      std::string_view path = target.substr(0, target.find('?'));

      // Everything that decides about the request is in its header: refuse before reading the body.
      if (websocket::is_upgrade(req)) {
        // The page socket needs path /ws, an Origin equal to ours (required here, not optional)
        // and the session cookie.
        if (path != "/ws" || refusal(head_of(req), identity(), true, true)) {
          co_await refuse(stream, http::status::forbidden, "forbidden", version);
          co_return;
        }
        // A false result means the connection was closed for room meanwhile.
        if (!set_busy(conn, true)) co_return;
        // The stream is removed from the list before the handover, so close_oldest_idle can never
        // close the page's socket. handed_over keeps serve from half-closing it.
        leave(conn);  // the page's socket lives on its own
        conn.handed_over = true;
        stream.expires_never();
        co_await accept_websocket(std::move(stream), head.release());
        co_return;
      }
      const bool entry = path == kEntryPath && req.method() == http::verb::get;
      // The browser arrives at the entry address without a cookie, so only the Host is checked
      // here; enter checks the code after the body is read.
      if (entry) {
        if (req[http::field::host] != host_) {
          co_await refuse(stream, http::status::forbidden, "forbidden", version);
          co_return;
        }
      } else if (auto why = refusal(head_of(req), identity(),
                                    req.method() != http::verb::get && req.method() != http::verb::head, true)) {
        co_await refuse(stream, http::status::forbidden, std::string("forbidden: ") + std::string(*why), version);
        co_return;
      }
      const bool is_call = path.starts_with("/ipc/") && req.method() == http::verb::post;
      const bool is_read = req.method() == http::verb::get || req.method() == http::verb::head;
      const bool is_drop = (path == kDropPath || path.starts_with(std::string(kDropPath) + "/")) &&
                           (req.method() == http::verb::post || req.method() == http::verb::put);
      // Example: PUT /ipc/x is neither a call (not POST), a read nor a drop, so it gets a 405.
      if (!entry && !is_call && !is_read && !is_drop) {
        co_await refuse(stream, http::status::method_not_allowed, "method not allowed", version);
        co_return;
      }
      if (is_drop) {
        if (!set_busy(conn, true)) co_return;
        // drop_path is what follows kDropPath: empty for the bare path, otherwise "/<n>" or
        // "/<n>/<rest>". drop reads the body itself, with its own limits.
        const std::string drop_path(path.substr(kDropPath.size()));
        const bool ok = co_await drop(stream, buffer, head, drop_path, started, keep);
        // Only a successful, kept-alive exchange on a connection still listed continues to the
        // next request.
        if (!ok || !keep || !set_busy(conn, false)) co_return;
        continue;
      }
      const std::uint64_t limit = body_limit(req, path);
      // A declared length over the limit is refused before any body is read; a chunked body is
      // stopped by the parser limit further down.
      if (head.content_length() && *head.content_length() > limit) {
        co_await refuse(stream, http::status::payload_too_large, "request too large", version);
        co_return;
      }
      if (!set_busy(conn, true)) co_return;

      // The body parser continues from the parsed header and reads from the same buffer, which may
      // already hold body bytes.
      http::request_parser<http::string_body> parser(std::move(head));
      parser.body_limit(limit);
      stream.expires_at(started + options_.request_timeout);
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
      (void)bn;
      if (bec) {
        if (bec == http::error::body_limit)
          co_await refuse(stream, http::status::payload_too_large, "request too large", version);
        co_return;
      }
      stream.expires_never();  // a call may take its time; writes have their own deadline
      Request full = parser.release();
      // The earlier views pointed into the header that has now moved into full, so they are taken
      // again from full.
      target = full.target();
      path = target.substr(0, target.find('?'));

      bool ok = true;
      if (entry) {
        auto res = enter(full);
        res.keep_alive(keep);
        ok = co_await write(stream, res);
      } else if (is_call) {
        // substr(5) drops "/ipc/": "/ipc/save%20as" passes "save%20as", which call decodes.
        ok = co_await call(stream, std::move(full), path.substr(5), keep);
      } else {
        ok = co_await asset(stream, full, keep);
      }
      if (!ok || !keep || !set_busy(conn, false)) co_return;
    }
  }

  // The Io kind and any value not listed map to 500.
  static http::status drop_status(DropRefusal kind) {
    switch (kind) {
      case DropRefusal::BadName: return http::status::bad_request;
      case DropRefusal::UnknownDrop: return http::status::not_found;
      case DropRefusal::TooLarge: return http::status::payload_too_large;
      case DropRefusal::Exists: return http::status::conflict;
      case DropRefusal::Io: break;
    }
    return http::status::internal_server_error;
  }

  // A refused drop request: the message as a JSON string, and the connection closed (the body may be
  // unread).
  static awaitable<bool> refuse_drop(beast::tcp_stream& stream, const DropError& e, unsigned version) {
    co_await refuse(stream, drop_status(e.kind), json_string(e.error.to_string()), version);
    co_return false;
  }

  // The drop routes; `rest` is the path after kDropPath.
  awaitable<bool> drop(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser& head, std::string rest,
                       Clock::time_point started, bool keep) {
    const unsigned version = head.get().version();
    const bool put = head.get().method() == http::verb::put;
    // Without drop staging, every drop route answers 404.
    if (options_.drops == nullptr) {
      co_await refuse(stream, http::status::not_found, "not found", version);
      co_return false;
    }
    // "/<n>/…": the drop's number, then what follows it.
    std::optional<std::uint32_t> number;
    std::string_view tail;
    if (!rest.empty()) {
      // Example: rest "/12/done" gives r "12/done", digits "12", number 12, tail "done". "/12" has
      // no slash, "/x/done" has no digits, and a number beyond uint32 fails from_chars; all three
      // get a 404.
      std::string_view r = std::string_view(rest).substr(1);
      const std::size_t slash = r.find('/');
      const std::string_view digits = r.substr(0, slash);
      std::uint32_t n = 0;
      const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (slash == std::string_view::npos || digits.empty() || parsed.ec != std::errc() ||
          parsed.ptr != digits.data() + digits.size()) {
        co_await refuse(stream, http::status::not_found, "not found", version);
        co_return false;
      }
      number = n;
      tail = r.substr(slash + 1);
    }
    if (!put) {
      // A POST to the bare path begins a drop, and a POST to "/<n>/done" finishes one; any other
      // tail gets a 404.
      const bool begin = !number;
      if (!begin && tail != "done") {
        co_await refuse(stream, http::status::not_found, "not found", version);
        co_return false;
      }
      if (head.content_length() && *head.content_length() > options_.max_other_body_bytes) {
        co_await refuse(stream, http::status::payload_too_large, "request too large", version);
        co_return false;
      }
      http::request_parser<http::string_body> parser(std::move(head));
      parser.body_limit(options_.max_other_body_bytes);
      stream.expires_at(started + options_.request_timeout);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      (void)n;
      // A failed or oversized body read closes the connection without an answer.
      if (ec) co_return false;
      stream.expires_never();
      std::string text;
      if (begin) {
        auto made = options_.drops->begin();
        if (!made) co_return co_await refuse_drop(stream, made.error(), version);
        // The answer names the new drop's number, for example {"drop":7}.
        text = fmt::format("{{\"drop\":{}}}", *made);
      } else {
        auto paths = options_.drops->done(*number);
        if (!paths) co_return co_await refuse_drop(stream, paths.error(), version);
        // The finished drop's paths are sent as an array of JSON strings.
        text = "{\"paths\":[";
        for (std::size_t i = 0; i < paths->size(); ++i) {
          if (i) text += ',';
          text += json_string((*paths)[i].string());
        }
        text += "]}";
      }
      auto res = text_response(http::status::ok, std::move(text), version, "application/json");
      res.keep_alive(keep);
      co_return co_await write(stream, res);
    }

    // A PUT must name a drop number, so a PUT on the bare path gets a 405.
    if (!number) {
      co_await refuse(stream, http::status::method_not_allowed, "method not allowed", version);
      co_return false;
    }
    std::optional<std::uint64_t> length;
    if (head.content_length()) length = *head.content_length();
    // The declared length is passed on when present, and nullopt is passed for a body without one.
    auto upload = options_.drops->open(*number, tail, length);
    if (!upload) co_return co_await refuse_drop(stream, upload.error(), version);

    // The body goes to the file as it arrives, in large pieces; the staging counts it against the drop's
    // cap. Each piece has the whole request time; a large file may take longer than one. A failed read
    // ends the connection, and the partial file goes with the upload.
    if (length && !head.chunked()) {
      // A body of known length is read from the socket straight into the piece: first what came with the
      // header (never past the body, a next request may follow it), then the rest.
      std::uint64_t left = *length;
      // Only bytes belonging to this body are taken from the buffer: with length 100 and 300 bytes
      // buffered, 100 go to the file and 200 stay for the next request.
      const std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (early > 0) {
        const auto data = buffer.cdata();
        if (auto w = upload->write(std::span<const char>(static_cast<const char*>(data.data()), early)); !w)
          co_return co_await refuse_drop(stream, w.error(), version);
        buffer.consume(early);
        left -= early;
      }
      // The piece is at most 1 MiB and no larger than the remaining body. When the buffer already
      // held the whole body, left is zero and the loop does not run.
      std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(left, kDropPieceBytes)));
      while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        stream.expires_after(options_.request_timeout);
        // With the buffer emptied of body bytes, the rest is read straight from the socket into
        // the piece, and each read gets a fresh request_timeout.
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(piece.data(), want), kTuple);
        if (ec) co_return false;
        if (auto w = upload->write(std::span<const char>(piece.data(), n)); !w)
          co_return co_await refuse_drop(stream, w.error(), version);
        left -= n;
      }
    } else {
      // A chunked body goes through the parser; the connection's buffer is made large enough for whole
      // socket reads, and given back afterwards.
      http::request_parser<http::buffer_body> parser(std::move(head));
      parser.body_limit(boost::none);
      // Reserving 64 KiB lets each parser read take a full socket read; shrink_to_fit gives the
      // space back afterwards.
      buffer.reserve(kDropReadBytes);
      std::vector<char> piece(kDropPieceBytes);
      while (!parser.is_done()) {
        // Each round points the parser at the start of the piece again, and the parser decreases
        // size by the bytes it stores.
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        stream.expires_after(options_.request_timeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
        (void)n;
        // need_buffer means the piece filled up, which is not an error; the loop writes the piece
        // and continues.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return false;
        // got is the number of body bytes stored this round; a round that parsed only chunk
        // framing stores none and is skipped.
        const std::size_t got = piece.size() - parser.get().body().size;
        if (got == 0) continue;
        if (auto w = upload->write(std::span<const char>(piece.data(), got)); !w)
          co_return co_await refuse_drop(stream, w.error(), version);
      }
      buffer.shrink_to_fit();
    }
    stream.expires_never();
    // The file is finished only after the whole body is written; success answers with the JSON
    // value null.
    if (auto f = upload->finish(); !f) co_return co_await refuse_drop(stream, f.error(), version);
    auto res = text_response(http::status::ok, "null", version, "application/json");
    res.keep_alive(keep);
    co_return co_await write(stream, res);
  }

  StringResponse enter(const http::request<http::string_body>& req) {
    if (req[http::field::host] != host_) return text_response(http::status::forbidden, "forbidden", req.version());
    std::string code(entry_code(req.target()));
    bool valid = false;
    {
      std::lock_guard lock(mu_);
      auto it = codes_.find(code);
      if (it != codes_.end()) {
        valid = it->second >= Clock::now();
        // Using >= keeps a code valid up to and including its expiry instant. Because the code is
        // erased either way, an expired code cannot be retried.
        codes_.erase(it);  // a code works once, valid or not
      }
    }
    if (!valid) {
      log::warn(kShellLogTarget, "refused an entry code that is unknown, used or expired");
      return text_response(http::status::forbidden, "This address was used already or has expired.",
                           req.version());
    }
    // On success the answer is a 303 to "/" that sets the session cookie (HttpOnly,
    // SameSite=Strict); later requests carry the token that refusal checks.
    StringResponse res{http::status::see_other, req.version()};
    common_headers(res.base());
    res.set(http::field::set_cookie,
            fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kSessionCookie, token_));
    res.set(http::field::location, "/");
    res.set(http::field::cache_control, "no-store");
    res.prepare_payload();
    return res;
  }

  // Builds the router's request: the command is percent-decoded, an octet-stream body is marked
  // raw, an empty JSON body becomes "{}", and the window is the Lurafe-Window header or "main".
  awaitable<bool> call(beast::tcp_stream& stream, http::request<http::string_body> req, std::string_view cmd,
                       bool keep) {
    IpcRequest request;
    request.command = percent_decode(cmd);
    auto type = req[http::field::content_type];
    request.raw_body = type.starts_with("application/octet-stream");
    request.body = std::move(req.body());
    if (!request.raw_body && request.body.empty()) request.body = "{}";
    auto label = req["Lurafe-Window"];
    request.window = label.empty() ? "main" : std::string(label);
    unsigned version = req.version();

    // Suspends until the responder is called, from any thread. The reply is posted back to the
    // connection's strand, so the coroutine resumes there. The handler lives in a shared_ptr so
    // that the responder capturing it can be copied.
    IpcReply reply = co_await asio::async_initiate<decltype(use_awaitable), void(IpcReply)>(
        [this, &request, &stream](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto ex = stream.get_executor();
          Responder responder([h, ex](IpcReply r) mutable {
            asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
          });
          if (options_.router == nullptr) {
            // Without a router, every call fails with this message.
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
      // The span points into reply.bytes, which stays in the coroutine frame until the write
      // completes.
      res.body() = {reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size()};
      res.keep_alive(keep);
      res.prepare_payload();
      co_return co_await write(stream, res);
    }
    // An error reply becomes a 400 whose body is the message as a JSON string; a successful text
    // is sent as given, typed application/json.
    bool failed = reply.kind == IpcReply::Kind::Error;
    auto res = text_response(failed ? http::status::bad_request : http::status::ok,
                             failed ? json_string(reply.text) : std::move(reply.text), version,
                             "application/json");
    res.keep_alive(keep);
    co_return co_await write(stream, res);
  }

  awaitable<bool> asset(beast::tcp_stream& stream, const http::request<http::string_body>& req, bool keep) {
    const EmbeddedAsset* a = options_.assets ? resolve_asset(*options_.assets, req.target()) : nullptr;
    if (a == nullptr) {
      auto res = text_response(http::status::not_found, "not found", req.version());
      res.keep_alive(keep);
      co_return co_await write(stream, res);
    }
    // The asset's own type is used when set; otherwise the type is guessed from its path.
    std::string_view type = a->content_type.empty() ? content_type_for(a->path) : a->content_type;
    // A stored stream goes out as it is to a client that takes Brotli; anyone else gets the file,
    // decompressed once and then kept.
    const bool send_stored = a->brotli && accepts_brotli(req[http::field::accept_encoding]);
    // body starts as the stored bytes, which may be the Brotli stream.
    AssetBody body{a->data, nullptr};
    const bool html = type.starts_with("text/html");
    std::string html_policy = html ? known_policy(*a) : std::string();
    // The plain file is loaded when the client needs it, or when an HTML document still needs its
    // policy, since the script hashes are taken over plain text.
    if (!send_stored || (html && html_policy.empty())) {
      auto plain = options_.assets->body(*a);
      if (!plain) {
        log::warn(kShellLogTarget, plain.error().to_string());
        // A failed load answers 500 with the error text and is also logged.
        auto res = text_response(http::status::internal_server_error, plain.error().to_string(), req.version());
        res.keep_alive(keep);
        auto [ec, n] = co_await http::async_write(stream, res, kTuple);
        co_return !ec;
      }
      // When the stored stream is being sent, plain was loaded only to compute the policy and the
      // body stays the stored bytes.
      if (!send_stored) body = std::move(*plain);
      if (html) html_policy = policy_for(*a, plain->text());
    }
    SpanResponse res{http::status::ok, req.version()};
    common_headers(res.base());
    res.set(http::field::content_type, type);
    // Vary tells caches to keep the Brotli and plain versions apart.
    if (a->brotli) res.set(http::field::vary, "Accept-Encoding");
    if (send_stored) res.set(http::field::content_encoding, "br");
    // HTML gets its policy and is never stored. Other assets get no-cache, so they are revalidated
    // before reuse.
    if (html) {
      res.set("Content-Security-Policy", html_policy);
      res.set(http::field::cache_control, "no-store");
    } else {
      res.set(http::field::cache_control, "no-cache");
    }
    res.body() = {reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()};
    res.keep_alive(keep);
    res.prepare_payload();
    // HEAD sends only the header, whose Content-Length is that of the full body, set by
    // prepare_payload.
    if (req.method() == http::verb::head) {
      http::response_serializer<http::span_body<const char>> sr(res);
      stream.expires_after(kWriteTimeout);
      auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
      co_return !ec;
    }
    co_return co_await write(stream, res);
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
    // Another thread may have made the policy since known_policy was checked; the first one stored
    // is the one used.
    if (it != policies_.end()) return it->second;
    auto policy = content_security_policy(inline_script_hashes(html));
    policies_.emplace(&a, policy);
    return policy;
  }

  awaitable<void> accept_websocket(beast::tcp_stream stream, HeadParser::value_type req);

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

  std::mutex conn_mu_;
  // Open connections, the one idle the longest first.
  std::list<std::shared_ptr<Connection>> connections_;
};

// The page's socket: channel messages go out in the order they were sent.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  explicit WsSession(beast::tcp_stream stream) : ws_(std::move(stream)) {}

  // Frames for a closed socket are dropped. A write starts only when the queue goes from empty to
  // one frame; otherwise a write in progress chains to it.
  void push(std::string frame) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(frame));
      if (self->queue_.size() == 1) self->write_next();
    });
  }

  // Only the first close sends the going_away close frame.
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
  // The frame stays at the front until its write completes, which keeps the buffer valid. A write
  // error marks the socket closed and drops every queued frame.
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

// The socket uses Beast's suggested server timeouts, so a silent page is eventually dropped, and
// messages are limited to 1 MiB.
awaitable<void> ServerImpl::accept_websocket(beast::tcp_stream stream, HeadParser::value_type req) {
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
    // The new socket replaces any previous one under mu_. The callback runs outside the lock.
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
  // page_disconnected reports a loss only when this socket is still the current one, so a replaced
  // socket ending later does not report the new page as gone.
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

// Returns false when no page is connected; true means the frame was queued, not delivered. Channel
// 3 with {"a":1} sends {"ch":3,"msg":{"a":1}}, with the JSON inserted unchecked.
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
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL, hence the +1. A
  // 32-byte digest gives 44 characters in a 45-byte buffer, and the resize drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

UiServer::~UiServer() = default;

// The listen error is returned before any thread starts; on success the threads are already
// running.
Result<std::shared_ptr<UiServer>, Error> UiServer::start(ServerOptions options) {
  auto server = std::make_shared<ServerImpl>(std::move(options));
  LURAFE_TRY(server->listen());
  server->run_threads();
  return std::shared_ptr<UiServer>(server);
}

// Searches a lowercased copy, but hashes the original text at the same offsets; tolower keeps the
// length. Tags containing " src=" are skipped. The search stops at a tag without '>' or without a
// closing "</script".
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
      // Each inline script's exact text between '>' and "</script" is hashed with SHA-256 and
      // base64-encoded.
      EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr);
      out.push_back("sha256-" + base64(digest, len));
    }
    // The search resumes at the closing tag, so text inside a script is not scanned for another
    // opening tag.
    pos = close;
  }
  return out;
}

// With one hash h the script directive reads "script-src 'self' 'h' 'wasm-unsafe-eval'". With no
// hashes, only same-origin scripts and WebAssembly compilation are allowed.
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
