/*
 * Builds the failure texts for call arguments and reads a call's argument object on demand.
 * CallArgs::member parses the body only on the first read, with an empty body read as "{}", and
 * caches either the object or the error; every later read reuses that result. channel() builds on
 * member() and decodes "__CHANNEL__:<n>" with parse_channel_ref. Parse failures are reduced to one
 * of three reasons.
 */
#include "wire/args.h"

#include "wire/strict_json.h"

#include <charconv>

#include <fmt/format.h>

namespace lurafe::wire {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

Result<Json, std::string> parse_arguments(std::string_view text, std::size_t max_depth) {
  StrictJsonOptions options;
  options.max_depth = max_depth;
  // A key sent twice at any depth is refused, as the record readers refuse a field named twice.
  options.duplicates = DuplicateKeys::Refuse;
  auto parsed = parse_strict_json(text, options);
  if (!parsed) {
    // Only depth and duplicate failures get their own reason.
    if (parsed.error().kind == StrictJsonError::Kind::TooDeep)
      return unexpected(fmt::format("the arguments are nested deeper than {} levels", max_depth));
    if (parsed.error().kind == StrictJsonError::Kind::DuplicateKey)
      return unexpected(fmt::format("duplicate field `{}`", parsed.error().key));
    // Every other parse failure gives the same reason, without a position.
    return unexpected(std::string("the arguments are not valid JSON"));
  }
  return std::move(parsed).value();
}

Result<const Json*, std::string> CallArgs::member(std::string_view key) const {
  // A raw bytes payload fails every read before any parsing.
  if (raw_) return unexpected(invalid_args(key, command_, bytes_payload(command_, key)));
  if (!parsed_) {
    // Set before parsing, so a failed parse is never retried; the state is mutable because reads
    // are const.
    parsed_ = true;
    auto parsed = parse_arguments(body_.empty() ? std::string_view("{}") : std::string_view(body_));
    if (!parsed) {
      parse_error_ = std::move(parsed).error();
    } else {
      json_ = std::move(parsed).value();
      // Valid JSON that is not an object, such as "[1]", fails every key with the same reason.
      if (!json_.is_object()) parse_error_ = invalid_type(json_, "a map of arguments");
    }
  }
  if (!parse_error_.empty()) return unexpected(invalid_args(key, command_, parse_error_));
  auto it = json_.find(key);
  // A missing key is a success with a null pointer; required() and optional() decide what that
  // means.
  if (it == json_.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  // The text must be longer than the prefix, so at least one digit follows.
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto digits = text.substr(prefix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Overflow fails here: "__CHANNEL__:4294967296" is out of range. Leading zeros pass, so
  // "__CHANNEL__:007" gives 7.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

Result<std::uint32_t, std::string> CallArgs::channel(std::string_view key) const {
  auto m = member(key);
  if (!m) return unexpected(std::move(m).error());
  // A present JSON null is not a string and fails below as a wrong type, not as missing.
  if (*m == nullptr) return unexpected(invalid_args(key, command_, missing_required_key(command_, key)));
  const Json& v = **m;
  if (!v.is_string()) return unexpected(invalid_args(key, command_, invalid_type(v, "a channel reference")));
  auto id = parse_channel_ref(v.get_ref<const std::string&>());
  if (!id) {
    return unexpected(invalid_args(
        key, command_, invalid_value(v, "a channel reference of the form \"__CHANNEL__:<number>\"")));
  }
  return *id;
}

}  // namespace lurafe::wire
