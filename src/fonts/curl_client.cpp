/*
 * Implements CatalogueClient over libcurl. Each get runs one easy-handle transfer on the blocking
 * pool, hands each piece of the body through write_body to the caller's on_chunk, and turns curl's
 * result, the HTTP status or a callback's error into the Result. The client and its transfers
 * share a stop flag that the progress callback checks, so destroying the client aborts transfers
 * still running. When an address check is configured, it runs before any connection is made.
 */
#include "fonts/curl_client.h"

#include <curl/curl.h>

#include <atomic>

#include <fmt/format.h>

#include "runtime/pool.h"

namespace lurafe::fonts {
namespace {

// Both callbacks reach this through a pointer. stopped keeps the error that on_chunk returned, so
// that error, not curl's write error, becomes the result.
struct Transfer {
  std::function<Result<void, Error>(std::span<const std::uint8_t>)> on_chunk;
  std::optional<Error> stopped;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // An empty piece is acknowledged without reaching on_chunk.
  if (n == 0) return 0;
  auto r = t->on_chunk(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
  if (!r) {
    t->stopped = std::move(r).error();
    return 0;  // ends the transfer
  }
  return n;
}

// A nonzero return makes curl abort the transfer, which then ends below as a failed request.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

class CurlClient final : public CatalogueClient {
 public:
  explicit CurlClient(CurlClientOptions options) : options_(std::move(options)) {
    // The function-local static runs the global setup once per process, before the first handle is
    // made.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
  }

  // Each transfer holds its own share of the flag, so the flag stays valid for it after the client
  // is gone.
  ~CurlClient() override { stop_->store(true); }

  std::string base_address() const override { return options_.base_address; }

  runtime::Task<Result<void, Error>> get(
      std::string url, std::chrono::seconds timeout,
      std::function<Result<void, Error>(std::span<const std::uint8_t>)> on_chunk) override {
    if (options_.address_allowed && !options_.address_allowed(url)) {
      co_return unexpected(Error(fmt::format("{} is not an address Lurafe contacts", url)));
    }
    // Transfers are bounded by their time-outs.
    auto cancelled = stop_;
    // t and url live in the coroutine frame, which stays until runtime::blocking resumes it, so
    // run can refer to them by reference.
    Transfer t{std::move(on_chunk), std::nullopt, cancelled};
    auto run = [&]() -> Result<void, Error> {
      CURL* e = curl_easy_init();
      if (e == nullptr) return unexpected(Error("the HTTP client could not be made"));
      char errbuf[CURL_ERROR_SIZE] = {};
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
      // The timeout arrives in seconds and curl takes milliseconds: 1200 seconds becomes 1,200,000
      // ms.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      // Redirects are not followed, so a 3xx answer ends the call as success with its own body.
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
      // No signals are used, as the transfer runs on a pool thread.
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      // Statuses of 400 and above end the transfer before any of the body is handed on.
      curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
      // Without this, curl never calls the progress function, and the stop flag would go unseen.
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
      const CURLcode code = curl_easy_perform(e);
      long status = 0;
      // The status is read before cleanup frees the handle.
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_cleanup(e);
      // An error from on_chunk takes precedence over the curl code it caused.
      if (t.stopped) return unexpected(std::move(*t.stopped));
      if (code == CURLE_HTTP_RETURNED_ERROR) {
        return unexpected(Error(fmt::format("the service answered with status {}", status)));
      }
      if (code != CURLE_OK) {
        const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        return unexpected(Error(fmt::format("the request to {} failed", url), Error(detail)));
      }
      return {};
    };
    co_return co_await runtime::blocking(run);
  }

 private:
  CurlClientOptions options_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<CatalogueClient> make_curl_client(CurlClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace lurafe::fonts
