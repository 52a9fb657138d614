// The checks the server makes on a request head before anything else: the command name of a call, the
// session cookie, the entry code and the host, origin and cookie checks. The input is split at its
// first three newlines into Host, Origin, Sec-Fetch-Site and Cookie (and is also each of them whole).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/request_checks.h"

namespace {

std::string_view field(std::string_view& rest) {
  auto nl = rest.find('\n');
  std::string_view f = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  return f;
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::shell;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string name = percent_decode(text);
  if (name.size() > text.size()) __builtin_trap();
  if (text.find('%') == std::string_view::npos && name != text) __builtin_trap();

  if (auto v = cookie_value(text, "lurafe_session"); v && !within(*v, text)) __builtin_trap();
  if (!within(entry_code(text), text)) __builtin_trap();

  constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const SessionIdentity ours{"127.0.0.1:8080", "http://127.0.0.1:8080", "lurafe_session", kToken};
  std::string_view rest = text;
  RequestHead head;
  head.host = field(rest);
  head.origin = field(rest);
  head.fetch_site = field(rest);
  head.cookie = rest;
  for (bool need_origin : {false, true}) {
    for (bool need_cookie : {false, true}) {
      if (refusal(head, ours, need_origin, need_cookie)) continue;
      // Admitted: it named our host, and with a cookie required it carried our token.
      if (head.host != ours.host) __builtin_trap();
      if (need_origin && head.origin != ours.origin) __builtin_trap();
      if (need_cookie && cookie_value(head.cookie, ours.cookie_name) != kToken) __builtin_trap();
    }
  }
  // Our own page's head is always admitted, whatever other cookies come first.
  std::string other = "a" + std::string(text.substr(0, 64));
  for (char& c : other)
    if (c == ';' || c == '=') c = 'x';
  const std::string cookie = other + "=1; lurafe_session=" + std::string(kToken);
  const RequestHead page{ours.host, ours.origin, "same-origin", cookie};
  if (refusal(page, ours, true, true)) __builtin_trap();
  return 0;
}
