// What the server reads from a request head before it looks at anything else: the session cookie, the
// command name of a call, the entry code, and whether the request comes from our own page. Plain
// functions over text, kept apart from the HTTP machinery so that they can be tested and fuzzed alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lurafe::shell {

// Compares two secrets in time that depends only on their length.
bool equal_secret(std::string_view a, std::string_view b);

// The value of one cookie in a Cookie header ("a=1; b=2"), the first one of that name.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// %XX escapes decoded, every other byte kept as sent: the command name of a call from the part of its
// path after "/ipc/" (names are matched exactly, nothing is normalised), and asset paths.
std::string percent_decode(std::string_view encoded);

// The one-time code of an entry address ("/__lurafe/enter?code=<code>"): what follows "?code=", empty
// when the address carries none.
std::string_view entry_code(std::string_view target);

// The header fields the checks read; empty when the request has none.
struct RequestHead {
  std::string_view host;
  std::string_view origin;
  std::string_view fetch_site;  // Sec-Fetch-Site
  std::string_view cookie;
};

// What a request must name to be ours.
struct SessionIdentity {
  std::string_view host;    // "127.0.0.1:<port>"
  std::string_view origin;  // "http://127.0.0.1:<port>"
  std::string_view cookie_name;
  std::string_view token;
};

// Why a request is refused, or nothing. A request must name our host; an Origin, where sent (and
// required when `need_origin`), must be ours; a browser's Sec-Fetch-Site must say same-origin or none;
// with `need_cookie` the session cookie must hold the token.
std::optional<std::string_view> refusal(const RequestHead& head, const SessionIdentity& ours, bool need_origin,
                                        bool need_cookie);

}  // namespace lurafe::shell
