/*
 * Works out the service's base address (an option, then the environment variable, then the
 * built-in host) and decides which addresses may be contacted: https anywhere, plain http only to
 * this computer. Gateway::create builds the HTTP transport, a limiter and a clock. without_token
 * and share make handles over the same transport, limiter and clock, with or without the device
 * token. send attaches the token when asked and refuses disallowed addresses before the transport
 * sees them. exchange turns a reply into text and classifies non-2xx statuses. The remaining
 * functions build upload parts, hex digests and retry warnings.
 */
#include "cloud/gateway.h"

#include <atomic>
#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/hash.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "cloud/reply_text.h"
#include "cloud/transport.h"

namespace lurafe::cloud {

namespace {

// Only ASCII letters change; every other byte, UTF-8 included, is kept as it is.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower_ascii(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  int parts = 0;
  std::size_t i = 0;
  unsigned first = 256;
  // The loop allows i to equal the size so that the part after the last dot is read. An empty host
  // gives an empty first part and fails.
  while (i <= h.size()) {
    std::size_t j = h.find('.', i);
    if (j == std::string::npos) j = h.size();
    std::string_view part(h.data() + i, j - i);
    if (part.empty() || part.size() > 3) return false;
    unsigned v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    i = j + 1;
    if (j == h.size()) break;
  }
  return parts == 4 && first == 127;
}

const std::string kNotAllowed =
    "the service address is refused: only https, or http to this computer, is used";

}  // namespace

std::string builtin_base_address() { return "https://" + std::string(service_host()); }

std::string configured_base_address() {
  std::string base;
  if (const char* env = std::getenv(std::string(kApiUrlVariable).c_str()); env != nullptr && utf8::is_valid(env))
    base = env;
  else
    base = builtin_base_address();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string configured_service_host() {
  const std::string base = configured_base_address();
  std::string_view rest = base;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest.empty() ? std::string(service_host()) : std::string(rest);
}

// Parses with curl's URL API. A URL it rejects, or one without a scheme or host, is refused.
// curl_free accepts the null pointers that remain when a get fails.
bool address_allowed(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  std::string text(url);
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = lower_ascii(scheme);
      ok = s == "https" || (s == "http" && is_loopback_host(host));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  auto digest = Sha256::digest(bytes);
  return to_hex(digest);
}

// Refuses an empty type, spaces, control and non-ASCII bytes, and ';', '"' and ','. The extension
// is whatever follows the last '/', so "image/png" with stem "page" becomes "page.png".
Result<FormPart, CloudError> image_part(Bytes bytes, std::string_view content_type, std::string_view stem) {
  bool valid = !content_type.empty();
  for (char c : content_type)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127 || c == ';' || c == '"' ||
        c == ',')
      valid = false;
  if (!valid) return unexpected(CloudError::network(fmt::format("invalid media type: {}", content_type)));
  auto slash = content_type.rfind('/');
  std::string_view ext = slash == std::string_view::npos ? content_type : content_type.substr(slash + 1);
  FormPart part;
  part.file_name = fmt::format("{}.{}", stem, ext);
  part.content_type = std::string(content_type);
  part.body = std::move(bytes);
  return part;
}

Gateway::Gateway(Gateway&&) noexcept = default;
Gateway& Gateway::operator=(Gateway&&) noexcept = default;
Gateway::~Gateway() = default;

// An explicit base address wins over the configured one. A refused base does not fail creation: it
// warns once per process, and every later send fails. Creation fails only when the transport
// cannot be built.
Result<Gateway, Error> Gateway::create(std::string_view version, GatewayOptions options) {
  Gateway g;
  std::string base = options.base_address ? *options.base_address : configured_base_address();
  while (!base.empty() && base.back() == '/') base.pop_back();
  g.base_ = std::move(base);
  g.base_allowed_ = address_allowed(g.base_ + "/");
  // Warned once per process, also when a second gateway is built over the same address.
  static std::atomic<bool> warned{false};
  if (!g.base_allowed_ && !warned.exchange(true))
    log::warn(kLogTarget, "the service address is refused; every service call will fail",
              {{"address", g.base_}, {"error", kNotAllowed}});

  TransportOptions t;
  t.user_agent = fmt::format("Lurafe/{} (Linux)", version);
  t.connect_timeout = options.connect_timeout;
  t.request_timeout = options.request_timeout;
  t.extra_ca_file = std::move(options.extra_ca_file);
  auto transport = Transport::create(std::move(t));
  if (!transport) return unexpected(std::move(transport).error().context("could not build the HTTP client"));
  g.transport_ = std::move(*transport);
  g.limiter_ = Limiter::create();
  g.clock_ = options.clock ? std::move(options.clock) : steady_clock();
  return g;
}

// The token is left empty, so a DeviceToken send through this handle fails as unauthorized.
Gateway Gateway::without_token() const {
  Gateway g;
  g.base_ = base_;
  g.base_allowed_ = base_allowed_;
  g.transport_ = transport_;
  g.limiter_ = limiter_;
  g.clock_ = clock_;
  return g;
}

Gateway Gateway::share() const {
  Gateway g = without_token();
  g.token_ = token_;
  return g;
}

const std::string& Gateway::user_agent() const noexcept { return transport_->options().user_agent; }

std::uint64_t Gateway::connections_opened() const noexcept { return transport_->connections_opened(); }

// A missing token fails before the address check, and both checks come before any network traffic.
// Auth::None sends no bearer.
runtime::Task<Result<Reply, CloudError>> Gateway::send(Request request, Auth auth) const {
  if (auth == Auth::DeviceToken) {
    if (!token_) co_return unexpected(CloudError::unauthorized());
    request.bearer = *token_;
  }
  // Addresses under the refused base address, and upload addresses of the same kind, are never
  // contacted.
  if (!address_allowed(request.url)) co_return unexpected(CloudError::network(kNotAllowed));
  co_return co_await transport_->perform(std::move(request));
}

// Only statuses 200 to 299 succeed. Any other status is classified from its status and text.
runtime::Task<Result<TextReply, CloudError>> Gateway::exchange(Request request, Auth auth) const {
  auto reply = co_await send(std::move(request), auth);
  if (!reply) co_return unexpected(std::move(reply).error());
  // The body becomes the text (without a copy when it is UTF-8 already) and is not held beside it.
  TextReply text{reply->status, take_reply_text(std::move(reply->body), reply->content_type)};
  reply->body = std::string();
  if (text.status < 200 || text.status > 299) co_return unexpected(classify_reply_error(text.status, text.text));
  co_return text;
}

CloudError Gateway::unexpected_response(std::uint16_t status, std::string_view message) {
  return CloudError::http(status, fmt::format("unexpected response: {}", message));
}

// wait_index must be within kRetryWaits. The delay is logged as a count of seconds, so a 2 s wait
// shows as "2s".
void Gateway::log_retry(const CloudError& error, std::size_t wait_index) {
  std::string message = error.message();
  std::string delay = fmt::format("{}s", kRetryWaits[wait_index].count());
  log::warn(kLogTarget, "gateway call failed; trying again", {{"error", message}, {"delay", log::display(delay)}});
}

}  // namespace lurafe::cloud
