// The argument object of one interface call, and the texts with which reading it fails. Arguments are
// members under their camelCase keys; an optional argument is absent when its key is missing or its
// value is null; the first argument that cannot be read fails the call before its body runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wire/decode.h"

namespace lurafe::wire {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);
// "state not managed for field `{key}` on command `{command}`. You must call `.manage()` before using
// this command"
std::string state_not_managed(std::string_view key, std::string_view command);

// The deepest nesting of arrays and objects a call's argument text may have. The page never comes
// near it; a deeper text would cost memory and time out of all proportion to what it can carry.
inline constexpr std::size_t kMaxArgumentDepth = 512;

// Parses JSON text with at most `max_depth` levels of arrays and objects, giving up as soon as a deeper
// one opens. The error is the reason an argument failure text carries.
Result<Json, std::string> parse_arguments(std::string_view text, std::size_t max_depth = kMaxArgumentDepth);

class CallArgs {
 public:
  // `body` is the call's JSON text, or raw bytes when `raw_body`. Nothing is parsed until the first
  // argument is read, so a command without wire arguments never looks at it.
  CallArgs(std::string_view command, std::string body, bool raw_body = false)
      : command_(command), body_(std::move(body)), raw_(raw_body) {}

  std::string_view command() const { return command_; }

  // The member under `key`, or nothing when it is missing; fails only when the payload is not a JSON
  // object (raw bytes, malformed text, another kind of value).
  Result<const Json*, std::string> member(std::string_view key) const;

  template <class T>
  Result<T, std::string> required(std::string_view key) const {
    auto m = member(key);
    if (!m) return unexpected(std::move(m).error());
    if (*m == nullptr) return unexpected(invalid_args(key, command_, missing_required_key(command_, key)));
    return wrap(key, Decoder<T>::decode(**m));
  }

  template <class T>
  Result<std::optional<T>, std::string> optional(std::string_view key) const {
    auto m = member(key);
    if (!m) return unexpected(std::move(m).error());
    if (*m == nullptr) return std::optional<T>{};
    return wrap(key, Decoder<std::optional<T>>::decode(**m));
  }

  // A channel argument: the text "__CHANNEL__:" and the channel's number.
  Result<std::uint32_t, std::string> channel(std::string_view key) const;

 private:
  template <class T>
  Result<T, std::string> wrap(std::string_view key, Result<T, Reason> r) const {
    if (!r) return unexpected(invalid_args(key, command_, r.error()));
    return std::move(r).value();
  }
  std::string_view command_;
  std::string body_;
  bool raw_;
  mutable bool parsed_ = false;
  mutable Json json_;
  mutable std::string parse_error_;
};

// Parses "__CHANNEL__:<n>", n a decimal 32-bit unsigned number.
std::optional<std::uint32_t> parse_channel_ref(std::string_view text);

}  // namespace lurafe::wire
