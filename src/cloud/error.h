// Failures of calls to the translation service. Every call ends either with its record or with one
// CloudError; the messages are fixed lower-case phrases that the interface sorts failures by, so they
// must stay exactly as written in error.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace lurafe::cloud {

// The service's host name as the messages name it (a build-time value; the built-in address is
// "https://" followed by it).
std::string_view service_host() noexcept;

// Log target of the cloud client's events.
inline constexpr std::string_view kLogTarget = "lurafe_cloud";

class CloudError {
 public:
  enum class Kind : std::uint8_t {
    Unauthorized,
    InsufficientCredits,
    PaidCreditsRequired,
    Price,
    ContentBlocked,
    PageExpired,
    RateLimited,
    Provider,
    Busy,
    Ticket,
    Unreachable,
    Http,
    Network,
  };

  // The kinds without fields (Unauthorized, InsufficientCredits, PaidCreditsRequired, PageExpired,
  // RateLimited, Provider, Ticket).
  explicit CloudError(Kind kind) : kind_(kind) {}

  static CloudError unauthorized() { return CloudError(Kind::Unauthorized); }
  static CloudError price(double credits, bool over);
  static CloudError content_blocked(std::string category, bool refunded);
  static CloudError busy(std::string service);
  static CloudError unreachable(std::uint16_t status);
  static CloudError http(std::uint16_t status, std::string body);
  // The HTTP client's failure: its message is shown, its causes follow.
  static CloudError network(Error client_error);
  static CloudError network(std::string message) { return network(Error(std::move(message))); }

  Kind kind() const noexcept { return kind_; }
  // Price.
  double credits() const noexcept { return credits_; }
  bool over() const noexcept { return flag_; }
  // ContentBlocked.
  const std::string& category() const noexcept { return text_; }
  bool refunded() const noexcept { return flag_; }
  // Busy.
  const std::string& service() const noexcept { return text_; }
  // Unreachable and Http.
  std::uint16_t status() const noexcept { return status_; }
  // Http.
  const std::string& body() const noexcept { return text_; }
  // Network.
  const Error& client_error() const noexcept { return network_; }

  // The message shown to the reader.
  std::string message() const;
  // The transient failures that the retry and the redraw poll wait out.
  bool is_retriable() const noexcept;

  // The command layer's error: this message, then (for Network) the client's causes, with this
  // CloudError attached so that `find<CloudError>()` still sees it under later context.
  Error to_error() const;

 private:
  Kind kind_;
  bool flag_ = false;
  std::uint16_t status_ = 0;
  double credits_ = 0;
  std::string text_;
  Error network_;
};

// The error for a reply whose status is outside 200 to 299, from its status and its body text.
CloudError classify_reply_error(std::uint16_t status, std::string_view body);

// "3", "2.5", "0.1": the shortest decimal that reads back as the same double, never with an exponent,
// without a fraction when whole.
std::string credits_text(double credits);

}  // namespace lurafe::cloud

template <>
struct fmt::formatter<lurafe::cloud::CloudError> : fmt::formatter<std::string_view> {
  auto format(const lurafe::cloud::CloudError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
