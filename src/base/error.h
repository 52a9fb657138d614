// A general error: a message and a chain of causes, rendered "message: cause: cause".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace lurafe {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // An error built from a message and its causes, outermost first.
  static Error chain(const std::vector<std::string>& messages);

  const std::string& message() const noexcept { return message_; }
  const Error* cause() const noexcept { return cause_.get(); }

  // Wraps this error as the cause of a new one: Error("read failed").context("open project").
  Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }
  Error context(std::string outer) const& { return Error(std::move(outer), *this); }

  // Messages outermost first.
  std::vector<std::string> messages() const;
  // "message: cause: cause".
  std::string to_string() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Error from errno-style failures: "<what>: <strerror(err)>".
Error os_error(std::string_view what, int err);

}  // namespace lurafe

template <>
struct fmt::formatter<lurafe::Error> : fmt::formatter<std::string_view> {
  auto format(const lurafe::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
