// A general error: a message and a chain of causes, rendered "message: cause: cause". Each link may
// also carry one typed value (a service failure with its kind, say), so that code further up can still
// tell what failed after context messages were put in front:
//
//   Error e = Error("not signed in").with(cloud_error);
//   Error outer = std::move(e).context("could not translate page 3");
//   if (const CloudError* c = outer.find<CloudError>()) ...   // found on the inner link
#pragma once

#include <memory>
#include <typeinfo>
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

  // Attaches a typed value to this link (replacing one attached before).
  template <class T>
  Error with(T payload) && {
    payload_ = std::make_shared<const T>(std::move(payload));
    payload_type_ = &typeid(T);
    return std::move(*this);
  }
  template <class T>
  Error with(T payload) const& {
    Error copy = *this;
    return std::move(copy).with(std::move(payload));
  }

  // The value of type T attached to this link, or null.
  template <class T>
  const T* payload() const noexcept {
    if (payload_type_ == nullptr || *payload_type_ != typeid(T)) return nullptr;
    return static_cast<const T*>(payload_.get());
  }
  // The value of type T on the first link of the chain (this one, then its causes) that has one.
  template <class T>
  const T* find() const noexcept {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const T* p = e->payload<T>()) return p;
    }
    return nullptr;
  }

  // Messages outermost first.
  std::vector<std::string> messages() const;
  // "message: cause: cause".
  std::string to_string() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const void> payload_;
  const std::type_info* payload_type_ = nullptr;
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
