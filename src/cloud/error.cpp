/*
 * Builds CloudError values and maps a failed reply to one. A reply's HTTP status and the JSON
 * "error" code in its body choose the kind. Missing or wrongly typed JSON members fall back to
 * fixed defaults. message renders each kind's fixed phrase, is_retriable marks the transient
 * kinds, and to_error wraps the value into the command layer's Error.
 */
#include "cloud/error.h"

#include <array>
#include <charconv>
#include <cmath>

#include "cloud/reply_reader.h"

#ifndef LURAFE_SERVICE_HOST
#define LURAFE_SERVICE_HOST "api.lurafe.invalid"
#endif

namespace lurafe::cloud {

namespace {

// Unclassified replies keep at most this many Unicode scalar values of their body.
constexpr std::size_t kBodyCut = 300;

// The first n Unicode scalar values of UTF-8 text (the text is already decoded, so well-formed).
std::string first_scalars(std::string_view text, std::size_t n) {
  // Counts lead bytes, meaning any byte that is not 10xxxxxx, and cuts just before the (n+1)th
  // one. For example, with n = 2 on "aéb" (bytes a, C3, A9, b), the cut falls before "b", which
  // gives "aé".
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

bool is_ticket_code(std::string_view code) {
  return code == "ticket_used" || code == "invalid_ticket" || code == "ticket_expired";
}

// These three helpers return the fallback when v is not an object, the key is missing or the value
// has the wrong JSON type. So "credits":"3" reads as the fallback.
double member_number(const Json& v, const char* key, double fallback) {
  if (!v.is_object()) return fallback;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

bool member_bool(const Json& v, const char* key, bool fallback) {
  if (!v.is_object()) return fallback;
  auto it = v.find(key);
  if (it == v.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::string member_text(const Json& v, const char* key, std::string_view fallback) {
  if (!v.is_object()) return std::string(fallback);
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

}  // namespace

std::string_view service_host() noexcept { return LURAFE_SERVICE_HOST; }

// flag_ holds over for Price and refunded for ContentBlocked. text_ likewise holds the category,
// the service or the body, depending on the kind.
CloudError CloudError::price(double credits, bool over) {
  CloudError e(Kind::Price);
  e.credits_ = credits;
  e.flag_ = over;
  return e;
}

CloudError CloudError::content_blocked(std::string category, bool refunded) {
  CloudError e(Kind::ContentBlocked);
  e.text_ = std::move(category);
  e.flag_ = refunded;
  return e;
}

CloudError CloudError::busy(std::string service) {
  CloudError e(Kind::Busy);
  e.text_ = std::move(service);
  return e;
}

CloudError CloudError::unreachable(std::uint16_t status) {
  CloudError e(Kind::Unreachable);
  e.status_ = status;
  return e;
}

CloudError CloudError::http(std::uint16_t status, std::string body) {
  CloudError e(Kind::Http);
  e.status_ = status;
  e.text_ = std::move(body);
  return e;
}

CloudError CloudError::network(Error client_error) {
  CloudError e(Kind::Network);
  e.network_ = std::move(client_error);
  return e;
}

std::string credits_text(double credits) {
  std::array<char, 400> buf{};
  // With chars_format::fixed and no precision, to_chars writes the shortest digits that read back
  // as the same double, never with an exponent. If that fails, fmt's default formatting is used
  // instead.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), credits, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", credits);
  return std::string(buf.data(), end);
}

std::string CloudError::message() const {
  switch (kind_) {
    case Kind::Unauthorized: return "not signed in";
    case Kind::InsufficientCredits: return "not enough credits";
    case Kind::PaidCreditsRequired:
      return "free pages cover the base model only: other models and retouches need bought credits";
    case Kind::Price: {
      std::string m = "this needs " + credits_text(credits_) + " credits";
      if (flag_) m += ": the page is over the allowance, handle it by hand";
      return m;
    }
    case Kind::ContentBlocked: {
      std::string m = "page blocked by the content check (" + text_ + ")";
      if (!flag_) m += "; it was read, so its credit is used";
      return m;
    }
    case Kind::PageExpired: return "page expired";
    case Kind::RateLimited: return "too many requests";
    case Kind::Provider: return "the translation service is temporarily unavailable";
    case Kind::Busy:
      // "imaging" is also the default service that classify_reply_error gives a "busy" reply, so a
      // 503 busy without a service shows this phrase.
      if (text_ == "imaging") return "the translation service is busy";
      return fmt::format("the {} service is busy", service_host());
    case Kind::Ticket: return "the upload was not accepted";
    case Kind::Unreachable:
      return fmt::format("could not reach {} (HTTP {} from the network or a proxy)", service_host(), status_);
    case Kind::Http: return fmt::format("{} returned {}: {}", service_host(), status_, text_);
    case Kind::Network: return network_.message();
  }
  // Reached only for a kind_ value outside the enumerators.
  return "unknown service failure";
}

bool CloudError::is_retriable() const noexcept {
  switch (kind_) {
    case Kind::RateLimited:
    case Kind::Provider:
    case Kind::Busy:
    case Kind::Ticket:
    case Kind::Unreachable:
    case Kind::Network: return true;
    // Among Http errors, only server-side statuses (500 and up) are retried.
    case Kind::Http: return status_ >= 500;
    default: return false;
  }
}

Error CloudError::to_error() const {
  // Network keeps the client's own Error with its causes. Every other kind starts a new Error from
  // message().
  Error e = kind_ == Kind::Network ? network_ : Error(message());
  return std::move(e).with(*this);
}

CloudError classify_reply_error(std::uint16_t status, std::string_view body) {
  auto read = parse_plain_value(body);
  // A body that does not parse becomes JSON null, so the code is "" and every member lookup
  // returns its fallback.
  Json value = read ? std::move(*read) : Json(nullptr);
  std::string code = member_text(value, "error", "");

  switch (status) {
    case 401:
      if (is_ticket_code(code)) return CloudError(CloudError::Kind::Ticket);
      return CloudError::unauthorized();
    case 402:
      if (code == "price")
        return CloudError::price(member_number(value, "credits", 0.1), member_bool(value, "over", false));
      if (code == "paid_credits_required") return CloudError(CloudError::Kind::PaidCreditsRequired);
      return CloudError(CloudError::Kind::InsufficientCredits);
    case 404:
    case 410:
      if (code == "page_expired" || code == "page_not_found") return CloudError(CloudError::Kind::PageExpired);
      break;
    case 409:
      if (is_ticket_code(code)) return CloudError(CloudError::Kind::Ticket);
      // A changed price is always reported as over the allowance; any "over" member is ignored.
      if (code == "price_changed") return CloudError::price(member_number(value, "credits", 0.1), true);
      break;
    case 429: return CloudError(CloudError::Kind::RateLimited);
    case 451:
      return CloudError::content_blocked(member_text(value, "category", "unknown"),
                                         member_bool(value, "refunded", true));
    case 502:
      if (code == "provider_error") return CloudError(CloudError::Kind::Provider);
      // For 502, 503 and 504, an empty code, for example from an HTML page sent by a proxy, means
      // Unreachable. An unknown non-empty code falls through to Http.
      if (code.empty()) return CloudError::unreachable(status);
      break;
    case 503:
      // The code match is case-sensitive, so "Busy" falls through to Http.
      if (code == "busy") return CloudError::busy(member_text(value, "service", "imaging"));
      if (code.empty()) return CloudError::unreachable(status);
      break;
    case 504:
      if (code.empty()) return CloudError::unreachable(status);
      break;
    default: break;
  }
  // Any status or code not handled above becomes Http, carrying the first 300 scalar values of the
  // raw body.
  return CloudError::http(status, first_scalars(body, kBodyCut));
}

}  // namespace lurafe::cloud
