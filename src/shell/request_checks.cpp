/*
 * Text checks run on a request head before anything else is read from the request. They are a
 * length-gated constant-time secret comparison, cookie lookup, percent-decoding and entry-code
 * extraction. refusal combines the checks in a fixed order (host, Origin, Sec-Fetch-Site, cookie)
 * and returns the first reason that fails.
 */
#include "shell/request_checks.h"

#include <openssl/crypto.h>

namespace lurafe::shell {

bool equal_secret(std::string_view a, std::string_view b) {
  // Lengths are compared first, so only the length can show in the timing; CRYPTO_memcmp then
  // reads every byte of equal-length inputs.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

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

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape is decoded only when two hex digits follow it: "a%2Fb" becomes "a/b", while "%4"
    // or "%zz" is kept byte for byte.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string_view entry_code(std::string_view target) {
  constexpr std::string_view kKey = "?code=";
  auto q = target.find(kKey);
  // Everything after the first "?code=" is returned, so "/__lurafe/enter?code=ab12" yields "ab12".
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + kKey.size());
}

std::optional<std::string_view> refusal(const RequestHead& head, const SessionIdentity& ours, bool need_origin,
                                        bool need_cookie) {
  if (head.host != ours.host) return "wrong host";
  // A missing Origin fails only when need_origin is set; an Origin that is present must equal ours
  // exactly.
  if (head.origin.empty() ? need_origin : head.origin != ours.origin) return "foreign origin";
  if (!head.fetch_site.empty() && head.fetch_site != "same-origin" && head.fetch_site != "none")
    return "cross-site request";
  if (need_cookie) {
    auto value = cookie_value(head.cookie, ours.cookie_name);
    if (!value || !equal_secret(*value, ours.token)) return "no session";
  }
  return std::nullopt;
}

}  // namespace lurafe::shell
