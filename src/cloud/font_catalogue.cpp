// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/font_catalogue.h"

#include <limits>

#include <fmt/format.h>

namespace lurafe::cloud {

namespace {

// Adapts a Gateway to the fonts' CatalogueClient. Each get becomes one GET without authorization,
// and its body goes to the caller's sink chunk by chunk as it arrives.
class GatewayCatalogue final : public fonts::CatalogueClient {
 public:
  explicit GatewayCatalogue(Gateway gateway) : gateway_(std::move(gateway)) {}

  std::string base_address() const override { return gateway_.base_address(); }

  // The uint64 byte cap is clamped to size_t, so where size_t is 32 bits a cap of 5 GiB becomes
  // 4294967295. Gateway failures keep their own message through to_error, and only statuses 400 to
  // 599 are turned into errors here.
  runtime::Task<Result<void, Error>> get(
      std::string url, std::chrono::seconds timeout, std::uint64_t max_bytes,
      std::function<Result<void, Error>(std::span<const std::uint8_t>)> on_chunk) override {
    Request request;
    request.method = Method::Get;
    request.url = std::move(url);
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    request.body_limit = max_bytes > std::numeric_limits<std::size_t>::max()
                             ? std::numeric_limits<std::size_t>::max()
                             : static_cast<std::size_t>(max_bytes);
    request.on_body = std::move(on_chunk);
    auto reply = co_await gateway_.send(std::move(request), Auth::None);
    if (!reply) co_return unexpected(reply.error().to_error());
    if (reply->status >= 400 && reply->status <= 599) {
      co_return unexpected(Error(fmt::format("the service answered with status {}", reply->status)));
    }
    co_return Result<void, Error>{};
  }

 private:
  Gateway gateway_;
};

}  // namespace

// The handle from without_token carries no device token, so the catalogue's Auth::None requests
// could not send one anyway.
std::shared_ptr<fonts::CatalogueClient> font_catalogue(const Gateway& gateway) {
  return std::make_shared<GatewayCatalogue>(gateway.without_token());
}

Result<std::shared_ptr<fonts::CatalogueClient>, Error> make_font_catalogue(std::string_view version,
                                                                           GatewayOptions options) {
  auto gateway = Gateway::create(version, std::move(options));
  if (!gateway) return unexpected(std::move(gateway).error());
  // The explicit shared_ptr of the base type matches the Result's value type. A gateway that
  // cannot be created passes its error straight through.
  return std::shared_ptr<fonts::CatalogueClient>(std::make_shared<GatewayCatalogue>(std::move(gateway).value()));
}

}  // namespace lurafe::cloud
