// The client of the translation service: its base address, one HTTP client (libcurl with one shared
// connection cache per gateway; transfers run on the gateway's own transfer thread, never on a runtime
// thread), the reader's device token and the call limiter. Every request to the service is built, sent
// and read here.
//
// Replies are read as text (charset from Content-Type, a byte-order mark winning), then classified:
// outside 200 to 299 by classify_reply_error, inside read as the endpoint's record, a record that does
// not read giving CloudError::Http "unexpected response: ...".
//
// Abandoning a call (cancelling its task, racing it against a timer) aborts its transfer and gives
// back its permit.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "cloud/clock.h"
#include "cloud/error.h"
#include "cloud/limiter.h"
#include "log/log.h"
#include "runtime/task.h"

namespace lurafe::cloud {

// Environment variable that names the service's base address.
inline constexpr std::string_view kApiUrlVariable = "LURAFE_API_URL";
// Largest reply bodies read: JSON replies and result images.
inline constexpr std::size_t kJsonReplyLimit = std::size_t{64} << 20;
inline constexpr std::size_t kImageReplyLimit = std::size_t{256} << 20;

// "https://" + service_host().
std::string builtin_base_address();

// The service's base address as this process is configured: LURAFE_API_URL when set (and UTF-8), else
// the built-in one; without trailing slashes.
std::string configured_base_address();

// The host (and port, when given) of configured_base_address(), as the interface names the service.
std::string configured_service_host();

// True for https addresses, and for http only to a loopback host (127.0.0.0/8, [::1], localhost). Other
// addresses are never contacted: a call to one fails as CloudError::Network.
bool address_allowed(std::string_view url);

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// One part of a multipart form. A part without file name and content type is a plain field.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  Bytes body;
};

// A file part: file name `stem` + "." + the text after the last "/" of the content type (the whole
// type when it has none); a content type that is not a valid media type gives CloudError::Network.
// The bytes are shared, not copied. The part's name is set by the caller (`part.name = "image"`).
Result<FormPart, CloudError> image_part(Bytes bytes, std::string_view content_type, std::string_view stem);

// The upload ticket of a two-step call: the address of the upload and its one-time bearer.
struct Ticket {
  std::string ticket;
  std::string url;
  friend bool operator==(const Ticket&, const Ticket&) = default;
};

enum class Method : std::uint8_t { Get, Post };

// Who a request is authorized as.
enum class Auth : std::uint8_t {
  None,         // sent without Authorization
  DeviceToken,  // the held device token; with none held the call fails Unauthorized, nothing sent
};

// Takes a reply body piece by piece as it comes: called on the transfer thread, one call at a time,
// never after the awaiting call has ended. An error it returns ends the transfer and is the call's
// failure (CloudError::Network with that error).
using BodySink = std::function<Result<void, Error>(std::span<const std::uint8_t>)>;

// One request as the transport sends it.
struct Request {
  Method method = Method::Get;
  std::string url;                     // absolute
  std::optional<std::string> json;     // POST body, sent as application/json
  std::vector<FormPart> form;          // POST multipart body (when not empty)
  std::optional<SecretString> bearer;  // Authorization: Bearer ... (a ticket, or the device token)
  // The most body bytes taken (kept or handed to `on_body`); more fails the call.
  std::size_t body_limit = kJsonReplyLimit;
  // From the start of the connection to the end of the body, in place of the client's request
  // time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the body of a reply with a status below 400 goes here instead of into `Reply::body`;
  // the body of any other status is kept in `Reply::body` as usual.
  BodySink on_body;
};

// A reply as received: status, the Content-Type header (empty when absent or not visible ASCII and
// tabs) and the body bytes.
struct Reply {
  std::uint16_t status = 0;
  std::string content_type;
  std::string body;
};

// A reply read as text.
struct TextReply {
  std::uint16_t status = 0;
  std::string text;
};

// The reply body as text: the charset of the Content-Type, looked up among the WHATWG labels (UTF-8
// when missing or unknown); a byte-order mark wins and is removed; malformed sequences become U+FFFD.
std::string decode_reply_text(std::string_view body, std::string_view content_type);

struct GatewayOptions {
  // The base address; when unset, LURAFE_API_URL or the built-in address (tests set it directly).
  std::optional<std::string> base_address;
  // A CA bundle trusted besides the system's (tests with a throwaway CA).
  std::optional<std::filesystem::path> extra_ca_file;
  std::shared_ptr<const Clock> clock;  // steady_clock() when null
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{180'000};
};

class Transport;

class Gateway {
 public:
  // Fails only when the HTTP client cannot be built. A base address that is not https (or loopback
  // http) is accepted, warned about once, and every call to it fails as CloudError::Network.
  static Result<Gateway, Error> create(std::string_view version, GatewayOptions options = {});

  // A second handle on this gateway for calls that need no sign-in (the font catalogue): the same base
  // address, HTTP client (connections, time-outs, user agent), limiter and clock, without the device
  // token.
  Gateway without_token() const;
  // A copy for one flow of calls: the same base address, HTTP client, limiter and clock, and a copy of
  // the device token (wiped when the copy ends). Taken under the context's gateway lock, which is then
  // let go, so that a long call with its retry waits never holds up a sign-out or the calls behind it.
  Gateway share() const;

  Gateway(Gateway&&) noexcept;
  Gateway& operator=(Gateway&&) noexcept;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;
  ~Gateway();

  // The service's origin, never ending in "/".
  const std::string& base_address() const noexcept { return base_; }
  // base_address() + path, joined as they are.
  std::string url(std::string_view path) const { return base_ + std::string(path); }
  // "Lurafe/<version> (Linux)".
  const std::string& user_agent() const noexcept;

  // The device token. Only the token operations change it; the old value is wiped.
  void set_token(SecretString token) noexcept { token_ = std::move(token); }
  void clear_token() noexcept { token_.reset(); }
  bool has_token() const noexcept { return token_.has_value(); }
  const SecretString* token() const noexcept { return token_ ? &*token_ : nullptr; }

  // The limiter of the limited calls.
  const std::shared_ptr<Limiter>& limiter() const noexcept { return limiter_; }
  void set_limit_of(std::uint64_t n) const { limiter_->set_limit(n); }
  const Clock& clock() const noexcept { return *clock_; }
  const std::shared_ptr<const Clock>& clock_ptr() const noexcept { return clock_; }

  // Sends one request (adding the device token when `auth` asks for it) and gives the reply as
  // received; a failure of the exchange or a body over the request's limit gives CloudError::Network.
  runtime::Task<Result<Reply, CloudError>> send(Request request, Auth auth) const;

  // Sends a request and reads its reply as text; a status outside 200 to 299 gives
  // classify_reply_error.
  runtime::Task<Result<TextReply, CloudError>> exchange(Request request, Auth auth) const;

  // One JSON call to a path of the service: GET (no body) or POST (`body` as compact JSON), the reply
  // read by `parse` (std::string_view -> Result<T, std::string>).
  template <class T, class Parse>
  runtime::Task<Result<T, CloudError>> call_json(Method method, std::string_view path,
                                                 std::optional<std::string> body, Auth auth,
                                                 Parse parse) const {
    Request request;
    request.method = method;
    request.url = url(path);
    request.json = std::move(body);
    auto reply = co_await exchange(std::move(request), auth);
    if (!reply) co_return unexpected(std::move(reply).error());
    co_return read_record<T>(*reply, parse);
  }

  // The upload step of a two-step call: the form posted to the ticket's address with the ticket as
  // bearer (never the device token), the reply read by `parse`.
  template <class T, class Parse>
  runtime::Task<Result<T, CloudError>> upload(const Ticket& ticket, std::vector<FormPart> form,
                                              Parse parse) const {
    Request request;
    request.method = Method::Post;
    request.url = ticket.url;
    request.form = std::move(form);
    request.bearer = SecretString(ticket.ticket);
    auto reply = co_await exchange(std::move(request), Auth::None);
    if (!reply) co_return unexpected(std::move(reply).error());
    co_return read_record<T>(*reply, parse);
  }

  // A 2xx reply read as a record, or CloudError::Http with its status and "unexpected response: ".
  template <class T, class Parse>
  static Result<T, CloudError> read_record(const TextReply& reply, Parse& parse) {
    auto record = parse(std::string_view(reply.text));
    if (!record) return unexpected(unexpected_response(reply.status, record.error()));
    return std::move(*record);
  }
  static CloudError unexpected_response(std::uint16_t status, std::string_view message);

  // Runs `attempt` (a callable giving Task<Result<T, CloudError>>, one complete call) under one permit
  // of the limiter: retriable failures are tried again after 3 s and then 10 s, with a warning before
  // each wait; the first success or the last error is returned.
  template <class F>
  auto with_retry(F attempt) const -> decltype(attempt()) {
    Permit permit = co_await limiter_acquire(limiter_);
    for (std::size_t i = 0;; ++i) {
      auto result = co_await attempt();
      if (result || !result.error().is_retriable() || i >= kRetryWaits.size()) co_return result;
      log_retry(result.error(), i);
      co_await clock_->sleep_for(kRetryWaits[i]);
    }
  }
  static constexpr std::array<std::chrono::seconds, 2> kRetryWaits{std::chrono::seconds(3),
                                                                   std::chrono::seconds(10)};

  // Connections the HTTP client has opened so far (for measurements).
  std::uint64_t connections_opened() const noexcept;

 private:
  Gateway() = default;
  static void log_retry(const CloudError& error, std::size_t wait_index);

  std::string base_;
  bool base_allowed_ = true;
  std::shared_ptr<Transport> transport_;
  std::optional<SecretString> token_;
  std::shared_ptr<Limiter> limiter_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace lurafe::cloud
