/*
 * Builds and walks Error cause chains: chain nests messages from the innermost outward, while
 * messages and to_string follow cause() links from this error down.
 */
#include "base/error.h"

#include <cstring>

namespace lurafe {

Error Error::chain(const std::vector<std::string>& messages) {
  if (messages.empty()) return Error();
  Error e(messages.back());
  // Starts from the innermost message and wraps each earlier one around it, so {"a", "b", "c"}
  // renders as "a: b: c".
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) e = Error(*it, std::move(e));
  return e;
}

std::vector<std::string> Error::messages() const {
  std::vector<std::string> out;
  for (const Error* e = this; e != nullptr; e = e->cause()) out.push_back(e->message());
  return out;
}

std::string Error::to_string() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message();
  }
  return out;
}

Error os_error(std::string_view what, int err) {
  char buf[256];
  // The result is taken as a pointer, which is the GNU form of strerror_r, so the text may live
  // outside buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return Error(fmt::format("{}: {}", what, text));
}

}  // namespace lurafe
